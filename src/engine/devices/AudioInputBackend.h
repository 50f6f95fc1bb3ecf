#pragma once

// AudioInputBackend: the seam between the microphone input (AudioDeviceMgr)
// and the host's audio library. PortAudioInputBackend is the real one;
// ManualAudioInputBackend lets tests list devices of their choosing and push
// input blocks by hand.
//
// Threads: every member is called from the input manager's worker thread
// (and its constructor and destructor). A stream's callback runs on a thread
// of the backend's choosing; CloseStream returns only once that callback no
// longer runs. Listing devices never disturbs streams that are open,
// output streams of the playback manager included.

#include "engine/devices/AudioBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

// One input device as the backend lists it; its index is its position in the
// backend's latest listing.
struct InputDeviceDescription {
    std::string name;
    int maxInputChannels = 0;
    double defaultLowInputLatencySeconds = 0.0;
};

struct InputStreamParams {
    // Position in the backend's latest ListInputDevices answer.
    int deviceIndex = kAudioNoDevice;
    int channelCount = 0;
    double sampleRateHz = 44100.0;
    unsigned long framesPerBuffer = 64;
    double suggestedLatencySeconds = 0.0;
};

// Receives `frames` frames of the stream's channel count, interleaved 32-bit
// floats. Runs on the host's audio thread: must not allocate, lock or wait.
using AudioInputCallback = void (*)(const float* input, unsigned long frames, void* userData);

class AudioInputBackend {
public:
    virtual ~AudioInputBackend() = default;

    // 0 on success, else the backend's error code (see GetErrorText).
    virtual int Initialize() = 0;
    virtual void Terminate() = 0;
    virtual int GetVersion() const = 0;
    virtual const char* GetVersionText() const = 0;
    virtual const char* GetErrorText(int error) const = 0;

    // Searches the host for input devices now and answers those with at least
    // one input channel; the answer replaces the previous listing, so indexes
    // of earlier listings no longer hold. Call only while no input stream is open.
    virtual std::vector<InputDeviceDescription> ListInputDevices() = 0;

    // Opens an input-only stream of 32-bit floats (not yet started). On
    // success stores it in `stream` and returns 0; otherwise returns an error
    // code and leaves `stream` empty.
    virtual int OpenInputStream(const InputStreamParams& params, AudioInputCallback callback, void* userData,
                                std::unique_ptr<AudioStream>& stream) = 0;
    virtual int StartStream(AudioStream& stream) = 0;
    // Stops the stream (waiting for a running callback to return) and frees it.
    virtual int CloseStream(std::unique_ptr<AudioStream> stream) = 0;
};

} // namespace tw
