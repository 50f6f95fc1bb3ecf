#pragma once

// AudioBackend: the seam between the engine and the host's audio library.
//
// The playback manager enumerates output devices and opens its output streams
// only through this interface. PortAudioBackend is the real one;
// ManualAudioBackend lets tests pull the stream callbacks by hand.
//
// Threads: every member is called from the thread that owns the engine's
// streams (the main thread in the application, the test thread in tests).
// The stream callback runs on a thread of the backend's choosing; closing a
// stream waits until its callback no longer runs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

inline constexpr int kAudioNoDevice = -1;
// The device description layout the engine understands (the host library's struct version).
inline constexpr int kAudioDeviceInfoStructVersion = 2;

struct AudioDeviceInfo {
    int structVersion = kAudioDeviceInfoStructVersion;
    std::string name;
    std::string hostApiName;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
};

struct OutputStreamParams {
    int deviceIndex = kAudioNoDevice;
    int channelCount = 2;
    double sampleRateHz = 44100.0;
    double suggestedLatencySeconds = 0.0;
    // 0 lets the host choose the block size (it may vary from block to block).
    unsigned long framesPerBuffer = 0;
};

// Fills `output` with `frames` interleaved 32-bit float frames of the
// stream's channel count. `input` is null for output-only streams. Returns 0
// to keep the stream running.
using AudioOutputCallback = int (*)(const void* input, void* output, unsigned long frames, void* userData);

// Where a stream's output channels go on a sound server that lets programs
// route ports among themselves (JACK): per channel, in channel order, the full
// names of the ports it feeds.
using OutputRouting = std::vector<std::vector<std::string>>;

// One open stream; each backend derives its own.
class AudioStream {
public:
    virtual ~AudioStream() = default;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // 0 on success, else the backend's error code (see GetErrorText).
    virtual int Initialize() = 0;
    virtual void Terminate() = 0;
    virtual int GetVersion() const = 0;
    virtual const char* GetVersionText() const = 0;
    virtual const char* GetErrorText(int error) const = 0;

    // Negative on error.
    virtual int GetDeviceCount() const = 0;
    // Nothing when no device has that index.
    virtual std::optional<AudioDeviceInfo> GetDeviceInfo(int index) const = 0;
    // The device the host would play to by default, or kAudioNoDevice when
    // it has no usable one.
    virtual int GetDefaultOutputDevice() const = 0;

    // Opens a stream (not yet started) with no input. On success stores it in
    // `stream` and returns 0; otherwise returns an error code and leaves
    // `stream` empty.
    virtual int OpenOutputStream(const OutputStreamParams& params, AudioOutputCallback callback,
                                 void* userData, std::unique_ptr<AudioStream>& stream) = 0;
    virtual int StartStream(AudioStream& stream) = 0;
    // Stops the stream (waiting for a running callback to return) and frees it.
    virtual int CloseStream(std::unique_ptr<AudioStream> stream) = 0;
    // Whether the host stopped running the stream on its own (its sound server
    // dropped the client or went away): closing such a stream would wait for
    // a host that no longer answers.
    virtual bool IsStreamDropped(const AudioStream&) const { return false; }
    // Starts the host library afresh, so that it finds sound servers and
    // devices that appeared since it started (a JACK server started after
    // Tarnwave). Only while no stream of the process is open: the library
    // closes every open stream when it ends. False when the backend cannot
    // (then its device list stays as it was).
    virtual bool RestartLibrary() { return false; }
    // The full names of the ports the stream registered on a sound server
    // that names them (JACK), one per channel; empty on other hosts.
    virtual std::vector<std::string> GetStreamPortNames(const AudioStream&) const { return {}; }
    // Where the stream's channels are connected now (the user may have
    // routed them by hand); empty when the host routes nothing or cannot tell.
    virtual OutputRouting GetStreamRouting(const AudioStream&) const { return {}; }
    // Connects a started stream's channels exactly as `routing` says (a
    // routing read from an earlier stream on the same device), in place of
    // the connections the host made; ports that no longer exist are left
    // out. False when the host routes nothing or a connection failed.
    virtual bool SetStreamRouting(AudioStream&, const OutputRouting&) { return false; }
    // The share of the block time the callback used, 0 … 1.
    virtual double GetStreamCpuLoad(const AudioStream& stream) const = 0;
    // Seconds from the start of a callback's block to the moment its first
    // frame leaves the output (the host's buffers and the sound server's
    // ports); 0 when the host does not say.
    virtual double GetStreamOutputLatency(const AudioStream&) const { return 0.0; }
};

} // namespace tw
