// The microphone input through PortAudio on a JACK server running the dummy
// driver (the jackd fixture starts it; its "system" client has capture ports,
// which deliver silence). Checks that input frames arrive in the ring, and
// that searching for input devices again leaves the engine's output playing.
// Waits are bounded but generous; nothing here measures speed.

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/PortAudioBackend.h"
#include "engine/devices/PortAudioInputBackend.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJackDevice = "system";
// Half a second of stereo input.
constexpr unsigned kWantedFloats = 44100;

bool listsJackInputNow(AudioDeviceMgr& mgr) {
    const auto devices = mgr.GetInputDevices(false);
    return std::any_of(devices.begin(), devices.end(), [](const AudioDeviceMgr::AudioDeviceInfo& d) {
        return d.name == kJackDevice && d.maxInputChannels >= 1;
    });
}

// On a loaded machine PortAudio's first JACK client may fail to open ("Cannot
// open PortAudio client"), and its list then lacks the server: a rescan, as
// the device chooser offers, lists it.
bool listsJackInput(AudioDeviceMgr& mgr) {
    return waitUntil([&] { return listsJackInputNow(mgr); }, kWaitDeadline, [&] { mgr.GetInputDevices(true); });
}

// Reads the ring as the output callback would until `wanted` floats came or
// the limit passed; answers how many came. Every sample must be finite.
unsigned collectInput(AudioDeviceMgr& mgr, unsigned wanted) {
    std::vector<float> block(2 * 512);
    unsigned total = 0;
    waitUntil([&] { return total >= wanted; }, kWaitDeadline, [&] {
        const unsigned n = mgr.GetInputProcessedFrames(block.data(), 512);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isfinite(block[i]));
        }
        total += n;
    });
    return total;
}

class AudioInputJackTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override { UserDefaults::resetStandard({}); }
};

TEST_F(AudioInputJackTest, InputFromTheDummyServerArrivesInTheRing) {
    AudioDeviceMgr mgr(std::make_unique<PortAudioInputBackend>(), nullptr);
    ASSERT_TRUE(listsJackInput(mgr)) << "PortAudio lists no JACK input: is the jackd fixture running?";
    mgr.SetInputDevice(kJackDevice); // -1 when it already is the current device
    ASSERT_EQ(mgr.GetCurrentDeviceName(), kJackDevice);

    mgr.SetInputOnOffState(true);
    mgr.WaitForRequests();
    ASSERT_TRUE(mgr.IsInputStreamOpen());
    EXPECT_GE(collectInput(mgr, kWantedFloats), kWantedFloats);

    mgr.SetInputOnOffState(false);
    mgr.WaitForRequests();
    EXPECT_FALSE(mgr.IsInputStreamOpen());
    std::vector<float> block(128);
    EXPECT_EQ(mgr.GetInputProcessedFrames(block.data(), 64), 0u) << "nothing waits after the close";
}

// A rescan must not stop the output: the engine plays a track on the JACK
// server with the microphone on while the input devices are searched again.
TEST_F(AudioInputJackTest, SearchingForInputDevicesLeavesTheOutputPlaying) {
    TempDir dir;
    const auto ramp = makeRampWav(dir.path(), 20 * 44100);
    DJPlaybackMgr engine(
        DJPlaybackMgr::Parts{std::make_unique<PortAudioBackend>(PortAudioBackend::Options{true}),
                             AudioDeviceMgr::CreateWithPortAudio(), nullptr});
    ASSERT_TRUE(engine.IsPrimaryStreamOpen());
    AudioDeviceMgr& mic = engine.GetAudioDeviceMgr();
    ASSERT_TRUE(listsJackInput(mic));
    mic.SetInputDevice(kJackDevice);
    mic.SetInputOnOffState(true);
    mic.WaitForRequests();
    ASSERT_TRUE(mic.IsInputStreamOpen());

    DJSound* sound = engine.CreateSound(ramp.c_str(), true, false, -1.0f, true);
    ASSERT_NE(sound, nullptr);
    sound->Play();

    auto advancesFrom = [sound](float from) { return waitUntil([&] { return sound->GetTrackTimePos() > from; }); };
    ASSERT_TRUE(advancesFrom(0.0f)) << "the output plays";
    for (int rescan = 0; rescan < 3; ++rescan) {
        EXPECT_FALSE(mic.GetInputDevices(true).empty());
        EXPECT_EQ(mic.GetCurrentDeviceName(), kJackDevice);
        EXPECT_TRUE(mic.IsInputStreamOpen()) << "the input follows its device through the search";
        EXPECT_TRUE(engine.IsPrimaryStreamOpen());
        EXPECT_TRUE(advancesFrom(sound->GetTrackTimePos()))
            << "the output still plays after search " << rescan;
    }
    mic.SetInputOnOffState(false);
    mic.WaitForRequests();
}

} // namespace
} // namespace tw::test
