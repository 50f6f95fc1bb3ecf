// The ALSA side that runs without a sound card: MIDI bytes through
// libasound's event coder and back, the USB identity read from a recorded
// sysfs tree, and the stable ids made from it. The real sequencer is opened
// only where this machine has one.

#include "controllers/AlsaMidiBackend.h"
#include "controllers/MidiEventCoder.h"
#include "controllers/UsbMidiIdentity.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cases cover differing lengths: two bytes for a program change, three for most channel
// messages and a variable length for system exclusive. All must come back byte for byte, each from
// a single event.
TEST(MidiEventCoderTest, MessagesSurviveEncodingAndDecoding) {
    struct Case {
        const char* what;
        Bytes bytes;
        snd_seq_event_type_t type;
    } cases[] = {
        {"control change", {0xB0, 0x7F, 0x7F}, SND_SEQ_EVENT_CONTROLLER},
        {"note on", {0x91, 0x24, 0x40}, SND_SEQ_EVENT_NOTEON},
        {"note off", {0x82, 0x24, 0x00}, SND_SEQ_EVENT_NOTEOFF},
        {"pitch bend", {0xE0, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND},
        {"program change", {0xC3, 0x05}, SND_SEQ_EVENT_PGMCHANGE},
        {"system exclusive", {0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7}, SND_SEQ_EVENT_SYSEX},
    };
    // One coder serves all cases in turn, so state left over from one message would show up in the
    // next.
    MidiEventCoder coder;
    ASSERT_TRUE(coder.valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> decoded;
        // Decoding happens inside the callback, so the coder must allow decode while its own
        // encode is still running.
        const int events = coder.encode(c.bytes, [&](snd_seq_event_t& event) {
            EXPECT_EQ(event.type, c.type);
            decoded.push_back(coder.decode(event));
        });
        EXPECT_EQ(events, 1);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0], c.bytes);
    }
}

TEST(MidiEventCoderTest, SeveralMessagesAndRunningStatusBecomeWholeMessages) {
    MidiEventCoder coder;
    std::vector<Bytes> decoded;
    // Two control changes, the second under running status, then an unfinished one.
    coder.encode(Bytes{0xB0, 0x10, 0x01, 0x11, 0x02, 0x90, 0x30},
                 [&](snd_seq_event_t& event) { decoded.push_back(coder.decode(event)); });
    // The seven bytes split as B0 10 01, then 11 02, then 90 30. The second group gets its status
    // byte B0 back on decoding; the third lacks its velocity byte and yields no event.
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], (Bytes{0xB0, 0x10, 0x01}));
    EXPECT_EQ(decoded[1], (Bytes{0xB0, 0x11, 0x02}));
}

// A sysfs tree as a USB MIDI controller leaves it: the card's device link
// points at the USB interface, whose parent is the USB device.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    // Creates the missing parent folders, so callers can name a deep path directly. The line break
    // added to the text is like that of a sysfs attribute, and the reader has to strip it: the
    // tests expect "Maker Co" without it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

struct FakeSysfs {
    explicit FakeSysfs(bool withSerial, const char* usbPath = "1-1.4") {
        namespace fs = std::filesystem;
        // The folder name is the place on the bus: 1-1.4 means bus 1, port 1, then port 4 of the
        // hub there. No file holds this text, so the reader has to take it from the path.
        const fs::path device = dir.path() / "devices/pci0000:00/0000:00:14.0/usb1/1-1" / usbPath;
        writeFile(device / "idVendor", "1a2b");
        writeFile(device / "idProduct", "00c3");
        writeFile(device / "manufacturer", "Maker Co");
        writeFile(device / "product", "Mixer Two");
        if (withSerial) {
            writeFile(device / "serial", "SN-0042");
        }
        // The link made below ends at this interface folder, while idVendor, serial and the others
        // lie one level up, so a reader must climb to the parent to find them.
        const fs::path interface = device / (std::string(usbPath) + ":1.0");
        writeFile(interface / "bInterfaceClass", "01");
        fs::create_directories(interface / "sound/card2");
        fs::create_directories(dir.path() / "class/sound/card2");
        // The link target is relative to the folder that holds the link, so it resolves inside the
        // temporary tree and not in the machine's own /sys.
        fs::create_symlink(fs::relative(interface, dir.path() / "class/sound/card2"),
                           dir.path() / "class/sound/card2/device");
        // A card that is no USB device.
        const fs::path pci = dir.path() / "devices/pci0000:00/0000:00:1f.3";
        // This device has a vendor file but no idVendor in its folder, which makes card 0 the
        // counterexample to the USB card 2.
        writeFile(pci / "vendor", "0x8086");
        fs::create_directories(dir.path() / "class/sound/card0");
        fs::create_symlink(fs::relative(pci, dir.path() / "class/sound/card0"),
                           dir.path() / "class/sound/card0/device");
    }
    // As a member it is set up before the constructor body runs, which builds the tree in it.
    test::TempDir dir{"tarnwave-sysfs"};
};

TEST(UsbMidiIdentityTest, ReadsMakerModelAndPlaceFromTheCardsUsbDevice) {
    FakeSysfs sysfs(true);
    const auto id = readUsbMidiIdentity(sysfs.dir.path(), 2);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->manufacturer, "Maker Co");
    EXPECT_EQ(id->product, "Mixer Two");
    EXPECT_EQ(id->vendorId, "1a2b");
    EXPECT_EQ(id->productId, "00c3");
    EXPECT_EQ(id->serial, "SN-0042");
    EXPECT_EQ(id->usbPath, "1-1.4");
    EXPECT_FALSE(readUsbMidiIdentity(sysfs.dir.path(), 0).has_value()); // not USB
    EXPECT_FALSE(readUsbMidiIdentity(sysfs.dir.path(), 7).has_value()); // no such card
}

TEST(UsbMidiIdentityTest, UniqueIdsFollowTheSerialOrElseThePlaceOnTheBus) {
    // All four trees share maker, model and both id numbers; they differ just in serial and
    // socket, so any difference between the ids comes from those two.
    FakeSysfs withSerialA(true, "1-1.4"), withSerialB(true, "1-1.2");
    FakeSysfs plainA(false, "1-1.4"), plainB(false, "1-1.2");
    const auto serialA = *readUsbMidiIdentity(withSerialA.dir.path(), 2);
    const auto serialB = *readUsbMidiIdentity(withSerialB.dir.path(), 2);
    const auto pathA = *readUsbMidiIdentity(plainA.dir.path(), 2);
    const auto pathB = *readUsbMidiIdentity(plainB.dir.path(), 2);
    // A device with a serial keeps its id in another socket; one without is known by its socket.
    EXPECT_EQ(stableMidiUniqueId(serialA), stableMidiUniqueId(serialB));
    EXPECT_NE(stableMidiUniqueId(pathA), stableMidiUniqueId(pathB));
    // Same socket, but one device has a serial and the other has none, so the two ways of forming
    // an id must not give the same result.
    EXPECT_NE(stableMidiUniqueId(serialA), stableMidiUniqueId(pathA));
    // Reading the tree a second time must lead to the same id, since the id is meant to recognise
    // a device again.
    EXPECT_EQ(stableMidiUniqueId(pathA), stableMidiUniqueId(*readUsbMidiIdentity(plainA.dir.path(), 2)));
    EXPECT_NE(stableMidiUniqueId(std::string("Midi Through")), stableMidiUniqueId(std::string("Other")));
}

// Start, exit and change events count when they concern another client; a removed subscription
// counts when its destination is this client. Without the first rule, opening our own ports would
// look like a change of the setup.
TEST(AlsaMidiBackendTest, AnnouncementsOfOtherClientsAndOfOurLostSubscriptionsChangeTheSetup) {
    constexpr int kSelf = 130;
    constexpr int kController = 24;
    // The event's data is a union, so this helper and the next fill different members: addr for
    // client and port events, connect for subscriptions.
    auto addressEvent = [](snd_seq_event_type_t type, int client) {
        snd_seq_event_t e{};
        e.type = type;
        e.data.addr.client = static_cast<unsigned char>(client);
        e.data.addr.port = 0;
        return e;
    };
    auto subscriptionEvent = [](snd_seq_event_type_t type, int destClient) {
        snd_seq_event_t e{};
        e.type = type;
        // The sender is the controller in all subscription cases, so the result has to depend on
        // the destination: 130 is ours, 99 belongs to someone else.
        e.data.connect.sender = {static_cast<unsigned char>(kController), 0};
        e.data.connect.dest = {static_cast<unsigned char>(destClient), 1};
        return e;
    };
    struct Case {
        const char* what;
        snd_seq_event_t event;
        bool changes;
    } cases[] = {
        {"a controller's client starts", addressEvent(SND_SEQ_EVENT_CLIENT_START, kController), true},
        {"a controller's client exits", addressEvent(SND_SEQ_EVENT_CLIENT_EXIT, kController), true},
        {"a controller's port starts", addressEvent(SND_SEQ_EVENT_PORT_START, kController), true},
        {"a controller's port exits", addressEvent(SND_SEQ_EVENT_PORT_EXIT, kController), true},
        {"a controller's port changes", addressEvent(SND_SEQ_EVENT_PORT_CHANGE, kController), true},
        {"one of our own ports starts", addressEvent(SND_SEQ_EVENT_PORT_START, kSelf), false},
        {"one of our own ports exits", addressEvent(SND_SEQ_EVENT_PORT_EXIT, kSelf), false},
        {"our subscription is removed", subscriptionEvent(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, kSelf), true},
        {"someone else's subscription is removed", subscriptionEvent(SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 99),
         false},
        {"a subscription of ours is made", subscriptionEvent(SND_SEQ_EVENT_PORT_SUBSCRIBED, kSelf), false},
        {"a note", addressEvent(SND_SEQ_EVENT_NOTEON, kController), false},
    };
    for (const Case& c : cases) {
        // A static function that takes the client number as an argument, so the rule can be
        // checked without opening a sequencer.
        EXPECT_EQ(AlsaMidiBackend::announcementChangesSetup(c.event, kSelf), c.changes) << c.what;
    }
}

TEST(AlsaMidiBackendTest, OpensTheRealSequencerWhereThereIsOne) {
    if (!std::filesystem::exists("/dev/snd/seq")) {
        GTEST_SKIP() << "skipped: this machine has no ALSA sequencer (/dev/snd/seq)";
    }
    AlsaMidiBackend backend;
    ASSERT_EQ(backend.createClient("com.quillory.TarnwaveMIDIPort"), 0);
    int status = -1;
    const MidiPortRef in = backend.createInputPort(
        "tarnwave-test-in", [](auto, auto) {}, status);
    // A port reference of 0 means that no port was opened.
    ASSERT_NE(in, 0u);
    const MidiPortRef out = backend.createOutputPort("tarnwave-test-out", status);
    ASSERT_NE(out, 0u);
    // Which devices are listed depends on the machine, and an empty list passes. Those present
    // must have both an id and a name.
    for (const MidiDeviceProperties& d : backend.devices()) {
        EXPECT_TRUE(d.uniqueID.has_value());
        EXPECT_TRUE(d.name.has_value());
    }
    backend.disposePort(in);
    backend.disposePort(out);
}

// The reverse of the condition above, so a given machine runs one of the two tests and skips the
// other.
TEST(AlsaMidiBackendTest, WithoutASequencerNothingIsListedAndNoPortOpens) {
    if (std::filesystem::exists("/dev/snd/seq")) {
        GTEST_SKIP() << "skipped: this machine has an ALSA sequencer";
    }
    AlsaMidiBackend backend;
    EXPECT_NE(backend.createClient("com.quillory.TarnwaveMIDIPort"), 0);
    EXPECT_TRUE(backend.devices().empty());
    // Starts at 0, the success value, so the check for a non-zero status below proves that the
    // failed call wrote to it.
    int status = 0;
    EXPECT_EQ(backend.createInputPort(
                  "x", [](auto, auto) {}, status),
              0u);
    EXPECT_NE(status, 0);
    const std::uint8_t poll[] = {0xB0, 0x7F, 0x7F};
    // No port was opened, so these references were not handed out by the backend; sending must
    // return an error.
    EXPECT_NE(backend.send(1, 1, poll), 0);
}

} // namespace
} // namespace tw
