#pragma once

// The sound cards' capture devices, listed straight from ALSA at the moment
// of the call (cards attached since the audio library started included).
// Runs on the input manager's worker thread; never touches open streams.

#include <string>
#include <vector>

namespace tw {

struct AlsaCaptureDevice {
    int card = 0;
    int device = 0;
    std::string cardName;
    std::string pcmName;
    int maxInputChannels = 0;
};

// Every capture device of every card that could be opened for a look at its
// channel count; a device that is busy or fails is left out (with a line logged).
std::vector<AlsaCaptureDevice> ListAlsaCaptureDevices();

// "hw:<card>,<device>", the ALSA name of the device itself.
std::string AlsaHardwareId(int card, int device);
// The name offered to the user: "<card name>: <pcm name> (hw:<card>,<device>)",
// as the audio library's own ALSA listing names the same device.
std::string AlsaCaptureDeviceName(const AlsaCaptureDevice& device);
// Whether `name` ends in " (hw:<card>,<device>)" (or " (plughw:…)"), the
// mark of a hardware device in the audio library's ALSA listing.
bool IsAlsaHardwareDeviceName(const std::string& name);

} // namespace tw
