/*
 * Lists capture devices, opens one by its place in that list, and passes its audio to the caller's
 * callback. ListInputDevices records in listing_ how each reported device is to be opened, and
 * OpenInputStream looks the requested index up there, so a listing must come after Initialize and
 * before any open. The opened stream object carries the caller's callback and user data to the
 * library's audio thread. The shared mutex guards both listing_ and the library calls that change
 * its state.
 */
#include "engine/devices/PortAudioInputBackend.h"

#include "engine/devices/AlsaCaptureDevices.h"
#include "engine/devices/PortAudioCallMutex.h"

#include <pa_linux_alsa.h>
#include <portaudio.h>

namespace tw {
namespace {

struct PortAudioInputStream : AudioStream {
    PaStream* stream = nullptr;
    AudioInputCallback callback = nullptr;
    void* userData = nullptr;
    // Kept for the stream's life: the library reads the device name at open.
    std::string alsaName;
    PaAlsaStreamInfo alsaInfo{};
};

// Runs on the library's audio thread and takes no lock: CloseStream holds the mutex while it waits
// for this callback to finish, so locking here could deadlock. Returning paContinue keeps the
// stream running until it is closed.
int trampoline(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* userData) {
    auto* s = static_cast<PortAudioInputStream*>(userData);
    s->callback(static_cast<const float*>(input), frames, s->userData);
    return paContinue;
}

bool isAlsaHost(PaHostApiIndex host) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(host);
    return info != nullptr && info->type == paALSA;
}

} // namespace

int PortAudioInputBackend::Initialize() {
    std::lock_guard lock(PortAudioCallMutex());
    const PaError err = Pa_Initialize();
    initialized_ = err == paNoError;
    return err;
}

void PortAudioInputBackend::Terminate() {
    std::lock_guard lock(PortAudioCallMutex());
    // The library counts initialisations, so only a successful Pa_Initialize may be balanced by
    // Pa_Terminate.
    if (initialized_) {
        Pa_Terminate();
        initialized_ = false;
    }
    listing_.clear();
}

int PortAudioInputBackend::GetVersion() const {
    return Pa_GetVersion();
}

const char* PortAudioInputBackend::GetVersionText() const {
    return Pa_GetVersionText();
}

const char* PortAudioInputBackend::GetErrorText(int error) const {
    return Pa_GetErrorText(PaError(error));
}

// Entry i of the result and listing_[i] describe the same device, so the two push_backs must stay
// paired. If library device 0 has no inputs and device 2 is the first one kept, index 0 opens
// library device 2. A new listing replaces the old indices.
std::vector<InputDeviceDescription> PortAudioInputBackend::ListInputDevices() {
    std::lock_guard lock(PortAudioCallMutex());
    listing_.clear();
    std::vector<InputDeviceDescription> found;
    if (!initialized_) {
        return found;
    }
    // A negative count is an error code; the loop then runs zero times.
    const int count = Pa_GetDeviceCount();
    for (int index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr || info->maxInputChannels < 1 || info->name == nullptr) {
            continue;
        }
        const std::string name = info->name;
        if (isAlsaHost(info->hostApi) && IsAlsaHardwareDeviceName(name)) {
            continue; // listed afresh from ALSA below
        }
        listing_.push_back({index, {}});
        found.push_back({name, info->maxInputChannels, info->defaultLowInputLatency});
    }
    // These entries can be opened only through the library's ALSA host API, so they are left out
    // when it is absent.
    if (Pa_HostApiTypeIdToHostApiIndex(paALSA) >= 0) {
        for (const AlsaCaptureDevice& device : ListAlsaCaptureDevices()) {
            listing_.push_back({-1, "plug" + AlsaHardwareId(device.card, device.device)});
            found.push_back(
                {AlsaCaptureDeviceName(device), device.maxInputChannels, kAlsaDeviceLowInputLatencySeconds});
        }
    }
    return found;
}

int PortAudioInputBackend::OpenInputStream(const InputStreamParams& params, AudioInputCallback callback,
                                           void* userData, std::unique_ptr<AudioStream>& stream) {
    std::lock_guard lock(PortAudioCallMutex());
    stream.reset();
    if (params.deviceIndex < 0 || std::size_t(params.deviceIndex) >= listing_.size()) {
        return paInvalidDevice;
    }
    const Entry& entry = listing_[std::size_t(params.deviceIndex)];
    auto s = std::make_unique<PortAudioInputStream>();
    s->callback = callback;
    s->userData = userData;

    PaStreamParameters in{};
    in.channelCount = params.channelCount;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = params.suggestedLatencySeconds;
    if (entry.libraryIndex >= 0) {
        in.device = entry.libraryIndex;
        in.hostApiSpecificStreamInfo = nullptr;
    } else {
        s->alsaName = entry.alsaName;
        PaAlsa_InitializeStreamInfo(&s->alsaInfo);
        s->alsaInfo.deviceString = s->alsaName.c_str();
        // Tells the library to take the device from deviceString instead of an index.
        in.device = paUseHostApiSpecificDeviceSpecification;
        in.hostApiSpecificStreamInfo = &s->alsaInfo;
    }
    // The callback gets the heap object's address, which stays the same when ownership moves to
    // the caller below. On failure the object is freed here and the caller's pointer stays null.
    const PaError err = Pa_OpenStream(&s->stream, &in, nullptr, params.sampleRateHz, params.framesPerBuffer,
                                      paNoFlag, trampoline, s.get());
    if (err != paNoError) {
        return err;
    }
    stream = std::move(s);
    return paNoError;
}

int PortAudioInputBackend::StartStream(AudioStream& stream) {
    std::lock_guard lock(PortAudioCallMutex());
    return Pa_StartStream(static_cast<PortAudioInputStream&>(stream).stream);
}

// The stream object is a by-value parameter, so it outlives Pa_CloseStream and the callback never
// sees it freed.
int PortAudioInputBackend::CloseStream(std::unique_ptr<AudioStream> stream) {
    if (!stream) {
        return paNoError;
    }
    std::lock_guard lock(PortAudioCallMutex());
    // Pa_CloseStream aborts a running stream and returns once its callback has stopped.
    return Pa_CloseStream(static_cast<PortAudioInputStream&>(*stream).stream);
}

} // namespace tw
