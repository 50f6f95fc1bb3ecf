#pragma once

// ManualAudioInputBackend: an AudioInputBackend whose input devices are
// whatever the test says and whose streams never run by themselves: the test
// pushes input blocks into the open stream's callback with Push, as a host's
// audio thread would.
//
// It records what the engine asked of it, in order, as lines of text:
// "list", "open <device> <channels>ch", "start <device>", "close <device>".
//
// Threads: the engine calls the backend from its worker thread; the test
// configures and observes it from its own thread; Push may run on any thread.
// One mutex guards everything; Push holds it while the callback runs, so
// CloseStream waits for a running push to return, as a host library does.

#include "engine/devices/AudioInputBackend.h"
#include "engine/devices/ManualHostLibrary.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class ManualAudioInputBackend : public AudioInputBackend {
public:
    struct Device {
        std::string name;
        int maxInputChannels = 2;
        double defaultLowInputLatencySeconds = 0.005;
    };

    // Error codes this backend answers.
    static constexpr int kErrorInvalidDevice = ManualHostLibrary::kErrorInvalidDevice;
    static constexpr int kErrorRefused = ManualHostLibrary::kErrorRefused;

    ManualAudioInputBackend() = default;
    explicit ManualAudioInputBackend(std::vector<Device> devices) : devices_(std::move(devices)) {}

    // --- set-up by the test -------------------------------------------------
    // The devices the next listing finds (a listing is the host's search).
    void SetDevices(std::vector<Device> devices);
    void SetInitializeError(int error);
    void FailOpenOn(const std::string& device, int error = kErrorRefused);
    void FailStartOn(const std::string& device, int error = kErrorRefused);
    // Runs at the start of every OpenInputStream, on the engine's thread,
    // without the backend's mutex: a test can hold the engine there.
    void SetOpenHook(std::function<void(const std::string& device)> hook);

    // --- observation --------------------------------------------------------
    std::vector<std::string> Events() const;
    void ClearEvents();
    int ListCount() const;
    // Waits until `count` listings happened or `limit` passed; true when they did.
    bool WaitForListCount(int count, std::chrono::milliseconds limit) const;
    bool IsInitialized() const;
    // The open stream's device and parameters; nothing when none is open.
    std::optional<std::string> OpenDevice() const;
    std::optional<InputStreamParams> OpenParams() const;

    // Runs the open and started stream's callback once with `frames` frames
    // of `input` (frames × the stream's channel count floats). False when no
    // stream is open and started.
    bool Push(const float* input, unsigned long frames);
    // The same with a block built for whichever stream is open: sample(c, i)
    // is channel c of frame i.
    bool PushGenerated(unsigned long frames,
                       const std::function<float(int channel, unsigned long frame)>& sample);

    // --- AudioInputBackend --------------------------------------------------
    int Initialize() override;
    void Terminate() override;
    int GetVersion() const override { return 1; }
    const char* GetVersionText() const override { return "ManualAudioInputBackend"; }
    const char* GetErrorText(int error) const override { return ManualHostLibrary::GetErrorText(error); }
    std::vector<InputDeviceDescription> ListInputDevices() override;
    int OpenInputStream(const InputStreamParams& params, AudioInputCallback callback, void* userData,
                        std::unique_ptr<AudioStream>& stream) override;
    int StartStream(AudioStream& stream) override;
    int CloseStream(std::unique_ptr<AudioStream> stream) override;

private:
    struct Stream;

    mutable std::mutex mutex_;
    mutable std::condition_variable listed_;
    std::vector<Device> devices_;
    std::vector<Device> listing_; // the latest listing, which stream indexes refer to
    ManualHostLibrary host_;
    std::map<std::string, int> openErrors_;
    std::map<std::string, int> startErrors_;
    std::function<void(const std::string&)> openHook_;
    std::vector<std::string> events_;
    int listCount_ = 0;
    Stream* open_ = nullptr;
};

} // namespace tw
