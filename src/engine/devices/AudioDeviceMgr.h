#pragma once

// AudioDeviceMgr: the engine's microphone. It lists the audio input devices,
// chooses one (the most recently used one that is present, else the first by
// name), opens an input stream on it while the input is switched on, scales
// the incoming audio by the input volume and keeps the last 8192 stereo
// frames in a ring from which the primary output callback takes them. When a
// USB audio device is attached while no input device is known, it searches
// for devices again.
//
// Threads:
// - callers (the main thread, through the engine facade): the setters and
//   getters, GetInputDevices, SetInputDevice;
// - a worker thread of its own: every open, close, scan and selection runs
//   there, one at a time, in the order it was requested;
// - the USB monitor's thread: only queues a request for the worker;
// - the input stream's callback: writes the ring through the stream's own
//   context (ring, volume, and the stream's channel count, fixed for the
//   stream's life);
// - the primary output callback: GetInputOnOffState and
//   GetInputProcessedFrames, which never lock, allocate or wait.
// What protects what: the ring is lock-free (InputRing); the volume and the
// on/off flag are atomics; the device table, the current device and the
// stream belong to the worker thread alone; callers see a copy of the device
// list and of the current device's name that the worker publishes under
// publishMutex_. requestMutex_ keeps a change of the on/off flag and the
// request it queues in one order across callers. A stream is closed (which
// waits for its callback to end) before the ring is cleared, and no lock is
// held across that wait.
//
// Made without an input backend (the default constructor), the manager has
// no devices and no threads: the switch and volume are kept, nothing is read.

#include "engine/devices/AudioInputBackend.h"
#include "engine/devices/InputRing.h"
#include "engine/devices/UsbDeviceMonitor.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

class SerialWorker;

class AudioDeviceMgr {
public:
    // The input stream: 32-bit float at 44100 Hz in 64-frame buffers, for low latency.
    static constexpr double kInputSampleRateHz = 44100.0;
    static constexpr unsigned long kInputFramesPerBuffer = 64;
    static constexpr float kDefaultInputVolume = 1.0f;

    // One input device as listed: its index in the input backend's latest
    // listing, its name and what the backend says of it.
    struct AudioDeviceInfo {
        int index = 0;
        std::string name;
        int maxInputChannels = 0;
        double defaultLowInputLatencySeconds = 0.0;
        bool operator==(const AudioDeviceInfo&) const = default;
    };
    // No input device.
    static const AudioDeviceInfo NULL_DEVICE;

    // No input backend: no devices, nothing ever read.
    AudioDeviceMgr();
    // Initialises the backend, searches for devices and chooses the default
    // (waiting for that), then starts the USB monitor on `usbEvents` (none:
    // attached devices are not noticed). The input starts off.
    AudioDeviceMgr(std::unique_ptr<AudioInputBackend> backend, std::unique_ptr<UsbEventSource> usbEvents);
    // The manager on PortAudio with a libudev monitor.
    static std::unique_ptr<AudioDeviceMgr> CreateWithPortAudio();
    // Stops the USB monitor, runs the requests still queued, closes the
    // stream and terminates the backend.
    virtual ~AudioDeviceMgr();
    AudioDeviceMgr(const AudioDeviceMgr&) = delete;
    AudioDeviceMgr& operator=(const AudioDeviceMgr&) = delete;

    // When the value changes: stores it and queues an open (on) or a close (off).
    virtual void SetInputOnOffState(bool on);
    virtual bool GetInputOnOffState() const { return inputOn_.load(std::memory_order_relaxed); }
    // The factor applied to every input sample; not limited.
    virtual void SetInputVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    virtual float GetInputVolume() const { return volume_.load(std::memory_order_relaxed); }

    // The input devices in name order. With `rescan` the devices are searched
    // again first (waiting for that), and the device that was current is
    // chosen again if still present (an open input follows it; a vanished one
    // leaves no current device); when none was current, the default is chosen.
    virtual std::vector<AudioDeviceInfo> GetInputDevices(bool rescan);
    // Makes the named device the input: 0 when it is listed and not already
    // the current one (an open input then moves to it, on the worker);
    // otherwise -1 and nothing changes.
    virtual int SetInputDevice(const char* name);

    // Primary output callback: copies up to 2 × frames floats of waiting input
    // into `out` and answers how many it copied (0 when none waits).
    virtual unsigned GetInputProcessedFrames(float* out, unsigned frames);

    // --- state as the worker last published it ------------------------------
    // The current device's name; empty when there is none.
    std::string GetCurrentDeviceName() const;
    bool IsInputStreamOpen() const { return streamOpen_.load(std::memory_order_acquire); }
    bool IsUsbMonitorRunning() const;
    // Waits until every request queued so far has run.
    void WaitForRequests();

private:
    // What one input stream's callback works with, fixed while it runs.
    struct StreamContext {
        InputRing* ring = nullptr;
        const std::atomic<float>* volume = nullptr;
        int channels = 0;
    };

    static void PortAudioInputCallback(const float* input, unsigned long frames, void* context);

    // --- worker thread only ---------------------------------------------------
    void OpenInputDevice();
    void CloseInputDevice();
    void ClearBuffer();
    void LookForAudioInputDevices();
    void SelectDefaultDevice();
    // The queued half of SetInputDevice: nothing when `name` is current or unknown.
    void SelectDevice(const std::string& name);
    void Rescan();
    void USBDeviceAddedCallback();
    void SetupUSBNotification(std::unique_ptr<UsbEventSource> usbEvents);
    void publish();
    void printError(const char* what, int error) const;

    std::unique_ptr<AudioInputBackend> backend_;
    bool initFailed_ = false;                      // worker
    std::map<std::string, AudioDeviceInfo> table_; // worker; by name
    AudioDeviceInfo current_ = NULL_DEVICE;        // worker
    std::unique_ptr<AudioStream> stream_;          // worker
    std::unique_ptr<StreamContext> streamContext_; // worker; outlives its stream

    InputRing ring_;
    std::atomic<float> volume_{kDefaultInputVolume};
    std::atomic<bool> inputOn_{false};
    std::atomic<bool> streamOpen_{false};

    std::mutex requestMutex_;
    mutable std::mutex publishMutex_;
    std::vector<AudioDeviceInfo> publishedList_; // publishMutex_
    std::string publishedCurrent_;               // publishMutex_

    std::unique_ptr<SerialWorker> worker_;
    std::unique_ptr<UsbDeviceMonitor> usbMonitor_;
};

} // namespace tw
