// Telling that the output is gone: the watchdog's rule over the callback
// count, and the playback manager's output status on a hand-pulled backend
// (no device, a device that refuses to open or start, a stream the host
// stops calling or drops, and a restart that brings it back). Times are
// given, not waited for.

#include "../PlaybackTestSupport.h"

#include "engine/mixer/OutputWatchdog.h"

namespace tw::test {
namespace {

TEST(OutputWatchdog, AStreamRunsWhileItsCountMovesAndStopsAfterTheStallTime) {
    struct Step {
        std::uint64_t count;
        double at;
        bool runs;
    };
    const double stall = OutputWatchdog::kStallSeconds;
    const Step steps[] = {
        {0, 0.0, true},               // just started: given time for its first block
        {0, stall - 0.01, true},      // still within it
        {0, stall, false},            // never called
        {1, stall + 0.5, true},       // called at last
        {5, stall + 0.6, true},       // keeps being called
        {5, 2 * stall + 0.59, true},  // quiet for less than the stall time
        {5, 2 * stall + 0.6, false},  // quiet for the stall time: stopped
        {5, 10 * stall, false},       // and stays so
        {6, 10 * stall + 0.1, true},  // called again
    };
    OutputWatchdog watchdog;
    watchdog.Restart(0, 0.0);
    for (const Step& step : steps) {
        EXPECT_EQ(watchdog.Observe(step.count, step.at), step.runs) << "count " << step.count << " at " << step.at;
    }
}

class OutputStatusTest : public PlaybackTest {
protected:
    OutputStatus statusAt(double seconds) { return mgr_->CheckOutputAt(seconds); }
};

TEST_F(OutputStatusTest, APulledStreamIsSoundingAndOneNoLongerPulledIsStopped) {
    DJPlaybackMgr& mgr = start();
    const double t0 = 100.0;
    EXPECT_EQ(statusAt(t0).state, OutputState::Sounding) << "a fresh stream has time for its first block";
    EXPECT_EQ(statusAt(t0).deviceName, "Speakers");
    for (int block = 1; block <= 10; ++block) {
        pullPrimary(256);
        EXPECT_EQ(statusAt(t0 + 0.1 * block).state, OutputState::Sounding) << block;
    }
    EXPECT_EQ(mgr.PrimaryCallbackCount(), 10u);
    // The host stops calling: stopped once the stall time has passed.
    EXPECT_EQ(statusAt(t0 + 1.0 + OutputWatchdog::kStallSeconds / 2).state, OutputState::Sounding);
    const OutputStatus stopped = statusAt(t0 + 1.0 + OutputWatchdog::kStallSeconds);
    EXPECT_EQ(stopped.state, OutputState::Stopped);
    EXPECT_EQ(stopped.deviceName, "Speakers");
    EXPECT_FALSE(stopped.libraryHoldsDroppedStream) << "a stream that only stalled can be closed";

    // A restart opens a new stream, which is given its own time.
    EXPECT_EQ(mgr.Restart(), OutputRestartResult::Reopened);
    EXPECT_EQ(statusAt(t0 + 5.0).state, OutputState::Sounding);
    pullPrimary(256);
    EXPECT_EQ(statusAt(t0 + 5.9).state, OutputState::Sounding);
}

TEST_F(OutputStatusTest, AStreamTheHostDroppedIsStoppedAtOnceAndTheLibraryHoldsIt) {
    DJPlaybackMgr& mgr = start();
    pullPrimary(256);
    EXPECT_EQ(statusAt(1.0).state, OutputState::Sounding);
    backend_->DropStream(primaryStream());
    const OutputStatus status = statusAt(1.01);
    EXPECT_EQ(status.state, OutputState::Stopped);
    EXPECT_TRUE(status.libraryHoldsDroppedStream);
    EXPECT_EQ(mgr.Restart(), OutputRestartResult::OldOutputLeftOpen);
    EXPECT_EQ(statusAt(2.0).state, OutputState::Sounding) << "the new stream opened";
    EXPECT_TRUE(statusAt(2.0).libraryHoldsDroppedStream);
}

TEST_F(OutputStatusTest, AnOutputThatNeverOpenedSaysWhyFromTheStart) {
    struct Case {
        const char* name;
        Devices devices;
        std::function<void(ManualAudioBackend&)> spoil;
        OutputState state;
        std::string deviceName;
        std::string detail;
    };
    const Case cases[] = {
        {"no device", {}, [](ManualAudioBackend&) {}, OutputState::NoDevice, "", ""},
        {"input only", {{"Mic", 2, 0}}, [](ManualAudioBackend&) {}, OutputState::NoDevice, "", ""},
        {"refuses to open", {{"Speakers", 0, 2}}, [](ManualAudioBackend& b) { b.FailOpenOnDevice(0); },
         OutputState::OpenFailed, "Speakers", "Device unavailable"},
        {"refuses to start", {{"Speakers", 0, 2}}, [](ManualAudioBackend& b) { b.FailStartOnDevice(0); },
         OutputState::OpenFailed, "Speakers", "Device unavailable"},
        {"library fails", {{"Speakers", 0, 2}},
         [](ManualAudioBackend& b) { b.SetInitializeError(ManualAudioBackend::kErrorRefused); },
         OutputState::NoDevice, "", "Device unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_unique<ManualAudioBackend>(c.devices);
        backend->SetDefaultOutputDevice(c.devices.empty() ? kAudioNoDevice : 0);
        c.spoil(*backend);
        mgr_ = std::make_unique<DJPlaybackMgr>(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
        const OutputStatus status = statusAt(0.0);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.deviceName, c.deviceName);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(statusAt(60.0).state, c.state) << "the same later";
        mgr_.reset();
    }
}

TEST_F(OutputStatusTest, ADeviceThatAppearsIsListedAndOpenedWithAFreshLibrary) {
    DJPlaybackMgr& mgr = start(Devices{}, kAudioNoDevice);
    EXPECT_EQ(statusAt(0.0).state, OutputState::NoDevice);
    const int restartsAtStart = backend_->LibraryRestarts();
    EXPECT_GE(restartsAtStart, 1) << "nothing to open: the library was asked to look again";
    backend_->SetDevices(twoOutputs());
    backend_->SetDefaultOutputDevice(0);
    // The chooser's listing starts the library afresh while nothing is open.
    EXPECT_EQ(mgr.OutputDeviceNames(), (std::vector<std::string>{"Speakers", "Phones"}));
    EXPECT_GT(backend_->LibraryRestarts(), restartsAtStart);
    mgr.Restart();
    EXPECT_EQ(statusAt(1.0).state, OutputState::Sounding);
    EXPECT_EQ(statusAt(1.0).deviceName, "Speakers");
    // With a stream open the library is left alone.
    const int restartsWhileOpen = backend_->LibraryRestarts();
    EXPECT_EQ(mgr.OutputDeviceNames().size(), 2u);
    EXPECT_EQ(backend_->LibraryRestarts(), restartsWhileOpen);
}

TEST_F(OutputStatusTest, TheLibraryIsNeverRestartedOnceTheHostDroppedAStream) {
    DJPlaybackMgr& mgr = start(Devices{{"Speakers", 0, 2}});
    backend_->DropStream(primaryStream());
    EXPECT_EQ(statusAt(1.0).state, OutputState::Stopped);
    // The device is gone too: nothing to open.
    backend_->FailOpenOnDevice(0);
    mgr.Restart();
    EXPECT_EQ(statusAt(2.0).state, OutputState::OpenFailed);
    mgr.OutputDeviceNames();
    EXPECT_EQ(backend_->LibraryRestarts(), 0) << "ending the library would close the dropped stream";
    EXPECT_TRUE(statusAt(2.0).libraryHoldsDroppedStream);
}

TEST_F(OutputStatusTest, AnOutputWhoseServerWentAwaySaysSoInsteadOfTheLibrarysText) {
    // The server restarts after it dropped our stream; the library, which
    // cannot reach it again, answers the open with an error of its own.
    struct Case {
        const char* what;
        const char* chosenHost; // the host of the device chosen afterwards
        std::string detail;
    };
    const Case cases[] = {
        {"a device of the server that went away", "JACK", DJPlaybackMgr::kServerWentAwayText},
        {"a device of another host", "ALSA", "Device unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualAudioBackend::Device jack{"system", 0, 2};
        jack.hostApiName = "JACK";
        ManualAudioBackend::Device other{"Speakers", 0, 2};
        other.hostApiName = c.chosenHost;
        DJPlaybackMgr& mgr = start(Devices{jack});
        backend_->DropStream(primaryStream());
        EXPECT_EQ(statusAt(1.0).state, OutputState::Stopped);
        backend_->SetDevices(std::string(c.chosenHost) == "JACK" ? Devices{jack} : Devices{other});
        backend_->FailOpenOnDevice(0);
        mgr.Restart();
        const OutputStatus status = statusAt(2.0);
        EXPECT_EQ(status.state, OutputState::OpenFailed);
        EXPECT_EQ(status.detail, c.detail);
        mgr_.reset();
    }
}

} // namespace
} // namespace tw::test
