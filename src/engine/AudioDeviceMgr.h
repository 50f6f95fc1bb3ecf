#pragma once

// AudioDeviceMgr: the engine's microphone input, as the primary output
// callback sees it: an on/off switch, an input volume, and the frames of
// input waiting to be mixed.
//
// So far no input device is opened: the input reads as off and delivers no
// frames. Device listing, the input stream and its ring come later; the
// callback-facing members are virtual so that tests can feed input.
//
// Threads: the setters run on the main thread; GetInputOnOffState and
// GetInputProcessedFrames run on the primary output callback. The switch and
// the volume are atomic.

#include <atomic>
#include <string>
#include <vector>

namespace tw {

class AudioDeviceMgr {
public:
    // One input device as listed: the audio library's device index and its name.
    struct AudioDeviceInfo {
        int index = 0;
        std::string name;
    };

    AudioDeviceMgr() = default;
    virtual ~AudioDeviceMgr() = default;
    AudioDeviceMgr(const AudioDeviceMgr&) = delete;
    AudioDeviceMgr& operator=(const AudioDeviceMgr&) = delete;

    virtual void SetInputOnOffState(bool on) { inputOn_.store(on, std::memory_order_relaxed); }
    virtual bool GetInputOnOffState() const { return inputOn_.load(std::memory_order_relaxed); }
    virtual void SetInputVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    virtual float GetInputVolume() const { return volume_.load(std::memory_order_relaxed); }
    // The input devices in name order; with `rescan` the devices are searched
    // again first. Empty until input devices are supported.
    virtual std::vector<AudioDeviceInfo> GetInputDevices(bool rescan);
    // Makes the named device the input: 0 when it did, -1 when no such device
    // is listed or it already is the input.
    virtual int SetInputDevice(const char* name);

    // Copies up to 2 × frames floats of waiting input into `out` and answers
    // how many it copied (0 when none waits). Must not allocate or block.
    virtual unsigned GetInputProcessedFrames(float* out, unsigned frames);

private:
    std::atomic<bool> inputOn_{false};
    std::atomic<float> volume_{1.0f};
};

} // namespace tw
