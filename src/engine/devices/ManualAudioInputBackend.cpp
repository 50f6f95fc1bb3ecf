/*
 * Simulates an input host in memory for tests: a listing takes a snapshot of the scripted devices,
 * an open picks one by its position in that snapshot, and pushes feed blocks to the callback once
 * the stream is started. The engine must therefore list before it opens. The caller owns the
 * stream while open_ merely points at it, and closing clears that pointer. Listings, opens, starts
 * and closes leave lines in one event log, so a test can check their order.
 */
#include "engine/devices/ManualAudioInputBackend.h"

#include <algorithm>

namespace tw {

// The device name is a copy, so the stream keeps it when a later listing replaces the snapshot it
// was opened from.
struct ManualAudioInputBackend::Stream : AudioStream {
    std::string device;
    InputStreamParams params;
    AudioInputCallback callback = nullptr;
    void* userData = nullptr;
    bool started = false;
};

void ManualAudioInputBackend::SetDevices(std::vector<Device> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void ManualAudioInputBackend::SetInitializeError(int error) {
    std::lock_guard lock(mutex_);
    host_.SetInitializeError(error);
}

void ManualAudioInputBackend::FailOpenOn(const std::string& device, int error) {
    std::lock_guard lock(mutex_);
    openErrors_[device] = error;
}

void ManualAudioInputBackend::FailStartOn(const std::string& device, int error) {
    std::lock_guard lock(mutex_);
    startErrors_[device] = error;
}

void ManualAudioInputBackend::SetOpenHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    openHook_ = std::move(hook);
}

std::vector<std::string> ManualAudioInputBackend::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void ManualAudioInputBackend::ClearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

int ManualAudioInputBackend::ListCount() const {
    std::lock_guard lock(mutex_);
    return listCount_;
}

bool ManualAudioInputBackend::WaitForListCount(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, which lets a listing on the engine's thread proceed. The
    // predicate is checked first, so a count already reached returns at once, and spurious
    // wake-ups do not end the wait.
    return listed_.wait_for(lock, limit, [&] { return listCount_ >= count; });
}

bool ManualAudioInputBackend::IsInitialized() const {
    std::lock_guard lock(mutex_);
    return host_.IsInitialized();
}

std::optional<std::string> ManualAudioInputBackend::OpenDevice() const {
    std::lock_guard lock(mutex_);
    if (open_ == nullptr) {
        return std::nullopt;
    }
    return open_->device;
}

std::optional<InputStreamParams> ManualAudioInputBackend::OpenParams() const {
    std::lock_guard lock(mutex_);
    if (open_ == nullptr) {
        return std::nullopt;
    }
    return open_->params;
}

bool ManualAudioInputBackend::Push(const float* input, unsigned long frames) {
    std::lock_guard lock(mutex_);
    if (open_ == nullptr || !open_->started) {
        return false;
    }
    open_->callback(input, frames, open_->userData);
    return true;
}

bool ManualAudioInputBackend::PushGenerated(unsigned long frames,
                                            const std::function<float(int, unsigned long)>& sample) {
    // One lock covers building and delivering the block, so the channel count belongs to the
    // stream that receives it. Both sample and the callback run under the mutex and must not call
    // this backend.
    std::lock_guard lock(mutex_);
    if (open_ == nullptr || !open_->started) {
        return false;
    }
    const int channels = open_->params.channelCount;
    // A negative channel count is clamped to 0, since converting it to size_t would ask for an
    // enormous block.
    std::vector<float> block(frames * std::size_t(std::max(channels, 0)));
    for (unsigned long i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved by frame: with two channels, channel 1 of frame 3 lands at 3
            // × 2 + 1 = 7.
            block[i * std::size_t(channels) + std::size_t(c)] = sample(c, i);
        }
    }
    open_->callback(block.data(), frames, open_->userData);
    return true;
}

int ManualAudioInputBackend::Initialize() {
    std::lock_guard lock(mutex_);
    return host_.Initialize();
}

void ManualAudioInputBackend::Terminate() {
    std::lock_guard lock(mutex_);
    host_.Terminate();
}

std::vector<InputDeviceDescription> ManualAudioInputBackend::ListInputDevices() {
    std::vector<InputDeviceDescription> found;
    {
        std::lock_guard lock(mutex_);
        // Snapshot and result are filled in step, so a position in one is the same position in the
        // other. Devices with 2, 0 and 1 input channels yield two entries, and index 1 then means
        // the third device. SetDevices alone does not shift these indexes.
        listing_.clear();
        for (const Device& d : devices_) {
            if (d.maxInputChannels > 0) {
                listing_.push_back(d);
                found.push_back({d.name, d.maxInputChannels, d.defaultLowInputLatencySeconds});
            }
        }
        events_.push_back("list");
        ++listCount_;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
    // this thread.
    listed_.notify_all();
    return found;
}

int ManualAudioInputBackend::OpenInputStream(const InputStreamParams& params, AudioInputCallback callback,
                                             void* userData, std::unique_ptr<AudioStream>& stream) {
    stream.reset();
    std::function<void(const std::string&)> hook;
    std::string device;
    {
        std::lock_guard lock(mutex_);
        // An index outside the latest listing returns before the hook runs and leaves no event.
        if (params.deviceIndex < 0 || std::size_t(params.deviceIndex) >= listing_.size()) {
            return kErrorInvalidDevice;
        }
        // Name and hook are copied because both members may change while the mutex is released for
        // the hook.
        device = listing_[std::size_t(params.deviceIndex)].name;
        hook = openHook_;
    }
    if (hook) {
        hook(device);
    }
    std::lock_guard lock(mutex_);
    // The event is written before the scripted error is checked, so refused attempts show up too,
    // for instance as "open Mic 2ch".
    events_.push_back("open " + device + " " + std::to_string(params.channelCount) + "ch");
    if (auto it = openErrors_.find(device); it != openErrors_.end()) {
        return it->second;
    }
    auto s = std::make_unique<Stream>();
    s->device = device;
    s->params = params;
    s->callback = callback;
    s->userData = userData;
    open_ = s.get();
    stream = std::move(s);
    return 0;
}

int ManualAudioInputBackend::StartStream(AudioStream& stream) {
    std::lock_guard lock(mutex_);
    auto& s = static_cast<Stream&>(stream);
    events_.push_back("start " + s.device);
    // A scripted failure comes after the event and leaves the stream unstarted, so pushes still
    // answer false.
    if (auto it = startErrors_.find(s.device); it != startErrors_.end()) {
        return it->second;
    }
    s.started = true;
    return 0;
}

int ManualAudioInputBackend::CloseStream(std::unique_ptr<AudioStream> stream) {
    if (!stream) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    auto& s = static_cast<Stream&>(*stream);
    events_.push_back("close " + s.device);
    // Only the tracked stream clears the pointer; closing an older one leaves a newer open stream
    // reachable. The object itself is destroyed when the parameter goes out of scope, after no
    // push can find it.
    if (open_ == &s) {
        open_ = nullptr;
    }
    return 0;
}

} // namespace tw
