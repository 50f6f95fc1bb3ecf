/*
 * Keeps a table of input devices with one of them selected, and streams that device into a ring
 * buffer from which callers take frames. Requests become tasks on one worker thread, which handles
 * the table, the selection and the stream in the order the tasks were posted. After a change the
 * worker copies the list and the current name into published fields under publishMutex_, and
 * callers read those copies. The audio callback touches just the ring and the volume, through a
 * context that must outlive the stream.
 */
#include "engine/devices/AudioDeviceMgr.h"

#include "engine/devices/InputDeviceChoice.h"
#include "engine/devices/PortAudioInputBackend.h"
#include "engine/devices/UdevUsbEventSource.h"
#include "engine/devices/UsbDeviceMonitor.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/SerialWorker.h"

#include <algorithm>

namespace tw {

const AudioDeviceMgr::AudioDeviceInfo AudioDeviceMgr::NULL_DEVICE{};

AudioDeviceMgr::AudioDeviceMgr() = default;

// Without a backend there is no worker, and the public methods then do nothing or return what is
// published. Otherwise the first scan is waited for, so the device list is ready when construction
// ends. The USB monitor comes last because its handler posts to the worker.
AudioDeviceMgr::AudioDeviceMgr(std::unique_ptr<AudioInputBackend> backend,
                               std::unique_ptr<UsbEventSource> usbEvents)
    : backend_(std::move(backend)) {
    if (!backend_) {
        return;
    }
    engineDebugLog("Using portaudio version #%i", backend_->GetVersion());
    engineDebugLog("%s", backend_->GetVersionText());
    worker_ = std::make_unique<SerialWorker>();
    worker_->RunAndWait([this] {
        if (int err = backend_->Initialize(); err != 0) {
            engineLog("An error occured while using the portaudio stream");
            engineLog("Error number: %i", err);
            engineLog("Error message: %s", backend_->GetErrorText(err));
            initFailed_ = true;
            return;
        }
        LookForAudioInputDevices();
        SelectDefaultDevice();
        publish();
    });
    SetupUSBNotification(std::move(usbEvents));
}

std::unique_ptr<AudioDeviceMgr> AudioDeviceMgr::CreateWithPortAudio() {
    return std::make_unique<AudioDeviceMgr>(std::make_unique<PortAudioInputBackend>(),
                                            std::make_unique<UdevUsbEventSource>());
}

AudioDeviceMgr::~AudioDeviceMgr() {
    // No new request may arrive from the monitor once the worker winds down.
    usbMonitor_.reset();
    if (worker_) {
        // Closing and terminating run on the worker, as initialising did; the stream has to go
        // before the library does. Terminate is skipped when Initialize failed.
        worker_->Post([this] {
            CloseInputDevice();
            if (!initFailed_) {
                backend_->Terminate();
            }
        });
        worker_->Stop();
    }
}

// --- callers ------------------------------------------------------------------

void AudioDeviceMgr::SetInputOnOffState(bool on) {
    // Held over both the flag change and the post, so that two threads switching at once queue
    // their tasks in the same order as the flag changed. Otherwise the stream could end up open
    // with the flag off.
    std::lock_guard lock(requestMutex_);
    if (inputOn_.exchange(on) == on) {
        return;
    }
    if (worker_) {
        if (on) {
            worker_->Post([this] { OpenInputDevice(); });
        } else {
            worker_->Post([this] { CloseInputDevice(); });
        }
    }
}

std::vector<AudioDeviceMgr::AudioDeviceInfo> AudioDeviceMgr::GetInputDevices(bool rescan) {
    if (rescan && worker_) {
        // On the worker itself the scan runs directly, since waiting there for a queued task would
        // be waiting for itself.
        if (worker_->IsWorkerThread()) {
            Rescan();
        } else {
            worker_->RunAndWait([this] { Rescan(); });
        }
    }
    std::lock_guard lock(publishMutex_);
    return publishedList_;
}

// Returns 0 when the change is queued, and -1 for a null name, no worker, the device already
// current or a name not in the published list.
int AudioDeviceMgr::SetInputDevice(const char* name) {
    if (name == nullptr || !worker_) {
        return -1;
    }
    const std::string wanted = name;
    // Stays locked until the task is posted, so the published name and the order of the queued
    // changes agree between callers. A repeat of the same name then gets -1 and queues nothing.
    std::lock_guard lock(publishMutex_);
    if (wanted == publishedCurrent_) {
        return -1;
    }
    const bool listed = std::any_of(publishedList_.begin(), publishedList_.end(),
                                    [&](const AudioDeviceInfo& d) { return d.name == wanted; });
    if (!listed) {
        return -1;
    }
    // Answered at once; the worker makes the change in its turn.
    publishedCurrent_ = wanted;
    worker_->Post([this, wanted] { SelectDevice(wanted); });
    return 0;
}

unsigned AudioDeviceMgr::GetInputProcessedFrames(float* out, unsigned frames) {
    return ring_.Read(out, frames);
}

std::string AudioDeviceMgr::GetCurrentDeviceName() const {
    std::lock_guard lock(publishMutex_);
    return publishedCurrent_;
}

bool AudioDeviceMgr::IsUsbMonitorRunning() const {
    return usbMonitor_ && usbMonitor_->IsRunning();
}

void AudioDeviceMgr::WaitForRequests() {
    if (worker_ && !worker_->IsWorkerThread()) {
        worker_->WaitUntilIdle();
    }
}

// --- input callback -------------------------------------------------------------

void AudioDeviceMgr::PortAudioInputCallback(const float* input, unsigned long frames, void* context) {
    const auto* c = static_cast<const StreamContext*>(context);
    c->ring->Write(input, frames, c->channels, c->volume->load(std::memory_order_relaxed));
}

// --- worker thread ----------------------------------------------------------------

void AudioDeviceMgr::printError(const char* what, int error) const {
    engineLog("%s", what);
    engineLog("Error number: %i", error);
    engineLog("Error message: %s", backend_->GetErrorText(error));
}

// Replaces whatever stream is open with one on the current device, and empties the ring so that no
// frames of the former device remain. With no device selected it ends with the input closed.
void AudioDeviceMgr::OpenInputDevice() {
    CloseInputDevice();
    ClearBuffer();
    if (current_ == NULL_DEVICE || initFailed_) {
        return;
    }
    // Stays local until the stream has started; the members are set only on success, so a failure
    // leaves no half-open state behind.
    auto context = std::make_unique<StreamContext>();
    context->ring = &ring_;
    context->volume = &volume_;
    context->channels = current_.maxInputChannels;

    InputStreamParams params;
    params.deviceIndex = current_.index;
    params.channelCount = current_.maxInputChannels;
    params.sampleRateHz = kInputSampleRateHz;
    params.framesPerBuffer = kInputFramesPerBuffer;
    params.suggestedLatencySeconds = current_.defaultLowInputLatencySeconds;
    std::unique_ptr<AudioStream> stream;
    if (int err = backend_->OpenInputStream(params, &PortAudioInputCallback, context.get(), stream);
        err != 0) {
        printError("An error occured while opening the stream", err);
        return;
    }
    if (int err = backend_->StartStream(*stream); err != 0) {
        printError("An error occured while starting the stream", err);
        // The stream has to be closed before the return frees the context its callback points to.
        backend_->CloseStream(std::move(stream));
        return;
    }
    stream_ = std::move(stream);
    streamContext_ = std::move(context);
    streamOpen_.store(true, std::memory_order_release);
}

void AudioDeviceMgr::CloseInputDevice() {
    if (!stream_) {
        return;
    }
    // Returns once the stream's callback has ended; only then may its context go.
    backend_->CloseStream(std::move(stream_));
    streamContext_.reset();
    streamOpen_.store(false, std::memory_order_release);
    ClearBuffer();
}

void AudioDeviceMgr::ClearBuffer() {
    ring_.Clear();
}

// Rebuilds the table from the backend and leaves the stream closed and nothing selected. The
// caller has to select a device, reopen it if the input is on, and publish.
void AudioDeviceMgr::LookForAudioInputDevices() {
    CloseInputDevice();
    table_.clear();
    current_ = NULL_DEVICE;
    if (initFailed_) {
        return;
    }
    const std::vector<InputDeviceDescription> found = backend_->ListInputDevices();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const InputDeviceDescription& d = found[i];
        if (d.maxInputChannels >= 1) {
            // A later device with the same name replaces an earlier one.
            table_[d.name] = {int(i), d.name, d.maxInputChannels, d.defaultLowInputLatencySeconds};
        }
    }
}

// Lets ChooseInputDevice pick among the table's names with the help of the recently used ones. A
// negative answer means no device; otherwise it indexes names, which leads back to the table
// entry.
void AudioDeviceMgr::SelectDefaultDevice() {
    std::vector<std::string> names;
    names.reserve(table_.size());
    for (const auto& entry : table_) {
        names.push_back(entry.first);
    }
    const RecentDeviceNames recent = DJPrefs_RecentAudioInputName();
    const int chosen = ChooseInputDevice(names, recent);
    current_ = chosen < 0 ? NULL_DEVICE : table_.at(names[std::size_t(chosen)]);
}

// Publishes on every path, also when nothing changes: SetInputDevice has already announced the
// wanted name, and if the device has vanished this puts the real selection back.
void AudioDeviceMgr::SelectDevice(const std::string& name) {
    if (current_ != NULL_DEVICE && current_.name == name) {
        publish();
        return;
    }
    const auto found = table_.find(name);
    if (found == table_.end()) {
        engineLog("AudioDeviceMgr - input device %s is no longer present", name.c_str());
        publish();
        return;
    }
    current_ = found->second;
    if (inputOn_.load(std::memory_order_relaxed)) {
        OpenInputDevice();
    }
    publish();
}

void AudioDeviceMgr::Rescan() {
    // Copied first, because the scan resets current_.
    const std::string remembered = current_.name;
    LookForAudioInputDevices();
    if (!remembered.empty()) {
        // The scan has cleared the selection, so this does not take the early return for an
        // unchanged device: it looks the name up again with its new index and reopens the stream
        // if the input is on. If the device is gone, nothing is selected.
        SelectDevice(remembered);
        return;
    }
    SelectDefaultDevice();
    if (inputOn_.load(std::memory_order_relaxed)) {
        OpenInputDevice();
    }
    publish();
}

void AudioDeviceMgr::USBDeviceAddedCallback() {
    // With a device already listed, a new arrival triggers no scan, because scanning would close
    // the running stream; the newcomer shows up at the next requested rescan.
    if (!table_.empty()) {
        return;
    }
    LookForAudioInputDevices();
    SelectDefaultDevice();
    if (inputOn_.load(std::memory_order_relaxed)) {
        OpenInputDevice();
    }
    publish();
}

void AudioDeviceMgr::SetupUSBNotification(std::unique_ptr<UsbEventSource> usbEvents) {
    if (!usbEvents) {
        return;
    }
    usbMonitor_ = std::make_unique<UsbDeviceMonitor>(
        std::move(usbEvents), [this] { worker_->Post([this] { USBDeviceAddedCallback(); }); });
    usbMonitor_->Start();
}

// Builds the list before taking the lock, so callers are held up just for the move and the name
// copy. Both fields change under one lock, so the two stay in step.
void AudioDeviceMgr::publish() {
    std::vector<AudioDeviceInfo> list;
    list.reserve(table_.size());
    for (const auto& entry : table_) {
        list.push_back(entry.second);
    }
    std::lock_guard lock(publishMutex_);
    publishedList_ = std::move(list);
    publishedCurrent_ = current_.name;
}

} // namespace tw
