// A track handle through the engine facade on a JACK server running the
// dummy driver (the jackd fixture starts it): the first handle starts the
// engine on PortAudio, a streamed sine file loads, plays with its position
// advancing in real time, and stops. Bounds are loose on purpose (at least
// half of real time).

#include "JackEngineTest.h"

#include "engine/DJPlaybackMgr.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFileSeconds = 5.0;
constexpr auto kListenTime = std::chrono::milliseconds(1000);
constexpr auto kStoppedCheckTime = std::chrono::milliseconds(200);
constexpr double kMinShareOfRealTime = 0.5;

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

    const auto started = Clock::now();
    handle->play();
    std::this_thread::sleep_for(kListenTime);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const float played = handle->currentTimePos();
    EXPECT_TRUE(handle->isPlaying());
    EXPECT_GE(played, kMinShareOfRealTime * elapsed);
    EXPECT_LT(played, kFileSeconds);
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
