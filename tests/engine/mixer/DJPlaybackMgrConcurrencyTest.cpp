// Sounds come and go while the output callback runs on another thread, as
// they do when a deck loads a new track during playback. Run under
// ThreadSanitizer: the callback must never touch a sound being destroyed.

#include "../PlaybackTestSupport.h"

#include <atomic>
#include <thread>

namespace tw::test {
namespace {

class DJPlaybackMgrConcurrencyTest : public PlaybackTest {};

TEST_F(DJPlaybackMgrConcurrencyTest, DeleteSoundWhileTheCallbackRuns) {
    start();
    const int stream = primaryStream();
    ASSERT_NE(stream, 0);
    DJSound* steady = rampSound(0.0f);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> badBlock{false};
    std::thread audio([&] {
        std::vector<float> out(2 * 512);
        while (!stop.load()) {
            if (!backend_->Pull(stream, out.data(), 512)) {
                badBlock = true;
                return;
            }
            // The steady sound alone stays under 1; two ramps at most under 2.
            for (float f : out) {
                if (!(f >= 0.0f && f < 2.0f)) {
                    badBlock = true;
                }
            }
            blocks.fetch_add(1);
        }
    });

    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        DJSound* sound = rampSound(float(round % 9));
        sound->SetSpeed(round % 2 == 0 ? 1.0f : -1.0f);
        const long seen = blocks.load();
        while (blocks.load() < seen + 2 && !badBlock.load()) {
            std::this_thread::yield();
        }
        mgr_->DeleteSound(sound);
    }
    stop = true;
    audio.join();

    EXPECT_FALSE(badBlock.load());
    EXPECT_GE(blocks.load(), 2L * kRounds);
    EXPECT_EQ(mgr_->GetSound(1), steady);
    EXPECT_EQ(mgr_->GetSound(kRounds + 1), nullptr);
    EXPECT_EQ(rampSound(0.0f, false)->GetUID(), kRounds + 2);
}

TEST_F(DJPlaybackMgrConcurrencyTest, SettingsChangeWhileTheCallbackRuns) {
    start();
    const int stream = primaryStream();
    rampSound(0.0f);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!stop.load()) {
            backend_->Pull(stream, out.data(), 256);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        mgr_->SetGlobalVolume(float(i % 10) / 10.0f);
        mgr_->SetGlobalPan(float(i % 3) - 1.0f);
        mgr_->SetMasterBPM(60.0 + i % 100);
        (void)mgr_->GetCurrentBeatPos();
    }
    stop = true;
    audio.join();
    SUCCEED();
}

} // namespace
} // namespace tw::test
