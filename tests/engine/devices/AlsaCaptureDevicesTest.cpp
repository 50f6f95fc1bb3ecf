// Names of the capture devices listed straight from ALSA, and the mark by
// which the audio library's own entries for hardware devices are known.

#include "engine/devices/AlsaCaptureDevices.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(AlsaCaptureDevicesTest, NamesFollowTheAudioLibrarysAlsaListing) {
    AlsaCaptureDevice device;
    device.card = 2;
    device.device = 1;
    device.cardName = "USB Audio CODEC";
    device.pcmName = "USB Audio";
    EXPECT_EQ(AlsaHardwareId(2, 1), "hw:2,1");
    EXPECT_EQ(AlsaCaptureDeviceName(device), "USB Audio CODEC: USB Audio (hw:2,1)");
    EXPECT_TRUE(IsAlsaHardwareDeviceName(AlsaCaptureDeviceName(device)));
}

TEST(AlsaCaptureDevicesTest, HardwareNamesAreKnownByTheirEnding) {
    const struct {
        const char* name;
        bool hardware;
    } cases[] = {
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", true},
        {"USB Mic: Audio (hw:12,3)", true},
        {"Card: PCM (plughw:1,0)", true},
        {"default", false},
        {"system", false},
        {"pulse", false},
        {"Card: PCM (hw:1,0) extra", false},
        {"Card: PCM (hw:1)", false},
        {"Card: PCM (hw:,0)", false},
        {"Card: PCM (hw:a,0)", false},
        {"(hw:1,0)", false},
        {"Card: PCM hw:1,0)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAlsaHardwareDeviceName(c.name), c.hardware) << c.name;
    }
}

TEST(AlsaCaptureDevicesTest, EveryListedDeviceHasInputChannels) {
    // The machine's own cards, if any (a build machine often has none).
    for (const AlsaCaptureDevice& device : ListAlsaCaptureDevices()) {
        EXPECT_GE(device.maxInputChannels, 1) << AlsaCaptureDeviceName(device);
        EXPECT_TRUE(IsAlsaHardwareDeviceName(AlsaCaptureDeviceName(device)));
    }
}

} // namespace
} // namespace tw
