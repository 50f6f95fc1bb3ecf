#pragma once

// PortAudioBackend: the AudioBackend on the PortAudio library (ALSA, JACK,
// PulseAudio through ALSA on Linux).
//
// Threads: as AudioBackend. PortAudio runs each stream's callback on a thread
// of the host API; Pa_CloseStream returns only after that callback has stopped.
// Initialising, terminating, opening, starting and closing take
// PortAudioCallMutex, as the microphone's input backend does on its own thread.

#include "engine/devices/AudioBackend.h"

#include <string>
#include <vector>

namespace tw {

class PortAudioBackend : public AudioBackend {
public:
    struct Options {
        // Take the JACK host API's default output before the host's default
        // (used where a JACK server is the sound system).
        bool preferJack = false;
    };

    PortAudioBackend() = default;
    explicit PortAudioBackend(Options options) : options_(options) {}

    int Initialize() override;
    void Terminate() override;
    int GetVersion() const override;
    const char* GetVersionText() const override;
    const char* GetErrorText(int error) const override;
    int GetDeviceCount() const override;
    std::optional<AudioDeviceInfo> GetDeviceInfo(int index) const override;
    // The host's default output when it is usable (present, with a stereo
    // output); otherwise the JACK host API's default output when JACK is
    // present and usable; otherwise kAudioNoDevice. With preferJack the JACK
    // default is tried first.
    int GetDefaultOutputDevice() const override;
    int OpenOutputStream(const OutputStreamParams& params, AudioOutputCallback callback, void* userData,
                         std::unique_ptr<AudioStream>& stream) override;
    int StartStream(AudioStream& stream) override;
    int CloseStream(std::unique_ptr<AudioStream> stream) override;
    // Started and never stopped, yet no longer active: the host finished it
    // (with JACK, the server shut the client down).
    bool IsStreamDropped(const AudioStream& stream) const override;
    // On JACK, the connections of the ports the stream registered.
    OutputRouting GetStreamRouting(const AudioStream& stream) const override;
    bool SetStreamRouting(AudioStream& stream, const OutputRouting& routing) override;
    std::vector<std::string> GetStreamPortNames(const AudioStream& stream) const override;
    double GetStreamCpuLoad(const AudioStream& stream) const override;
    double GetStreamOutputLatency(const AudioStream& stream) const override;
    // Ends the library as often as it was initialised in this process (the
    // microphone's backend initialises it too) and initialises it as often
    // again, so that its host APIs look for servers and devices anew.
    bool RestartLibrary() override;

    // The JACK host API's default output device, or kAudioNoDevice when JACK
    // is not available (no server running, or PortAudio built without it).
    int GetJackDefaultOutputDevice() const;

private:
    Options options_;
};

} // namespace tw
