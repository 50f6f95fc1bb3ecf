/*
 * Simulates an output host in memory for tests: set-up calls script devices and errors, the engine
 * opens and starts streams against that script, and the test drives each callback by hand. Opening
 * hands the caller an owned stream and keeps a raw pointer to it in open_, which Pull searches by
 * id. A stream must be opened, then started, before a pull reaches its callback, and closing it
 * takes it off the list. The methods here share one non-recursive mutex, so none may call another
 * while holding it.
 */
#include "engine/devices/ManualAudioBackend.h"

#include <algorithm>

namespace tw {

// The record part is what OpenStreams copies out to the test; the callback, its user data and the
// dropped flag stay private to the backend.
struct ManualAudioBackend::Stream : AudioStream {
    StreamRecord record;
    AudioOutputCallback callback = nullptr;
    void* userData = nullptr;
    bool dropped = false;
};

void ManualAudioBackend::SetDevices(std::vector<Device> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void ManualAudioBackend::SetDefaultOutputDevice(int index) {
    std::lock_guard lock(mutex_);
    defaultOutput_ = index;
}

void ManualAudioBackend::SetReportedDeviceCount(int count) {
    std::lock_guard lock(mutex_);
    reportedCount_ = count;
}

void ManualAudioBackend::SetInitializeError(int error) {
    std::lock_guard lock(mutex_);
    host_.SetInitializeError(error);
}

void ManualAudioBackend::FailOpenOnDevice(int deviceIndex, int error) {
    std::lock_guard lock(mutex_);
    openErrors_[deviceIndex] = error;
}

void ManualAudioBackend::FailStartOnDevice(int deviceIndex, int error) {
    std::lock_guard lock(mutex_);
    startErrors_[deviceIndex] = error;
}

void ManualAudioBackend::SetCpuLoad(double load) {
    std::lock_guard lock(mutex_);
    cpuLoad_ = load;
}

void ManualAudioBackend::SetOutputLatency(double seconds) {
    std::lock_guard lock(mutex_);
    outputLatency_ = seconds;
}

std::vector<ManualAudioBackend::StreamRecord> ManualAudioBackend::OpenStreams() const {
    std::lock_guard lock(mutex_);
    std::vector<StreamRecord> records;
    for (const Stream* s : open_) {
        records.push_back(s->record);
    }
    return records;
}

int ManualAudioBackend::TotalStreamsOpened() const {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are taken only by opens that succeed, so after three successful opens the
    // next id is 4 and the total is 3. Closing a stream does not lower it.
    return nextStreamId_ - 1;
}

bool ManualAudioBackend::IsInitialized() const {
    std::lock_guard lock(mutex_);
    return host_.IsInitialized();
}

bool ManualAudioBackend::Pull(int id, float* out, unsigned long frames) {
    // The lock stays held through the callback, which therefore must not call back into this
    // backend: std::mutex is not recursive and the thread would block on itself.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(open_.begin(), open_.end(), [id](const Stream* s) { return s->record.id == id; });
    if (it == open_.end() || !(*it)->record.started || (*it)->dropped) {
        return false;
    }
    (*it)->callback(nullptr, out, frames, (*it)->userData);
    return true;
}

std::vector<float> ManualAudioBackend::Pull(int id, unsigned long frames) {
    // An unknown id leaves this at 2, which only sizes a buffer that is thrown away when the pull
    // below fails.
    int channels = 2;
    {
        // This scope ends before the other Pull is called, because that one locks the same mutex.
        std::lock_guard lock(mutex_);
        for (const Stream* s : open_) {
            if (s->record.id == id) {
                channels = s->record.params.channelCount;
            }
        }
    }
    // Four frames of a two-channel stream give 8 floats. Samples the callback leaves unwritten
    // still hold -99, so a test can tell them from written silence.
    std::vector<float> out(frames * std::size_t(channels), -99.0f);
    if (!Pull(id, out.data(), frames)) {
        return {};
    }
    return out;
}

int ManualAudioBackend::Initialize() {
    std::lock_guard lock(mutex_);
    return host_.Initialize();
}

void ManualAudioBackend::Terminate() {
    std::lock_guard lock(mutex_);
    host_.Terminate();
}

int ManualAudioBackend::GetDeviceCount() const {
    std::lock_guard lock(mutex_);
    // The optional is tested for presence, not for its value, so a reported count of 0 is answered
    // as 0 even when devices are set.
    return reportedCount_ ? *reportedCount_ : int(devices_.size());
}

std::optional<AudioDeviceInfo> ManualAudioBackend::GetDeviceInfo(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || std::size_t(index) >= devices_.size()) {
        return std::nullopt;
    }
    const Device& d = devices_[std::size_t(index)];
    AudioDeviceInfo info;
    info.structVersion = d.structVersion;
    info.name = d.name;
    info.hostApiName = d.hostApiName;
    info.maxInputChannels = d.maxInputChannels;
    info.maxOutputChannels = d.maxOutputChannels;
    return info;
}

int ManualAudioBackend::GetDefaultOutputDevice() const {
    std::lock_guard lock(mutex_);
    return defaultOutput_;
}

int ManualAudioBackend::OpenOutputStream(const OutputStreamParams& params, AudioOutputCallback callback,
                                         void* userData, std::unique_ptr<AudioStream>& stream) {
    std::lock_guard lock(mutex_);
    stream.reset();
    // A device with 2 output channels refuses a request for 4 here, before any scripted error is
    // looked up.
    if (params.deviceIndex < 0 || std::size_t(params.deviceIndex) >= devices_.size() ||
        devices_[std::size_t(params.deviceIndex)].maxOutputChannels < params.channelCount) {
        return kErrorInvalidDevice;
    }
    // Leaving before an id is taken keeps refused opens out of TotalStreamsOpened.
    if (auto it = openErrors_.find(params.deviceIndex); it != openErrors_.end()) {
        return it->second;
    }
    auto s = std::make_unique<Stream>();
    s->record.id = nextStreamId_++;
    s->record.params = params;
    s->callback = callback;
    s->userData = userData;
    // The caller owns the stream and this pointer only observes it, so the stream has to end
    // through CloseStream, which removes the pointer.
    open_.push_back(s.get());
    stream = std::move(s);
    return 0;
}

int ManualAudioBackend::StartStream(AudioStream& stream) {
    std::lock_guard lock(mutex_);
    auto& s = static_cast<Stream&>(stream);
    // A scripted failure leaves the stream open but not started, so Pull keeps answering false for
    // it.
    if (auto it = startErrors_.find(s.record.params.deviceIndex); it != startErrors_.end()) {
        return it->second;
    }
    s.record.started = true;
    return 0;
}

int ManualAudioBackend::CloseStream(std::unique_ptr<AudioStream> stream) {
    std::lock_guard lock(mutex_);
    // The pointer leaves the list before the object is destroyed, both under the lock, so a pull
    // on another thread cannot find a dead stream. A null stream matches nothing and is harmless.
    open_.erase(std::remove(open_.begin(), open_.end(), static_cast<Stream*>(stream.get())), open_.end());
    stream.reset();
    return 0;
}

bool ManualAudioBackend::RestartLibrary() {
    std::lock_guard lock(mutex_);
    ++libraryRestarts_;
    return true;
}

int ManualAudioBackend::LibraryRestarts() const {
    std::lock_guard lock(mutex_);
    return libraryRestarts_;
}

void ManualAudioBackend::DropStream(int id) {
    std::lock_guard lock(mutex_);
    for (Stream* s : open_) {
        if (s->record.id == id) {
            // The stream stays in the open list, and OpenStreams still reports it, until the
            // engine closes it.
            s->dropped = true;
        }
    }
}

bool ManualAudioBackend::IsStreamDropped(const AudioStream& stream) const {
    std::lock_guard lock(mutex_);
    return static_cast<const Stream&>(stream).dropped;
}

double ManualAudioBackend::GetStreamCpuLoad(const AudioStream&) const {
    std::lock_guard lock(mutex_);
    return cpuLoad_;
}

double ManualAudioBackend::GetStreamOutputLatency(const AudioStream&) const {
    std::lock_guard lock(mutex_);
    return outputLatency_;
}

} // namespace tw
