// The real time stretch (SoundTouch behind the engine's stretcher) and what a
// streamed sound sounds like at speed 1.25: with the pitch kept a 440 Hz tone
// stays 440 Hz and one second of it lasts 0.8 s; without, it rises to 550 Hz.

#include "engine/longbuffer/Stretcher.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tw::test {
namespace {

constexpr double kRateHz = 44100.0;

// Frequency of the left channel over [firstFrame, firstFrame + frames), from
// the spacing of its rising zero crossings (interpolated between samples).
double frequencyOf(const std::vector<float>& stereo, std::size_t firstFrame, std::size_t frames) {
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    int crossings = 0;
    for (std::size_t i = firstFrame + 1; i < firstFrame + frames && 2 * i < stereo.size(); ++i) {
        const float a = stereo[2 * (i - 1)];
        const float b = stereo[2 * i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (firstCrossing < 0.0) {
                firstCrossing = at;
            }
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    return double(crossings - 1) * kRateHz / (lastCrossing - firstCrossing);
}

std::vector<float> sine(double hz, double seconds) {
    const auto frames = std::size_t(seconds * kRateHz);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / kRateHz));
    }
    return out;
}

TEST(StretcherTest, SoundTouchChangesTheTempoAndKeepsThePitch) {
    auto stretcher = Stretcher::CreateSoundTouch();
    EXPECT_EQ(stretcher->GetTempo(), 1.0f);
    EXPECT_GT(stretcher->GetInputSampleReq(), 0u);
    stretcher->SetTempo(1.25f);
    EXPECT_EQ(stretcher->GetTempo(), 1.25f);

    const std::vector<float> in = sine(440.0, 2.0);
    std::vector<float> out;
    std::vector<float> piece(2 * 4096);
    for (std::size_t at = 0; at < in.size(); at += 2 * 4096) {
        const auto frames = unsigned(std::min<std::size_t>(4096, (in.size() - at) / 2));
        stretcher->PutSamples(in.data() + at, frames);
        while (unsigned got = stretcher->ReceiveSamples(piece.data(), 4096)) {
            out.insert(out.end(), piece.begin(), piece.begin() + 2 * got);
        }
    }
    // Two seconds in make 1.6 s out, less what the stretcher still holds.
    EXPECT_GT(out.size() / 2, std::size_t(1.45 * kRateHz));
    EXPECT_LE(out.size() / 2, std::size_t(1.6 * kRateHz));
    EXPECT_NEAR(frequencyOf(out, std::size_t(0.2 * kRateHz), std::size_t(1.0 * kRateHz)), 440.0, 4.4);

    stretcher->Clear();
    EXPECT_EQ(stretcher->ReceiveSamples(piece.data(), 4096), 0u) << "nothing held after Clear";
}

class StretchedPlaybackTest : public ::testing::Test {
protected:
    struct Heard {
        std::vector<float> audio; // from the first block that moved on
        std::size_t floatsUntilTheEnd = 0;
    };

    // Plays one second of a 440 Hz tone on a streamed sound at `speed`,
    // cycle by cycle, until it reports the track's end.
    Heard play(float speed, bool pitchLocked) {
        const auto file = makeSineWav(dir_.path(), ToneSpec{440.0, 1.0, 44100, 2, 0.5});
        LongBufferProcessor::Options options;
        options.startThreads = false;
        LongBufferProcessor proc(options);
        proc.SetFilePath(file.c_str(), true);
        EXPECT_EQ(proc.GetTrackLength(), 88200u);
        proc.SetSpeedPitchLock(pitchLocked);
        proc.SetSpeed(speed);

        Heard heard;
        std::vector<float> block(1024);
        double position = 0.0;
        bool moving = false;
        for (int turn = 0; turn < 1000 && position < double(proc.GetTrackLength()); ++turn) {
            proc.RunLoaderPass();
            proc.RunProducerCycle();
            const double after = proc.GetData(block.data(), unsigned(block.size()));
            moving = moving || after != position;
            if (moving) {
                heard.audio.insert(heard.audio.end(), block.begin(), block.end());
                heard.floatsUntilTheEnd += block.size();
            }
            position = after;
        }
        EXPECT_EQ(position, double(proc.GetTrackLength()));
        return heard;
    }

    TempDir dir_{"tarnwave-stretch"};
};

TEST_F(StretchedPlaybackTest, PitchLockKeepsThePitchAndShortensTheTrack) {
    const Heard heard = play(1.25f, true);
    EXPECT_NEAR(double(heard.floatsUntilTheEnd), 0.8 * 88200, 1024.0) << "one second at 1.25 lasts 0.8 s";
    EXPECT_NEAR(frequencyOf(heard.audio, std::size_t(0.1 * kRateHz), std::size_t(0.5 * kRateHz)), 440.0, 4.4);
}

TEST_F(StretchedPlaybackTest, WithoutPitchLockThePitchFollowsTheSpeed) {
    const Heard heard = play(1.25f, false);
    EXPECT_NEAR(double(heard.floatsUntilTheEnd), 0.8 * 88200, 1024.0);
    EXPECT_NEAR(frequencyOf(heard.audio, std::size_t(0.1 * kRateHz), std::size_t(0.5 * kRateHz)), 550.0, 5.5);
}

} // namespace
} // namespace tw::test
