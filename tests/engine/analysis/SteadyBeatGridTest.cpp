// The steady beat grid of whole tracks: synthetic drum patterns with an
// exactly known beat, encoded to MP3 and run through the analysis pass as the
// engine runs it. Each steady track must get its tempo to within 0.05 BPM
// and beats on the true beats; a track without a steady beat gets no grid.
// Also the grid's pure parts: line fits, sections and the beats they lay.

#include "engine/analysis/AnalysisPass.h"
#include "engine/analysis/SteadyBeatGrid.h"
#include "support/AudioFixtures.h"
#include "support/BeatPatternTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tw::test {
namespace {

// The engine shows tempi folded into this range.
double foldBpm(double bpm) {
    while (bpm > 0.0 && bpm < 70.0) {
        bpm *= 2.0;
    }
    while (bpm > 150.0) {
        bpm /= 2.0;
    }
    return bpm;
}

double nearest(const std::vector<float>& beats, double t) {
    const auto it = std::lower_bound(beats.begin(), beats.end(), float(t));
    double best = INFINITY;
    if (it != beats.end()) {
        best = std::fabs(double(*it) - t);
    }
    if (it != beats.begin()) {
        best = std::min(best, std::fabs(double(*(it - 1)) - t));
    }
    return best;
}

double nearest(const std::vector<double>& truth, double t) {
    double best = INFINITY;
    for (double b : truth) {
        best = std::min(best, std::fabs(b - t));
    }
    return best;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? INFINITY : v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

AnalysisOutcome analyse(const std::filesystem::path& file) {
    AnalysisPassOptions options;
    options.detectionLevel = 2;
    options.napBetweenReads = false;
    return RunAnalysisPass({file.string(), 1}, nullptr, options);
}

struct GridCase {
    const char* name;
    BeatPattern pattern;
    double bpm;
    // True beats per grid beat: drum and bass is read at half its drums'
    // tempo (the two-step repeats every two of its beats), so its grid holds
    // every other true beat.
    int trueBeatsPerGridBeat = 1;
};

class SteadyGridTrackTest : public ::testing::TestWithParam<GridCase> {
protected:
    static TempDir& dir() {
        static TempDir d("tarnwave-grid");
        return d;
    }
};

TEST_P(SteadyGridTrackTest, TempoAndBeatsMatchTheTruth) {
    const GridCase& c = GetParam();
    BeatPatternSpec spec;
    spec.pattern = c.pattern;
    spec.bpm = c.bpm;
    const auto wav = makeBeatPatternWav(dir().path(), spec, std::string(c.name) + ".wav");
    const auto mp3 = encodeAs(wav, dir().path(), AudioFormat::Mp3);
    const AnalysisOutcome out = analyse(mp3);
    const std::vector<double> truth = trueBeats(spec);

    if (truth.empty()) {
        EXPECT_TRUE(out.beats.empty()) << out.beats.size() << " beats, confidence " << out.gridConfidence;
        EXPECT_LE(out.secondsPerBeat, 0.0f);
        return;
    }
    ASSERT_GT(out.secondsPerBeat, 0.0f) << "no grid, confidence " << out.gridConfidence;
    const int n = c.trueBeatsPerGridBeat;
    EXPECT_NEAR(foldBpm(60.0 / out.secondsPerBeat), foldBpm(c.bpm), 0.05);
    EXPECT_NEAR(60.0 / out.secondsPerBeat, c.bpm / n, 0.05 / n);

    // Every grid beat lies on a true beat ...
    std::vector<double> onTruth;
    for (float b : out.beats) {
        onTruth.push_back(nearest(truth, double(b)));
    }
    EXPECT_LE(percentile(onTruth, 0.95), 0.010) << "median " << percentile(onTruth, 0.5);
    // ... and every true beat (every n-th) has a grid beat close by.
    std::vector<double> distances;
    for (double t : truth) {
        distances.push_back(nearest(out.beats, t));
    }
    if (n == 1) {
        EXPECT_LE(percentile(distances, 0.95), 0.010) << "median " << percentile(distances, 0.5);
    }
    const double recall =
        double(std::count_if(distances.begin(), distances.end(), [](double d) { return d <= 0.070; })) /
        double(truth.size());
    EXPECT_GE(recall, 0.95 / n);
    EXPECT_NEAR(double(out.beats.size()), double(truth.size()) / n, 0.02 * double(truth.size()) / n + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SteadyGridTrackTest,
                         ::testing::Values(GridCase{"sine_kick", BeatPattern::SineKick, 122.0},
                                           GridCase{"one_drop", BeatPattern::OneDrop, 80.0},
                                           GridCase{"drum_and_bass", BeatPattern::DrumAndBass, 174.0, 2},
                                           GridCase{"rolling_drum_and_bass", BeatPattern::DrumAndBassRolling, 170.0, 2},
                                           GridCase{"late_drums", BeatPattern::LateDrums, 124.0},
                                           GridCase{"hip_hop", BeatPattern::HipHop, 90.0},
                                           GridCase{"breakbeat", BeatPattern::Breakbeat, 128.5},
                                           GridCase{"no_beat", BeatPattern::NoBeat, 0.0},
                                           GridCase{"metronomic", BeatPattern::FourOnTheFloor, 124.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A song whose drums play in two of its six sections: the grid comes from
// those and reaches through the intro and the breakdown (where only a pad and
// a lead line play) on the same beats.
TEST(SteadyGridSongTest, TheDrumlessSectionsKeepTheGridOfTheDrums) {
    static TempDir dir("tarnwave-song");
    BeatPatternSpec spec;
    spec.pattern = BeatPattern::Arranged;
    spec.bpm = 126.0;
    spec.introBars = 8;
    spec.firstBeatSeconds = 0.37;
    spec.seconds = spec.firstBeatSeconds + 6 * spec.introBars * 4 * 60.0 / spec.bpm;
    const auto mp3 = encodeAs(makeBeatPatternWav(dir.path(), spec, "arranged.wav"), dir.path(), AudioFormat::Mp3);
    const AnalysisOutcome out = analyse(mp3);
    ASSERT_GT(out.secondsPerBeat, 0.0f) << "no grid, confidence " << out.gridConfidence;
    EXPECT_NEAR(60.0 / out.secondsPerBeat, spec.bpm, 0.05);
    const std::vector<double> truth = trueBeats(spec);
    const double sectionSeconds = spec.introBars * 4 * 60.0 / spec.bpm;
    // Each section's true beats, the drumless ones included, have grid beats on them.
    for (int section = 0; section < 6; ++section) {
        std::vector<double> distances;
        for (double t : truth) {
            if (t >= spec.firstBeatSeconds + section * sectionSeconds &&
                t < spec.firstBeatSeconds + (section + 1) * sectionSeconds) {
                distances.push_back(nearest(out.beats, t));
            }
        }
        EXPECT_LE(percentile(distances, 0.95), 0.010)
            << "section " << section << ", median " << percentile(distances, 0.5);
    }
}

// --- tracks of the benchmark set ------------------------------------------------
// The project's beat-set generator (scripts/make-beat-set.py, seeded: the
// same track every time) makes tracks whose grids once went wrong: a
// breakbeat read at half its tempo and placed on the off-beat, drum and bass
// placed between its beats, a clipped swung hip-hop track read at four
// thirds of its beat and then placed on its swung kicks, and a quiet one
// placed there too; drawn with another seed, the clipped one was moved off
// its true beats by the hi-hat tests, whose highs there are the kicks' and
// bass notes' distortion; drawn with two more seeds, it was read at four
// thirds of its beat (its bands all follow the swung kicks and bass notes,
// which repeat only at the bar) and shown at one and a half times its tempo;
// and a breakbeat drawn with another seed was read at four thirds of its
// tempo (its syncopated kicks lie three quarters of a beat apart) and shown
// at eleven sixteenths of it; a whole footwork song at 160 BPM, whose
// grid kept every beat while the deck showed half the tempo; and a whole
// breakbeat song with even hi-hats, whose grid sat on the off-beats (half of
// its kicks lie there), with the backbeat's snares on its half-way points.

struct SetTruth {
    double bpm = 0.0;
    std::vector<double> beats;
};

SetTruth readSetTruth(const std::filesystem::path& path) {
    SetTruth truth;
    std::ifstream in(path);
    std::string key;
    while (in >> key) {
        if (key == "tempo") {
            in >> truth.bpm;
        } else if (key == "beats") {
            std::size_t count = 0;
            in >> count;
            double t = 0.0;
            while (truth.beats.size() < count && in >> t) {
                truth.beats.push_back(t);
            }
        } else {
            std::getline(in, key);
        }
    }
    return truth;
}

struct SetCase {
    // The track's name in the set, and its file's extension.
    const char* name;
    const char* extension;
    // Whether the grid's beats must lie on the true beats (every other one
    // for drum and bass, read at half its tempo), or only the tempo is asked.
    bool beatsOnTruth;
    // The generator's seed; 0 for its own.
    int seed = 0;
};

class SetTrackTest : public ::testing::TestWithParam<SetCase> {
protected:
    static TempDir& dir() {
        static TempDir d("tarnwave-set");
        return d;
    }
};

TEST_P(SetTrackTest, TempoAndBeatsMatchTheTruth) {
    const SetCase& c = GetParam();
    const std::string script = std::string(TW_PROJECT_ROOT) + "/scripts/make-beat-set.py";
    const std::filesystem::path folder = dir() / ("seed-" + std::to_string(c.seed));
    const std::string seed = c.seed != 0 ? " --seed " + std::to_string(c.seed) : "";
    const std::string command = "/usr/bin/python3 '" + script + "' --jobs 1" + seed + " --only '" + c.name +
                                "' '" + folder.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "the beat-set generator needs Python 3 with NumPy: " << command;
    }
    const SetTruth truth = readSetTruth(folder / (std::string(c.name) + ".truth"));
    ASSERT_GT(truth.bpm, 0.0);
    const AnalysisOutcome out = analyse(folder / (std::string(c.name) + "." + c.extension));
    ASSERT_GT(out.secondsPerBeat, 0.0f) << "no grid, confidence " << out.gridConfidence;
    EXPECT_NEAR(foldBpm(60.0 / out.secondsPerBeat), foldBpm(truth.bpm), 0.05);
    if (!c.beatsOnTruth) {
        return;
    }
    std::vector<double> onTruth;
    for (float b : out.beats) {
        if (double(b) >= truth.beats.front() - 0.05) {
            onTruth.push_back(nearest(truth.beats, double(b)));
        }
    }
    EXPECT_LE(percentile(onTruth, 0.95), 0.010) << "median " << percentile(onTruth, 0.5);
    const int n = int(std::lround(truth.bpm / foldBpm(truth.bpm)));
    EXPECT_NEAR(double(onTruth.size()), double(truth.beats.size()) / n, 0.03 * double(truth.beats.size()) / n + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, SetTrackTest,
                         ::testing::Values(SetCase{"breakbeat-03", "wav", true}, SetCase{"dnb-01", "mp3", true},
                                           SetCase{"clipped-02", "mp3", true}, SetCase{"quiet-02", "mp3", true},
                                           SetCase{"clipped-02", "mp3", true, 8},
                                           SetCase{"clipped-02", "mp3", true, 1},
                                           SetCase{"clipped-02", "mp3", true, 2},
                                           SetCase{"breakbeat-01", "mp3", true, 12},
                                           SetCase{"s-footwork-01", "mp3", true},
                                           SetCase{"s-breaks-02", "wav", true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return info.param.seed != 0 ? name + "_seed_" + std::to_string(info.param.seed) : name;
                         });

// --- the grid's pure parts -----------------------------------------------------

std::vector<float> evenBeats(double first, double period, int count) {
    std::vector<float> out;
    for (int k = 0; k < count; ++k) {
        out.push_back(float(first + k * period));
    }
    return out;
}

TEST(SteadyBeatGridTest, AGridIsSteadyWhenItsBeatLengthsChangeOnlyBetweenSections) {
    std::vector<float> twoSections = evenBeats(0.3, 0.5, 100);
    for (float t : evenBeats(50.3 + 0.48, 0.48, 100)) {
        twoSections.push_back(t);
    }
    std::vector<float> wandering = evenBeats(0.3, 0.4839, 200);
    for (std::size_t k = 0; k < wandering.size(); k += 3) {
        wandering[k] += 0.02f; // onsets quantised to analysis windows
    }
    const std::vector<float> longTrack = evenBeats(0.05, 60.0 / 128.0, 1280); // ten minutes
    const struct {
        const char* what;
        std::vector<float> beats;
        bool steady;
    } cases[] = {
        {"one tempo", evenBeats(0.3, 0.4839, 200), true},
        {"two tempi", twoSections, true},
        {"ten minutes of float times", longTrack, true},
        {"lengths wandering beat to beat", wandering, false},
        {"no beats", {}, false},
        {"one beat", {1.0f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsSteadyBeatGrid(c.beats), c.steady);
    }
}

TEST(SteadyBeatGridTest, AStoredGridsTempoIsThatOfItsLongestEvenRun) {
    std::vector<float> slowThenFast = evenBeats(0.3, 0.5, 40);
    for (float t : evenBeats(20.3, 0.48, 100)) {
        slowThenFast.push_back(t);
    }
    const struct {
        const char* what;
        std::vector<float> beats;
        double secondsPerBeat;
    } cases[] = {
        {"one tempo", evenBeats(0.3, 0.4839, 200), 0.4839},
        {"ten minutes of float times", evenBeats(0.05, 60.0 / 128.0, 1280), 60.0 / 128.0},
        {"the longer second section", slowThenFast, 0.48},
        {"two beats", {1.0f, 1.6f}, 0.6},
        {"one beat", {1.0f}, 0.0},
        {"no beats", {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(GridSecondsPerBeat(c.beats), c.secondsPerBeat, 1e-6);
    }
}

TEST(SteadyBeatGridTest, SectionsLayTheirBeatsFromZeroToTheEnd) {
    GridSection first;
    first.line = {0.25, 0.5, 0.0, 10};
    first.startSeconds = 0.0;
    first.endSeconds = 2.1;
    GridSection second;
    second.line = {2.25 - 10 * 0.4, 0.4, 0.0, 10};
    second.startSeconds = 2.1;
    second.endSeconds = 3.0;
    const std::vector<float> beats = LayGridBeats({first, second});
    const std::vector<float> expected{0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.65f};
    ASSERT_EQ(beats.size(), expected.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i], expected[i], 1e-5);
    }
}

TEST(SteadyBeatGridTest, AStrictGridGathersTheAccentsThatRepeatAtItsPeriod) {
    // Four beats of 100 frames to the bar; accents on every beat, or on the
    // bar's first beat alone.
    auto accentsEvery = [](std::size_t frames) {
        std::vector<float> accents(40000, 0.0f);
        for (std::size_t i = 50; i < accents.size(); i += frames) {
            accents[i] = 1.0f;
        }
        return accents;
    };
    const std::vector<float> everyBeat = accentsEvery(100);
    const std::vector<float> everyBar = accentsEvery(400);
    const double end = double(everyBeat.size());
    // At its best phase every beat of the grid carries an accent: their mean
    // over the track's is the frames per accent.
    EXPECT_NEAR(GridAccentStrength(everyBeat, 100.0, 0.0, end), 100.0, 1.0);
    // A bar's one accent gives a grid of three beats to the bar a third more
    // than the grid of four: each of its beats is a third of the bar's.
    const double four = GridAccentStrength(everyBar, 100.0, 0.0, end);
    const double three = GridAccentStrength(everyBar, 400.0 / 3.0, 0.0, end);
    EXPECT_NEAR(four, 100.0, 1.0);
    EXPECT_NEAR(three / four, 4.0 / 3.0, 0.03);
    // A period the accents do not repeat at gathers little more than their mean.
    EXPECT_LT(GridAccentStrength(everyBeat, 97.3, 0.0, end), 3.0);
    EXPECT_EQ(GridAccentStrength(std::vector<float>(1000, 0.0f), 100.0, 0.0, 1000.0), 0.0);
}

TEST(SteadyBeatGridTest, AWeightedLineFitsTheStrongPointsAndIgnoresWeightlessOnes) {
    const std::vector<double> numbers{0, 1, 2, 3, 4};
    const std::vector<double> seconds{1.0, 1.5, 2.0, 9.0, 3.0};
    const BeatLine line = FitBeatLine(numbers, seconds, {1.0, 1.0, 1.0, 0.0, 1.0});
    EXPECT_NEAR(line.secondsPerBeat, 0.5, 1e-12);
    EXPECT_NEAR(line.phaseSeconds, 1.0, 1e-12);
    EXPECT_EQ(line.points, 4u);
    EXPECT_EQ(FitBeatLine({2, 2}, {1.0, 1.1}, {}).secondsPerBeat, 0.0) << "one beat number: no period";
}

} // namespace
} // namespace tw::test
