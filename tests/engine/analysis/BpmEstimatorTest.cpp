// The tempo estimate: interleaved stereo in (or the band envelopes of the
// same audio), beats per minute out, 0 when the audio has no steady beat.
// Tracks are real files decoded as the analysis pass decodes them.

#include "engine/analysis/BandEnvelopes.h"
#include "engine/analysis/BpmEstimator.h"
#include "engine/analysis/TrackBeatAnalysis.h"
#include "engine/decoding/AudioDecoder.h"
#include "support/AudioFixtures.h"
#include "support/BeatPatternTrack.h"
#include "support/KickTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tw::test {
namespace {

TempDir& dir() {
    static TempDir d("tarnwave-bpm");
    return d;
}

// The estimator fed the samples, and the same estimate worked out from the
// band envelopes of the same audio (as the analysis pass does).
struct Estimates {
    float fromSamples = 0.0f;
    float fromEnvelopes = 0.0f;
};

Estimates estimateFile(const std::filesystem::path& path) {
    auto decoder = AudioDecoder::create();
    EXPECT_EQ(decoder->open(path.string()), AudioDecodeStatus::Ok);
    BpmEstimator estimator;
    BandEnvelopes envelopes;
    std::uint64_t fed = 0;
    std::vector<float> buffer(2048);
    for (;;) {
        const std::int64_t frames = decoder->read(buffer.data(), 1024);
        if (frames <= 0) {
            break;
        }
        estimator.inputSamples(buffer.data(), unsigned(frames));
        envelopes.Process(buffer.data(), std::size_t(frames));
        fed += std::uint64_t(frames);
    }
    envelopes.Finish();
    return {estimator.getBpm(), TempoOfEnvelopes(envelopes, fed)};
}

// The tempo folded into 70 … 140 BPM, as the engine shows an octave.
double foldOctave(double bpm) {
    while (bpm >= 140.0) {
        bpm /= 2.0;
    }
    while (bpm > 0.0 && bpm < 70.0) {
        bpm *= 2.0;
    }
    return bpm;
}

struct SteadyCase {
    const char* name;
    bool kicksOnly;
    BeatPattern pattern;
    double bpm;
    // Whether the answer may be half or twice the tempo.
    bool octaveFree;
};

class SteadyTrackBpmTest : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyTrackBpmTest, AnswersTheTempoWithinHalfAPercent) {
    const SteadyCase c = GetParam();
    std::filesystem::path path;
    if (c.kicksOnly) {
        KickTrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 40.0;
        path = makeKickTrackWav(dir().path(), spec, std::string(c.name) + ".wav");
    } else {
        BeatPatternSpec spec;
        spec.pattern = c.pattern;
        spec.bpm = c.bpm;
        spec.seconds = 40.0;
        path = makeBeatPatternWav(dir().path(), spec, std::string(c.name) + ".wav");
    }
    const Estimates estimates = estimateFile(path);
    for (const double bpm : {double(estimates.fromSamples), double(estimates.fromEnvelopes)}) {
        if (c.octaveFree) {
            EXPECT_NEAR(foldOctave(bpm), foldOctave(c.bpm), 0.005 * foldOctave(c.bpm)) << bpm;
        } else {
            EXPECT_NEAR(bpm, c.bpm, 0.005 * c.bpm);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, SteadyTrackBpmTest,
    ::testing::Values(SteadyCase{"Kicks90", true, BeatPattern::FourOnTheFloor, 90.0, false},
                      SteadyCase{"Kicks120", true, BeatPattern::FourOnTheFloor, 120.0, false},
                      SteadyCase{"Kicks174", true, BeatPattern::FourOnTheFloor, 174.0, false},
                      SteadyCase{"House124", false, BeatPattern::FourOnTheFloor, 124.0, false},
                      SteadyCase{"SineKick128", false, BeatPattern::SineKick, 128.0, true},
                      SteadyCase{"DrumAndBass172", false, BeatPattern::DrumAndBass, 172.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BpmEstimatorTest, AudioWithoutASteadyBeatAnswersZero) {
    BeatPatternSpec irregular;
    irregular.pattern = BeatPattern::NoBeat;
    irregular.seconds = 40.0;
    const auto noise = dir().path() / "noise.wav";
    runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", noise.string(), "synth", "40", "whitenoise", "vol",
             "0.5"});
    const auto silence = dir().path() / "silence.wav";
    runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silence.string(), "trim", "0", "40"});
    struct Case {
        const char* what;
        std::filesystem::path path;
    };
    for (const Case& c : {Case{"irregular notes", makeBeatPatternWav(dir().path(), irregular, "nobeat.wav")},
                          Case{"white noise", noise}, Case{"silence", silence}}) {
        const Estimates estimates = estimateFile(c.path);
        EXPECT_EQ(estimates.fromSamples, 0.0f) << c.what;
        EXPECT_EQ(estimates.fromEnvelopes, 0.0f) << c.what;
    }
}

TEST(BpmEstimatorTest, TooLittleAudioAnswersZero) {
    BpmEstimator estimator;
    EXPECT_EQ(estimator.getBpm(), 0.0f);
    KickTrackSpec spec;
    spec.seconds = 2.0;
    // Two seconds hold too few beats of the slowest tempo to tell one.
    const Estimates estimates = estimateFile(makeKickTrackWav(dir().path(), spec, "short.wav"));
    EXPECT_EQ(estimates.fromSamples, 0.0f);
    EXPECT_EQ(estimates.fromEnvelopes, 0.0f);
}

} // namespace
} // namespace tw::test
