// What a deck reports as its position is the audio leaving the output, and a
// block the output callback gives up is counted, said, and never happens to
// an offline render.

#include "../PlaybackTestSupport.h"

#include "engine/mixer/HeardDelay.h"
#include "engine/util/ReadWriteLock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tw::test {
namespace {

class HeardPositionTest : public PlaybackTest {
protected:
    // A manager whose primary output reports `latencySeconds` of output latency.
    DJPlaybackMgr& startWithLatency(double latencySeconds) {
        DJPlaybackMgr& mgr = start();
        backend_->SetOutputLatency(latencySeconds);
        mgr.Restart(); // the latency is read when the stream opens
        return mgr;
    }
};

// Waits (with a deadline) until `done` holds.
template <typename Done> bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST_F(HeardPositionTest, ThePositionIsTheFrameLeavingTheOutputWithinABlock) {
    struct Case {
        double latencySeconds;
        unsigned blockFrames;
    };
    for (const Case c : {Case{0.0464, 256}, Case{0.0116, 512}, Case{0.1, 64}}) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latencySeconds << " s, block " << c.blockFrames);
        startWithLatency(c.latencySeconds);
        const auto latencyFrames = std::int64_t(std::lround(c.latencySeconds * 44100.0));
        DJSound* sound = rampSound(2.0f);
        std::vector<std::int64_t> played; // the ramp frame of every output frame
        int checked = 0;
        const auto blocks = unsigned(latencyFrames) / c.blockFrames + 60;
        for (unsigned block = 0; block < blocks; ++block) {
            const std::vector<float> out = pullPrimary(c.blockFrames);
            ASSERT_EQ(out.size(), 2u * c.blockFrames);
            for (unsigned f = 0; f < c.blockFrames; ++f) {
                played.push_back(rampFrameIndex(out[2 * f], out[2 * f + 1]));
            }
            // Between this pull and the next, the output plays what was pulled
            // `latencyFrames` before, half a block on average.
            const auto leaving =
                std::int64_t(played.size()) - latencyFrames - std::int64_t(c.blockFrames / 2);
            const double reported = double(sound->GetTrackTimePos()) * 44100.0;
            if (leaving < 0) {
                // Nothing of the deck has reached the output yet: it is where it started.
                EXPECT_NEAR(reported, 2.0 * 44100.0, double(c.blockFrames));
                continue;
            }
            ASSERT_GE(played[std::size_t(leaving)], 0);
            EXPECT_NEAR(reported, double(played[std::size_t(leaving)]), double(c.blockFrames))
                << "after block " << block;
            ++checked;
        }
        EXPECT_GE(checked, 50);
        mgr_.reset();
    }
}

TEST_F(HeardPositionTest, ACueMarkedOnAHeardFrameIsThatFrameAndAStoppedDeckIsWhereItStopped) {
    startWithLatency(0.05);
    DJSound* sound = rampSound(1.0f);
    std::vector<std::int64_t> played;
    for (int block = 0; block < 40; ++block) {
        const std::vector<float> out = pullPrimary(256);
        for (unsigned f = 0; f < 256; ++f) {
            played.push_back(rampFrameIndex(out[2 * f], out[2 * f + 1]));
        }
    }
    // Rendering is ahead of what is heard by the latency.
    const double rendered = double(sound->GetRenderedTimePos()) * 44100.0;
    const double heard = double(sound->GetTrackTimePos()) * 44100.0;
    EXPECT_NEAR(rendered - heard, 0.05 * 44100.0 + 128.0, 256.0);
    EXPECT_EQ(std::llround(rendered), played.back() + 1);
    // Stopped, nothing more leaves the output: the deck is where rendering stopped.
    sound->Stop();
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), sound->GetRenderedTimePos());
    // Played again from a new place, it is there until its first blocks are heard.
    sound->SetTrackTimePos(5.0f);
    sound->Play();
    EXPECT_NEAR(sound->GetTrackTimePos(), 5.0f, 1e-4f);
    pullPrimary(256);
    EXPECT_NEAR(sound->GetTrackTimePos(), 5.0f, 256.0f / 44100.0f);
}

TEST_F(HeardPositionTest, WithoutAReportedLatencyThePositionIsWhereRenderingIs) {
    start();
    DJSound* sound = rampSound(1.0f);
    pullPrimary(512);
    EXPECT_EQ(HeardDelay::Frames(), 0u);
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), sound->GetRenderedTimePos());
    EXPECT_NEAR(sound->GetTrackTimePos(), 1.0f + 512.0f / 44100.0f, 1e-4f);
}

TEST_F(HeardPositionTest, ABlockGivenUpForABusyLockIsCountedSaidAndSkippedNotShifted) {
    DJPlaybackMgr& mgr = start();
    DJSound* sound = rampSound(1.0f);
    pullPrimary(256);
    const float before = sound->GetTrackTimePos();
    std::vector<float> out;
    sound->RunHoldingStateLock([&] { out = pullPrimary(256); });
    EXPECT_EQ(sound->GetHeldUpBlocks(), 1u);
    EXPECT_EQ(mgr.HeldUpBlocksTotal(), 1u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), before);
    // The next block plays where the sound would be had nothing been given up.
    out = pullPrimary(256);
    EXPECT_EQ(rampFrameIndex(out[0], out[1]), 44100 + 2 * 256);
    EXPECT_NEAR(sound->GetTrackTimePos(), 1.0f + 3.0f * 256.0f / 44100.0f, 1e-4f);
    {
        LogCapture log;
        mgr.CheckOutput();
        EXPECT_TRUE(log.contains("gave up 1 blocks"));
    }
    // Said once: the next look finds nothing new.
    LogCapture log;
    mgr.CheckOutput();
    EXPECT_FALSE(log.contains("gave up"));
}

TEST_F(HeardPositionTest, AnOfflinePullWaitsForABusyLockAndPlaysWhatAnUndisturbedOneWould) {
    // The same ramp rendered twice, the second time with the sound's state
    // lock held by another thread when the third block is pulled.
    auto render = [this](bool disturb) {
        DJPlaybackMgr& mgr = start();
        mgr.SetPullsWaitForLocks(true);
        DJSound* sound = rampSound(1.0f);
        std::vector<float> all;
        for (int block = 0; block < 6; ++block) {
            std::vector<float> out;
            if (disturb && block == 2) {
                const std::uint64_t waitsBefore = ReadWriteLock::AudioThreadWaits();
                std::thread puller;
                sound->RunHoldingStateLock([&] {
                    puller = std::thread([&] { out = pullPrimary(256); });
                    // Released once the pull has had to wait for it.
                    EXPECT_TRUE(waitFor([&] { return ReadWriteLock::AudioThreadWaits() > waitsBefore; }));
                });
                puller.join();
            } else {
                out = pullPrimary(256);
            }
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(sound->GetHeldUpBlocks(), 0u);
        mgr_.reset();
        return all;
    };
    const std::vector<float> quiet = render(false);
    const std::vector<float> disturbed = render(true);
    ASSERT_EQ(quiet.size(), disturbed.size());
    EXPECT_EQ(quiet, disturbed);
    EXPECT_EQ(rampFrameIndex(disturbed[2 * 600], disturbed[2 * 600 + 1]), 44100 + 600);
}

TEST_F(HeardPositionTest, APlayingSoundKeepsPlayingWhileSoundsAreAddedAndRemoved) {
    start();
    DJSound* sound = rampSound(1.0f);
    std::int64_t expected = 44100;
    auto pullAndCheck = [&] {
        const std::vector<float> out = pullPrimary(256);
        for (unsigned f = 0; f < 256; ++f, ++expected) {
            ASSERT_EQ(rampFrameIndex(out[2 * f], out[2 * f + 1]), expected);
        }
    };
    // A block pulled while a sound is being added or removed (the list lock held).
    mgr_->RunHoldingListLock(pullAndCheck);
    DJSound* other = mgr_->CreateSound(RampFiles::get().oneSecond().c_str(), true, false, -1.0f, true);
    pullAndCheck();
    std::thread remover([&] { mgr_->DeleteSound(other); });
    for (int block = 0; block < 20; ++block) {
        pullAndCheck();
    }
    remover.join();
    EXPECT_EQ(sound->GetHeldUpBlocks(), 0u);
}

} // namespace
} // namespace tw::test
