// Which host devices may carry the output, and which the two streams open.

#include "engine/devices/OutputDeviceChoice.h"
#include "engine/devices/ManualAudioBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using Device = ManualAudioBackend::Device;

// Keeps the list's order, so comparing the result checks both which devices were kept and how they
// are sorted.
std::vector<std::string> names(const std::vector<OutputDeviceEntry>& list) {
    std::vector<std::string> out;
    for (const OutputDeviceEntry& e : list) {
        out.push_back(e.info.name);
    }
    return out;
}

TEST(OutputDeviceChoiceTest, ListKeepsOutputDevicesButNeverOneNamedExactlyAirPlay) {
    ManualAudioBackend backend({
        {"Mic", 2, 0},
        {"AirPlay", 0, 2},
        {"Speakers", 0, 2},
        {"AirPlay Living Room", 0, 2},
        {"airplay", 0, 2},
    });
    const auto list = BuildOutputDeviceList(backend);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Speakers", "AirPlay Living Room", "airplay"}));
    // deviceIndex is the host's own index, not the position in the list: Speakers comes first here
    // but is host device 2, because the two devices before it were left out.
    EXPECT_EQ(list[0].deviceIndex, 2);
    EXPECT_EQ(list[1].deviceIndex, 3);
}

TEST(OutputDeviceChoiceTest, ListHoldsAtMost128DevicesWhateverTheHostReports) {
    std::vector<Device> devices;
    for (int i = 0; i < 300; ++i) {
        devices.push_back({"Out " + std::to_string(i), 0, 2});
    }
    ManualAudioBackend backend(devices);
    const auto list = BuildOutputDeviceList(backend);
    // Must hold before back() is called, which is undefined on an empty list. The last name then
    // shows that the first 128 devices are kept.
    ASSERT_EQ(list.size(), kMaxOutputDevices);
    EXPECT_EQ(list.back().info.name, "Out 127");
}

TEST(OutputDeviceChoiceTest, ListStopsOnceTheReportedCountOfDevicesWasSeen) {
    ManualAudioBackend backend({{"A", 0, 2}, {"B", 0, 2}, {"C", 0, 2}});
    // The backend still holds three devices; only the count it reports changes, so C is left out
    // although it exists.
    backend.SetReportedDeviceCount(2);
    EXPECT_EQ(names(BuildOutputDeviceList(backend)), (std::vector<std::string>{"A", "B"}));
    backend.SetReportedDeviceCount(-1); // an error count: stops after the first device found
    EXPECT_EQ(names(BuildOutputDeviceList(backend)), (std::vector<std::string>{"A"}));
}

TEST(OutputDeviceChoiceTest, IndexOfNameMatchesOnlyUsableOutputsExactly) {
    const std::vector<OutputDeviceEntry> list = {
        {{2, "Old", "", 0, 2}, 0},
        {{2, "Speakers", "", 0, 2}, 1},
        {{2, "Phones", "", 0, 2}, 2},
    };
    std::vector<OutputDeviceEntry> versioned = list;
    // Only this copy's first entry gets the older struct version, which makes "Old" unfindable
    // below although its name matches exactly.
    versioned[0].info.structVersion = 1;
    EXPECT_EQ(indexOfAudioOutputWithName("Phones", versioned), 2);
    EXPECT_EQ(indexOfAudioOutputWithName("Old", versioned), -1);
    EXPECT_EQ(indexOfAudioOutputWithName("phones", versioned), -1);
    EXPECT_EQ(indexOfAudioOutputWithName("", versioned), -1);
    EXPECT_EQ(indexOfAudioOutputWithName("Speakers", list), 1);
}

TEST(OutputDeviceChoiceTest, ChoiceTable) {
    // Host indices 0, 3 and 5 differ from positions 0, 1 and 2 on purpose: hostDefault is a host
    // index, while the wanted results are positions in the list. A default of 5 therefore means
    // primary 2.
    const std::vector<OutputDeviceEntry> three = {
        {{2, "Built-in", "", 0, 2}, 0}, {{2, "USB", "", 0, 2}, 3}, {{2, "HDMI", "", 0, 8}, 5}};
    const std::vector<OutputDeviceEntry> one = {{{2, "Only", "", 0, 2}, 4}};
    struct Case {
        const char* what;
        const std::vector<OutputDeviceEntry>* list;
        std::vector<std::string> primary;
        std::vector<std::string> monitor;
        int hostDefault;
        int wantPrimary;
        int wantMonitor;
    };
    // Remembered names are tried in order up to the first empty one, then the host default, then
    // position 0. With "Gone", "", "USB" the search ends at the gap, so default 5 gives position 2
    // rather than USB's 1. Without a remembered match the monitor takes position 1, or 0 if the
    // primary already has 1. With a single device it stays at -1, even if its name is remembered.
    const Case cases[] = {
        {"nothing remembered: the host default, the monitor on the second", &three, {}, {}, 5, 2, 1},
        {"nothing remembered, default at position 1: monitor takes the first", &three, {}, {}, 3, 1, 0},
        {"no host default: the first and the second", &three, {}, {}, kAudioNoDevice, 0, 1},
        {"default not an output in the list: the first", &three, {}, {}, 9, 0, 1},
        {"remembered names win, in order", &three, {"Gone", "HDMI", "USB"}, {"USB"}, 0, 2, 1},
        {"names after an empty slot are not read", &three, {"Gone", "", "USB"}, {}, 5, 2, 1},
        {"all remembered names missing: default and second", &three, {"A", "B", "C"}, {"D"}, 0, 0, 1},
        {"both streams may share a remembered device", &three, {"USB"}, {"USB"}, 0, 1, 1},
        {"one device: no monitor", &one, {}, {"Only"}, 4, 0, -1},
    };
    for (const Case& c : cases) {
        const OutputChoice choice = ChooseOutputDevices(*c.list, c.primary, c.monitor, c.hostDefault);
        EXPECT_EQ(choice.primary, c.wantPrimary) << c.what;
        EXPECT_EQ(choice.monitor, c.wantMonitor) << c.what;
    }
    // An empty list leaves both streams at -1, even though a host default is given.
    const OutputChoice none = ChooseOutputDevices({}, {}, {}, 0);
    EXPECT_EQ(none.primary, -1);
    EXPECT_EQ(none.monitor, -1);
}

} // namespace
} // namespace tw
