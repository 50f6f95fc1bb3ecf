/*
 * Runs the program's audio output: it opens and closes the primary and monitor streams, owns the
 * sounds they mix, and keeps the master beat clock and the recording state. Streams are opened and
 * closed in jobs on one worker thread; callers wait for a job up to a deadline, and the results
 * are published under streamsMutex_. Changes to the sound list are made under listLock_ and handed
 * to the output callbacks as a fresh list of raw pointers through one atomic exchange. A removed
 * sound is therefore unlinked first, and destroyed only once callbacks that might hold an older
 * list have left their pass. Settings and clock values reach lock-free readers through atomics.
 */
#include "engine/mixer/DJPlaybackMgr.h"

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/DJFeedbackDetector.h"
#include "engine/devices/OutputDeviceChoice.h"
#include "engine/devices/PortAudioBackend.h"
#include "engine/mixer/HeardDelay.h"
#include "engine/recording/RealtimeRecorder.h"
#include "engine/sound/DJSound.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/SerialWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tw {

DJPlaybackMgr* DJPlaybackMgr::g_pSingleton = nullptr;

namespace {

// Guards g_pSingleton. Being a static inside a function, the mutex is built on first use, so a
// call made during static initialisation finds it ready. It is not recursive: code that runs while
// it is held, such as the constructor or the visitor in VisitSharedSound, must not call
// Instance().
std::mutex& singletonMutex() {
    static std::mutex m;
    return m;
}

} // namespace

// Null parts are replaced by defaults here, except the backend, which is used as given. The
// recorder callbacks capture this and write only atomics of the manager. The backend must be
// initialised before Restart(), whose job lists devices and opens streams through it.
DJPlaybackMgr::DJPlaybackMgr(Parts parts)
    : backend_(std::move(parts.backend)), deviceMgr_(std::move(parts.deviceMgr)),
      recorder_(std::move(parts.recorder)), streamWorker_(std::make_unique<SerialWorker>()),
      inputSamples_(new float[kMaxBlockFloats]()) {
    nolock_publishClock(); // nothing else can reach the clock yet
    if (!deviceMgr_) {
        deviceMgr_ = std::make_unique<AudioDeviceMgr>();
    }
    if (!recorder_) {
        recorder_ = std::make_unique<RealtimeRecorder>();
    }
    recorder_->RegisterWriteStatusCallback(
        [this](RealtimeRecorder&, float fraction) { RecorderStatusCB(fraction); });
    recorder_->RegisterWriteErrorCallback([this](RealtimeRecorder&, int code) { RecorderErrorCB(code); });
    DJFeedbackDetector::Instance();

    engineDebugLog("Using portaudio version #%i", backend_->GetVersion());
    engineDebugLog("%s", backend_->GetVersionText());
    // A failed start still yields a usable manager without output. initFailed_ makes CheckOutputAt
    // answer NoDevice with this error text, lets reopenStreamsNow do no more than close, and keeps
    // the destructor from terminating the backend a second time.
    if (int err = backend_->Initialize(); err != 0) {
        engineLog("An error occured while using the portaudio stream");
        engineLog("Error number: %i", err);
        engineLog("Error message: %s", backend_->GetErrorText(err));
        backend_->Terminate();
        primaryError_ = backend_->GetErrorText(err);
        initFailed_ = true;
        initErrorCode_ = kInitFailedErrorCode;
    } else {
        Restart();
    }
    engineDebugLog("end of playbackmgr constructor");
}

// The order matters: streams are closed first so that callbacks stop, then the sounds are
// unlinked, then callbacks still inside a pass are waited for, and only then is memory freed.
// Where a wait runs out, the objects concerned are deliberately leaked, because another thread may
// still use them.
DJPlaybackMgr::~DJPlaybackMgr() {
    engineDebugLog("************** DJPlaybackMgr Destruct");
    // No callback may run on a manager that is going away.
    const bool closed = CloseStreams();
    bool terminate = !initFailed_;
    if (closed) {
        streamWorker_.reset();
        // Terminating closes every stream the library still holds, the
        // dropped ones too, and would wait on them.
        terminate = terminate && droppedStreams_.empty();
    } else {
        // The stream thread still waits on the host and uses the backend:
        // both are left to the process rather than waited for.
        engineLog("DJPlaybackMgr - the output streams did not close in time; the stream thread is left running");
        (void)streamWorker_.release();
        (void)backend_.release();
        terminate = false;
    }
    std::vector<std::unique_ptr<DJSound>> sounds;
    {
        // Publishing the list after the swap hands the callbacks an empty one, so a pass that
        // begins from here on touches no sound. The sounds themselves stay alive in the local
        // vector until the wait below has ended.
        Lock_Write list(listLock_);
        sounds.swap(sounds_);
        nolock_publishMixList();
    }
    if (awaitCallbacksLeft()) {
        sounds.clear();
        // awaitCallbacksLeft frees only lists that were replaced. The empty list published last is
        // still current and has to be freed here.
        delete mixList_.exchange(nullptr);
    } else {
        // A callback may still mix them: left to the process.
        for (std::unique_ptr<DJSound>& sound : sounds) {
            (void)sound.release();
        }
    }
    if (terminate) {
        backend_->Terminate();
    }
}

// The first call builds the manager and opens the outputs while the singleton mutex is held, so it
// can take as long as the stream job's deadline, and other callers wait with it. The null recorder
// makes the constructor create its own.
DJPlaybackMgr* DJPlaybackMgr::Instance() {
    std::lock_guard lock(singletonMutex());
    if (g_pSingleton == nullptr) {
        g_pSingleton = new DJPlaybackMgr(
            Parts{std::make_unique<PortAudioBackend>(), AudioDeviceMgr::CreateWithPortAudio(), nullptr});
    }
    return g_pSingleton;
}

// When a manager already exists it is returned unchanged, and the parts passed in are destroyed
// unused. To take effect, this must come before the first Instance() call or after Destroy().
DJPlaybackMgr* DJPlaybackMgr::CreateInstance(Parts parts) {
    std::lock_guard lock(singletonMutex());
    if (g_pSingleton == nullptr) {
        g_pSingleton = new DJPlaybackMgr(std::move(parts));
    }
    return g_pSingleton;
}

// The mutex is held through the whole destructor, so VisitSharedSound and Instance() wait and then
// find either no manager or a new one, not one half torn down.
void DJPlaybackMgr::Destroy() {
    std::lock_guard lock(singletonMutex());
    delete g_pSingleton;
    g_pSingleton = nullptr;
}

// --- streams ------------------------------------------------------------------

bool DJPlaybackMgr::runStreamJob(std::function<void()> job) {
    // Shared between the caller and the job because either may finish first. After a timeout the
    // caller returns while the job goes on, and a completion on the caller's stack would then be
    // gone when the job sets it. For the same reason a job must not capture the caller's locals by
    // reference.
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    const bool posted = streamWorker_->Post([job = std::move(job), completion] {
        job();
        {
            // Setting the flag under the mutex closes the gap between the waiter's check of
            // finished and its going to sleep; without it the notification could fall in between
            // and be lost.
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
        }
        completion->done.notify_all();
    });
    if (!posted) {
        return false;
    }
    std::unique_lock lock(completion->mutex);
    const bool finished = completion->done.wait_for(lock, std::chrono::duration<double>(kStreamWorkDeadlineSeconds),
                                                    [&] { return completion->finished; });
    // The overrun job is not cancelled. False therefore means "not done yet" here, or "never
    // queued" when the post was refused above, and the job's effects may still appear later.
    if (!finished) {
        streamJobOverran_.store(true);
    }
    return finished;
}

// Takes ownership and returns true only when the stream had been dropped by its host. Such a
// stream is kept in droppedStreams_ instead of being closed, and its host is remembered so that a
// later failure to open there is reported as a server that went away. Null counts as nothing to
// retire. droppedStreams_ has no lock: it belongs to the stream thread.
bool DJPlaybackMgr::retireStream(std::unique_ptr<AudioStream> stream, const std::string& host) {
    if (!stream) {
        return false;
    }
    if (backend_->IsStreamDropped(*stream)) {
        engineLog("DJPlaybackMgr - the audio host dropped an output stream; it is set aside unclosed");
        {
            std::lock_guard lock(streamsMutex_);
            goneServerHosts_.insert(host);
        }
        droppedStreams_.push_back(std::move(stream));
        return true;
    }
    backend_->CloseStream(std::move(stream));
    return false;
}

// The streams are moved out under the lock but closed after it is released. Closing may block on
// the host, and status queries such as IsPrimaryStreamOpen and CheckOutputAt need the same mutex.
// One dropped stream of the two is enough to turn the result into OldOutputLeftOpen.
OutputRestartResult DJPlaybackMgr::closeStreamsNow() {
    std::unique_ptr<AudioStream> old[2];
    std::string hosts[2];
    {
        std::lock_guard lock(streamsMutex_);
        old[0] = std::move(primaryStream_);
        old[1] = std::move(monitorStream_);
        hosts[0] = primaryHostApi_;
        hosts[1] = monitorHostApi_;
        primaryDeviceIndex_ = kAudioNoDevice;
        monitorDeviceIndex_ = kAudioNoDevice;
    }
    OutputRestartResult result = OutputRestartResult::Reopened;
    for (int n = 0; n < 2; ++n) {
        if (retireStream(std::move(old[n]), hosts[n])) {
            result = OutputRestartResult::OldOutputLeftOpen;
        }
    }
    return result;
}

// An error return does not mean that stream is null: if opening succeeds and starting fails, the
// caller gets both the error and an open stream, and must keep or retire it. The manager is passed
// as the callback's user data, so it has to outlive the stream.
int DJPlaybackMgr::openStream(int deviceIndex, double latencySeconds, AudioOutputCallback callback,
                              std::unique_ptr<AudioStream>& stream) {
    OutputStreamParams params;
    params.deviceIndex = deviceIndex;
    params.channelCount = 2;
    params.sampleRateHz = kSampleRateHz;
    params.suggestedLatencySeconds = latencySeconds;
    // With PortAudio, 0 leaves the block size to the host, so the callback must accept blocks of
    // varying length.
    params.framesPerBuffer = 0;
    if (int err = backend_->OpenOutputStream(params, callback, this, stream); err != 0) {
        engineLog("An error occured while opening the stream");
        engineLog("Error number: %i", err);
        engineLog("Error message: %s", backend_->GetErrorText(err));
        return err;
    }
    if (int err = backend_->StartStream(*stream); err != 0) {
        // The stream stays open and silent until the next restart.
        engineLog("An error occured while starting the stream");
        engineLog("Error number: %i", err);
        engineLog("Error message: %s", backend_->GetErrorText(err));
        return err;
    }
    return 0;
}

// Tells whether the host still calls the streams, by watching their callback counters move. Both
// streams share one deadline, and a stream not asked about is reported false without adding to the
// wait. If the primary's counter moves after 5 ms and the monitor's stays still, the loop runs to
// the deadline and returns true for the primary and false for the monitor.
DJPlaybackMgr::CallbacksRun DJPlaybackMgr::callbacksRun(bool primary, bool monitor) const {
    const std::uint64_t primaryBefore = primaryCallbacks_.load(std::memory_order_relaxed);
    const std::uint64_t monitorBefore = monitorCallbacks_.load(std::memory_order_relaxed);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kSoundingProbeSeconds);
    CallbacksRun runs;
    for (;;) {
        runs.primary = primary && primaryCallbacks_.load(std::memory_order_relaxed) != primaryBefore;
        runs.monitor = monitor && monitorCallbacks_.load(std::memory_order_relaxed) != monitorBefore;
        if ((runs.primary || !primary) && (runs.monitor || !monitor)) {
            return runs;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return runs;
        }
        // Not an audio thread: the stream thread waits a host block or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Copies the state of both outputs under one lock, so the copy is consistent and can be used after
// the lock is gone. "Sounding" here means started and not dropped; whether blocks are really being
// requested is left to callbacksRun.
DJPlaybackMgr::OpenOutputs DJPlaybackMgr::openOutputs() const {
    std::lock_guard lock(streamsMutex_);
    OpenOutputs open;
    open.primary = {primaryStream_ != nullptr,
                    primaryStream_ != nullptr && primaryOpenState_ == OutputState::Sounding &&
                        !backend_->IsStreamDropped(*primaryStream_),
                    primaryDeviceIndex_, primaryDeviceName_, primaryHostApi_};
    open.monitor = {monitorStream_ != nullptr,
                    monitorStream_ != nullptr && monitorStarted_ && !backend_->IsStreamDropped(*monitorStream_),
                    monitorDeviceIndex_, monitorDeviceName_, monitorHostApi_};
    return open;
}

// The index alone does not identify a device, since a new listing may give the same number to
// another one; name and host must match too. A negative position means that no device was chosen,
// and neither it nor a closed stream matches anything.
bool DJPlaybackMgr::OpenOutput::isOn(std::span<const OutputDeviceEntry> outputs, int position) const {
    if (position < 0 || !open) {
        return false;
    }
    const OutputDeviceEntry& entry = outputs[std::size_t(position)];
    return entry.deviceIndex == deviceIndex && entry.info.name == name && entry.info.hostApiName == host;
}

// Failing to restore the connections is logged but not returned as an error, so the stream still
// counts as opened. An empty routing means there is nothing to restore, and the connections are
// left as the host made them.
int DJPlaybackMgr::openRouted(const OutputDeviceEntry& entry, double latencySeconds, AudioOutputCallback callback,
                              const OutputRouting& routing, std::unique_ptr<AudioStream>& stream) {
    const int err = openStream(entry.deviceIndex, latencySeconds, callback, stream);
    if (err == 0 && !routing.empty() && !backend_->SetStreamRouting(*stream, routing)) {
        engineLog("DJPlaybackMgr - the reopened output %s could not be connected as before", entry.info.name.c_str());
    }
    return err;
}

// The slow work on the host is done on locals, and the outcome is then stored under one lock, so
// CheckOutputAt cannot pair the new state with the old name or error. A negative position stores
// an empty NoDevice result, replacing what the previous device left.
void DJPlaybackMgr::openPrimaryNow(std::span<const OutputDeviceEntry> outputs, int position,
                                   const OutputRouting& routing) {
    std::unique_ptr<AudioStream> primary;
    OutputState state = OutputState::NoDevice;
    OutputOpened opened;
    std::string error;
    if (position >= 0) {
        const OutputDeviceEntry& entry = outputs[std::size_t(position)];
        opened.name = entry.info.name;
        opened.host = entry.info.hostApiName;
        const int err = openRouted(entry, kPrimaryLatencySeconds, &Callback, routing, primary);
        state = err == 0 ? OutputState::Sounding : OutputState::OpenFailed;
        // Tests the stream rather than err: one that opened but did not start is still held, so
        // its device index is recorded although the state is OpenFailed.
        opened.deviceIndex = primary ? entry.deviceIndex : kAudioNoDevice;
        if (err != 0) {
            std::lock_guard lock(streamsMutex_);
            error = goneServerHosts_.count(opened.host) != 0 ? kServerWentAwayText : backend_->GetErrorText(err);
        }
    }
    // The positions the decks report lag their rendering by what the output holds.
    double latencySeconds = primary ? backend_->GetStreamOutputLatency(*primary) : 0.0;
    if (primary && latencySeconds != 0.0) {
        engineLog("The output %s reports %.1f ms of latency", opened.name.c_str(), latencySeconds * 1000.0);
    }
    // Written as a negated range so that NaN, which fails both comparisons, also becomes 0. A
    // figure in range is turned into frames below: at 44100 Hz, 0.02 s gives 882. Zero is stored
    // as well, so the latency of a previous device does not linger.
    if (!(latencySeconds > 0.0 && latencySeconds <= kLongestBelievableLatencySeconds)) {
        latencySeconds = 0.0; // none, or a figure no output has (a host that counts in frames)
    }
    HeardDelay::SetOutputLatencyFrames(std::uint32_t(std::lround(latencySeconds * kSampleRateHz)));
    std::lock_guard lock(streamsMutex_);
    primaryStream_ = std::move(primary);
    primaryHostApi_ = std::move(opened.host);
    primaryDeviceIndex_ = opened.deviceIndex;
    primaryOpenState_ = state;
    primaryDeviceName_ = std::move(opened.name);
    primaryError_ = std::move(error);
    // Counts each attempt, failed ones included. CheckOutputAt compares it with the generation it
    // last watched, to know when its watchdog must start afresh.
    ++primaryGeneration_;
}

// The monitor has no state or error text of its own. A failure shows only as monitorStarted_ being
// false, which also makes the next restart open it again, since openOutputs then reports it as not
// sounding.
void DJPlaybackMgr::openMonitorNow(std::span<const OutputDeviceEntry> outputs, int position,
                                   const OutputRouting& routing) {
    std::unique_ptr<AudioStream> monitor;
    OutputOpened opened;
    bool started = false;
    if (position >= 0) {
        const OutputDeviceEntry& entry = outputs[std::size_t(position)];
        started = openRouted(entry, kMonitorLatencySeconds, &MonitorCallback, routing, monitor) == 0;
        opened = {monitor ? entry.deviceIndex : kAudioNoDevice, entry.info.name, entry.info.hostApiName};
    }
    std::lock_guard lock(streamsMutex_);
    monitorStream_ = std::move(monitor);
    monitorHostApi_ = std::move(opened.host);
    monitorDeviceIndex_ = opened.deviceIndex;
    monitorDeviceName_ = std::move(opened.name);
    monitorStarted_ = started;
}

// Works out which streams can stay, then retires and reopens only the others. Must run on the
// stream thread, which alone replaces the streams and touches droppedStreams_. If, say, the
// primary is still being called on its chosen device while the monitor choice has changed, the
// primary plays on and only the monitor is closed and opened.
OutputRestartResult DJPlaybackMgr::reopenStreamsNow() {
    if (initFailed_) {
        const OutputRestartResult result = closeStreamsNow();
        if (!droppedStreams_.empty()) {
            holdsDroppedStream_.store(true);
        }
        return result;
    }
    std::vector<OutputDeviceEntry> outputs = BuildOutputDeviceList(*backend_);
    const RecentDeviceNames recentPrimary = DJPrefs_RecentPrimaryAudioOutputName();
    const RecentDeviceNames recentMonitor = DJPrefs_RecentMonitorAudioOutputName();
    OutputChoice choice =
        ChooseOutputDevices(outputs, recentPrimary, recentMonitor, backend_->GetDefaultOutputDevice());

    // Only this thread replaces the streams: what is read here holds until this job changes it.
    const OpenOutputs was = openOutputs();
    // A stream on the chosen device whose callback is still called stays as it is.
    bool keepPrimary = was.primary.sounding && was.primary.isOn(outputs, choice.primary);
    bool keepMonitor = was.monitor.sounding && was.monitor.isOn(outputs, choice.monitor);
    // The probe waits for real callbacks, so it is made only when a stream passed the cheaper
    // tests. A restart that has nothing to keep goes straight on.
    if (keepPrimary || keepMonitor) {
        const CallbacksRun runs = callbacksRun(keepPrimary, keepMonitor);
        keepPrimary = runs.primary;
        keepMonitor = runs.monitor;
    }
    // Nothing to do when the primary stays and the monitor either stays or is neither wanted nor
    // open. A monitor that is open but no longer chosen fails this test and is closed below.
    if (keepPrimary && (keepMonitor || (choice.monitor < 0 && !was.monitor.open))) {
        return OutputRestartResult::Unchanged;
    }

    std::unique_ptr<AudioStream> oldPrimary;
    std::unique_ptr<AudioStream> oldMonitor;
    {
        std::lock_guard lock(streamsMutex_);
        if (!keepPrimary) {
            oldPrimary = std::move(primaryStream_);
            primaryDeviceIndex_ = kAudioNoDevice;
        }
        if (!keepMonitor) {
            oldMonitor = std::move(monitorStream_);
            monitorDeviceIndex_ = kAudioNoDevice;
        }
    }
    // A stream opened again on its own device keeps the connections the old
    // one had on the sound server (the user may have routed it by hand).
    OutputRouting primaryRouting;
    OutputRouting monitorRouting;
    // The routing has to be read before retireStream, after which the stream is gone. It is
    // carried over only to the same device, and a dropped stream is not asked for it.
    if (oldPrimary && was.primary.isOn(outputs, choice.primary) && !backend_->IsStreamDropped(*oldPrimary)) {
        primaryRouting = backend_->GetStreamRouting(*oldPrimary);
    }
    if (oldMonitor && was.monitor.isOn(outputs, choice.monitor) && !backend_->IsStreamDropped(*oldMonitor)) {
        monitorRouting = backend_->GetStreamRouting(*oldMonitor);
    }
    OutputRestartResult result = OutputRestartResult::Reopened;
    if (retireStream(std::move(oldPrimary), was.primary.host)) {
        result = OutputRestartResult::OldOutputLeftOpen;
    }
    if (retireStream(std::move(oldMonitor), was.monitor.host)) {
        result = OutputRestartResult::OldOutputLeftOpen;
    }
    // An atomic mirror of droppedStreams_ not being empty, for CheckOutputAt and other threads
    // that may not read the vector itself.
    if (!droppedStreams_.empty()) {
        holdsDroppedStream_.store(true);
    }
    if (choice.primary < 0 && mayRestartLibrary() && backend_->RestartLibrary()) {
        // Nothing to open: look again with a fresh library (a server started since).
        outputs = BuildOutputDeviceList(*backend_);
        // Positions and device indexes from the first listing do not carry over to the restarted
        // library, so list and choice are replaced together. mayRestartLibrary demands that no
        // stream is open, so no kept stream can be affected.
        choice = ChooseOutputDevices(outputs, recentPrimary, recentMonitor, backend_->GetDefaultOutputDevice());
    }
    // The primary first: on a host that numbers its ports in opening order
    // (JACK) the primary's come first, as at start.
    if (!keepPrimary) {
        openPrimaryNow(outputs, choice.primary, primaryRouting);
    }
    if (!keepMonitor) {
        openMonitorNow(outputs, choice.monitor, monitorRouting);
    }
    return result;
}

// One restart at a time: a second caller is turned away at once. The flag is cleared by the job,
// not by this caller, so after a timeout it stays set until the old stream has closed and the new
// one is open, and CheckOutputAt answers Restarting meanwhile. The result is shared for the same
// reason, as the job may store it after this call has returned.
OutputRestartResult DJPlaybackMgr::Restart() {
    if (restarting_.exchange(true)) {
        return OutputRestartResult::OldOutputStillClosing;
    }
    ApplyLimiterSettings();
    auto result = std::make_shared<std::atomic<OutputRestartResult>>(OutputRestartResult::Reopened);
    const bool finished = runStreamJob([this, result] {
        result->store(reopenStreamsNow());
        restarting_.store(false);
    });
    if (!finished) {
        engineLog("DJPlaybackMgr::Restart - the old output stream did not close in time; the new one opens once it has");
        return OutputRestartResult::OldOutputStillClosing;
    }
    return result->load();
}

// False means the job had not finished by the deadline or could not be queued, so the streams may
// still be in use; the destructor relies on this to decide what it may free.
bool DJPlaybackMgr::CloseStreams() {
    return runStreamJob([this] { closeStreamsNow(); });
}

bool DJPlaybackMgr::IsPrimaryStreamOpen() const {
    std::lock_guard lock(streamsMutex_);
    return primaryStream_ != nullptr;
}

// The backend is asked while streamsMutex_ is held, which keeps the stream thread from moving the
// stream out and closing it in the middle of the call. The other queries on the current streams
// follow the same rule.
std::vector<std::string> DJPlaybackMgr::PrimaryPortNames() const {
    std::lock_guard lock(streamsMutex_);
    return primaryStream_ ? backend_->GetStreamPortNames(*primaryStream_) : std::vector<std::string>{};
}

bool DJPlaybackMgr::IsPrimaryStreamDropped() const {
    std::lock_guard lock(streamsMutex_);
    return primaryStream_ != nullptr && backend_->IsStreamDropped(*primaryStream_);
}

// Restarting the library would pull away anything still open in it, so no output stream, dropped
// stream or running input may exist. It reads droppedStreams_ without a lock and is therefore
// called only from stream jobs.
bool DJPlaybackMgr::mayRestartLibrary() const {
    if (initFailed_ || !droppedStreams_.empty() || holdsDroppedStream_.load() || deviceMgr_->GetInputOnOffState()) {
        return false;
    }
    std::lock_guard lock(streamsMutex_);
    return primaryStream_ == nullptr && monitorStream_ == nullptr;
}

std::vector<std::string> DJPlaybackMgr::OutputDeviceNames() {
    if (restarting_.load()) {
        // A restart still waits on the host: the stream thread cannot list
        // before it ends, so the latest listing is the answer.
        std::lock_guard lock(streamsMutex_);
        return outputNames_;
    }
    // If this job overruns its deadline, the names from the previous listing are returned and the
    // new ones are stored when it ends.
    runStreamJob([this] {
        if (mayRestartLibrary()) {
            backend_->RestartLibrary();
        }
        const int reported = backend_->GetDeviceCount();
        std::vector<std::string> names;
        int found = 0;
        // Device indexes may have gaps, so the scan goes on until as many devices as reported have
        // been found, input-only ones included, or the index limit is reached. With 3 devices at
        // indexes 0, 2 and 5 it skips 1, 3 and 4 and stops after 5.
        for (int index = 0; index < kMaxScannedDeviceIndex; ++index) {
            const std::optional<AudioDeviceInfo> info = backend_->GetDeviceInfo(index);
            if (!info) {
                continue;
            }
            if (info->maxOutputChannels > 0) {
                names.push_back(info->name);
            }
            if (++found >= reported) {
                break;
            }
        }
        std::lock_guard lock(streamsMutex_);
        outputNames_ = std::move(names);
    });
    std::lock_guard lock(streamsMutex_);
    return outputNames_;
}

std::uint64_t DJPlaybackMgr::HeldUpBlocksTotal() {
    std::uint64_t total = 0;
    Lock_Read list(listLock_);
    for (const std::unique_ptr<DJSound>& sound : sounds_) {
        total += sound->GetHeldUpBlocks();
    }
    return total;
}

OutputStatus DJPlaybackMgr::CheckOutput() {
    using Seconds = std::chrono::duration<double>;
    return CheckOutputAt(Seconds(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The stored state is checked before the live one: only a primary that opened and started can be
// reported as Stopped, either because its host dropped it or because its callback count no longer
// satisfies the watchdog. Successive calls must take nowSeconds from the same clock, since the
// watchdog judges progress between them.
OutputStatus DJPlaybackMgr::CheckOutputAt(double nowSeconds) {
    OutputStatus status;
    status.libraryHoldsDroppedStream = holdsDroppedStream_.load();
    if (initFailed_) {
        status.state = OutputState::NoDevice;
        std::lock_guard lock(streamsMutex_);
        status.detail = primaryError_;
        return status;
    }
    if (restarting_.load()) {
        status.state = OutputState::Restarting;
        return status;
    }
    bool dropped = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(streamsMutex_);
        status.state = primaryOpenState_;
        status.deviceName = primaryDeviceName_;
        status.detail = primaryError_;
        generation = primaryGeneration_;
        dropped = primaryStream_ != nullptr && backend_->IsStreamDropped(*primaryStream_);
        if (dropped) {
            goneServerHosts_.insert(primaryHostApi_);
        }
    }
    if (status.state != OutputState::Sounding) {
        return status;
    }
    // Read after the generation: a block of the new stream may already count.
    const std::uint64_t count = primaryCallbacks_.load(std::memory_order_relaxed);
    // listLock_ is taken for reading further down, inside HeldUpBlocksTotal, while this mutex is
    // held. Code that holds listLock_ must therefore not wait for watchdogMutex_, or the two could
    // block each other.
    std::lock_guard lock(watchdogMutex_);
    // A new stream starts with a fresh count and time. Otherwise the silence between closing the
    // old stream and the first block of the new one could be taken for a stopped output.
    if (generation != watchedGeneration_) {
        watchedGeneration_ = generation;
        watchdog_.Restart(count, nowSeconds);
    }
    if (const std::uint64_t heldUp = HeldUpBlocksTotal(); heldUp != heldUpSaid_) {
        engineLog("The output gave up %llu blocks (silent, the decks held) while another thread held the "
                  "sounds' locks; %llu in all",
                  static_cast<unsigned long long>(heldUp - heldUpSaid_), static_cast<unsigned long long>(heldUp));
        heldUpSaid_ = heldUp;
    }
    if (dropped || !watchdog_.Observe(count, nowSeconds)) {
        status.state = OutputState::Stopped;
        if (dropped) {
            holdsDroppedStream_.store(true);
            status.libraryHoldsDroppedStream = true;
        }
    }
    return status;
}

bool DJPlaybackMgr::IsMonitorStreamOpen() const {
    std::lock_guard lock(streamsMutex_);
    return monitorStream_ != nullptr;
}

// The setters store only requested values; this copies them to the active ones. The gain returns
// to 1.0 so that a reduction reached under the previous settings is not carried over.
void DJPlaybackMgr::ApplyLimiterSettings() {
    activeCap_.store(audioCap_.load());
    activeDynamicCaps_.store(dynamicCaps_.load());
    cappingGain_.store(1.0);
}

float DJPlaybackMgr::GetMainCPULoad() const {
    std::lock_guard lock(streamsMutex_);
    return primaryStream_ ? float(backend_->GetStreamCpuLoad(*primaryStream_)) : 0.0f;
}

float DJPlaybackMgr::GetMonitorCPULoad() const {
    std::lock_guard lock(streamsMutex_);
    return monitorStream_ ? float(backend_->GetStreamCpuLoad(*monitorStream_)) : 0.0f;
}

// --- sounds -------------------------------------------------------------------

DJSound* DJPlaybackMgr::CreateSound(const char* path, bool setUpNow, bool threaded, float timeLengthHint,
                                    bool noCachedBeats) {
    if (path == nullptr) {
        // A sound without a file cannot be set up; refuse it instead of stopping the program.
        engineLog("File-less DJSound is not supported!!!");
        return nullptr;
    }
    // The false keeps the constructor from setting the sound up. SetupFromFile runs below, after
    // the list lock is released, so loading does not hold up the list; the sound is therefore
    // already in the callbacks' list before it is set up. The manager keeps ownership, and the
    // caller gets a plain pointer.
    auto sound = std::make_unique<DJSound>(path, false, threaded, timeLengthHint, noCachedBeats);
    DJSound* created = sound.get();
    {
        Lock_Write list(listLock_);
        created->SetUID(nextSoundId_++);
        sounds_.push_back(std::move(sound));
        nolock_publishMixList();
    }
    if (setUpNow) {
        created->SetupFromFile();
    }
    return created;
}

// The caller must hold listLock_ for writing. The returned sound may still be in use by a callback
// that loaded the previous list, so it should go to DestroyUnlinked after the lock is released
// rather than be destroyed directly. Null means the pointer is not in the list.
std::unique_ptr<DJSound> DJPlaybackMgr::nolock_UnlinkSound(DJSound* sound) {
    auto it = std::find_if(sounds_.begin(), sounds_.end(),
                           [sound](const std::unique_ptr<DJSound>& s) { return s.get() == sound; });
    if (it == sounds_.end()) {
        return nullptr;
    }
    std::unique_ptr<DJSound> unlinked = std::move(*it);
    sounds_.erase(it);
    nolock_publishMixList();
    return unlinked;
}

// Needs listLock_ held for writing, except where no other thread can reach the list. A published
// list is not edited afterwards: each change builds a new one and exchanges it in. The old one is
// only retired, because a callback may be walking it at this moment.
void DJPlaybackMgr::nolock_publishMixList() {
    auto next = std::make_unique<MixList>();
    next->sounds.reserve(sounds_.size());
    for (const std::unique_ptr<DJSound>& sound : sounds_) {
        next->sounds.push_back(sound.get());
    }
    if (const MixList* old = mixList_.exchange(next.release(), std::memory_order_seq_cst)) {
        retiredLists_.push_back(old);
    }
}

// Waits until no callback can still hold a replaced list, then frees those lists. Call it after
// publishing the new list, without listLock_, which it takes itself, and not from an output
// callback, which would wait for its own pass to end.
bool DJPlaybackMgr::awaitCallbacksLeft() {
    std::vector<const MixList*> retired;
    {
        Lock_Write list(listLock_);
        retired.swap(retiredLists_);
    }
    // Read after the lists were replaced: a callback that enters from now on
    // finds the new list; one inside may still hold an old one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStreamWorkDeadlineSeconds);
    bool left = true;
    for (std::atomic<std::uint64_t>& passes : mixPasses_) {
        // An odd count means a callback is inside a pass. If 7 is seen, any other value ends the
        // wait: 8 means the pass ended, and 9 that a later one began, which already found the new
        // list. An even count needs no wait.
        const std::uint64_t seen = passes.load(std::memory_order_seq_cst);
        while (left && (seen & 1u) != 0 && passes.load(std::memory_order_seq_cst) == seen) {
            if (std::chrono::steady_clock::now() >= deadline) {
                left = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    if (!left) {
        engineLog("DJPlaybackMgr - an output callback did not finish its block in time; removed sounds are kept");
        // The lists go back to the retired ones, so a later call tries again to free them. False
        // tells the caller that sounds it unlinked must not be destroyed.
        Lock_Write list(listLock_);
        retiredLists_.insert(retiredLists_.end(), retired.begin(), retired.end());
        return false;
    }
    for (const MixList* list : retired) {
        delete list;
    }
    return true;
}

// Other methods that need listLock_ wait until hold returns, so it should be short and must not
// call any of them itself.
void DJPlaybackMgr::RunHoldingListLock(const std::function<void()>& hold) {
    Lock_Write list(listLock_);
    hold();
}

// Call without listLock_, since the wait takes it for writing. If a callback does not leave in
// time the sound is leaked on purpose: freeing it could pull it from under a block being mixed.
void DJPlaybackMgr::DestroyUnlinked(std::unique_ptr<DJSound> sound) {
    if (!sound) {
        return;
    }
    if (!awaitCallbacksLeft()) {
        (void)sound.release();
        return;
    }
    sound.reset();
}

DJSound* DJPlaybackMgr::nolock_FindSound(unsigned id) const {
    for (const std::unique_ptr<DJSound>& sound : sounds_) {
        if (unsigned(sound->GetUID()) == id) {
            return sound.get();
        }
    }
    return nullptr;
}

// The pointer is only compared with those in the list and not dereferenced before it is found, so
// null or an already removed sound ends in the warning.
void DJPlaybackMgr::DeleteSound(DJSound* sound) {
    std::unique_ptr<DJSound> doomed;
    {
        Lock_Write list(listLock_);
        doomed = nolock_UnlinkSound(sound);
    }
    if (!doomed) {
        engineLog(
            "DJPlaybackMgr::DeleteSound WARNING could not find the sound ref, something might have gone "
            "wrong somewhere");
        return;
    }
    engineDebugLog("DJPlaybackMgr deleting DJSound with file path: %s", doomed->GetFilePath().c_str());
    // Destroyed outside the list lock, once no callback mixes it.
    DestroyUnlinked(std::move(doomed));
}

// The lock ends with the return, so the pointer stays valid only while nobody deletes the sound.
// VisitSharedSound keeps the lock for as long as the sound is used.
DJSound* DJPlaybackMgr::GetSound(unsigned id) {
    Lock_Read list(listLock_);
    return nolock_FindSound(id);
}

// Unlike Instance(), this does not create a manager. Both locks are held during the visit, so
// neither Destroy nor DeleteSound can remove the sound meanwhile; the visitor must not call
// either, or Instance(), as it would wait on locks its own thread holds. The singleton mutex is
// taken before the list lock.
bool DJPlaybackMgr::VisitSharedSound(unsigned id, const std::function<void(DJSound&)>& visit) {
    std::lock_guard lock(singletonMutex());
    if (g_pSingleton == nullptr) {
        return false;
    }
    Lock_Read list(g_pSingleton->listLock_);
    DJSound* sound = g_pSingleton->nolock_FindSound(id);
    if (sound == nullptr) {
        return false;
    }
    visit(*sound);
    return true;
}

// --- master mix settings ------------------------------------------------------

void DJPlaybackMgr::SetGlobalVolume(float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    Lock_Read list(listLock_);
    masterVolume_.store(volume, std::memory_order_relaxed);
}

void DJPlaybackMgr::SetGlobalPan(float pan) {
    masterPan_.store(std::clamp(pan, -1.0f, 1.0f));
}

// A value out of range, NaN included, is ignored rather than clamped, and the earlier cap stays.
// An accepted one is only pending until ApplyLimiterSettings runs, which Restart does.
void DJPlaybackMgr::SetAudioCap(float cap) {
    if (cap >= kMinAudioCap && cap <= kMaxAudioCap) {
        audioCap_.store(cap);
    }
}

// --- master beat clock --------------------------------------------------------

namespace {

// The beat length in bytes of output, fractions cut off: at 120 BPM a beat lasts 0.5 s, half of
// kBytesPerSecond. Callers have already refused tempos below kMinMasterBPM.
std::uint64_t beatLengthForBPM(double bpm) {
    return std::uint64_t((60.0 / bpm) * DJPlaybackMgr::kBytesPerSecond);
}

} // namespace

// Changes the tempo without moving the place within the beat. With a beat of 80000 bytes and the
// clock at 180000, the remainder is 20000 and the phase 0.25; a new length of 100000 puts the
// clock at 25000. Whole beats already counted are dropped. The negated test also refuses NaN.
void DJPlaybackMgr::SetMasterBPM(double bpm) {
    if (!(bpm >= kMinMasterBPM)) {
        return;
    }
    Lock_Write clock(clockLock_);
    const double phase = double(beatClockBytes_ % beatLengthBytes_) / double(beatLengthBytes_);
    beatLengthBytes_ = beatLengthForBPM(bpm);
    beatClockBytes_ = std::uint64_t(phase * double(beatLengthBytes_));
    beatWindowBytes_ = kInitialBeatWindowBytes;
    nolock_publishClock();
}

void DJPlaybackMgr::ResetMasterBPM(double bpm, double offsetSeconds) {
    if (!(bpm >= kMinMasterBPM)) {
        return;
    }
    Lock_Write clock(clockLock_);
    beatLengthBytes_ = beatLengthForBPM(bpm);
    // Adding whole beats makes the offset non-negative without changing its phase: at 120 BPM,
    // -0.7 s becomes -0.2 and then 0.3.
    while (offsetSeconds < 0.0) {
        offsetSeconds += 60.0 / bpm;
    }
    beatClockBytes_ = std::uint32_t(std::uint64_t(offsetSeconds * double(kBytesPerFrame) * kSampleRateHz));
    beatWindowBytes_ = kInitialBeatWindowBytes;
    nolock_publishClock();
}

// Call with clockLock_ held for writing once the clock fields agree. The tempo is worked back from
// the truncated byte length, so it can differ minutely from the one requested. These are two
// separate relaxed stores: a reader may briefly pair the new tempo with the old position.
void DJPlaybackMgr::nolock_publishClock() {
    publishedBPM_.store(60.0 / (double(beatLengthBytes_) / kBytesPerSecond), std::memory_order_relaxed);
    publishedBeatPos_.store(double(beatClockBytes_ % beatLengthBytes_) / double(beatLengthBytes_),
                            std::memory_order_relaxed);
}

double DJPlaybackMgr::GetMasterBPM() {
    return publishedBPM_.load(std::memory_order_relaxed);
}

double DJPlaybackMgr::GetCurrentBeatPos() {
    return publishedBeatPos_.load(std::memory_order_relaxed);
}

// True during the first beatWindowBytes_ of each beat. It takes the lock, unlike the two getters
// above, because the three fields must belong to the same moment.
bool DJPlaybackMgr::IsBeat() {
    Lock_Read clock(clockLock_);
    return beatClockBytes_ % beatLengthBytes_ < beatWindowBytes_;
}

// --- recording ----------------------------------------------------------------

int DJPlaybackMgr::StartRecording(const char* path, float maxFileSizeSeconds, bool splitFiles,
                                  float sampleRate) {
    // The recorder alone says whether it records: one that ended at its limit
    // leaves the recording flag set but must not block the next recording.
    if (recorder_->IsRecording()) {
        return RealtimeRecorder::kRecorderErrorAlreadyRecording;
    }
    const int result = recorder_->StartRecording(path, maxFileSizeSeconds, splitFiles, sampleRate);
    if (result != 0) {
        recording_.store(false);
        engineLog("Got an error trying to start recording. Error code: %i", result);
    } else {
        finalProgress_.store(0.0f);
        recording_.store(true);
    }
    return result;
}

float DJPlaybackMgr::RecordTimeElapsed() const {
    return recorder_->RecordTimeElapsed();
}

bool DJPlaybackMgr::IsRecording() const {
    return recorder_->IsRecording();
}

void DJPlaybackMgr::StopRecording() {
    recorder_->StopRecording();
    recording_.store(false);
}

void DJPlaybackMgr::RecorderStatusCB(float fraction) {
    finalProgress_.store(fraction);
}

// The error code is dropped. The failure shows as 2.0 in finalProgress_, the field that otherwise
// holds the fraction from RecorderStatusCB, and recording_ is cleared.
void DJPlaybackMgr::RecorderErrorCB(int) {
    finalProgress_.store(2.0f);
    recording_.store(false);
}

// --- dormant operations -------------------------------------------------------

void DJPlaybackMgr::SetCallbackFunc(ErrorCallback* slot) {
    // Keeps the address of the caller's slot, not the function in it, so the slot must stay valid
    // for as long as the manager may use it. An initialisation failure happened before anyone
    // could register, so it is reported right here.
    errorCallback_ = slot;
    if (initFailed_ && slot != nullptr && *slot != nullptr) {
        (*slot)(int(initErrorCode_));
    }
}

// Keeps a sound that already has this path; otherwise the old one is unlinked under the lock, and
// destroyed and replaced after it, since both steps take listLock_ themselves. With a null path an
// existing sound is still removed, and CreateSound then refuses to make a new one, which is
// logged.
void DJPlaybackMgr::SetSystemAudioPath(unsigned id, const char* path) {
    bool create = true;
    std::unique_ptr<DJSound> replaced;
    {
        Lock_Write list(listLock_);
        if (DJSound* sound = nolock_FindSound(id)) {
            if (path != nullptr && sound->GetFilePath() == path) {
                create = false;
            } else {
                replaced = nolock_UnlinkSound(sound);
            }
        }
    }
    DestroyUnlinked(std::move(replaced));
    if (create && CreateSound(path, true, false, -1.0f, true) == nullptr) {
        engineLog("DJPlaybackMgr::SetSystemAudioPath - ERROR could not load system audio at path %s",
                  path != nullptr ? path : "(null)");
    }
}

} // namespace tw
