// Analyses audio files through the same pass the engine's analysis thread
// runs (decode, track means, beats and tempo, hand-overs to a sound) and prints
// one line per file: path, length (s), BPM, number of beats, the first eight
// beat times, wall time and speed as a multiple of real time, and what the
// naps between reads really cost.
//
// usage: AnalyseTool [--level N] [--no-naps | --nap-every-read] [--beats-to DIR] [--beside-decode] FILE...
//   --level N          beat detection level (default 2)
//   --beats-to DIR     also write every beat time (seconds, one a line) to
//                      DIR/NAME.beats, NAME the file's name without extension
//   --beside-decode    also time a plain decode of each file (the same reads,
//                      nothing else) and print the analysis time over it, and
//                      the totals over all files at the end
//   --no-naps          skip the naps between reads (to see what they cost)
//   --nap-every-read   a real 5 µs sleep after every read instead of the
//                      engine's spread naps (to see what that would cost)

#include "DecodeAlone.h"

#include "engine/analysis/AnalysisPass.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Wall seconds since an arbitrary start.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void usage() {
    std::fprintf(stderr,
                 "usage: AnalyseTool [--level N] [--no-naps | --nap-every-read] [--beats-to DIR] "
                 "[--beside-decode] FILE...\n");
}

} // namespace

int main(int argc, char** argv) {
    tw::AnalysisPassOptions options;
    options.detectionLevel = 2;
    std::vector<std::string> files;
    std::string beatsDir;
    bool besideDecode = false;
    double totalAnalysis = 0.0;
    double totalDecode = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--level" && i + 1 < argc) {
            options.detectionLevel = std::atoi(argv[++i]);
        } else if (arg == "--beats-to" && i + 1 < argc) {
            beatsDir = argv[++i];
        } else if (arg == "--beside-decode") {
            besideDecode = true;
        } else if (arg == "--no-naps") {
            options.napBetweenReads = false;
        } else if (arg == "--nap-every-read") {
            options.spreadNaps = false;
        } else if (arg.starts_with("--")) {
            usage();
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) {
        usage();
        return 2;
    }
    // The pass's diagnostic lines are not what this tool reports.
    tw::setEngineLogSink([](std::string_view) {});

    int failures = 0;
    unsigned id = 1;
    for (const std::string& path : files) {
        // The sound the results are handed to, as the engine's sound would get them.
        tw::DJSound sound(false, false);
        const tw::FindSound find = [&](unsigned, const std::string&, const tw::SoundVisitor& visit) {
            visit(sound);
            return true;
        };
        const auto start = std::chrono::steady_clock::now();
        const tw::AnalysisOutcome out = tw::RunAnalysisPass({path, id++}, find, options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!out.opened) {
            std::printf("%s: cannot be read\n", path.c_str());
            ++failures;
            continue;
        }
        const double length = out.LengthSeconds();
        std::printf("%s  length %.2f s  BPM %.2f  beats %zu  first:", path.c_str(), length,
                    double(sound.GetAverageBPM()), out.beats.size());
        for (std::size_t i = 0; i < out.beats.size() && i < 8; ++i) {
            std::printf(" %.3f", double(out.beats[i]));
        }
        std::printf("  grid confidence %.2f  wall %.3f s  speed %.1fx real time  naps %llu (%.3f s)\n",
                    out.gridConfidence, wall, wall > 0.0 ? length / wall : 0.0,
                    static_cast<unsigned long long>(out.naps), out.napSeconds);
        if (besideDecode) {
            const double decode = tw::bench::secondsToDecodeAlone(path, wallSeconds);
            totalAnalysis += wall;
            totalDecode += decode;
            std::printf("    decode alone %.3f s  analysis / decode %.2f\n", decode, decode > 0.0 ? wall / decode : 0.0);
        }
        if (!beatsDir.empty()) {
            std::ofstream beats(std::filesystem::path(beatsDir) /
                                (std::filesystem::path(path).stem().string() + ".beats"));
            beats << std::fixed << std::setprecision(6);
            for (float b : out.beats) {
                beats << b << '\n';
            }
        }
    }
    if (besideDecode && totalDecode > 0.0) {
        std::printf("all files: analysis %.3f s, decode alone %.3f s, analysis / decode %.2f\n", totalAnalysis,
                    totalDecode, totalAnalysis / totalDecode);
    }
    tw::setEngineLogSink(nullptr);
    return failures == 0 ? 0 : 1;
}
