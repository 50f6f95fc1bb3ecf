// A beat loop on an analysed track: the loop a deck makes from the beat list
// of a metronomic 124 BPM track (encoded to MP3 and analysed as the engine
// does) starts on a true beat and lasts its number of true beats.

#include "engine/analysis/AnalysisPass.h"
#include "model/TWDeckFormulas.h"

#include "support/AudioFixtures.h"
#include "support/BeatPatternTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

TEST(BeatLoopTest, AFourBeatLoopLastsFourTrueBeats) {
    test::TempDir dir("tarnwave-loop");
    test::BeatPatternSpec spec;
    spec.pattern = test::BeatPattern::FourOnTheFloor;
    spec.bpm = 124.0;
    spec.seconds = 40.0;
    const auto wav = test::makeBeatPatternWav(dir.path(), spec, "metronomic.wav");
    const auto mp3 = test::encodeAs(wav, dir.path(), test::AudioFormat::Mp3);
    AnalysisPassOptions options;
    options.detectionLevel = 2;
    options.napBetweenReads = false;
    const AnalysisOutcome out = RunAnalysisPass({mp3.string(), 1}, nullptr, options);
    ASSERT_GT(out.beats.size(), 4u);

    const std::vector<double> truth = test::trueBeats(spec);
    const double fourBeats = 4.0 * 60.0 / spec.bpm;
    for (float position : {1.3f, 10.0f, 20.77f, 33.1f}) {
        SCOPED_TRACE(position);
        DeckFormulas::LoopInputs in;
        in.fraction = 4.0f;
        in.currentSeconds = position;
        in.beatTimes = out.beats;
        in.bpm = 60.0f / out.secondsPerBeat;
        const auto loop = DeckFormulas::loopBounds(in);
        ASSERT_TRUE(loop.has_value());
        const double start = loop->startSeconds;
        const double nearest = *std::min_element(truth.begin(), truth.end(), [start](double a, double b) {
            return std::fabs(a - start) < std::fabs(b - start);
        });
        EXPECT_NEAR(start, nearest, 0.010) << "the loop starts on a true beat";
        EXPECT_NEAR(double(loop->endSeconds) - start, fourBeats, 0.001);
    }
}

} // namespace
} // namespace tw
