// The beat analysis's own time, apart from decoding: every audio file in a
// folder is decoded alone (processor time, the way the analysis pass reads
// it), then decoded again and fed, read by read, to the beat analysis the
// pass runs (TrackBeatAnalysis), the feeding of each read timed on its own
// (each read's audio is still in the cache, as in the pass), then its final
// work. Each is the fastest of --repeat runs, so that the figures hold
// still enough on a busy machine to compare two builds' analyses, which the
// whole pass's time beside the decode time (BeatGridScoreTool) cannot
// resolve below a few hundredths.
//
// usage: BeatAnalysisCostTool [--repeat N] [--only TEXT] FOLDER

#include "DecodeAlone.h"

#include "engine/analysis/AnalysisPass.h"
#include "engine/analysis/TrackBeatAnalysis.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/util/DJPrefs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A steady clock's seconds (cheap enough to read around every read's feeding).
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Cost {
    double decode = 0.0;
    double feed = 0.0;
    double finish = 0.0;
};

int usage() {
    std::fprintf(stderr, "usage: BeatAnalysisCostTool [--repeat N] [--only TEXT] FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::string only;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (folder.empty() && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            return usage();
        }
    }
    if (folder.empty()) {
        return usage();
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if ((ext == ".mp3" || ext == ".flac" || ext == ".wav") &&
            entry.path().filename().string().find(only) != std::string::npos) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    std::map<std::string, Cost> byKind;
    Cost total;
    for (const fs::path& file : files) {
        Cost best;
        for (int run = 0; run < repeat; ++run) {
            const double decode = tw::bench::secondsToDecodeAlone(file.string(), processSeconds);
            auto decoder = tw::AudioDecoder::create();
            if (decoder->open(file.string()) != tw::AudioDecodeStatus::Ok) {
                break;
            }
            std::vector<float> buffer(std::size_t(tw::kAnalysisReadFrames) * tw::AudioDecoder::kOutputChannels);
            tw::TrackBeatAnalysis analysis(tw::kDefaultBeatDetectionLevel);
            double feed = 0.0;
            for (std::int64_t got; (got = decoder->read(buffer.data(), tw::kAnalysisReadFrames)) > 0;) {
                const double start = wallSeconds();
                analysis.Process(buffer.data(), unsigned(got));
                feed += wallSeconds() - start;
            }
            decoder->close();
            const double fed = processSeconds();
            analysis.Finalize();
            const double done = processSeconds();
            best.decode = run == 0 ? decode : std::min(best.decode, decode);
            best.feed = run == 0 ? feed : std::min(best.feed, feed);
            best.finish = run == 0 ? done - fed : std::min(best.finish, done - fed);
        }
        std::printf("%-24s decode %7.1f ms  feed %6.1f ms  final %6.1f ms  analysis / decode %.3f\n",
                    file.filename().string().c_str(), best.decode * 1e3, best.feed * 1e3, best.finish * 1e3,
                    best.decode > 0.0 ? (best.feed + best.finish) / best.decode : 0.0);
        for (Cost* c : {&total, &byKind[file.extension().string()]}) {
            c->decode += best.decode;
            c->feed += best.feed;
            c->finish += best.finish;
        }
    }
    auto line = [](const char* what, const Cost& c) {
        std::printf("%-6s decode %.3f s  feed %.3f s (%.3f)  final %.3f s (%.3f)  analysis / decode %.3f\n", what,
                    c.decode, c.feed, c.feed / c.decode, c.finish, c.finish / c.decode,
                    (c.feed + c.finish) / c.decode);
    };
    for (const auto& [kind, cost] : byKind) {
        line(kind.c_str(), cost);
    }
    line("all", total);
    return 0;
}
