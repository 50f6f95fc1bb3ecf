#pragma once

// PortAudioInputBackend: the AudioInputBackend on the PortAudio library.
//
// PortAudio is one library per process and learns its devices only when it
// is initialised; terminating and re-initialising it to find a newly attached
// device would stop the playback manager's output streams. So a listing here
// never re-initialises the library. It combines:
// - the library's own input devices (JACK, ALSA plug-ins such as "default"),
//   which do not come and go with hardware, opened by their library index;
// - the sound cards' capture devices read straight from ALSA at the moment of
//   listing (AlsaCaptureDevices), opened through the library's ALSA host API
//   by device name ("plughw:<card>,<device>", so ALSA converts the rate and
//   format the card lacks). The library's own entries for hardware devices
//   are left out in favour of these.
//
// Threads: as AudioInputBackend. PortAudio runs each stream's callback on a
// thread of the host API; Pa_CloseStream returns only after it has stopped.
// Calls into the library take PortAudioCallMutex, which the output backend
// takes too, so the two never call into it at the same time.

#include "engine/devices/AudioInputBackend.h"

#include <string>
#include <vector>

namespace tw {

class PortAudioInputBackend : public AudioInputBackend {
public:
    // Suggested input latency of a capture device listed from ALSA (the
    // library reports one only for devices it found itself).
    static constexpr double kAlsaDeviceLowInputLatencySeconds = 0.01;

    PortAudioInputBackend() = default;

    int Initialize() override;
    void Terminate() override;
    int GetVersion() const override;
    const char* GetVersionText() const override;
    const char* GetErrorText(int error) const override;
    std::vector<InputDeviceDescription> ListInputDevices() override;
    int OpenInputStream(const InputStreamParams& params, AudioInputCallback callback, void* userData,
                        std::unique_ptr<AudioStream>& stream) override;
    int StartStream(AudioStream& stream) override;
    int CloseStream(std::unique_ptr<AudioStream> stream) override;

private:
    // How one listed device is opened: by library index, or by ALSA name.
    struct Entry {
        int libraryIndex = -1;
        std::string alsaName;
    };

    bool initialized_ = false;
    std::vector<Entry> listing_;
};

} // namespace tw
