#pragma once

// ManualAudioBackend: an AudioBackend whose devices are whatever the test says
// and whose streams never run by themselves: the test pulls a stream's
// callback with Pull, as a host would, one block at a time.
//
// Threads: configure it and open or close streams from one thread; Pull may
// run on any thread. Pull holds the backend's mutex while the callback runs,
// so CloseStream waits for a running pull to return, as a host library does.

#include "engine/devices/AudioBackend.h"
#include "engine/devices/ManualHostLibrary.h"

#include <map>
#include <mutex>
#include <vector>

namespace tw {

class ManualAudioBackend : public AudioBackend {
public:
    struct Device {
        std::string name;
        int maxInputChannels = 0;
        int maxOutputChannels = 2;
        int structVersion = kAudioDeviceInfoStructVersion;
        std::string hostApiName = "Manual";
    };

    // One stream as the engine opened it.
    struct StreamRecord {
        int id = 0;
        OutputStreamParams params;
        bool started = false;
    };

    // Error codes this backend answers.
    static constexpr int kErrorInvalidDevice = ManualHostLibrary::kErrorInvalidDevice;
    static constexpr int kErrorRefused = ManualHostLibrary::kErrorRefused;

    ManualAudioBackend() = default;
    explicit ManualAudioBackend(std::vector<Device> devices) : devices_(std::move(devices)) {}

    // --- set-up by the test -------------------------------------------------
    void SetDevices(std::vector<Device> devices);
    // kAudioNoDevice (the initial value) means the host names no default.
    void SetDefaultOutputDevice(int index);
    // The count reported by GetDeviceCount; by default the number of devices.
    void SetReportedDeviceCount(int count);
    void SetInitializeError(int error);
    void FailOpenOnDevice(int deviceIndex, int error = kErrorRefused);
    void FailStartOnDevice(int deviceIndex, int error = kErrorRefused);
    void SetCpuLoad(double load);
    // The output latency every stream reports from now on (seconds): the
    // frames a pull hands out are taken to leave the output that long after it.
    void SetOutputLatency(double seconds);
    // The host drops open stream `id` (its sound server went away): it is
    // no longer pulled and IsStreamDropped answers true.
    void DropStream(int id);

    // --- observation --------------------------------------------------------
    // Open streams in the order they were opened.
    std::vector<StreamRecord> OpenStreams() const;
    int TotalStreamsOpened() const;
    bool IsInitialized() const;
    int LibraryRestarts() const;

    // Runs the callback of open stream `id` once for `frames` frames into
    // `out` (frames × channels floats). False when no such stream is open
    // and started (a host runs only started streams).
    bool Pull(int id, float* out, unsigned long frames);
    // The same into a new buffer; empty when no such stream is open.
    std::vector<float> Pull(int id, unsigned long frames);

    // --- AudioBackend -------------------------------------------------------
    int Initialize() override;
    void Terminate() override;
    int GetVersion() const override { return 1; }
    const char* GetVersionText() const override { return "ManualAudioBackend"; }
    const char* GetErrorText(int error) const override { return ManualHostLibrary::GetErrorText(error); }
    int GetDeviceCount() const override;
    std::optional<AudioDeviceInfo> GetDeviceInfo(int index) const override;
    int GetDefaultOutputDevice() const override;
    int OpenOutputStream(const OutputStreamParams& params, AudioOutputCallback callback, void* userData,
                         std::unique_ptr<AudioStream>& stream) override;
    int StartStream(AudioStream& stream) override;
    int CloseStream(std::unique_ptr<AudioStream> stream) override;
    bool IsStreamDropped(const AudioStream& stream) const override;
    // Counts the restart; the devices are whatever the test set.
    bool RestartLibrary() override;
    double GetStreamCpuLoad(const AudioStream& stream) const override;
    double GetStreamOutputLatency(const AudioStream& stream) const override;

private:
    struct Stream;

    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    int defaultOutput_ = kAudioNoDevice;
    std::optional<int> reportedCount_;
    ManualHostLibrary host_;
    std::map<int, int> openErrors_;
    std::map<int, int> startErrors_;
    double cpuLoad_ = 0.0;
    double outputLatency_ = 0.0;
    int libraryRestarts_ = 0;
    int nextStreamId_ = 1;
    std::vector<Stream*> open_;
};

} // namespace tw
