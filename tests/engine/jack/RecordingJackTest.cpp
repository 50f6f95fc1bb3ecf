// Recording the master mix on a JACK server running the dummy driver (the
// jackd fixture starts it): a streamed sine plays through the engine facade
// on PortAudio for a few seconds of real time while the recorder writes an
// AAC file; the file holds that many seconds of the sine at the level the
// recorder stores (a quarter of full scale for a half-scale mix). Bounds on
// time are loose on purpose: the test waits for the recording to hold its
// seconds, however long the machine takes.

#include "../RecorderTestSupport.h"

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

constexpr double kFileSeconds = 10.0;
// The recording runs until it holds this much; a slow machine only takes longer.
constexpr double kRecordSeconds = 3.0;

class RecordingJackTest : public JackEngineTest {
protected:
    TempDir dir_{"tarnwave-recording-jack"};
};

TEST_F(RecordingJackTest, APlayingTrackIsRecordedInRealTime) {
    ToneSpec tone;
    tone.seconds = kFileSeconds;
    tone.frequencyHz = 441.0;
    tone.amplitude = 0.5;
    const auto sine = makeSineWav(dir_.path(), tone);

    auto handle = DJAudioRef::initWithFile(sine.string(), true);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(DJPlaybackMgr::Instance()->IsPrimaryStreamOpen()) << "is the jackd fixture running?";
    handle->play();

    const std::string path = (dir_ / "Mix.m4a").string();
    ASSERT_EQ(DJAudioEngine::startRecordingToPath(path, 0.0f, false, 44100.0f), 0);
    ASSERT_TRUE(waitForProgress([] { return DJAudioEngine::recordingTimeElapsed() >= kRecordSeconds; }))
        << "the recording stayed at " << DJAudioEngine::recordingTimeElapsed() << " s";
    DJAudioEngine::stopRecording();
    ASSERT_TRUE(waitForRecorder([] { return !DJAudioEngine::isRecording(); })) << "the recording did not end";
    const double recorded = DJAudioEngine::recordingTimeElapsed();
    EXPECT_FLOAT_EQ(DJAudioEngine::recorderFinalStepsFractionDone(), 1.0f);
    handle->stop();
    handle.reset();

    EXPECT_GE(recorded, kRecordSeconds);
    const ProbeResult p = probe(path);
    EXPECT_EQ(p.codec, "aac");
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(p.durationSeconds, recorded, 1024.0 / 44100);
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());

    // The sine's peaks, stored at a quarter of full scale.
    const std::vector<float> decoded = decodeFloats(path);
    float peak = 0.0f;
    for (float s : decoded) {
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_NEAR(peak, 0.25f, 0.03f);
    EXPECT_GT(rms(decoded), 0.1) << "the track was heard for most of the recording";
}

} // namespace
} // namespace tw::test
