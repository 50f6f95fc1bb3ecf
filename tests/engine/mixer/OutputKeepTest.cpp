// A restart of the outputs while a host keeps pulling both streams: each
// stream stays open, untouched, while it is on the device chosen now; only a
// stream whose device choice changed is closed and opened again.

#include "../PlaybackTestSupport.h"

#include "platform/SettingsKeys.h"

#include <atomic>
#include <thread>

namespace tw::test {
namespace {

class OutputKeepTest : public PlaybackTest {
protected:
    // A host that pulls every started stream, block after block, until stopped.
    void startHost() {
        host_ = std::thread([this] {
            float block[2 * 64];
            while (!stopHost_.load()) {
                for (const auto& s : backend_->OpenStreams()) {
                    backend_->Pull(s.id, block, 64);
                }
                std::this_thread::yield();
            }
        });
    }
    void TearDown() override {
        stopHost_.store(true);
        if (host_.joinable()) {
            host_.join();
        }
        PlaybackTest::TearDown();
    }
    std::atomic<bool> stopHost_{false};
    std::thread host_;
};

void remember(const Settings::StringListSetting& key, const char* name) {
    key.set(UserDefaults::standard(), Value::Array{Value(name)});
}

TEST_F(OutputKeepTest, OnlyTheStreamWhoseDeviceChoiceChangedIsOpenedAgain) {
    start(); // primary on Speakers (0), monitor on Phones (1)
    startHost();
    struct Step {
        const char* name;
        std::function<void()> change;
        OutputRestartResult result;
        int primaryDevice;
        int monitorDevice;
        bool primaryKept;
        bool monitorKept;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, OutputRestartResult::Unchanged, 0, 1, true, true},
        {"the same primary chosen again", [] { remember(Settings::recentSelectedPrimaryOut, "Speakers"); },
         OutputRestartResult::Unchanged, 0, 1, true, true},
        {"the monitor moved to the speakers", [] { remember(Settings::recentSelectedMonitorOut, "Speakers"); },
         OutputRestartResult::Reopened, 0, 0, true, false},
        {"the primary moved to the phones", [] { remember(Settings::recentSelectedPrimaryOut, "Phones"); },
         OutputRestartResult::Reopened, 1, 0, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int primary = primaryStream();
        const int monitor = monitorStream();
        const int opened = backend_->TotalStreamsOpened();
        step.change();
        EXPECT_EQ(mgr_->Restart(), step.result);
        EXPECT_EQ(streamOn(step.primaryDevice, DJPlaybackMgr::kPrimaryLatencySeconds) == primary, step.primaryKept);
        EXPECT_EQ(streamOn(step.monitorDevice, DJPlaybackMgr::kMonitorLatencySeconds) == monitor, step.monitorKept);
        EXPECT_NE(streamOn(step.primaryDevice, DJPlaybackMgr::kPrimaryLatencySeconds), 0);
        EXPECT_NE(streamOn(step.monitorDevice, DJPlaybackMgr::kMonitorLatencySeconds), 0);
        EXPECT_EQ(backend_->TotalStreamsOpened(), opened + int(!step.primaryKept) + int(!step.monitorKept));
        EXPECT_EQ(backend_->OpenStreams().size(), 2u);
    }
}

} // namespace
} // namespace tw::test
