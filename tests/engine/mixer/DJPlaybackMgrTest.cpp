// The playback manager driven by hand through a ManualAudioBackend: the mix,
// the master settings, sounds and their ids, slicing of large host blocks,
// device choice, the recorder and microphone seams, and the beat clock.

#include "../PlaybackTestSupport.h"

#include "engine/util/DJPrefs.h"

#include <cmath>
#include <functional>

namespace tw::test {
namespace {

// Length of the ten-second ramp file in frames, which the expected-value helper rampAt needs
// beside the frame index.
constexpr std::int64_t kRampFrames = RampFiles::kTenSecondsFrames;
// One second at the engine's 44100 Hz. A sound started at 1.0 s is expected to play from this
// frame of the ramp.
constexpr std::int64_t kOneSecondFrames = 44100;

// A recorder that records what it is handed.
class FakeRecorder : public RealtimeRecorder {
public:
    // A non-zero startResult makes StartRecording refuse with that code.
    explicit FakeRecorder(int startResult = 0) : startResult_(startResult) {}
    // The flag is set only on success, so after a refusal IsRecording() stays false.
    int StartRecording(const char*, float, bool, float) override {
        if (startResult_ == 0) {
            recording_ = true;
        }
        return startResult_;
    }
    void StopRecording() override { recording_ = false; }
    bool IsRecording() const override { return recording_; }
    // The samples are copied, so a test can inspect a block after the callback has returned. The
    // count is in floats, not frames: a pull of 128 frames arrives as 256.
    void AddAudio(const float* data, unsigned count) override { blocks.emplace_back(data, data + count); }
    // Calls the inherited callback on the test's own thread, so its effect on the manager can be
    // checked on the next line. It leaves recording_ as it was; one test relies on that.
    void fail(int code) { errorCallback_(*this, code); }
    void progress(float fraction) { statusCallback_(*this, fraction); }

    // One entry for each AddAudio call, so its size also tells how often audio was handed over.
    std::vector<std::vector<float>> blocks;

private:
    int startResult_;
    bool recording_ = false;
};

// A microphone that delivers a constant level.
class FakeMicrophone : public AudioDeviceMgr {
public:
    bool GetInputOnOffState() const override { return on; }
    // Works in interleaved floats while the request is in frames: 32 frames with 40 available give
    // min(64, 40) = 40. The floats past the returned count are left as they were, so the caller
    // must not read beyond it.
    unsigned GetInputProcessedFrames(float* out, unsigned frames) override {
        ++reads;
        const unsigned n = std::min(2 * frames, available);
        std::fill(out, out + n, level);
        return n;
    }
    bool on = false;
    float level = 0.25f;
    // A limit for each read, not a stock that runs down. The default is so large that the size of
    // the request decides.
    unsigned available = 1u << 30;
    // Counts calls, which shows both whether the input was read and how many slices a block was
    // cut into.
    int reads = 0;
};

class DJPlaybackMgrTest : public PlaybackTest {};

TEST_F(DJPlaybackMgrTest, MixesThePlayingSoundsAsThePlainSum) {
    start();
    rampSound(0.0f);
    rampSound(1.0f);
    rampSound(2.0f, false); // loaded, not playing: not heard

    const auto out = pullPrimary(512);
    ASSERT_EQ(out.size(), 1024u);
    for (std::int64_t i = 0; i < 512; ++i) {
        // The second sound started at 1.0 s, hence the offset of 44100 frames. The comparison is
        // exact because a plain sum must give the very same float; an extra gain or averaging
        // would show.
        const float left = rampAt(i, kRampFrames) + rampAt(kOneSecondFrames + i, kRampFrames);
        const float right = rampRight(i) + rampRight(kOneSecondFrames + i);
        ASSERT_EQ(out[std::size_t(2 * i)], left) << "frame " << i;
        ASSERT_EQ(out[std::size_t(2 * i + 1)], right) << "frame " << i;
    }
}

TEST_F(DJPlaybackMgrTest, SilentWithNothingPlaying) {
    start();
    rampSound(0.0f, false);
    EXPECT_EQ(pullPrimary(256), std::vector<float>(512, 0.0f));
}

TEST_F(DJPlaybackMgrTest, MasterPanAndVolumeShapeTheMix) {
    struct Case {
        float pan;
        float volume;
        float leftFactor;
        float rightFactor;
    };
    // On each side the factor is the volume times 1, reduced only on the side the pan turns away
    // from: left min(1, 1 - pan), right min(1, 1 + pan). For pan -0.5 and volume 0.5 that is 0.5
    // on the left and 0.5 * 0.5 = 0.25 on the right.
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
        {0.5f, 1.0f, 0.5f, 1.0f}, {0.0f, 0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f, 0.25f},
    };
    start();
    // Two seconds in, the ramp's right channel is 1/32768, so both sides carry signal.
    DJSound* sound = rampSound(2.0f);
    for (const Case& c : cases) {
        mgr_->SetGlobalPan(c.pan);
        mgr_->SetGlobalVolume(c.volume);
        // Read anew for every case, since each pull moves the sound 64 frames on. The position
        // counts interleaved floats, so half of it is the frame.
        const auto first = std::int64_t(sound->GetExactPosition() / 2);
        const auto out = pullPrimary(64);
        for (std::int64_t i = 0; i < 64; ++i) {
            ASSERT_FLOAT_EQ(out[std::size_t(2 * i)], rampLeft(first + i) * c.leftFactor) << "pan " << c.pan;
            ASSERT_FLOAT_EQ(out[std::size_t(2 * i + 1)], rampRight(first + i) * c.rightFactor)
                << "pan " << c.pan;
        }
    }
}

TEST_F(DJPlaybackMgrTest, SettersClampOrIgnoreValuesOutOfRange) {
    start();
    mgr_->SetGlobalVolume(2.0f);
    EXPECT_EQ(mgr_->GetGlobalVolume(), 1.0f);
    mgr_->SetGlobalVolume(-1.0f);
    EXPECT_EQ(mgr_->GetGlobalVolume(), 0.0f);
    mgr_->SetGlobalPan(-3.0f);
    EXPECT_EQ(mgr_->GetGlobelPan(), -1.0f);
    // Unlike volume and pan, the cap is not clamped: 0.4 and 150 are both ignored, and the 3.0
    // seen next is the value from before the two calls.
    mgr_->SetAudioCap(0.4f);
    mgr_->SetAudioCap(150.0f);
    EXPECT_EQ(mgr_->GetAudioCap(), 3.0f);
    mgr_->SetAudioCap(100.0f);
    EXPECT_EQ(mgr_->GetAudioCap(), 100.0f);
}

TEST_F(DJPlaybackMgrTest, LimiterSettingsTakeEffectAtTheNextRestart) {
    start();
    // 9.5 s in, each ramp's left float is above 0.25.
    DJSound* a = rampSound(9.5f);
    rampSound(9.5f);
    mgr_->SetDynamicallyCaps(false);
    mgr_->SetAudioCap(0.5f);

    // Both sounds started at the same place, so the mix is twice one ramp, and one position serves
    // for both.
    auto first = std::int64_t(a->GetExactPosition() / 2);
    auto out = pullPrimary(64);
    EXPECT_FLOAT_EQ(out[0], 2 * rampLeft(first)) << "still the old limiter";

    // The new cap and mode are stored at once but reach the callback only here.
    mgr_->Restart();
    first = std::int64_t(a->GetExactPosition() / 2);
    out = pullPrimary(64);
    // Guards the next check: if the sum did not exceed the cap, an output of 0.5 would say nothing
    // about clipping.
    ASSERT_GT(2 * rampLeft(first), 0.5f);
    EXPECT_EQ(out[0], 0.5f) << "hard clip at the new cap";
    EXPECT_FLOAT_EQ(out[1], 2 * rampRight(first)) << "under the cap: untouched";
}

TEST_F(DJPlaybackMgrTest, IdsStartAtOneAndAreNeverReused) {
    start();
    DJSound* s1 = rampSound(0.0f, false);
    DJSound* s2 = rampSound(0.0f, false);
    DJSound* s3 = rampSound(0.0f, false);
    EXPECT_EQ(s1->GetUID(), 1);
    EXPECT_EQ(s2->GetUID(), 2);
    EXPECT_EQ(s3->GetUID(), 3);

    mgr_->DeleteSound(s2);
    EXPECT_EQ(mgr_->GetSound(2), nullptr);
    // After the deletion two sounds are left. An id taken from the list size would be 3 and clash
    // with s3.
    DJSound* s4 = rampSound(0.0f, false);
    EXPECT_EQ(s4->GetUID(), 4);
    // Deleting the newest sound must not free its id either, which rules out "highest id in use
    // plus one".
    mgr_->DeleteSound(s4);
    EXPECT_EQ(rampSound(0.0f, false)->GetUID(), 5);
    EXPECT_EQ(mgr_->GetSound(1), s1);
    EXPECT_EQ(mgr_->GetSound(3), s3);
}

TEST_F(DJPlaybackMgrTest, CreateSoundWithoutAPathIsRefused) {
    start();
    LogCapture log;
    EXPECT_EQ(mgr_->CreateSound(nullptr, true, false, -1.0f, true), nullptr);
    EXPECT_TRUE(log.contains("File-less DJSound is not supported!!!"));
    // The next sound still gets 1, so the refusal comes before an id is assigned.
    EXPECT_EQ(rampSound(0.0f, false)->GetUID(), 1) << "no id was used up";
}

TEST_F(DJPlaybackMgrTest, DeletingASoundOfAnotherManagerOnlyWarns) {
    start();
    DJSound* mine = rampSound(0.0f, false);
    DJPlaybackMgr other(DJPlaybackMgr::Parts{std::make_unique<ManualAudioBackend>(), nullptr, nullptr});
    // Ids are counted separately in each manager, so this sound has id 1 just like "mine".
    // Deleting by id instead of by pointer would remove the wrong one.
    DJSound* theirs = other.CreateSound(RampFiles::get().oneSecond().c_str(), true, false, -1.0f, true);

    LogCapture log;
    mgr_->DeleteSound(theirs);
    EXPECT_TRUE(log.contains("DJPlaybackMgr::DeleteSound WARNING could not find the sound ref"));
    EXPECT_EQ(mgr_->GetSound(1), mine);
    EXPECT_EQ(other.GetSound(1), theirs);
}

TEST_F(DJPlaybackMgrTest, HostBlockLargerThanTheLargestBlockIsMixedInSlices) {
    // 20000 frames: two full slices of 8192 and one of 3616. A microphone is
    // on as well, so its scratch (one slice at most) is filled every slice.
    auto mic = std::make_unique<FakeMicrophone>();
    FakeMicrophone* microphone = mic.get();
    microphone->on = true;
    microphone->level = 0.125f;
    start(twoOutputs(), 0, nullptr, std::move(mic));
    DJSound* sound = rampSound(0.0f);
    // At 60 BPM a beat lasts 44100 frames, so the 20000 frames pulled below stay within the first
    // beat.
    mgr_->SetMasterBPM(60.0);

    const auto out = pullPrimary(20000);
    ASSERT_EQ(out.size(), 40000u);
    // Mismatches are counted rather than asserted one by one, so a slicing error gives one failure
    // with its extent instead of up to 40000 messages.
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < 20000; ++i) {
        wrong += out[std::size_t(2 * i)] != rampLeft(i) + 0.125f;
        wrong += out[std::size_t(2 * i + 1)] != rampRight(i) + 0.125f;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(microphone->reads, 3);
    EXPECT_EQ(sound->GetExactPosition(), 40000.0);
    // The clock counts every slice; the beat window is the last slice's bytes.
    EXPECT_DOUBLE_EQ(mgr_->GetCurrentBeatPos(), 20000.0 * 8 / 352800.0);
}

TEST_F(DJPlaybackMgrTest, LargeAndSmallHostBlocksGiveTheSameAudio) {
    start();
    rampSound(0.0f);
    rampSound(3.0f);
    const auto whole = pullPrimary(20000);

    // The second run needs a new manager with new sounds, as the first run has moved its sounds
    // 20000 frames on.
    mgr_.reset();
    start();
    rampSound(0.0f);
    rampSound(3.0f);
    std::vector<float> pieces;
    // The sizes add up to the same 20000 frames. They include one exactly at the slice limit, a
    // tiny one, and one that is itself cut into 8192 and 2613.
    for (unsigned long frames : {1000ul, 8192ul, 3ul, 10805ul}) {
        const auto block = pullPrimary(frames);
        pieces.insert(pieces.end(), block.begin(), block.end());
    }
    EXPECT_EQ(pieces, whole);
}

TEST_F(DJPlaybackMgrTest, SixtyFifthPlayingSoundIsNotHeard) {
    start();
    std::vector<DJSound*> sounds;
    for (int i = 0; i < 65; ++i) {
        sounds.push_back(mgr_->CreateSound(RampFiles::get().oneSecond().c_str(), true, false, -1.0f, true));
        sounds.back()->Play();
    }
    pullPrimary(256);
    // 256 frames are 512 floats. Index 63 is the 64th sound, the last one that is mixed.
    EXPECT_EQ(sounds[63]->GetExactPosition(), 512.0);
    EXPECT_EQ(sounds[64]->GetExactPosition(), 0.0) << "the 65th in list order is not pulled";
}

TEST_F(DJPlaybackMgrTest, DefaultDeviceCarriesThePrimaryWhenNothingIsRemembered) {
    // Each entry is a name, its input channels and its output channels; its place in the list is
    // the device index. The Mic has no outputs and does not count as one.
    start({{"Mic", 2, 0}, {"HDMI", 0, 8}, {"Speakers", 0, 2}, {"Phones", 0, 2}}, /*defaultDevice=*/2);
    EXPECT_NE(streamOn(2, DJPlaybackMgr::kPrimaryLatencySeconds), 0)
        << "the host default, not the first output";
    EXPECT_NE(streamOn(1, DJPlaybackMgr::kMonitorLatencySeconds), 0)
        << "the second output (Speakers) carries the primary, so the monitor takes the first (HDMI)";
    EXPECT_EQ(backend_->OpenStreams().size(), 2u);
}

TEST_F(DJPlaybackMgrTest, RememberedNamesChooseTheDevices) {
    // The names are tried in order: "Gone" is not in the list, "Mic" has no outputs, so "Phones"
    // at index 3 wins over the host default at 2.
    Value::Array primary = {Value("Gone"), Value("Mic"), Value("Phones")};
    Value::Array monitor = {Value("HDMI")};
    // The preferences must be stored before start(), which chooses the devices and opens the
    // streams.
    UserDefaults::standard().set(pref_recentSelectedPrimaryOut.name, Value(primary));
    UserDefaults::standard().set(pref_recentSelectedMonitorOut.name, Value(monitor));
    start({{"Mic", 2, 0}, {"HDMI", 0, 8}, {"Speakers", 0, 2}, {"Phones", 0, 2}}, 2);
    EXPECT_NE(streamOn(3, DJPlaybackMgr::kPrimaryLatencySeconds), 0) << "the input-only Mic is not matched";
    EXPECT_NE(streamOn(1, DJPlaybackMgr::kMonitorLatencySeconds), 0);
}

TEST_F(DJPlaybackMgrTest, AirPlayIsNeverOpenedEvenAsTheHostDefault) {
    start({{"AirPlay", 0, 2}, {"Speakers", 0, 2}}, 0);
    const auto streams = backend_->OpenStreams();
    ASSERT_EQ(streams.size(), 1u) << "one usable output: no monitor";
    EXPECT_EQ(streams[0].params.deviceIndex, 1);
    EXPECT_EQ(mgr_->GetMonitorCPULoad(), 0.0f);
}

TEST_F(DJPlaybackMgrTest, DeviceListBeyond128EntriesIsNotReachedButNothingBreaks) {
    Devices devices;
    for (int i = 0; i < 300; ++i) {
        devices.push_back({"Out " + std::to_string(i), 0, 2});
    }
    UserDefaults::standard().set(pref_recentSelectedPrimaryOut.name, Value(Value::Array{Value("Out 200")}));
    start(devices, 5);
    // "Out 200" lies past the limit and is not found, so the primary falls back to the host
    // default.
    EXPECT_NE(streamOn(5, DJPlaybackMgr::kPrimaryLatencySeconds), 0);
    // The monitor prefers the second output, index 1, and moves to the first only when the primary
    // already occupies it.
    EXPECT_NE(streamOn(1, DJPlaybackMgr::kMonitorLatencySeconds), 0);
}

TEST_F(DJPlaybackMgrTest, StreamsAreOpenedAsTheEngineFormatWithTheHostChoosingTheBlock) {
    start();
    const auto streams = backend_->OpenStreams();
    ASSERT_EQ(streams.size(), 2u);
    for (const auto& s : streams) {
        EXPECT_EQ(s.params.channelCount, 2);
        EXPECT_EQ(s.params.sampleRateHz, 44100.0);
        // Zero frames per buffer leaves the block size to the host, which is why the callback has
        // to cope with any size.
        EXPECT_EQ(s.params.framesPerBuffer, 0ul);
        EXPECT_TRUE(s.started);
    }
    mgr_->Restart();
    EXPECT_EQ(backend_->OpenStreams().size(), 2u) << "restart closes before it reopens";
    // Two streams at the start and two more after the restart; the total also counts closed ones.
    EXPECT_EQ(backend_->TotalStreamsOpened(), 4);
}

TEST_F(DJPlaybackMgrTest, MonitorThatCannotOpenIsLoggedAndThePrimaryPlays) {
    auto backend = std::make_unique<ManualAudioBackend>(twoOutputs());
    backend->SetDefaultOutputDevice(0);
    // Failures have to be arranged before the manager is built, because its constructor opens the
    // streams.
    backend->FailOpenOnDevice(1);
    // The manager takes ownership of the backend in the move below; the fixture keeps only this
    // raw pointer to drive it, valid while the manager lives.
    backend_ = backend.get();
    LogCapture log;
    mgr_ = std::make_unique<DJPlaybackMgr>(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    EXPECT_TRUE(log.contains("An error occured while opening the stream"));
    EXPECT_FALSE(mgr_->IsMonitorStreamOpen());
    ASSERT_TRUE(mgr_->IsPrimaryStreamOpen());
    rampSound(0.0f);
    // Index 2 is the left float of frame 1.
    EXPECT_EQ(pullPrimary(4)[2], rampLeft(1));
}

TEST_F(DJPlaybackMgrTest, PrimaryThatCannotStartStaysOpenAndSilentUntilRestart) {
    auto backend = std::make_unique<ManualAudioBackend>(twoOutputs());
    backend->FailStartOnDevice(0);
    backend_ = backend.get();
    LogCapture log;
    mgr_ = std::make_unique<DJPlaybackMgr>(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    EXPECT_TRUE(log.contains("An error occured while starting the stream"));
    EXPECT_TRUE(mgr_->IsPrimaryStreamOpen());
    // An empty result means the callback did not run. A silent callback would have returned eight
    // zeros.
    EXPECT_TRUE(pullPrimary(4).empty()) << "a stream that did not start is never called";
    EXPECT_TRUE(mgr_->IsMonitorStreamOpen());
}

TEST_F(DJPlaybackMgrTest, NoOutputDeviceOpensNothingAndSoundsStillCome) {
    LogCapture log;
    start({{"Mic", 1, 0}}, kAudioNoDevice);
    EXPECT_TRUE(backend_->OpenStreams().empty());
    EXPECT_FALSE(log.contains("error"));
    EXPECT_EQ(mgr_->GetMainCPULoad(), 0.0f);
    EXPECT_EQ(mgr_->GetMonitorCPULoad(), 0.0f);
    // Creating and deleting sounds does not depend on an open stream.
    DJSound* sound = rampSound(0.0f);
    EXPECT_EQ(sound->GetUID(), 1);
    mgr_->DeleteSound(sound);
    EXPECT_EQ(mgr_->GetSound(1), nullptr);
}

TEST_F(DJPlaybackMgrTest, CpuLoadIsTheStreamsLoad) {
    start();
    backend_->SetCpuLoad(0.25);
    EXPECT_EQ(mgr_->GetMainCPULoad(), 0.25f);
    EXPECT_EQ(mgr_->GetMonitorCPULoad(), 0.25f);
}

TEST_F(DJPlaybackMgrTest, FailedInitialisationOpensNothingAndReportsCodeThree) {
    auto backend = std::make_unique<ManualAudioBackend>(twoOutputs());
    backend->SetInitializeError(-10000);
    backend_ = backend.get();
    LogCapture log;
    mgr_ = std::make_unique<DJPlaybackMgr>(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    EXPECT_TRUE(log.contains("An error occured while using the portaudio stream"));
    EXPECT_TRUE(log.contains("Error number: -10000"));
    EXPECT_TRUE(mgr_->DidInitializationFail());
    // Restart must not open streams on a backend that failed to initialise.
    mgr_->Restart();
    EXPECT_TRUE(backend_->OpenStreams().empty());

    // Static, so that the lambda can write to it without a capture.
    static int reported = 0;
    DJPlaybackMgr::ErrorCallback callback = [](int code) {
        reported = code;
    };
    // The failure happened in the constructor, before a callback could be set, so registering one
    // has to report it at once.
    mgr_->SetCallbackFunc(&callback);
    EXPECT_EQ(reported, 3);
}

TEST_F(DJPlaybackMgrTest, MonitorStreamPlaysSilenceWithoutMonitorCopies) {
    start();
    rampSound(0.0f);
    // The ramp is playing on the primary at this time, yet none of it may leak into the monitor.
    EXPECT_EQ(backend_->Pull(monitorStream(), 128), std::vector<float>(256, 0.0f));
}

TEST_F(DJPlaybackMgrTest, RecorderGetsTheMixAfterPanAndLimiterBeforeVolume) {
    auto recorder = std::make_unique<FakeRecorder>();
    FakeRecorder* fake = recorder.get();
    start(twoOutputs(), 0, std::move(recorder));

    ASSERT_EQ(mgr_->StartRecording("/tmp/mix.m4a", 0.0f, false, 44100.0f), 0);
    EXPECT_TRUE(mgr_->IsRecording());
    // A second start is refused with its own code, and the first recording goes on, as the blocks
    // below show.
    EXPECT_EQ(mgr_->StartRecording("/tmp/other.m4a", 0.0f, false, 44100.0f),
              RealtimeRecorder::kRecorderErrorAlreadyRecording);

    // Every deck stopped: the recorder still receives silent blocks.
    pullPrimary(128);
    ASSERT_EQ(fake->blocks.size(), 1u);
    EXPECT_EQ(fake->blocks[0], std::vector<float>(256, 0.0f));

    DJSound* sound = rampSound(2.0f);
    mgr_->SetGlobalPan(0.5f);
    mgr_->SetGlobalVolume(0.5f);
    const auto first = std::int64_t(sound->GetExactPosition() / 2);
    const auto out = pullPrimary(128);
    ASSERT_EQ(fake->blocks.size(), 2u);
    // Pan 0.5 halves the left side, and the recorder gets that. The host gets it halved again by
    // the volume, hence 0.25.
    EXPECT_FLOAT_EQ(fake->blocks[1][0], rampLeft(first) * 0.5f) << "pan applied";
    EXPECT_FLOAT_EQ(out[0], rampLeft(first) * 0.25f) << "volume after the recorder";

    mgr_->StopRecording();
    pullPrimary(128);
    EXPECT_EQ(fake->blocks.size(), 2u);
}

TEST_F(DJPlaybackMgrTest, RefusedRecordingStartReturnsTheRecordersCode) {
    start(twoOutputs(), 0, std::make_unique<FakeRecorder>(7));
    LogCapture log;
    // The recorder's code is passed on unchanged.
    EXPECT_EQ(mgr_->StartRecording("/tmp/mix.m4a", 0.0f, false, 44100.0f), 7);
    EXPECT_TRUE(log.contains("Got an error trying to start recording. Error code: 7"));
    EXPECT_FALSE(mgr_->IsRecording());
}

TEST_F(DJPlaybackMgrTest, BuiltInRecorderRefusesAMissingPath) {
    start();
    // No recorder was passed to start(), so the manager's own one answers; an empty path counts as
    // missing.
    EXPECT_EQ(mgr_->StartRecording("", 0.0f, false, 44100.0f), RealtimeRecorder::kRecorderErrorFile);
    EXPECT_FALSE(mgr_->IsRecording());
}

TEST_F(DJPlaybackMgrTest, RecorderCallbacksReportProgressAndErrors) {
    auto recorder = std::make_unique<FakeRecorder>();
    FakeRecorder* fake = recorder.get();
    start(twoOutputs(), 0, std::move(recorder));
    ASSERT_EQ(mgr_->StartRecording("/tmp/mix.m4a", 0.0f, false, 44100.0f), 0);
    fake->progress(0.4f);
    EXPECT_EQ(mgr_->RecordFinalProgress(), 0.4f);
    fake->fail(1);
    // Progress is otherwise a fraction; 2.0 lies outside that range and marks the error.
    EXPECT_EQ(mgr_->RecordFinalProgress(), 2.0f);
    pullPrimary(16);
    // The fake still says it is recording, so the missing block shows that the manager's own flag
    // decides whether audio is handed over.
    EXPECT_TRUE(fake->blocks.empty()) << "the error cleared the recording flag";
}

TEST_F(DJPlaybackMgrTest, MicrophoneIsAddedToTheMixOnlyWhileOn) {
    auto mic = std::make_unique<FakeMicrophone>();
    FakeMicrophone* microphone = mic.get();
    start(twoOutputs(), 0, nullptr, std::move(mic));

    EXPECT_EQ(pullPrimary(32), std::vector<float>(64, 0.0f));
    EXPECT_EQ(microphone->reads, 0) << "silent block: the input is not read";

    microphone->on = true;
    // 40 floats are 20 frames: the first 20 carry the microphone and the other 12 stay silent.
    microphone->available = 40; // fewer floats than the block
    const auto out = pullPrimary(32);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 40), std::vector<float>(40, 0.25f));
    EXPECT_EQ(std::vector<float>(out.begin() + 40, out.end()), std::vector<float>(24, 0.0f));
}

// With nothing to mix the primary callback writes silence without looking at
// the sounds, the recording still getting its blocks; whatever may sound
// ends that on the very next block, which already carries it.
TEST_F(DJPlaybackMgrTest, TheQuietPathEndsOnTheFirstBlockSomethingMaySound) {
    const struct {
        const char* name;
        std::function<void(DJSound&, FakeMicrophone&)> start;
        std::int64_t firstFrame; // of the ramp, heard in the next block; -1: the microphone
    } starts[] = {
        {"play", [](DJSound& s, FakeMicrophone&) { s.Play(); }, 0},
        {"play from a time", [](DJSound& s, FakeMicrophone&) { s.PlayFromTime(1.0f); }, kOneSecondFrames},
        {"the microphone on",
         [](DJSound&, FakeMicrophone& m) {
             m.on = true;
             m.available = 1u << 30;
         },
         -1},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.name);
        auto mic = std::make_unique<FakeMicrophone>();
        FakeMicrophone* microphone = mic.get();
        microphone->available = 0; // silent until it is turned on
        auto recorder = std::make_unique<FakeRecorder>();
        FakeRecorder* recording = recorder.get();
        start(twoOutputs(), 0, std::move(recorder), std::move(mic));
        DJSound* sound = rampSound(0.0f, false);
        ASSERT_EQ(mgr_->StartRecording("/tmp/quiet-mix.m4a", 0.0f, false, 44100.0f), 0);

        EXPECT_EQ(pullPrimary(256), std::vector<float>(512, 0.0f));
        // Taken after a first pull, so the check does not depend on whether that block was already
        // a quiet one.
        const std::uint64_t quiet = mgr_->QuietBlockCount();
        EXPECT_EQ(pullPrimary(256), std::vector<float>(512, 0.0f));
        EXPECT_EQ(pullPrimary(256), std::vector<float>(512, 0.0f));
        EXPECT_EQ(mgr_->QuietBlockCount(), quiet + 2) << "nothing began to play: the quiet path";
        ASSERT_EQ(recording->blocks.size(), 3u) << "the recording keeps its timeline";
        EXPECT_EQ(recording->blocks.back(), std::vector<float>(512, 0.0f));

        c.start(*sound, *microphone);
        const auto out = pullPrimary(256);
        // An unchanged count shows that this block was mixed, and the samples below show that the
        // sound begins at its first frame, with no block lost.
        EXPECT_EQ(mgr_->QuietBlockCount(), quiet + 2) << "the first block after the start is mixed";
        for (std::int64_t i = 0; i < 256; ++i) {
            const float left = c.firstFrame < 0 ? 0.25f : rampAt(c.firstFrame + i, kRampFrames);
            const float right = c.firstFrame < 0 ? 0.25f : rampRight(c.firstFrame + i);
            ASSERT_EQ(out[std::size_t(2 * i)], left) << "frame " << i;
            ASSERT_EQ(out[std::size_t(2 * i + 1)], right) << "frame " << i;
        }
        mgr_->StopRecording();
        // Each case starts from a new manager, with nothing playing and new fakes, so no case
        // inherits the sound started by the one before.
        mgr_.reset();
    }
}

TEST_F(DJPlaybackMgrTest, CombineMicrophoneSamplesAddsWhatTheInputHas) {
    FakeMicrophone microphone;
    microphone.available = 6; // three of the four frames wait
    std::vector<float> block{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    DJPlaybackMgr::CombineMicrophoneSamples(microphone, block.data(), 4);
    // Three frames get 0.25 added on both channels; the fourth, 7 and 8, stays as it was instead
    // of picking up leftover scratch data.
    EXPECT_EQ(block, (std::vector<float>{1.25f, 2.25f, 3.25f, 4.25f, 5.25f, 6.25f, 7.0f, 8.0f}));
}

TEST_F(DJPlaybackMgrTest, MasterBeatClockFollowsThePrimaryStream) {
    start();
    EXPECT_NEAR(mgr_->GetMasterBPM(), 0.6, 1e-12);
    mgr_->SetMasterBPM(60.0);
    EXPECT_DOUBLE_EQ(mgr_->GetMasterBPM(), 60.0);
    // The pull is mixed as eight slices of 8192 and one of 614 frames. The beat at frame 44100
    // falls in an earlier slice, so IsBeat(), which looks at the last slice, is false.
    pullPrimary(66150); // 1.5 beats at 60 BPM
    EXPECT_DOUBLE_EQ(mgr_->GetCurrentBeatPos(), 0.5);
    EXPECT_FALSE(mgr_->IsBeat());

    mgr_->SetMasterBPM(120.0);
    EXPECT_DOUBLE_EQ(mgr_->GetMasterBPM(), 120.0);
    // A new tempo keeps the position within the beat; only the length of the beat changes.
    EXPECT_DOUBLE_EQ(mgr_->GetCurrentBeatPos(), 0.5);
    // 59 is ignored rather than clamped, which would have given 60.
    mgr_->SetMasterBPM(59.0);
    EXPECT_DOUBLE_EQ(mgr_->GetMasterBPM(), 120.0);

    pullPrimary(11025); // half a beat at 120 BPM: a beat begins in this block
    EXPECT_TRUE(mgr_->IsBeat());

    mgr_->ResetMasterBPM(60.0, -0.25);
    // A negative offset wraps into the beat before: -0.25 becomes 0.75.
    EXPECT_DOUBLE_EQ(mgr_->GetCurrentBeatPos(), 0.75);
}

TEST_F(DJPlaybackMgrTest, StereoSplitCallbackPutsAMonoMixOfTheMainSoundsOnTheLeft) {
    start();
    DJSound* sound = rampSound(2.0f);
    const auto first = std::int64_t(sound->GetExactPosition() / 2);
    // Filled with a value the mix does not produce, so a float the callback failed to write would
    // show up, on the silent right side too.
    std::vector<float> out(2 * 64, 7.0f);
    // Called directly, with the manager as user data, instead of through a stream. The result 0
    // tells the host to go on.
    EXPECT_EQ(DJPlaybackMgr::StereoSplitCallback(nullptr, out.data(), 64, mgr_.get()), 0);
    for (std::int64_t i = 0; i < 64; ++i) {
        ASSERT_FLOAT_EQ(out[std::size_t(2 * i)], 0.5f * (rampLeft(first + i) + rampRight(first + i)));
        ASSERT_EQ(out[std::size_t(2 * i + 1)], 0.0f) << "no sound is excluded from the main mix";
    }
}

TEST_F(DJPlaybackMgrTest, SystemAudioPathReplacesOnlyADifferentFile) {
    start();
    DJSound* first = rampSound(0.0f, false);
    // Kept as a separate string, so the path passed in does not depend on the sound that may be
    // replaced.
    const std::string path = first->GetFilePath();
    mgr_->SetSystemAudioPath(1, path.c_str());
    EXPECT_EQ(mgr_->GetSound(1), first);
    EXPECT_EQ(mgr_->GetSound(2), nullptr);

    // Another file deletes the old sound and creates a new one. As ids are not reused, it is found
    // under 2, and a caller holding id 1 gets null.
    mgr_->SetSystemAudioPath(1, RampFiles::get().oneSecond().c_str());
    EXPECT_EQ(mgr_->GetSound(1), nullptr);
    ASSERT_NE(mgr_->GetSound(2), nullptr);
    EXPECT_EQ(mgr_->GetSound(2)->GetFilePath(), RampFiles::get().oneSecond().string());
}

} // namespace
} // namespace tw::test
