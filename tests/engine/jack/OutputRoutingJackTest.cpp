// The outputs on the run's JACK dummy server while a sound plays: a restart
// that finds the chosen output already open and sounding (the output chooser
// confirmed as it was, the preferences closed after a limiter change) keeps
// the stream, so its ports keep their names and every connection the DJ made
// to them by hand.

#include "JackWait.h"

#include "engine/devices/JackPortRouting.h"
#include "engine/devices/PortAudioBackend.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "platform/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {
namespace {

constexpr int kRampFrames = 60 * 44100;
constexpr float kPlayedSeconds = 0.3f;

class OutputRoutingJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetStandard({});
        mgr_ = std::make_unique<DJPlaybackMgr>(
            DJPlaybackMgr::Parts{std::make_unique<PortAudioBackend>(), nullptr, nullptr});
        ASSERT_TRUE(mgr_->IsPrimaryStreamOpen()) << "is the jackd fixture running?";
        ramp_ = makeRampWav(dir_.path(), kRampFrames);
        sound_ = mgr_->CreateSound(ramp_.c_str(), true, false, -1.0f, true);
        ASSERT_NE(sound_, nullptr);
        sound_->Play();
        ASSERT_TRUE(waitForProgress([&] { return sound_->GetTrackTimePos() >= kPlayedSeconds; }));
    }
    void TearDown() override {
        if (mgr_ && sound_ != nullptr) {
            mgr_->DeleteSound(sound_);
        }
        mgr_.reset();
        UserDefaults::resetStandard({});
    }

    TempDir dir_;
    std::filesystem::path ramp_;
    std::unique_ptr<DJPlaybackMgr> mgr_;
    DJSound* sound_ = nullptr;
};

TEST_F(OutputRoutingJackTest, ARestartThatChangesNoOutputKeepsThePortsAndTheConnectionsMadeByHand) {
    const std::vector<std::string> ports = mgr_->PrimaryPortNames();
    ASSERT_EQ(ports.size(), 2u) << "the primary stream plays to JACK";
    // The DJ crossed the channels and also feeds the left one to the second output.
    const OutputRouting byHand = {{"system:playback_1", "system:playback_2"}, {"system:playback_1"}};
    ASSERT_TRUE(JackPortRouting::Connect(ports, byHand));
    ASSERT_EQ(JackPortRouting::Connections(ports), byHand);

    struct Case {
        const char* name;
        std::function<void(DJPlaybackMgr&)> change;
    };
    const Case cases[] = {
        {"the chooser confirmed as it was", [](DJPlaybackMgr&) {}},
        {"the limiter changed in the preferences",
         [](DJPlaybackMgr& mgr) {
             mgr.SetAudioCap(5.0f);
             mgr.SetDynamicallyCaps(false);
         }},
        {"the output playing now chosen again",
         [](DJPlaybackMgr&) {
             Settings::recentSelectedPrimaryOut.set(UserDefaults::standard(), Value::Array{Value("system")});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*mgr_);
        const std::uint64_t blocks = mgr_->PrimaryCallbackCount();
        EXPECT_EQ(mgr_->Restart(), OutputRestartResult::Unchanged);
        EXPECT_EQ(mgr_->PrimaryPortNames(), ports) << "the stream was opened again";
        EXPECT_EQ(JackPortRouting::Connections(ports), byHand);
        EXPECT_TRUE(waitForProgress([&] { return mgr_->PrimaryCallbackCount() > blocks + 10; }))
            << "the kept stream is no longer called";
        EXPECT_EQ(mgr_->CheckOutput().state, OutputState::Sounding);
    }
    EXPECT_EQ(mgr_->GetAudioCap(), 5.0f);
    EXPECT_FALSE(mgr_->GetDynamicallyCaps());
    const float before = sound_->GetTrackTimePos();
    EXPECT_TRUE(waitForProgress([&] { return sound_->GetTrackTimePos() >= before + kPlayedSeconds; }));
}

} // namespace
} // namespace tw::test
