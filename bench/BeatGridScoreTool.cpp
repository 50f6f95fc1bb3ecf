// Scores the application's beat analysis against tracks whose every beat is
// known. For each NAME.truth in the folder (scripts/make-beat-set.py makes
// the set: tracks with exact beat times, steady and not) it runs the same
// analysis pass the engine's analysis thread runs on NAME's audio file, and
// compares what the deck would get with the truth:
//
//   - the tempo the sound stores (folded by the sound into its 70 … 150 BPM
//     range) against the true tempo folded the same way;
//   - each found beat's distance to the nearest true beat (median, 95th
//     percentile, share within 10 ms), at the metrical level of the folded
//     tempo (a 174 BPM track's grid at 87 BPM is scored against every other
//     true beat, the better of the two phases);
//   - the grid's F-measure (a found beat within ±70 ms of a true beat is a hit);
//   - whether a grid was given at all (none is right for a track without a
//     steady beat);
//   - the processor time of the analysis beside that of decoding the same
//     file alone through the engine's decoder, in the same block size.
//
// When `aubio` is on the PATH, its tempo tool runs on every file as an anchor
// (tempo only). A per-track table comes first, then the figures against the
// goals. The exit status is 0 when the set was scored, whatever the figures.
//
// usage: BeatGridScoreTool [--make-set] [--level N] [--repeat N] [--only TEXT] [--no-aubio]
//                          [--print-beats FILE] FOLDER
//   --make-set   first make the set in FOLDER (runs scripts/make-beat-set.py)
//   --level N    beat detection level (default: the preference's default)
//   --repeat N   time decode and analysis N times each and keep the fastest (default 1)
//   --only TEXT  score only the tracks whose name contains TEXT
//   --no-aubio   leave the aubio anchor out even when it is installed
//   --print-beats FILE  also write every track's stored tempo and beats to FILE, to full precision
//                (two runs of the analysis compare beat for beat with diff)

#include "BeatGridScoring.h"
#include "DecodeAlone.h"

#include "engine/analysis/AnalysisPass.h"
#include "engine/sound/DJSound.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef TW_SOURCE_DIR
#define TW_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using namespace tw::beatscore;

constexpr double kMillisecondsPerSecond = 1000.0;

struct Options {
    bool makeSet = false;
    int level = tw::kDefaultBeatDetectionLevel;
    int repeat = 1;
    std::string only;
    bool aubio = true;
    std::string beatsFile;
    std::string folder;
};

struct TrackResult {
    std::string name;
    tw::beatscore::Truth truth;
    std::vector<double> foldedTempos;
    bool opened = false;
    double foundBpm = 0.0;
    std::vector<double> beats;
    GridScore score;
    double tempoError = INFINITY;
    int octaveOff = 0;
    double decodeSeconds = 0.0;
    double analysisSeconds = 0.0;
    double aubioBpm = 0.0; // folded; 0 when not run or nothing read
};

int usage() {
    std::fprintf(stderr, "usage: BeatGridScoreTool [--make-set] [--level N] [--repeat N] [--only TEXT] "
                         "[--no-aubio] [--print-beats FILE] FOLDER\n");
    return 2;
}

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// The tempo as the engine's sound stores it: folded into the sound's range.
double foldedBySound(double bpm) {
    tw::DJSound sound(false, false);
    sound.SetAverageBPM(float(bpm));
    return double(sound.GetAverageBPM());
}

// aubio's tempo for the file (its "NNN.NN bpm" line), 0 when it gives none.
double aubioTempo(const std::string& path) {
    const std::string command = "aubio tempo -i " + shellQuoted(path) + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0.0;
    }
    double bpm = 0.0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double value = 0.0;
        if (std::sscanf(line, "%lf bpm", &value) == 1 &&
            std::string_view(line).find("bpm") != std::string_view::npos) {
            bpm = value;
        }
    }
    pclose(pipe);
    return bpm;
}

void analyseTrack(TrackResult& r, const std::string& audioPath, const Options& options) {
    tw::AnalysisPassOptions pass;
    pass.detectionLevel = options.level;
    // The naps give the processor away; they are not the analysis's work.
    pass.napBetweenReads = false;
    for (int run = 0; run < options.repeat; ++run) {
        const double decode = tw::bench::secondsToDecodeAlone(audioPath, processSeconds);
        r.decodeSeconds = run == 0 ? decode : std::min(r.decodeSeconds, decode);

        tw::DJSound sound(false, false);
        const tw::FindSound find = [&](unsigned, const std::string&, const tw::SoundVisitor& visit) {
            visit(sound);
            return true;
        };
        const double start = processSeconds();
        const tw::AnalysisOutcome out = tw::RunAnalysisPass({audioPath, 1}, find, pass);
        const double analysis = processSeconds() - start;
        r.analysisSeconds = run == 0 ? analysis : std::min(r.analysisSeconds, analysis);
        r.opened = out.opened;
        r.foundBpm = double(sound.GetAverageBPM());
        // What the deck gets: the sound's own beat list.
        int count = 0;
        const std::unique_ptr<float[]> beats = sound.MakeBeatListCopy(count);
        r.beats.assign(beats.get(), beats.get() + std::max(count, 0));
    }
}

// The track's stored tempo and beats, one line each, to full precision.
void printBeats(std::FILE* out, const TrackResult& r) {
    std::fprintf(out, "%s %.9g %zu\n", r.name.c_str(), r.foundBpm, r.beats.size());
    for (const double b : r.beats) {
        std::fprintf(out, "%.9g\n", b);
    }
}

void scoreTrack(TrackResult& r) {
    const Truth& truth = r.truth;
    for (const double t : truth.tempos) {
        r.foldedTempos.push_back(foldedBySound(t));
    }
    if (!truth.steady || truth.tempos.empty()) {
        return;
    }
    const int octaves = OctavesBetween(truth.tempos.front(), r.foldedTempos.front());
    r.score = ScoreGrid(r.beats, BeatsAtLevel(truth.beats, octaves));
    r.tempoError = TempoError(r.foundBpm, r.foldedTempos);
    r.octaveOff = OctaveOff(r.foundBpm, r.foldedTempos.front());
}

std::string tempoText(const std::vector<double>& tempos) {
    std::string text;
    char buf[32];
    for (const double t : tempos) {
        std::snprintf(buf, sizeof buf, "%s%.2f", text.empty() ? "" : ">", t);
        text += buf;
    }
    return text.empty() ? "-" : text;
}

void printRow(const TrackResult& r, bool withAubio) {
    const bool steady = r.truth.steady;
    char err[16] = "-";
    if (steady && std::isfinite(r.tempoError)) {
        std::snprintf(err, sizeof err, "%.3f%s", r.tempoError,
                      r.octaveOff > 0   ? "x2"
                      : r.octaveOff < 0 ? "/2"
                                        : "");
    }
    char grid[64] = "-";
    if (steady && !r.beats.empty()) {
        std::snprintf(grid, sizeof grid, "%6.1f %6.1f %5.0f%% %5.3f",
                      r.score.medianSeconds * kMillisecondsPerSecond,
                      r.score.p95Seconds * kMillisecondsPerSecond, r.score.preciseShare * 100.0,
                      r.score.match.fMeasure);
    } else if (steady) {
        std::snprintf(grid, sizeof grid, "%6s %6s %6s %5.3f", "-", "-", "-", 0.0);
    }
    char aubio[16] = "";
    if (withAubio) {
        std::snprintf(aubio, sizeof aubio, "%8.2f", r.aubioBpm);
    }
    const double ratio = r.decodeSeconds > 0.0 ? r.analysisSeconds / r.decodeSeconds : 0.0;
    std::printf("%-16s %-11s %13s %7.2f %9s %s %5zu  %-26s %6.0f %6.0f %5.2f\n", r.name.c_str(),
                r.truth.category.c_str(), tempoText(r.foldedTempos).c_str(), r.foundBpm, err, aubio,
                r.beats.size(), grid, r.decodeSeconds * kMillisecondsPerSecond,
                r.analysisSeconds * kMillisecondsPerSecond, ratio);
}

// The analysis over the decode time per kind of file (the audio file's
// extension), in the order first met.
void printByFormat(const std::vector<TrackResult>& results) {
    struct Total {
        std::string format;
        double decode = 0.0;
        double analysis = 0.0;
        std::size_t tracks = 0;
    };
    std::vector<Total> totals;
    for (const TrackResult& r : results) {
        const std::string format = fs::path(r.truth.file).extension().string();
        auto at = std::find_if(totals.begin(), totals.end(), [&](const Total& t) { return t.format == format; });
        if (at == totals.end()) {
            totals.push_back({format});
            at = totals.end() - 1;
        }
        at->decode += r.decodeSeconds;
        at->analysis += r.analysisSeconds;
        ++at->tracks;
    }
    std::printf("analysis / decode by kind: ");
    for (const Total& t : totals) {
        std::printf(" %s %.2f (%zu tracks, %.1f s / %.1f s)", t.format.c_str(),
                    t.decode > 0.0 ? t.analysis / t.decode : 0.0, t.tracks, t.analysis, t.decode);
    }
    std::printf("\n");
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// Per category of the set, in the order first met: the tracks with a good
// grid (F-measure) of those with a steady beat, or given one without.
void printByCategory(const std::vector<TrackResult>& results) {
    struct Count {
        std::string category;
        std::size_t good = 0;
        std::size_t total = 0;
        bool steady = true;
    };
    std::vector<Count> counts;
    for (const TrackResult& r : results) {
        auto at = std::find_if(counts.begin(), counts.end(),
                               [&](const Count& c) { return c.category == r.truth.category; });
        if (at == counts.end()) {
            counts.push_back({r.truth.category});
            at = counts.end() - 1;
        }
        ++at->total;
        if (r.truth.steady) {
            at->good += r.score.match.fMeasure >= kGoodFMeasure ? 1 : 0;
        } else {
            at->steady = false;
            at->good += r.beats.empty() ? 0 : 1;
        }
    }
    std::printf("good grids by category:    ");
    for (const Count& c : counts) {
        std::printf(" %s %zu/%zu%s", c.category.c_str(), c.good, c.total, c.steady ? "" : " (given a grid)");
    }
    std::printf("\n");
}

void printSummary(const std::vector<TrackResult>& results, bool withAubio) {
    std::size_t oneTempo = 0, tempoGood = 0, beatsGood = 0;
    std::size_t steady = 0, gridGood = 0, steadyWithGrid = 0;
    std::size_t noBeat = 0, noBeatWithGrid = 0;
    std::size_t aubioCount = 0, aubioClose = 0, aubioWithin4 = 0;
    std::size_t engineWithin4 = 0;
    std::size_t overTime = 0;
    double decodeTotal = 0.0, analysisTotal = 0.0, worstRatio = 0.0;
    std::string worstName;
    for (const TrackResult& r : results) {
        decodeTotal += r.decodeSeconds;
        analysisTotal += r.analysisSeconds;
        const double ratio = r.decodeSeconds > 0.0 ? r.analysisSeconds / r.decodeSeconds : INFINITY;
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worstName = r.name;
        }
        overTime += ratio > kAnalysisOverDecodeLimit ? 1 : 0;
        if (!r.truth.steady) {
            ++noBeat;
            noBeatWithGrid += r.beats.empty() ? 0 : 1;
            continue;
        }
        ++steady;
        steadyWithGrid += r.beats.empty() ? 0 : 1;
        gridGood += r.score.match.fMeasure >= kGoodFMeasure ? 1 : 0;
        const double truthBpm = r.foldedTempos.front();
        engineWithin4 += std::fabs(r.foundBpm - truthBpm) <= 0.04 * truthBpm ? 1 : 0;
        if (withAubio) {
            ++aubioCount;
            aubioClose += TempoError(r.aubioBpm, r.foldedTempos) <= kTempoToleranceBpm ? 1 : 0;
            aubioWithin4 += std::fabs(r.aubioBpm - truthBpm) <= 0.04 * truthBpm ? 1 : 0;
        }
        if (r.foldedTempos.size() == 1) {
            ++oneTempo;
            tempoGood += r.tempoError <= kTempoToleranceBpm ? 1 : 0;
            beatsGood += !r.beats.empty() && r.score.preciseShare >= kPreciseBeatShare ? 1 : 0;
        }
    }
    std::printf("\n%zu tracks: %zu with a steady beat (%zu at one tempo), %zu without\n", results.size(),
                steady, oneTempo, noBeat);
    std::printf("grid given:                 %zu of %zu steady tracks\n", steadyWithGrid, steady);
    std::printf("tempo within %.2f BPM:      %zu of %zu one-tempo tracks   goal all: %s\n",
                kTempoToleranceBpm, tempoGood, oneTempo, verdict(tempoGood == oneTempo));
    std::printf("95%% of beats within %.0f ms: %zu of %zu one-tempo tracks   goal all: %s\n",
                kPreciseBeatSeconds * kMillisecondsPerSecond, beatsGood, oneTempo,
                verdict(beatsGood == oneTempo));
    const double gridShare = steady > 0 ? double(gridGood) / double(steady) : 1.0;
    std::printf("F-measure >= %.1f:           %zu of %zu steady tracks (%.0f%%)   goal >= %.0f%%: %s\n",
                kGoodFMeasure, gridGood, steady, gridShare * 100.0, kGoodGridShare * 100.0,
                verdict(gridShare >= kGoodGridShare));
    std::printf("grid on tracks without a steady beat: %zu of %zu   goal none: %s\n", noBeatWithGrid, noBeat,
                verdict(noBeatWithGrid == 0));
    std::printf(
        "analysis / decode time:     %.2f overall (%.1f s / %.1f s), worst %.2f (%s), %zu over %.1f   "
        "goal each <= %.1f: %s\n",
        decodeTotal > 0.0 ? analysisTotal / decodeTotal : 0.0, analysisTotal, decodeTotal, worstRatio,
        worstName.c_str(), overTime, kAnalysisOverDecodeLimit, kAnalysisOverDecodeLimit,
        verdict(overTime == 0));
    std::printf("tempo within 4%% (folded):   analysis %zu of %zu steady tracks", engineWithin4, steady);
    if (withAubio) {
        std::printf(", aubio %zu of %zu (within %.2f BPM: %zu)", aubioWithin4, aubioCount, kTempoToleranceBpm,
                    aubioClose);
    }
    std::printf("\n");
    printByFormat(results);
    printByCategory(results);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--make-set") {
            options.makeSet = true;
        } else if (arg == "--level" && i + 1 < argc) {
            options.level = std::atoi(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (arg == "--no-aubio") {
            options.aubio = false;
        } else if (arg == "--print-beats" && i + 1 < argc) {
            options.beatsFile = argv[++i];
        } else if (arg.starts_with("--") || !options.folder.empty()) {
            return usage();
        } else {
            options.folder = std::string(arg);
        }
    }
    if (options.folder.empty()) {
        return usage();
    }
    if (options.makeSet) {
        const std::string command =
            shellQuoted(std::string(TW_SOURCE_DIR) + "/scripts/make-beat-set.py") + " " +
            (options.only.empty() ? "" : "--only " + shellQuoted(options.only) + " ") +
            shellQuoted(options.folder);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "making the set failed: %s\n", command.c_str());
            return 1;
        }
    }

    std::vector<fs::path> truthFiles;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(options.folder, error)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".truth" && path.stem().string().find(options.only) != std::string::npos) {
            truthFiles.push_back(path);
        }
    }
    std::sort(truthFiles.begin(), truthFiles.end());
    if (truthFiles.empty()) {
        std::fprintf(stderr, "no .truth files in %s (make them with --make-set)\n", options.folder.c_str());
        return 1;
    }
    const bool withAubio = options.aubio && onPath("aubio");
    std::FILE* beatsOut = nullptr;
    if (!options.beatsFile.empty() && (beatsOut = std::fopen(options.beatsFile.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", options.beatsFile.c_str());
        return 1;
    }

    // The pass's diagnostic lines are not what this tool reports.
    tw::setEngineLogSink([](std::string_view) {});
    std::printf(
        "beat detection level %d; times are processor ms (best of %d); tempo error in BPM after folding\n",
        options.level, options.repeat);
    std::printf("%-16s %-11s %13s %7s %9s %s %5s  %6s %6s %6s %5s %6s %6s %5s\n", "track", "category",
                "true BPM", "found", "error", withAubio ? "   aubio" : "", "beats", "med ms", "p95 ms",
                "<=10ms", "F", "decode", "anal.", "ratio");
    std::vector<TrackResult> results;
    for (const fs::path& truthPath : truthFiles) {
        TrackResult r;
        r.name = truthPath.stem().string();
        if (!ReadTruth(truthPath.string(), r.truth)) {
            std::printf("%-16s unreadable truth file\n", r.name.c_str());
            continue;
        }
        const std::string audioPath = (truthPath.parent_path() / r.truth.file).string();
        analyseTrack(r, audioPath, options);
        if (!r.opened) {
            std::printf("%-16s cannot read %s\n", r.name.c_str(), audioPath.c_str());
            continue;
        }
        scoreTrack(r);
        if (withAubio) {
            const double bpm = aubioTempo(audioPath);
            r.aubioBpm = bpm > 0.0 ? foldedBySound(bpm) : 0.0;
        }
        printRow(r, withAubio);
        std::fflush(stdout);
        if (beatsOut != nullptr) {
            printBeats(beatsOut, r);
        }
        results.push_back(std::move(r));
    }
    tw::setEngineLogSink(nullptr);
    if (beatsOut != nullptr) {
        std::fclose(beatsOut);
    }
    if (results.empty()) {
        return 1;
    }
    printSummary(results, withAubio);
    return 0;
}
