// Real output streams through PortAudio on a JACK server running the dummy
// driver (the jackd fixture starts it: 44100 Hz, 256-frame periods). Checks
// that the host pulls the engine's callbacks and a sound plays; the tests wait
// for that progress, so a slow machine only makes them slower.

#include "JackWait.h"

#include "engine/devices/PortAudioBackend.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tw::test {
namespace {

constexpr double kSampleRateHz = 44100.0;
// How much audio the host must pull (and a sound must play) before a test
// goes on; the tests wait for it instead of for a fixed time.
constexpr double kListenSeconds = 1.0;

struct Counter {
    std::atomic<unsigned long> frames{0};
    std::atomic<unsigned long> largestBlock{0};
};

int countingCallback(const void*, void* output, unsigned long frames, void* userData) {
    auto* counter = static_cast<Counter*>(userData);
    auto* out = static_cast<float*>(output);
    for (unsigned long i = 0; i < 2 * frames; ++i) {
        out[i] = 0.0f;
    }
    counter->frames.fetch_add(frames);
    if (frames > counter->largestBlock.load()) {
        counter->largestBlock.store(frames);
    }
    return 0;
}

class PortAudioJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(backend_.Initialize(), 0);
        initialized_ = true;
        jackDevice_ = backend_.GetJackDefaultOutputDevice();
        if (jackDevice_ == kAudioNoDevice) {
            GTEST_FAIL() << "PortAudio lists no JACK output: is the jackd fixture running?";
        }
    }
    void TearDown() override {
        if (initialized_) {
            backend_.Terminate();
        }
    }

    PortAudioBackend backend_;
    bool initialized_ = false;
    int jackDevice_ = kAudioNoDevice;
};

TEST_F(PortAudioJackTest, JackSystemDeviceIsListedAsAStereoOutput) {
    const auto info = backend_.GetDeviceInfo(jackDevice_);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "system");
    EXPECT_GE(info->maxOutputChannels, 2);
    EXPECT_NE(info->hostApiName.find("JACK"), std::string::npos);
    EXPECT_NE(backend_.GetDefaultOutputDevice(), kAudioNoDevice);
    EXPECT_EQ(PortAudioBackend(PortAudioBackend::Options{true}).GetDefaultOutputDevice(), jackDevice_);
}

TEST_F(PortAudioJackTest, StreamIsPulledInRealTime) {
    Counter counter;
    OutputStreamParams params;
    params.deviceIndex = jackDevice_;
    params.suggestedLatencySeconds = DJPlaybackMgr::kPrimaryLatencySeconds;
    std::unique_ptr<AudioStream> stream;
    ASSERT_EQ(backend_.OpenOutputStream(params, &countingCallback, &counter, stream), 0);
    ASSERT_EQ(backend_.StartStream(*stream), 0);

    EXPECT_TRUE(waitForProgress([&] { return double(counter.frames.load()) >= kListenSeconds * kSampleRateHz; }))
        << "the host pulled " << counter.frames.load() << " frames";
    const double load = backend_.GetStreamCpuLoad(*stream);
    ASSERT_EQ(backend_.CloseStream(std::move(stream)), 0);

    const unsigned long afterClose = counter.frames.load();
    EXPECT_LE(counter.largestBlock.load(), DJPlaybackMgr::kMaxBlockFrames);
    EXPECT_GE(load, 0.0);
    // Time for a callback that should not come (many server periods): a
    // sleep on purpose, not a wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counter.frames.load(), afterClose) << "no callback after the stream was closed";
}

TEST_F(PortAudioJackTest, PlaybackManagerPlaysASoundOnTheJackServer) {
    UserDefaults::resetStandard({});
    TempDir dir;
    const auto ramp = makeRampWav(dir.path(), 5 * 44100);

    DJPlaybackMgr mgr(DJPlaybackMgr::Parts{std::make_unique<PortAudioBackend>(), nullptr, nullptr});
    ASSERT_TRUE(mgr.IsPrimaryStreamOpen());
    EXPECT_FALSE(mgr.IsMonitorStreamOpen()) << "the JACK server offers one output device";

    DJSound* sound = mgr.CreateSound(ramp.c_str(), true, false, -1.0f, true);
    ASSERT_NE(sound, nullptr);
    ASSERT_FLOAT_EQ(sound->GetTrackTimeLength(), 5.0f);
    sound->Play();
    EXPECT_TRUE(waitForProgress([&] { return sound->GetTrackTimePos() >= kListenSeconds; }))
        << "the position stayed at " << sound->GetTrackTimePos();
    EXPECT_LT(sound->GetTrackTimePos(), 5.0f);
    EXPECT_GE(mgr.GetMainCPULoad(), 0.0f);

    mgr.DeleteSound(sound);
    EXPECT_EQ(mgr.GetSound(1), nullptr);
    UserDefaults::resetStandard({});
}

TEST_F(PortAudioJackTest, ProcessWideManagerIsCreatedOnceOnPortAudio) {
    UserDefaults::resetStandard({});
    DJPlaybackMgr* mgr = DJPlaybackMgr::Instance();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(DJPlaybackMgr::Instance(), mgr);
    EXPECT_TRUE(mgr->IsPrimaryStreamOpen());
    DJPlaybackMgr::Destroy();
}

} // namespace
} // namespace tw::test
