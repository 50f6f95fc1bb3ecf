// A track handle through the engine facade on a JACK server running the
// dummy driver (the jackd fixture starts it): the first handle starts the
// engine on PortAudio, a streamed sine file loads, plays with its position
// advancing, and stops. The test waits for the position to move rather than
// for a fixed time, so a slow machine only makes it slower.

#include "JackEngineTest.h"
#include "JackWait.h"

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw::test {
namespace {

constexpr double kFileSeconds = 5.0;
// How far the deck must play before it is stopped: well inside the file.
constexpr float kPlayedSeconds = 1.0f;
// A stopped deck must stay where it stopped while time passes: this long
// (many periods of the server) is slept on purpose, it is not a wait.
constexpr auto kStoppedCheckTime = std::chrono::milliseconds(200);

class DJAudioRefJackTest : public JackEngineTest {
protected:
    TempDir dir_;
};

TEST_F(DJAudioRefJackTest, AStreamedHandlePlaysInRealTimeAndStops) {
    ToneSpec tone;
    tone.seconds = kFileSeconds;
    const auto sine = makeSineWav(dir_.path(), tone);

    ASSERT_FALSE(DJAudioEngine::isEngineStarted());
    auto handle = DJAudioRef::initWithFile(sine.string(), true);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(DJAudioEngine::isEngineStarted()) << "the first handle starts the engine";
    ASSERT_TRUE(DJPlaybackMgr::Instance()->IsPrimaryStreamOpen()) << "is the jackd fixture running?";
    const auto outputs = DJAudioEngine::validAudioOutputNames();
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), "system"), outputs.end());
    EXPECT_NEAR(handle->timeLength(), kFileSeconds, 0.01);

    handle->play();
    ASSERT_TRUE(waitForProgress([&] { return handle->currentTimePos() >= kPlayedSeconds; }))
        << "the position stayed at " << handle->currentTimePos();
    EXPECT_TRUE(handle->isPlaying());
    EXPECT_LT(handle->currentTimePos(), kFileSeconds);
    EXPECT_GE(DJAudioEngine::mainCPULoad(), 0.0f);

    handle->stop();
    EXPECT_FALSE(handle->isPlaying());
    const float stoppedAt = handle->currentTimePos();
    std::this_thread::sleep_for(kStoppedCheckTime);
    EXPECT_FLOAT_EQ(handle->currentTimePos(), stoppedAt);

    const std::uint32_t uid = handle->UID();
    handle.reset();
    EXPECT_EQ(DJPlaybackMgr::Instance()->GetSound(uid), nullptr);
}

} // namespace
} // namespace tw::test
