/*
 * Carries the engine's output streams on PortAudio, with extra handling for JACK. An open wraps
 * the library's stream in an object that also serves as the user data of the library's callbacks,
 * which forward audio to the engine and flag the stream's end. On JACK the open also records the
 * new ports, and the routing methods later work from those names. Calls that initialise,
 * terminate, restart, open, start or close hold the mutex from PortAudioCallMutex, while the
 * queries here do not take it.
 */
#include "engine/devices/PortAudioBackend.h"

#include "engine/devices/JackPortRouting.h"
#include "engine/devices/PortAudioCallMutex.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <atomic>
#include <string>
#include <vector>

namespace tw {
namespace {

// A stereo float stream needs at least two output channels.
constexpr int kUsableOutputChannels = 2;

// The library keeps this object's address as callback user data, so it must not move or die while
// the stream is open. The flag is atomic because the library may set it on another thread than the
// one that asks.
struct PortAudioStream : AudioStream {
    PaStream* stream = nullptr;
    AudioOutputCallback callback = nullptr;
    void* userData = nullptr;
    // Set by the library when the stream became inactive: the host finished
    // it, or our own close stopped it.
    std::atomic<bool> finished{false};
    // On JACK: the ports the stream registered, one per channel; empty on
    // other hosts.
    std::vector<std::string> jackPorts;
};

bool isJackDevice(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return host != nullptr && host->type == paJACK;
}

// The ports a stream on JACK just registered: the library numbers its
// client's output ports in registration order, so they are the last
// `channels` of them. Called right after the open, on the thread that opens
// every output stream.
std::vector<std::string> newestJackOutputPorts(int channels) {
    const char* client = nullptr;
    if (PaJack_GetClientName(&client) != paNoError || client == nullptr) {
        return {};
    }
    std::vector<std::string> ports = JackPortRouting::NumberedOutputPorts(client);
    // With too few ports the result is empty rather than a partial match, which also keeps the
    // iterator below in range. For two channels, out_0 to out_3 yield out_2 and out_3.
    if (channels <= 0 || ports.size() < std::size_t(channels)) {
        return {};
    }
    return {ports.end() - channels, ports.end()};
}

void markFinished(void* userData) {
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    static_cast<PortAudioStream*>(userData)->finished.store(true, std::memory_order_relaxed);
}

int trampoline(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* userData) {
    auto* s = static_cast<PortAudioStream*>(userData);
    // The engine's callback returns 0 to keep going; another value lets the library play out what
    // is buffered and then finish the stream.
    return s->callback(input, output, frames, s->userData) == 0 ? paContinue : paComplete;
}

// Rejects a default device that exists but has fewer than two output channels, so callers move on
// to their next candidate.
bool usableOutput(PaDeviceIndex index) {
    if (index == paNoDevice || index < 0) {
        return false;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    return info != nullptr && info->maxOutputChannels >= kUsableOutputChannels;
}

} // namespace

int PortAudioBackend::Initialize() {
    std::lock_guard lock(PortAudioCallMutex());
    return Pa_Initialize();
}

void PortAudioBackend::Terminate() {
    std::lock_guard lock(PortAudioCallMutex());
    Pa_Terminate();
}

bool PortAudioBackend::RestartLibrary() {
    std::lock_guard lock(PortAudioCallMutex());
    int initialisations = 0;
    // PortAudio counts its initialisations and shuts down only when the last is undone, so one
    // call would not refresh the device list. With two outstanding, two calls succeed, the third
    // reports an error and ends the loop, and two initialisations follow. The shutdown also closes
    // streams still open, so their handles must not be used afterwards.
    while (Pa_Terminate() == paNoError) {
        ++initialisations;
    }
    bool ok = true;
    for (int i = 0; i < initialisations; ++i) {
        // The call stands left of the && so that it runs each time, even after an earlier failure;
        // the other way round, the remaining initialisations would be skipped.
        ok = Pa_Initialize() == paNoError && ok;
    }
    // If the library was not initialised to begin with, nothing was restarted and the answer is
    // false.
    return ok && initialisations > 0;
}

int PortAudioBackend::GetVersion() const {
    return Pa_GetVersion();
}

const char* PortAudioBackend::GetVersionText() const {
    return Pa_GetVersionText();
}

const char* PortAudioBackend::GetErrorText(int error) const {
    return Pa_GetErrorText(PaError(error));
}

int PortAudioBackend::GetDeviceCount() const {
    return Pa_GetDeviceCount();
}

std::optional<AudioDeviceInfo> PortAudioBackend::GetDeviceInfo(int index) const {
    const PaDeviceInfo* pa = Pa_GetDeviceInfo(index);
    if (pa == nullptr) {
        return std::nullopt;
    }
    AudioDeviceInfo info;
    info.structVersion = pa->structVersion;
    // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
    info.name = pa->name != nullptr ? pa->name : "";
    if (const PaHostApiInfo* host = Pa_GetHostApiInfo(pa->hostApi);
        host != nullptr && host->name != nullptr) {
        info.hostApiName = host->name;
    }
    info.maxInputChannels = pa->maxInputChannels;
    info.maxOutputChannels = pa->maxOutputChannels;
    return info;
}

int PortAudioBackend::GetJackDefaultOutputDevice() const {
    PaHostApiIndex jack = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    // A negative value covers both a library built without JACK and an error code.
    if (jack < 0) {
        return kAudioNoDevice;
    }
    const PaHostApiInfo* host = Pa_GetHostApiInfo(jack);
    if (host == nullptr || !usableOutput(host->defaultOutputDevice)) {
        return kAudioNoDevice;
    }
    return host->defaultOutputDevice;
}

int PortAudioBackend::GetDefaultOutputDevice() const {
    // With the preference set, JACK is tried first, then the host's default. Without it, JACK is
    // the last resort when the host's default is missing or has too few channels.
    if (options_.preferJack) {
        if (int jack = GetJackDefaultOutputDevice(); jack != kAudioNoDevice) {
            return jack;
        }
    }
    PaDeviceIndex host = Pa_GetDefaultOutputDevice();
    if (usableOutput(host)) {
        return host;
    }
    return GetJackDefaultOutputDevice();
}

int PortAudioBackend::OpenOutputStream(const OutputStreamParams& params, AudioOutputCallback callback,
                                       void* userData, std::unique_ptr<AudioStream>& stream) {
    stream.reset();
    auto s = std::make_unique<PortAudioStream>();
    s->callback = callback;
    s->userData = userData;
    PaStreamParameters out{};
    out.device = params.deviceIndex;
    out.channelCount = params.channelCount;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = params.suggestedLatencySeconds;
    out.hostApiSpecificStreamInfo = nullptr;
    std::lock_guard lock(PortAudioCallMutex());
    // The null input parameters make this an output-only stream. The object lives on the heap, so
    // the address given here stays valid when ownership moves to the caller. On failure it is
    // freed on return and the caller's pointer stays empty.
    PaError err = Pa_OpenStream(&s->stream, nullptr, &out, params.sampleRateHz, params.framesPerBuffer,
                                paNoFlag, trampoline, s.get());
    if (err != paNoError) {
        return err;
    }
    // The library accepts this only while the stream is not running, so it belongs between open
    // and start. It passes markFinished the same user data as the audio callback.
    Pa_SetStreamFinishedCallback(s->stream, markFinished);
    // The ports are read before the mutex is released, so another open through this backend cannot
    // add newer ones first and be mistaken for this stream's.
    if (isJackDevice(out.device)) {
        s->jackPorts = newestJackOutputPorts(out.channelCount);
    }
    stream = std::move(s);
    return paNoError;
}

int PortAudioBackend::StartStream(AudioStream& stream) {
    std::lock_guard lock(PortAudioCallMutex());
    return Pa_StartStream(static_cast<PortAudioStream&>(stream).stream);
}

// The wrapper is destroyed only when this function returns, after Pa_CloseStream, because the
// library's callbacks still use it until then.
int PortAudioBackend::CloseStream(std::unique_ptr<AudioStream> stream) {
    if (!stream) {
        return paNoError;
    }
    // Pa_CloseStream aborts a running stream and returns once its callback has stopped.
    std::lock_guard lock(PortAudioCallMutex());
    return Pa_CloseStream(static_cast<PortAudioStream&>(*stream).stream);
}

// A stream that is opened but not yet started is inactive and stopped, so it does not count as
// dropped. Both queries return negative values for errors, which are not 0 and so do not count
// either.
bool PortAudioBackend::IsStreamDropped(const AudioStream& stream) const {
    const auto& pa = static_cast<const PortAudioStream&>(stream);
    // Our callbacks never end a stream and only a close stops one, so a
    // stream that finished, or is neither active nor stopped, was ended by
    // the host.
    return pa.finished.load(std::memory_order_relaxed) ||
           (Pa_IsStreamActive(pa.stream) == 0 && Pa_IsStreamStopped(pa.stream) == 0);
}

OutputRouting PortAudioBackend::GetStreamRouting(const AudioStream& stream) const {
    const auto& pa = static_cast<const PortAudioStream&>(stream);
    if (pa.jackPorts.empty()) {
        return {};
    }
    return JackPortRouting::Connections(pa.jackPorts);
}

bool PortAudioBackend::SetStreamRouting(AudioStream& stream, const OutputRouting& routing) {
    const auto& pa = static_cast<const PortAudioStream&>(stream);
    // An empty routing is refused without contacting the server, so the stream keeps the
    // connections it has. Streams on other hosts have no ports and also answer false.
    if (pa.jackPorts.empty() || routing.empty()) {
        return false;
    }
    return JackPortRouting::Connect(pa.jackPorts, routing);
}

std::vector<std::string> PortAudioBackend::GetStreamPortNames(const AudioStream& stream) const {
    return static_cast<const PortAudioStream&>(stream).jackPorts;
}

double PortAudioBackend::GetStreamCpuLoad(const AudioStream& stream) const {
    return Pa_GetStreamCpuLoad(static_cast<const PortAudioStream&>(stream).stream);
}

double PortAudioBackend::GetStreamOutputLatency(const AudioStream& stream) const {
    const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<const PortAudioStream&>(stream).stream);
    // Missing stream information and a latency that is zero or negative both come out as 0, so
    // callers never see a negative delay.
    return info != nullptr && info->outputLatency > 0.0 ? info->outputLatency : 0.0;
}

} // namespace tw
