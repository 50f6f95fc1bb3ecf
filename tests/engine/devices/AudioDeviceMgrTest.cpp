// The microphone input manager on a hand-driven input backend: device list
// and choice, the input stream and its format, the ring the output callback
// reads, volume, the order of open and close requests, rescans, attached USB
// devices, failures, and the primary output callback mixing the input.

#include "../PlaybackTestSupport.h"
#include "../UsbEventPipe.h"

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/InputDeviceChoice.h"
#include "engine/devices/ManualAudioInputBackend.h"
#include "engine/util/DJPrefs.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

using InputDevices = std::vector<ManualAudioInputBackend::Device>;
using Events = std::vector<std::string>;

// The tests drive AudioDeviceMgr through a fake backend: they set its device list, push input as
// the stream's callback would, and read the result from the ring as the output side does. The
// backend logs list, open, start and close as strings, and the order of that log is what most
// stream tests check. Opening and closing are queued, so a test calls WaitForRequests before it
// looks at the outcome of a switch or a device choice. The last group runs the manager inside the
// playback engine and compares the mixed output sample by sample. This limit bounds the waits for
// USB events.
constexpr auto kWaitLimit = std::chrono::seconds(10);

std::vector<std::string> namesOf(const std::vector<AudioDeviceMgr::AudioDeviceInfo>& list) {
    std::vector<std::string> names;
    for (const auto& d : list) {
        names.push_back(d.name);
    }
    return names;
}

// The order of the names is their order of preference. The manager consults the setting when it is
// built and when a rescan finds it without a current device, so call this before whichever of the
// two a test is about.
void rememberInputs(const std::vector<std::string>& names) {
    Value::Array stored;
    for (const std::string& n : names) {
        stored.emplace_back(n);
    }
    UserDefaults::standard().set(pref_recentSelectedInput.name, Value(stored));
}

class AudioDeviceMgrTest : public ::testing::Test {
protected:
    // The standard settings are shared by the whole process, so they are emptied before and after
    // each test; a name remembered by one test would otherwise decide the device in the next.
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override {
        // The manager goes first, so that it is no longer running when the settings are replaced.
        mgr_.reset();
        UserDefaults::resetStandard({});
    }

    // Builds the manager under test and keeps plain pointers to the fakes it takes over. Those
    // pointers are valid only as long as this manager: a second call, as in the tests that loop
    // over cases, destroys the previous one together with its backend. usb_ is set only when
    // withUsb is true.
    AudioDeviceMgr& make(InputDevices devices, bool withUsb = false) {
        auto backend = std::make_unique<ManualAudioInputBackend>(std::move(devices));
        // The address has to be taken before the move below empties the unique_ptr.
        backend_ = backend.get();
        std::unique_ptr<UsbEventSource> usb;
        if (withUsb) {
            auto pipe = std::make_unique<UsbEventPipe>();
            usb_ = pipe.get();
            usb = std::move(pipe);
        }
        mgr_ = std::make_unique<AudioDeviceMgr>(std::move(backend), std::move(usb));
        return *mgr_;
    }

    // Switches the input on and waits for the stream.
    void switchOn() {
        mgr_->SetInputOnOffState(true);
        mgr_->WaitForRequests();
    }

    // Takes a count of frames but returns as many floats as the manager delivered, because
    // GetInputProcessedFrames reports samples: 64 waiting frames come back as 128 floats, and an
    // empty ring as an empty vector. Reading consumes the input.
    std::vector<float> readRing(unsigned frames) {
        std::vector<float> out(2 * std::size_t(frames));
        out.resize(mgr_->GetInputProcessedFrames(out.data(), frames));
        return out;
    }

    std::unique_ptr<AudioDeviceMgr> mgr_;
    ManualAudioInputBackend* backend_ = nullptr;
    UsbEventPipe* usb_ = nullptr;
};

// --- device list and choice -------------------------------------------------------

TEST(InputDeviceChoiceTest, RememberedNamesFirstElseTheSmallestName) {
    const std::vector<std::string> two = {"Built-in Input", "USB Mic"};
    const struct {
        const char* what;
        std::vector<std::string> names;
        // Three slots, tried from first to last, with an empty string for an unused one. In the
        // first case "USB Mic" is tried before "Built-in Input" and so index 1 wins, though the
        // other name sorts first.
        RecentDeviceNames recent;
        int want;
    } cases[] = {
        {"second remembered first", two, {"USB Mic", "Built-in Input", ""}, 1},
        {"first remembered first", two, {"Built-in Input", "USB Mic", ""}, 0},
        {"an absent name is passed over", two, {"Old Mic", "USB Mic", ""}, 1},
        {"the third slot counts", two, {"Old Mic", "Gone", "USB Mic"}, 1},
        {"an empty slot is skipped", two, {"", "USB Mic", ""}, 1},
        {"none matches: smallest name", two, {"Old Mic", "Gone", "Lost"}, 0},
        {"nothing remembered: smallest name", two, {"", "", ""}, 0},
        {"matching is exact", two, {"usb mic", "USB Mic ", "USB"}, 0},
        {"no devices", {}, {"USB Mic", "", ""}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseInputDevice(c.names, c.recent), c.want) << c.what;
    }
}

TEST_F(AudioDeviceMgrTest, ListsInputDevicesByNameAndStartsWithTheInputOff) {
    make({{"USB Mic", 1}, {"Speakers", 0}, {"Built-in Input", 2}});
    const auto list = mgr_->GetInputDevices(false);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Built-in Input", "USB Mic"}))
        << "output-only devices are not listed";
    EXPECT_EQ(list[0].maxInputChannels, 2);
    EXPECT_EQ(list[1].maxInputChannels, 1);
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "Built-in Input") << "nothing remembered: first by name";
    EXPECT_FALSE(mgr_->GetInputOnOffState());
    EXPECT_FLOAT_EQ(mgr_->GetInputVolume(), 1.0f);
    mgr_->WaitForRequests();
    // The single "list" comes from building the manager; GetInputDevices(false) answers from the
    // list already held and does not search again.
    EXPECT_EQ(backend_->Events(), Events{"list"}) << "no stream until the input is switched on";
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
}

TEST_F(AudioDeviceMgrTest, TheRememberedDeviceThatIsPresentIsChosen) {
    // "Old Mic" is absent and passed over. "USB Mic" then wins over "Built-in Input", which would
    // be chosen if only the sorting of names counted.
    rememberInputs({"Old Mic", "USB Mic", "Built-in Input"});
    make({{"Built-in Input", 2}, {"USB Mic", 1}});
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "USB Mic");
}

TEST_F(AudioDeviceMgrTest, ALaterDeviceWithTheSameNameReplacesTheFirst) {
    make({{"Mic", 1}, {"Mic", 4}});
    const auto list = mgr_->GetInputDevices(false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].maxInputChannels, 4);
    // The index is the position in the backend's own list, so it must move along with the channel
    // count to the entry that replaced the first.
    EXPECT_EQ(list[0].index, 1);
}

// --- the stream ---------------------------------------------------------------------

TEST_F(AudioDeviceMgrTest, SwitchingOnOpensTheCurrentDeviceAsTheStreamAsks) {
    // The third field is the device's latency, which has to come back unchanged as the stream's
    // suggested latency.
    make({{"USB Mic", 1, 0.0042}});
    switchOn();
    EXPECT_TRUE(mgr_->IsInputStreamOpen());
    EXPECT_EQ(backend_->Events(), (Events{"list", "open USB Mic 1ch", "start USB Mic"}));
    const auto params = backend_->OpenParams();
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->channelCount, 1);
    EXPECT_EQ(params->sampleRateHz, 44100.0);
    EXPECT_EQ(params->framesPerBuffer, 64u);
    EXPECT_EQ(params->suggestedLatencySeconds, 0.0042);
}

TEST_F(AudioDeviceMgrTest, MonoStereoAndFourChannelInputReachTheRingAsStereoTimesTheVolume) {
    // The expected values are the generated channel levels times the volume of 0.5: channel 1
    // gives 0.1 * 0.5 = 0.05 and channel 2 gives 0.2 * 0.5 = 0.10. Channels 3 and 4 of the last
    // device must not appear.
    const struct {
        int channels;
        float left;
        float right;
    } cases[] = {
        {1, 0.05f, 0.05f}, // channel 1 on both sides
        {2, 0.05f, 0.10f},
        {4, 0.05f, 0.10f}, // channels 1 and 2
    };
    for (const auto& c : cases) {
        make({{"Device", c.channels}});
        // Each pass has a new manager whose volume starts at 1.0, so it is set again every time.
        mgr_->SetInputVolume(0.5f);
        switchOn();
        // Channel k carries 0.1 × (k + 1).
        ASSERT_TRUE(backend_->PushGenerated(64, [](int ch, unsigned long) { return 0.1f * float(ch + 1); }));
        const auto ring = readRing(64);
        ASSERT_EQ(ring.size(), 128u) << c.channels << " channels";
        for (std::size_t i = 0; i < ring.size(); i += 2) {
            EXPECT_FLOAT_EQ(ring[i], c.left) << c.channels << " channels";
            EXPECT_FLOAT_EQ(ring[i + 1], c.right) << c.channels << " channels";
        }
        EXPECT_TRUE(readRing(64).empty());
    }
}

TEST_F(AudioDeviceMgrTest, VolumeAppliesToInputArrivingAfterItAndIsNotLimited) {
    make({{"Mic", 1}});
    switchOn();
    for (const float volume : {0.25f, 2.0f, -1.0f, 0.0f}) {
        mgr_->SetInputVolume(volume);
        EXPECT_EQ(mgr_->GetInputVolume(), volume);
        // Frame i carries the value i, well past full scale. At volume 2.0 the last frame must
        // read 14, and at -1.0 it must read -7, so limiting either the volume or the samples would
        // show.
        ASSERT_TRUE(backend_->PushGenerated(8, [](int, unsigned long i) { return float(i); }));
        const auto ring = readRing(8);
        ASSERT_EQ(ring.size(), 16u);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_FLOAT_EQ(ring[2 * i], float(i) * volume) << "volume " << volume;
        }
    }
}

TEST_F(AudioDeviceMgrTest, SwitchingOffClosesTheStreamAndEmptiesTheRing) {
    make({{"Mic", 2}});
    switchOn();
    // These 64 frames are left unread on purpose, so that the ring has something to drop when the
    // stream closes.
    ASSERT_TRUE(backend_->PushGenerated(64, [](int, unsigned long) { return 0.5f; }));
    mgr_->SetInputOnOffState(false);
    mgr_->WaitForRequests();
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
    EXPECT_FALSE(backend_->OpenDevice().has_value());
    EXPECT_TRUE(readRing(64).empty()) << "input waiting at the close is dropped";
    // With no stream open there is no callback to take the input, and the push reports false.
    EXPECT_FALSE(backend_->PushGenerated(64, [](int, unsigned long) { return 0.5f; }));
}

// The fault mended here: open and close requests ran on a concurrent queue,
// so a quick on, off, on could end with the input closed. They now run one
// at a time in the order made, however slow an open is.
TEST_F(AudioDeviceMgrTest, OnOffOnRequestsRunInTheOrderMadeEvenBehindASlowOpen) {
    make({{"Mic", 2}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> opens{0};
    // The hook runs inside the backend's open, on the side that serves the requests, hence the
    // atomic counter. Only the first open is held back; the later one must pass freely. It refers
    // to locals of this test, so no open may run once the body has ended.
    backend_->SetOpenHook([&](const std::string&) {
        if (opens++ == 0) {
            released.wait(); // the first open takes its time
        }
    });
    // Drops the "list" logged while the manager was built, leaving only what the switches cause.
    backend_->ClearEvents();

    mgr_->SetInputOnOffState(true);
    mgr_->SetInputOnOffState(true); // no change: nothing queued
    mgr_->SetInputOnOffState(false);
    mgr_->SetInputOnOffState(true);
    // The state changes as soon as it is asked for, even though the first open is still held back
    // at this point.
    EXPECT_TRUE(mgr_->GetInputOnOffState());
    // This must come before WaitForRequests, which would otherwise wait for an open that is itself
    // waiting for the promise.
    release.set_value();
    mgr_->WaitForRequests();

    EXPECT_EQ(backend_->Events(),
              (Events{"open Mic 2ch", "start Mic", "close Mic", "open Mic 2ch", "start Mic"}));
    EXPECT_TRUE(mgr_->IsInputStreamOpen());
}

TEST_F(AudioDeviceMgrTest, SwitchesFromManyThreadsEndInTheStateOfTheLastOne) {
    make({{"Mic", 2}});
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                // The threads alternate in opposite phase: for the same i, threads 0 and 2 switch
                // on where 1 and 3 switch off, so real changes keep being queued and not just
                // repeats of one state.
                mgr_->SetInputOnOffState((i + t) % 2 == 0);
            }
        });
    }
    for (auto& c : callers) {
        c.join();
    }
    // Made after all callers have been joined, so this is certainly the last request and its state
    // is the one to expect.
    mgr_->SetInputOnOffState(true);
    mgr_->WaitForRequests();
    EXPECT_TRUE(mgr_->IsInputStreamOpen());
    mgr_->SetInputOnOffState(false);
    mgr_->WaitForRequests();
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
}

// --- choosing a device ----------------------------------------------------------------

TEST_F(AudioDeviceMgrTest, SetInputDeviceAnswersAndMovesAnOpenInput) {
    make({{"Built-in Input", 2}, {"USB Mic", 1}});
    switchOn();
    backend_->ClearEvents();

    EXPECT_EQ(mgr_->SetInputDevice("Line In"), -1) << "not listed";
    EXPECT_EQ(mgr_->SetInputDevice(nullptr), -1);
    // -1 means that nothing changed, and so covers the device already in use as well as an unknown
    // name or null.
    EXPECT_EQ(mgr_->SetInputDevice("Built-in Input"), -1) << "already current";
    mgr_->WaitForRequests();
    EXPECT_TRUE(backend_->Events().empty()) << "the current device is not reopened";

    EXPECT_EQ(mgr_->SetInputDevice("USB Mic"), 0);
    // Asked again before any wait: the answer depends on the choice already recorded, not on
    // whether the new stream has opened yet.
    EXPECT_EQ(mgr_->SetInputDevice("USB Mic"), -1) << "already chosen";
    mgr_->WaitForRequests();
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "USB Mic");
    // The old stream is closed before the new one is opened, so two are never open together.
    EXPECT_EQ(backend_->Events(), (Events{"close Built-in Input", "open USB Mic 1ch", "start USB Mic"}));
}

TEST_F(AudioDeviceMgrTest, ChoosingADeviceWhileOffOpensNothingUntilSwitchedOn) {
    make({{"Built-in Input", 2}, {"USB Mic", 1}});
    EXPECT_EQ(mgr_->SetInputDevice("USB Mic"), 0);
    mgr_->WaitForRequests();
    // The choice is recorded without touching the backend, which has seen only the first search.
    EXPECT_EQ(backend_->Events(), Events{"list"});
    switchOn();
    EXPECT_EQ(backend_->OpenDevice(), "USB Mic");
}

// Devices switched while input flows and the output side reads: each stream's
// callback keeps the channel count of its own device (the fault mended: the
// shared count was cleared while another stream's callback used it).
TEST_F(AudioDeviceMgrTest, DeviceChangesWhileInputFlowsKeepEveryFrameWhole) {
    // "Mono" sorts first and is therefore the device that is open when the threads start.
    make({{"Mono", 1}, {"Quad", 4}, {"Stereo", 2}});
    switchOn();
    std::atomic<bool> stop{false};
    std::atomic<int> badFrames{0};
    std::thread input([&] {
        while (!stop) {
            // The result is ignored because pushes are expected to fail in the gaps between one
            // stream closing and the next opening.
            backend_->PushGenerated(64, [](int ch, unsigned long) { return 0.1f * float(ch + 1); });
        }
    });
    std::thread output([&] {
        std::vector<float> block(2 * 256);
        while (!stop) {
            const unsigned n = mgr_->GetInputProcessedFrames(block.data(), 256);
            // n counts floats, not frames, so the loop steps by two and takes one stereo frame at
            // a time.
            for (unsigned i = 0; i < n; i += 2) {
                // Channel 1 is 0.1 on every device, so the left side must be 0.1 throughout. The
                // right side is 0.1 from the mono device and 0.2 from the others. A callback using
                // another device's channel count would step wrongly through the samples and put
                // values such as 0.2 or 0.3 on the left. The volume stays at 1.0, which is why
                // exact comparison works.
                const bool leftOk = block[i] == 0.1f;
                const bool rightOk = block[i + 1] == 0.1f || block[i + 1] == 0.2f;
                badFrames += (leftOk && rightOk) ? 0 : 1;
            }
        }
    });
    const char* order[] = {"Quad", "Stereo", "Mono"};
    for (int round = 0; round < 30; ++round) {
        mgr_->SetInputDevice(order[round % 3]);
        // Adds a rescan in rounds 0, 7, 14, 21 and 28, so that closing for a search is mixed in
        // with closing for a device change.
        if (round % 7 == 0) {
            mgr_->GetInputDevices(true);
        }
    }
    mgr_->WaitForRequests();
    // Set only after the queue has drained, so both threads keep running through every change; the
    // joins below would never return without it.
    stop = true;
    input.join();
    output.join();
    EXPECT_EQ(badFrames.load(), 0);
    EXPECT_TRUE(mgr_->IsInputStreamOpen());
}

// --- rescans ------------------------------------------------------------------------------

TEST_F(AudioDeviceMgrTest, ARescanFindsNewDevicesAndKeepsTheCurrentOneOpen) {
    make({{"USB Mic", 1}});
    switchOn();
    // Changes only what the backend will answer next; the manager learns of it at the rescan.
    backend_->SetDevices({{"USB Mic", 1}, {"Line In", 2}});
    backend_->ClearEvents();

    EXPECT_EQ(namesOf(mgr_->GetInputDevices(true)), (std::vector<std::string>{"Line In", "USB Mic"}));
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "USB Mic");
    // No WaitForRequests comes before this check: the close, the search and the reopening must all
    // be done by the time GetInputDevices(true) returns.
    EXPECT_EQ(backend_->Events(), (Events{"close USB Mic", "list", "open USB Mic 1ch", "start USB Mic"}))
        << "the stream is closed before the search and follows the device afterwards";
    EXPECT_TRUE(mgr_->IsInputStreamOpen());
}

TEST_F(AudioDeviceMgrTest, ARescanWithoutTheCurrentDeviceLeavesNone) {
    make({{"Built-in Input", 2}, {"USB Mic", 1}});
    ASSERT_EQ(mgr_->SetInputDevice("USB Mic"), 0);
    switchOn();
    backend_->SetDevices({{"Built-in Input", 2}});

    EXPECT_EQ(namesOf(mgr_->GetInputDevices(true)), (std::vector<std::string>{"Built-in Input"}));
    // A current device that has vanished is not replaced by the default, although "Built-in Input"
    // is there. The default is chosen only when there was no current device before the search.
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "");
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
    EXPECT_TRUE(readRing(64).empty());
}

TEST_F(AudioDeviceMgrTest, ARescanWithNoCurrentDeviceChoosesTheDefault) {
    make({});
    // The switch is remembered although there is no device to open, which is what lets the rescan
    // below open a stream by itself.
    switchOn();
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
    // Stored after the manager was built, so finding "USB Mic" chosen shows that the setting is
    // read again at the rescan. By name alone "Built-in Input" would win.
    rememberInputs({"USB Mic"});
    backend_->SetDevices({{"Built-in Input", 2}, {"USB Mic", 1}});

    EXPECT_EQ(mgr_->GetInputDevices(true).size(), 2u);
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "USB Mic");
    EXPECT_EQ(backend_->OpenDevice(), "USB Mic") << "the input was on";
}

// --- attached USB devices ---------------------------------------------------------------

TEST_F(AudioDeviceMgrTest, AnAttachedDeviceIsFoundWhenNoneWasKnown) {
    make({}, true);
    ASSERT_TRUE(mgr_->IsUsbMonitorRunning());
    EXPECT_TRUE(mgr_->GetInputDevices(false).empty());
    switchOn();
    backend_->SetDevices({{"USB Mic", 1}});

    usb_->Send(UsbEventPipe::kAudioDeviceAdded);
    // An event of no interest, sent as a marker. Once the second event has been received the
    // monitor has moved past the first, so the search that one asks for is not missed by the
    // WaitForRequests below.
    usb_->Send(UsbEventPipe::kOtherEvent);
    ASSERT_TRUE(usb_->WaitForReceived(2, kWaitLimit));
    mgr_->WaitForRequests();
    EXPECT_EQ(namesOf(mgr_->GetInputDevices(false)), std::vector<std::string>{"USB Mic"});
    EXPECT_EQ(mgr_->GetCurrentDeviceName(), "USB Mic");
    EXPECT_EQ(backend_->OpenDevice(), "USB Mic") << "the input was switched on without a device";
}

TEST_F(AudioDeviceMgrTest, AnAttachedDeviceChangesNothingWhileDevicesAreKnown) {
    make({{"Built-in Input", 2}}, true);
    backend_->SetDevices({{"Built-in Input", 2}, {"USB Mic", 1}});
    usb_->Send(UsbEventPipe::kAudioDeviceAdded);
    usb_->Send(UsbEventPipe::kOtherEvent);
    ASSERT_TRUE(usb_->WaitForReceived(2, kWaitLimit));
    mgr_->WaitForRequests();
    // The one search is that of the start. The second event again marks that the first has been
    // dealt with, without which a count of 1 could merely mean that it was read too early.
    EXPECT_EQ(backend_->ListCount(), 1) << "no search";
    EXPECT_EQ(namesOf(mgr_->GetInputDevices(false)), std::vector<std::string>{"Built-in Input"});
}

// --- failures ------------------------------------------------------------------------------

TEST_F(AudioDeviceMgrTest, AStreamThatFailsToOpenOrStartLeavesTheInputWithoutAStream) {
    const struct {
        bool failOpen;
        const char* line;
    } cases[] = {
        {true, "An error occured while opening the stream"},
        {false, "An error occured while starting the stream"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that lines logged by the previous failure cannot satisfy
        // the checks of this one.
        LogCapture log;
        make({{"Mic", 2}});
        if (c.failOpen) {
            backend_->FailOpenOn("Mic");
        } else {
            backend_->FailStartOn("Mic");
        }
        switchOn();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_TRUE(log.contains("Error number: -9985"));
        EXPECT_TRUE(log.contains("Error message: Device unavailable"));
        EXPECT_FALSE(mgr_->IsInputStreamOpen());
        // In the second case the open succeeded and only the start failed, so the manager has to
        // close that stream again itself.
        EXPECT_FALSE(backend_->OpenDevice().has_value()) << "a stream that did not start is closed";
        // A failure does not switch the input off: the state holds what was asked for, and
        // IsInputStreamOpen tells whether it was achieved.
        EXPECT_TRUE(mgr_->GetInputOnOffState());
        EXPECT_TRUE(readRing(64).empty());
    }
}

TEST_F(AudioDeviceMgrTest, ABackendThatFailsToStartLeavesAWorkingManagerWithoutDevices) {
    // The capture must exist before the manager is built, because the expected lines are logged
    // during construction.
    LogCapture log;
    auto backend = std::make_unique<ManualAudioInputBackend>(InputDevices{{"Mic", 2}});
    // Has to be set before the manager takes the backend, which is why this test does not use
    // make().
    backend->SetInitializeError(ManualAudioInputBackend::kErrorRefused);
    backend_ = backend.get();
    mgr_ = std::make_unique<AudioDeviceMgr>(std::move(backend), nullptr);

    EXPECT_TRUE(log.contains("Using portaudio version #1"));
    EXPECT_TRUE(log.contains("An error occured while using the portaudio stream"));
    EXPECT_TRUE(log.contains("Error number: -9985"));
    EXPECT_TRUE(mgr_->GetInputDevices(true).empty());
    EXPECT_EQ(mgr_->SetInputDevice("Mic"), -1);
    switchOn();
    EXPECT_FALSE(mgr_->IsInputStreamOpen());
    EXPECT_TRUE(readRing(64).empty());
    // Even the explicit rescan above must not reach a backend that failed to initialize.
    EXPECT_EQ(backend_->ListCount(), 0);
}

TEST_F(AudioDeviceMgrTest, WithoutABackendEverythingAnswersAndNothingIsRead) {
    // A manager of its own, built without backend or USB source; the fixture's mgr_ stays empty
    // here.
    AudioDeviceMgr mgr;
    EXPECT_TRUE(mgr.GetInputDevices(true).empty());
    EXPECT_EQ(mgr.SetInputDevice("Mic"), -1);
    mgr.SetInputOnOffState(true);
    EXPECT_TRUE(mgr.GetInputOnOffState());
    mgr.SetInputVolume(0.3f);
    EXPECT_FLOAT_EQ(mgr.GetInputVolume(), 0.3f);
    float out[4] = {};
    EXPECT_EQ(mgr.GetInputProcessedFrames(out, 2), 0u);
    // Must return at once although no stream can ever be opened.
    mgr.WaitForRequests();
    EXPECT_FALSE(mgr.IsUsbMonitorRunning());
}

// --- the primary output callback mixes the input ---------------------------------------------

class MicrophoneMixTest : public PlaybackTest {};

TEST_F(MicrophoneMixTest, ThePrimaryCallbackAddsTheInputToTheMix) {
    auto backend = std::make_unique<ManualAudioInputBackend>(InputDevices{{"USB Mic", 1}});
    ManualAudioInputBackend* input = backend.get();
    start(twoOutputs(), 0, nullptr, std::make_unique<AudioDeviceMgr>(std::move(backend), nullptr));
    AudioDeviceMgr& mic = mgr_->GetAudioDeviceMgr();
    mic.SetInputVolume(0.5f);
    mic.SetInputOnOffState(true);
    mic.WaitForRequests();

    // 200 mono frames: frame i carries i / 1024.
    auto level = [](unsigned long i) {
        // Dividing by a power of two keeps these values exact in a float, as does the volume of
        // 0.5, so the samples below can be compared with ASSERT_EQ.
        return float(i) / 1024.0f;
    };
    ASSERT_TRUE(input->PushGenerated(200, [&](int, unsigned long i) { return level(i); }));

    // No sound plays, but the input is on: the input alone is heard.
    const auto first = pullPrimary(128);
    ASSERT_EQ(first.size(), 256u);
    for (unsigned long i = 0; i < 128; ++i) {
        ASSERT_EQ(first[2 * i], 0.5f * level(i)) << "frame " << i;
        ASSERT_EQ(first[2 * i + 1], 0.5f * level(i)) << "frame " << i;
    }

    // With a sound playing the input adds to it; 72 input frames are left.
    rampSound(0.0f);
    const auto second = pullPrimary(128);
    for (unsigned long i = 0; i < 128; ++i) {
        // The input goes on where the first pull stopped: frame 0 adds 0.5 * 128 / 1024 = 0.0625
        // and frame 71 adds the last one, level(199). From frame 72 on the ring is empty and the
        // sound must continue alone. Inside the loop this name hides the manager reference.
        const float mic = i < 72 ? 0.5f * level(128 + i) : 0.0f;
        ASSERT_EQ(second[2 * i], rampLeft(std::int64_t(i)) + mic) << "frame " << i;
        ASSERT_EQ(second[2 * i + 1], rampRight(std::int64_t(i)) + mic) << "frame " << i;
    }

    // Switched off: nothing of the input is left to hear.
    ASSERT_TRUE(input->PushGenerated(64, [](int, unsigned long) { return 0.25f; }));
    mic.SetInputOnOffState(false);
    mic.WaitForRequests();
    const auto third = pullPrimary(64);
    for (unsigned long i = 0; i < 64; ++i) {
        // The ramp has played 128 frames, so it goes on from there. If the 64 frames pushed before
        // the switch were still waiting, each sample would be 0.25 * 0.5 = 0.125 too high.
        ASSERT_EQ(third[2 * i], rampLeft(std::int64_t(128 + i))) << "frame " << i;
    }
}

} // namespace
} // namespace tw::test
