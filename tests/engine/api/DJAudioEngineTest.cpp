// The engine facade on a hand-pulled backend: the one-time start, restart,
// master settings (and what they do to the mix a handle plays), device
// lists, recording and microphone calls, CPU load and internal sounds.

#include "../FacadeTestSupport.h"

#include <cmath>
#include <limits>

namespace tw::test {
namespace {

// Each ordered comparison with NaN is false, so a limit check can let it through. The settings
// tests therefore pass it, and the infinities, explicitly.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A recorder that starts when asked and counts the requests.
class FakeRecorder : public RealtimeRecorder {
public:
    // Keeps the arguments of the latest call and returns 0 even while already recording, so a
    // refusal seen through the facade can't have come from here.
    int StartRecording(const char* path, float maxSeconds, bool split, float rate) override {
        ++starts;
        lastPath = path;
        lastMaxSeconds = maxSeconds;
        lastSplit = split;
        lastRate = rate;
        recording_ = true;
        return 0;
    }
    void StopRecording() override { recording_ = false; }
    bool IsRecording() const override { return recording_; }
    // A fixed figure instead of a clock, so a test that reads 12.5 knows the value came from this
    // recorder.
    float RecordTimeElapsed() const override { return 12.5f; }

    int starts = 0;
    std::string lastPath;
    // These starting values differ from the first arguments the recording test passes (0, false,
    // 44100), so a call that never arrived can't look like one that did.
    float lastMaxSeconds = -1.0f;
    bool lastSplit = true;
    float lastRate = 0.0f;

private:
    bool recording_ = false;
};

// An input-device manager with a fixed device list.
class FakeInputs : public AudioDeviceMgr {
public:
    std::vector<AudioDeviceInfo> GetInputDevices(bool rescan) override {
        // Only requests that ask for a rescan are counted; listing with false leaves the count
        // alone.
        rescans += rescan ? 1 : 0;
        // The numbers 3 and 1 run against the order of the list. The test expects "Line In" first,
        // so sorting by number would fail it.
        return {{3, "Line In"}, {1, "USB Mic"}};
    }
    int SetInputDevice(const char* name) override {
        chosen = name;
        return 0;
    }
    int rescans = 0;
    std::string chosen;
};

// Adds nothing to the base fixture. Each test calls startEngine itself, since several need their
// own devices, recorder or input manager.
class DJAudioEngineTest : public FacadeTest {};

TEST_F(DJAudioEngineTest, StartsOnceWithTheLimiterSetAndTheStreamsOpen) {
    startEngine();
    EXPECT_TRUE(DJAudioEngine::isEngineStarted());
    const int opened = backend_->TotalStreamsOpened();
    EXPECT_NE(primaryStream(), 0);
    EXPECT_EQ(backend_->OpenStreams().size(), 2u) << "primary and monitor on two devices";
    EXPECT_EQ(opened, 2) << "each stream is opened once at start";

    // A second set of parts with its own backend must be turned down, and the call without
    // arguments must do nothing either. The stream count taken above shows whether one of them
    // opened something.
    DJPlaybackMgr::Parts other;
    other.backend = std::make_unique<ManualAudioBackend>();
    EXPECT_FALSE(DJAudioEngine::startEngine(std::move(other)));
    DJAudioEngine::startEngine();
    EXPECT_EQ(backend_->TotalStreamsOpened(), opened) << "a second start opens nothing";
    EXPECT_EQ(DJPlaybackMgr::Instance()->GetBackend().GetVersionText(), backend_->GetVersionText());

    EXPECT_FLOAT_EQ(DJAudioEngine::audioCap(), 3.0f);
    EXPECT_TRUE(DJAudioEngine::doesCapAudioDynamically());
}

TEST_F(DJAudioEngineTest, RestartReopensTheStreamsAndKeepsTheLimiterSettings) {
    startEngine();
    const int opened = backend_->TotalStreamsOpened();
    // Both settings are moved off the values a first start gives them (3.0 and true), so a restart
    // that went back to the defaults would show.
    DJAudioEngine::setAudioCap(5.0f);
    DJAudioEngine::setCapAudioDynamically(false);

    DJAudioEngine::restartEngine();

    // The total counts openings over the backend's life. Two more openings with still only two
    // open streams means the old pair was closed.
    EXPECT_EQ(backend_->TotalStreamsOpened(), opened + 2);
    EXPECT_EQ(backend_->OpenStreams().size(), 2u);
    EXPECT_FLOAT_EQ(DJAudioEngine::audioCap(), 5.0f);
    EXPECT_FALSE(DJAudioEngine::doesCapAudioDynamically());
}

TEST_F(DJAudioEngineTest, MasterSettingsKeepValidValuesAndIgnoreTheRest) {
    startEngine();
    // The settings are static functions, so plain function pointers are enough to put setters and
    // getters in one table.
    struct Case {
        const char* name;
        void (*set)(float);
        float (*get)();
        float value;
        float expected;
    };
    // Each case starts from volume 1, pan 0 and ceiling 3.
    const Case cases[] = {
        {"volume", DJAudioEngine::setGlobalVolume, DJAudioEngine::globalVolume, 0.5f, 0.5f},
        {"volume above 1", DJAudioEngine::setGlobalVolume, DJAudioEngine::globalVolume, 2.0f, 1.0f},
        {"volume NaN", DJAudioEngine::setGlobalVolume, DJAudioEngine::globalVolume, kNaN, 1.0f},
        {"volume -inf", DJAudioEngine::setGlobalVolume, DJAudioEngine::globalVolume, -kInf, 1.0f},
        {"pan", DJAudioEngine::setGlobalPan, DJAudioEngine::globalPan, -0.25f, -0.25f},
        {"pan NaN", DJAudioEngine::setGlobalPan, DJAudioEngine::globalPan, kNaN, 0.0f},
        {"ceiling", DJAudioEngine::setAudioCap, DJAudioEngine::audioCap, 1.5f, 1.5f},
        {"ceiling too low", DJAudioEngine::setAudioCap, DJAudioEngine::audioCap, 0.1f, 3.0f},
        {"ceiling NaN", DJAudioEngine::setAudioCap, DJAudioEngine::audioCap, kNaN, 3.0f},
        {"ceiling inf", DJAudioEngine::setAudioCap, DJAudioEngine::audioCap, kInf, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine keeps its settings from one case to the next, so all three are put back
        // first. A refused value then reads as the one set here: a ceiling of 0.1 leaves 3.0.
        DJAudioEngine::setGlobalVolume(1.0f);
        DJAudioEngine::setGlobalPan(0.0f);
        DJAudioEngine::setAudioCap(3.0f);
        c.set(c.value);
        EXPECT_FLOAT_EQ(c.get(), c.expected);
    }
}

TEST_F(DJAudioEngineTest, GlobalVolumeScalesWhatAHandlePlays) {
    startEngine();
    auto handle = rampHandle();
    // At 44100 frames a second, 1 s is frame 44100, so output frame i must hold frame 44100 + i of
    // the file.
    handle->setTrackTimePosition(1.0f);
    handle->play();
    DJAudioEngine::setGlobalVolume(0.5f);

    const auto out = pullPrimary(64);
    for (std::int64_t i = 0; i < 64; ++i) {
        // The output interleaves left and right, so the left sample of frame i is at 2 * i. The
        // new volume has to apply in full from the first frame pulled.
        ASSERT_FLOAT_EQ(out[std::size_t(2 * i)], 0.5f * rampLeft(44100 + i)) << "frame " << i;
    }
}

TEST_F(DJAudioEngineTest, OutputNamesListDevicesWithOutputChannelsInIndexOrder) {
    struct Case {
        const char* name;
        int reportedCount; // -1: the real count
        std::vector<std::string> expected;
    };
    // The walk looks at a device before it compares with the count. With a count of 2 it sees
    // Speakers and Microphone, and the latter has no outputs; with 0 or -5 it still sees Speakers.
    const Case cases[] = {
        {"all devices", -1, {"Speakers", "AirPlay", "Phones"}},
        {"count of two stops after two devices", 2, {"Speakers"}},
        {"count of zero stops after the first device", 0, {"Speakers"}},
        {"negative count stops after the first device", -5, {"Speakers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEngine({{"Speakers", 0, 2}, {"Microphone", 2, 0}, {"AirPlay", 0, 2}, {"Phones", 0, 2}});
        if (c.reportedCount != -1) {
            // Set after the start, so the streams have been opened with the real count and only
            // the listing meets the altered one.
            backend_->SetReportedDeviceCount(c.reportedCount);
        }
        EXPECT_EQ(DJAudioEngine::validAudioOutputNames(), c.expected);
        // The engine starts once per process, so it has to be shut down before the next case can
        // start it with a fresh device list.
        ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
    }
    startEngine({{"Microphone", 2, 0}, {"Speakers", 0, 2}});
    backend_->SetReportedDeviceCount(0);
    EXPECT_TRUE(DJAudioEngine::validAudioOutputNames().empty()) << "the first device found has no outputs";
}

TEST_F(DJAudioEngineTest, InputCallsReachTheDeviceManager) {
    auto inputs = std::make_unique<FakeInputs>();
    // The engine takes ownership below, so the plain pointer is taken first. It can be used only
    // while the engine holds the manager.
    FakeInputs* fake = inputs.get();
    startEngine(twoOutputs(), nullptr, std::move(inputs));

    EXPECT_EQ(DJAudioEngine::inputDeviceList(false), (std::vector<std::string>{"Line In", "USB Mic"}));
    EXPECT_EQ(fake->rescans, 0);
    DJAudioEngine::inputDeviceList(true);
    EXPECT_EQ(fake->rescans, 1);

    DJAudioEngine::setInputDevice("USB Mic");
    EXPECT_EQ(fake->chosen, "USB Mic");

    DJAudioEngine::setInputOnOffState(true);
    EXPECT_TRUE(fake->GetInputOnOffState());
    DJAudioEngine::setInputVolume(0.4f);
    // The second call must be ignored, leaving the 0.4 set just before.
    DJAudioEngine::setInputVolume(kNaN);
    EXPECT_FLOAT_EQ(DJAudioEngine::inputVolume(), 0.4f);
}

TEST_F(DJAudioEngineTest, WithoutInputDevicesTheListIsEmpty) {
    startEngine();
    EXPECT_TRUE(DJAudioEngine::inputDeviceList(false).empty());
    EXPECT_TRUE(DJAudioEngine::inputDeviceList(true).empty());
    // No expectation follows: the call only has to return when there is no device to choose.
    DJAudioEngine::setInputDevice("Nothing");
}

TEST_F(DJAudioEngineTest, RecordingStartsOnceAndStops) {
    auto recorder = std::make_unique<FakeRecorder>();
    FakeRecorder* fake = recorder.get();
    startEngine(twoOutputs(), std::move(recorder));

    EXPECT_EQ(DJAudioEngine::startRecordingToPath("/tmp/mix.m4a", 0.0f, false, 44100.0f), 0);
    EXPECT_TRUE(DJAudioEngine::isRecording());
    EXPECT_EQ(fake->lastPath, "/tmp/mix.m4a");
    EXPECT_FLOAT_EQ(fake->lastMaxSeconds, 0.0f);
    EXPECT_FALSE(fake->lastSplit);
    EXPECT_FLOAT_EQ(fake->lastRate, 44100.0f);
    EXPECT_FLOAT_EQ(DJAudioEngine::recordingTimeElapsed(), 12.5f);

    // The fake would accept this call and count it, so the error code and the unchanged count show
    // that the facade refuses before it reaches the recorder.
    EXPECT_EQ(DJAudioEngine::startRecordingToPath("/tmp/other.wav", 30.0f, true, 48000.0f),
              RealtimeRecorder::kRecorderErrorAlreadyRecording);
    EXPECT_EQ(fake->starts, 1) << "a second start while recording changes nothing";
    EXPECT_TRUE(DJAudioEngine::isRecording());

    DJAudioEngine::stopRecording();
    EXPECT_FALSE(DJAudioEngine::isRecording());
    EXPECT_FLOAT_EQ(DJAudioEngine::recorderFinalStepsFractionDone(), 0.0f);
}

TEST_F(DJAudioEngineTest, ARefusedRecordingIsLoggedAndNotRecording) {
    startEngine();
    // Capturing begins after the start, so only messages from the refused recording can match.
    LogCapture log;
    EXPECT_EQ(DJAudioEngine::startRecordingToPath("", 0.0f, false, 44100.0f),
              RealtimeRecorder::kRecorderErrorFile);
    EXPECT_FALSE(DJAudioEngine::isRecording());
    EXPECT_TRUE(log.contains("Error code"));
}

TEST_F(DJAudioEngineTest, CpuLoadIsThatOfEachStream) {
    startEngine();
    // The backend has one load figure for its streams, so the primary and the monitor read the
    // same.
    backend_->SetCpuLoad(0.25);
    EXPECT_FLOAT_EQ(DJAudioEngine::mainCPULoad(), 0.25f);
    EXPECT_FLOAT_EQ(DJAudioEngine::monitorCPULoad(), 0.25f);
    ASSERT_TRUE(DJAudioEngine::shutdownForTesting());

    startEngine({{"Speakers", 0, 2}});
    // Set to a value other than zero again, so the 0 read for the monitor comes from the missing
    // stream and not from an idle backend.
    backend_->SetCpuLoad(0.25);
    EXPECT_FLOAT_EQ(DJAudioEngine::monitorCPULoad(), 0.0f) << "no monitor stream on one device";
}

TEST_F(DJAudioEngineTest, InternalSoundsKnowOneTypeAndHaveNoPath) {
    startEngine();
    LogCapture log;
    DJAudioEngine::setInternalSound(DJInternalSound_VinylScratch, "/tmp/scratch.wav");
    // The known type is taken without a message; the log is checked before the unknown one adds
    // its line.
    EXPECT_TRUE(log.lines().empty());
    DJAudioEngine::setInternalSound("Horn", "/tmp/horn.wav");
    EXPECT_TRUE(log.contains("unrecognized sound type Horn"));
    EXPECT_EQ(DJAudioEngine::pathForInternalSound(DJInternalSound_VinylScratch), std::nullopt);
    EXPECT_EQ(std::string(notif_feedbackDetectorChangedInputVolume), "FeedbackDetector_ChangedInputVolume");
}

TEST_F(DJAudioEngineTest, ShutdownIsRefusedWhileAHandleLives) {
    startEngine();
    auto handle = rampHandle();
    LogCapture log;
    EXPECT_FALSE(DJAudioEngine::shutdownForTesting());
    EXPECT_TRUE(DJAudioEngine::isEngineStarted());
    // Released before the test ends, since a living handle is what makes the shutdown refuse.
    handle.reset();
}

} // namespace
} // namespace tw::test
