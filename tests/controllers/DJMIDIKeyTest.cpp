// The controller mappings: decoding a message into a control and a value,
// encoding an LED state, how the tables are built, and the shipped mapping
// file itself.

#include "controllers/DJMIDIKey.h"
#include "controllers/DJMidiCodeLoader.h"
#include "controllers/MIDIInputHandlers.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace tw {
namespace {

constexpr const char* kMaker = "Tarnwave";
constexpr const char* kModel = "Test Controller";

// Codes of the test controller: every control on its own code, in handler order.
constexpr std::uint8_t kLeftPlayCode = 24;       // a button
constexpr std::uint8_t kLeftJogCode = 25;        // a wheel
constexpr std::uint8_t kLeftEQHighDialCode = 13; // a dial

std::optional<DJMIDIKey> decode(std::vector<std::uint8_t> bytes) {
    return DJMIDIKey::infoForMaker(kMaker, kModel, bytes);
}

TEST(DJMIDIKeyTest, DecodesEachTypeByItsRule) {
    struct Case {
        std::uint8_t code;
        std::uint8_t v;
        const char* control;
        const char* type;
        float value;
    } cases[] = {
        {kLeftPlayCode, 127, "DJMIDIInput_LeftPlayPause_Btn", DJMIDI_Type_Button, 1.0f},
        {kLeftPlayCode, 0, "DJMIDIInput_LeftPlayPause_Btn", DJMIDI_Type_Button, 0.0f},
        {kLeftPlayCode, 64, "DJMIDIInput_LeftPlayPause_Btn", DJMIDI_Type_Button, 0.0f},
        {kLeftJogCode, 3, "DJMIDIInput_LeftJog_Wheel", DJMIDI_Type_Wheel, 3.0f},
        {kLeftJogCode, 125, "DJMIDIInput_LeftJog_Wheel", DJMIDI_Type_Wheel, -3.0f},
        {kLeftJogCode, 64, "DJMIDIInput_LeftJog_Wheel", DJMIDI_Type_Wheel, 64.0f},
        {kLeftJogCode, 65, "DJMIDIInput_LeftJog_Wheel", DJMIDI_Type_Wheel, -63.0f},
        {kLeftJogCode, 127, "DJMIDIInput_LeftJog_Wheel", DJMIDI_Type_Wheel, -1.0f},
        {kLeftEQHighDialCode, 63, "DJMIDIInput_LeftEQHigh_Dial", DJMIDI_Type_Dial, 0.5f},
        {kLeftEQHighDialCode, 64, "DJMIDIInput_LeftEQHigh_Dial", DJMIDI_Type_Dial, 64.0f / 127.0f},
        {kLeftEQHighDialCode, 127, "DJMIDIInput_LeftEQHigh_Dial", DJMIDI_Type_Dial, 1.0f},
        {kLeftEQHighDialCode, 0, "DJMIDIInput_LeftEQHigh_Dial", DJMIDI_Type_Dial, 0.0f},
    };
    for (const Case& c : cases) {
        // The status byte is not looked at: any kind of message on any channel decodes alike.
        for (std::uint8_t status : {0xB0, 0x90, 0x83, 0xBF}) {
            SCOPED_TRACE(testing::Message() << int(c.code) << " " << int(c.v) << " status " << int(status));
            const auto key = decode({status, c.code, c.v});
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(key->control(), c.control);
            EXPECT_EQ(key->type(), c.type);
            EXPECT_FLOAT_EQ(key->value(), c.value);
        }
    }
    EXPECT_FLOAT_EQ(decode({0xB0, kLeftEQHighDialCode, 64})->value(), 0.503937f); // 64 reads 0.504
}

TEST(DJMIDIKeyTest, DecodesNothingForShortPacketsUnknownCodesAndUnknownControllers) {
    EXPECT_FALSE(decode({}).has_value());
    EXPECT_FALSE(decode({0xB0}).has_value());
    EXPECT_FALSE(decode({0xB0, kLeftPlayCode}).has_value());
    EXPECT_FALSE(decode({0xB0, 120, 127}).has_value()); // no control on 120
    const std::vector<std::uint8_t> press{0xB0, kLeftPlayCode, 127};
    EXPECT_FALSE(DJMIDIKey::infoForMaker("Tarnwave", "Other", press).has_value());
    EXPECT_FALSE(DJMIDIKey::infoForMaker("", "", press).has_value());
}

TEST(DJMIDIKeyTest, EncodesLEDStatesAsControlChangesOnChannelOne) {
    struct Case {
        const char* control;
        float value;
        std::array<std::uint8_t, 3> bytes;
    } cases[] = {
        // The left play button lights on its own output byte (110), not on its code.
        {"DJMIDIInput_LeftPlayPause_Btn", 1.0f, {0xB0, 110, 0x7F}},
        {"DJMIDIInput_LeftPlayPause_Btn", 0.0f, {0xB0, 110, 0x00}},
        {"DJMIDIInput_LeftPlayPause_Btn", 0.5f, {0xB0, 110, 0x00}}, // only exactly 1.0 lights it
        {"DJMIDIInput_RightPlayPause_Btn", 1.0f, {0xB0, 74, 0x7F}},
        {"DJMIDIInput_LeftJog_Wheel", 2.0f, {0xB0, 25, 1}},
        {"DJMIDIInput_LeftJog_Wheel", -2.0f, {0xB0, 25, 127}},
        {"DJMIDIInput_LeftJog_Wheel", 0.0f, {0xB0, 25, 0}},
        {"DJMIDIInput_LeftEQHigh_Dial", 0.5f, {0xB0, 13, 63}},
        {"DJMIDIInput_LeftEQHigh_Dial", 1.0f, {0xB0, 13, 127}},
        {"DJMIDIInput_LeftEQHigh_Dial", 1.2f, {0xB0, 13, 127}},
        {"DJMIDIInput_LeftEQHigh_Dial", -0.3f, {0xB0, 13, 0}},
        {"DJMIDIInput_LeftEQHigh_Dial", std::numeric_limits<float>::quiet_NaN(), {0xB0, 13, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " " << c.value);
        const auto bytes = DJMIDIKey::dataForMaker(kMaker, kModel, c.control, c.value);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, c.bytes);
    }
    EXPECT_FALSE(DJMIDIKey::dataForMaker(kMaker, kModel, "DJMIDIInput_NoSuchControl", 1.0f).has_value());
    EXPECT_FALSE(
        DJMIDIKey::dataForMaker("Nobody", "Nothing", "DJMIDIInput_LeftPlayPause_Btn", 1.0f).has_value());
}

TEST(DJMIDIKeyTest, TheCodeLoaderAnswersNothing) {
    EXPECT_FALSE(DJMidiCodeLoader::loadCodesForFile("/tmp/codes.plist").has_value());
}

TEST(DJMIDIKeyTest, SingleByteHelpers) {
    EXPECT_EQ(MIDIButtonState(127), 1.0f);
    EXPECT_EQ(MIDIButtonState(126), 0.0f);
    EXPECT_EQ(MIDIDialState(63), 0.5f);
    EXPECT_FLOAT_EQ(MIDIDialState(127), 1.0f);
    EXPECT_EQ(MIDITrackerState(1), 1.0f);
    EXPECT_EQ(MIDITrackerState(127), -1.0f);
    EXPECT_EQ(MIDITrackerState(5), 0.0f);
}

Value item(int code, const char* type, const char* control, std::optional<int> output = std::nullopt) {
    Value v = Value::dictionary();
    v.set("code", code);
    v.set("type", type);
    v.set("control", control);
    if (output) {
        v.set("output", *output);
    }
    return v;
}

Value entry(std::vector<const char*> names, std::vector<std::pair<const char*, Value>> controls) {
    Value e = Value::dictionary();
    Value n = Value::array();
    for (const char* name : names) {
        n.append(name);
    }
    e.set("tarnwave_controllerNames", n);
    Value c = Value::dictionary();
    for (auto& [name, items] : controls) {
        c.set(name, items);
    }
    e.set("tarnwave_controls", c);
    return e;
}

TEST(DJMIDIKeyTest, TablesFromAMappingList) {
    Value root = Value::array();
    Value first = Value::array();
    first.append(item(12, DJMIDI_Type_Button, "DJMIDIInput_LeftSync_Btn", 36));
    first.append(item(13, DJMIDI_Type_Button, "DJMIDIInput_LeftSync_Btn"));
    root.append(entry({"A One", "A Two"}, {{"DJMIDIInput_LeftSync_Btn", first}}));
    Value later = Value::array();
    later.append(item(40, "SomethingElse", "DJMIDIInput_LeftSpeed_Dial"));
    root.append(entry({"A Two"}, {{"DJMIDIInput_LeftSpeed_Dial", later}}));
    root.append(Value("not an entry"));

    const MidiControllerTables tables = buildMidiControllerTables(root);
    ASSERT_EQ(tables.size(), 2u);
    const MidiControllerTable& one = *tables.at("A One");
    // Decoded from either code; lit on the first item's output byte.
    EXPECT_EQ(one.byCode.at(12).control, "DJMIDIInput_LeftSync_Btn");
    EXPECT_EQ(one.byCode.at(13).control, "DJMIDIInput_LeftSync_Btn");
    ASSERT_EQ(one.byControl.at("DJMIDIInput_LeftSync_Btn").size(), 2u);
    EXPECT_EQ(one.byControl.at("DJMIDIInput_LeftSync_Btn").front().output, 36);
    // A name listed by two entries takes the later entry.
    const MidiControllerTable& two = *tables.at("A Two");
    EXPECT_EQ(two.byCode.count(12), 0u);
    EXPECT_EQ(two.byCode.at(40).type, "SomethingElse"); // decoded as a dial
    EXPECT_FLOAT_EQ(decodeMidiValue("SomethingElse", 63), 0.5f);

    EXPECT_TRUE(buildMidiControllerTables(Value("garbage")).empty());
}

// An item with the optional kind, channel and LED status fields.
Value qualifiedItem(int code, const char* type, const char* control, const char* kind,
                    std::optional<int> channel, std::optional<int> outputStatus = std::nullopt) {
    Value v = item(code, type, control);
    if (kind) {
        v.set("kind", kind);
    }
    if (channel) {
        v.set("channel", *channel);
    }
    if (outputStatus) {
        v.set("outputStatus", *outputStatus);
    }
    return v;
}

Value itemsOf(std::initializer_list<Value> items) {
    Value a = Value::array();
    for (const Value& v : items) {
        a.append(v);
    }
    return a;
}

// A controller laid out like the common two-deck charts: each deck's buttons
// on the same note numbers and its dials on the same control numbers, the
// left deck on channel 1 and the right on channel 2; the browser on channel
// 7; one old-style item without the new fields.
MidiControllerTable channelledController() {
    Value root = Value::array();
    root.append(entry(
        {"Maker Decks"},
        {
            {"DJMIDIInput_LeftPlayPause_Btn",
             itemsOf({qualifiedItem(11, DJMIDI_Type_Button, "DJMIDIInput_LeftPlayPause_Btn", "note", 1)})},
            {"DJMIDIInput_RightPlayPause_Btn",
             itemsOf({qualifiedItem(11, DJMIDI_Type_Button, "DJMIDIInput_RightPlayPause_Btn", "note", 2)})},
            {"DJMIDIInput_LeftSpeed_Dial",
             itemsOf({qualifiedItem(11, DJMIDI_Type_Dial, "DJMIDIInput_LeftSpeed_Dial", "control", 1)})},
            {"DJMIDIInput_RightSpeed_Dial",
             itemsOf({qualifiedItem(11, DJMIDI_Type_Dial, "DJMIDIInput_RightSpeed_Dial", "control", 2)})},
            // Any kind on channel 1 / a control change on any channel.
            {"DJMIDIInput_LeftSync_Btn",
             itemsOf({qualifiedItem(88, DJMIDI_Type_Button, "DJMIDIInput_LeftSync_Btn", nullptr, 1)})},
            {"DJMIDIInput_LibrarySelect",
             itemsOf({qualifiedItem(64, DJMIDI_Type_Wheel, "DJMIDIInput_LibrarySelect", "control",
                                    std::nullopt)})},
            // Decoded on channel 2, lit with an explicit status byte.
            {"DJMIDIInput_RightSync_Btn",
             itemsOf({qualifiedItem(88, DJMIDI_Type_Button, "DJMIDIInput_RightSync_Btn", "note", 2, 0x9E)})},
            {"DJMIDIInput_Up", itemsOf({item(30, DJMIDI_Type_Button, "DJMIDIInput_Up")})},
            // Also on code 88, but with no kind or channel: the qualified items come first.
            {"DJMIDIInput_Down", itemsOf({item(88, DJMIDI_Type_Button, "DJMIDIInput_Down")})},
        }));
    return *buildMidiControllerTables(root).at("Maker Decks");
}

TEST(DJMIDIKeyTest, ItemsWithKindAndChannelDecodeOnlyTheirMessages) {
    const MidiControllerTable table = channelledController();
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* control; // nullptr: nothing decoded
        float value;
    } cases[] = {
        // The same note on the two decks' channels; note off and note on with 0 release.
        {{0x90, 11, 127}, "DJMIDIInput_LeftPlayPause_Btn", 1.0f},
        {{0x91, 11, 127}, "DJMIDIInput_RightPlayPause_Btn", 1.0f},
        {{0x80, 11, 0}, "DJMIDIInput_LeftPlayPause_Btn", 0.0f},
        {{0x91, 11, 0}, "DJMIDIInput_RightPlayPause_Btn", 0.0f},
        {{0x92, 11, 127}, nullptr, 0.0f}, // a third deck's channel
        // The same number as a control change is another control.
        {{0xB0, 11, 63}, "DJMIDIInput_LeftSpeed_Dial", 0.5f},
        {{0xB1, 11, 127}, "DJMIDIInput_RightSpeed_Dial", 1.0f},
        {{0xE0, 11, 127}, nullptr, 0.0f}, // pitch bend is neither kind
        // Channel only, then kind only, then no kind or channel.
        {{0x90, 88, 127}, "DJMIDIInput_LeftSync_Btn", 1.0f},
        {{0xB0, 88, 127}, "DJMIDIInput_LeftSync_Btn", 1.0f},
        {{0x91, 88, 127}, "DJMIDIInput_RightSync_Btn", 1.0f},
        {{0xB1, 88, 127}, "DJMIDIInput_Down", 1.0f},
        {{0x95, 88, 127}, "DJMIDIInput_Down", 1.0f},
        {{0xB6, 64, 1}, "DJMIDIInput_LibrarySelect", 1.0f},
        {{0xBF, 64, 127}, "DJMIDIInput_LibrarySelect", -1.0f},
        {{0x96, 64, 127}, nullptr, 0.0f},
        // An item without the new fields keeps decoding any status.
        {{0x90, 30, 127}, "DJMIDIInput_Up", 1.0f},
        {{0xB7, 30, 127}, "DJMIDIInput_Up", 1.0f},
        {{0xF2, 30, 127}, "DJMIDIInput_Up", 1.0f},
        {{0x90, 11}, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << std::dec << int(c.bytes[1]));
        const auto key = decodeMidiMessage(table, c.bytes);
        if (!c.control) {
            EXPECT_FALSE(key.has_value());
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->control(), c.control);
        EXPECT_FLOAT_EQ(key->value(), c.value);
    }
}

TEST(DJMIDIKeyTest, LEDMessagesTakeTheItemsStatus) {
    const MidiControllerTable table = channelledController();
    struct Case {
        const char* control;
        float value;
        std::array<std::uint8_t, 3> bytes;
    } cases[] = {
        {"DJMIDIInput_LeftPlayPause_Btn", 1.0f, {0x90, 11, 0x7F}},  // note on, channel 1
        {"DJMIDIInput_RightPlayPause_Btn", 1.0f, {0x91, 11, 0x7F}}, // note on, channel 2
        {"DJMIDIInput_RightPlayPause_Btn", 0.0f, {0x91, 11, 0x00}},
        {"DJMIDIInput_LeftSpeed_Dial", 0.5f, {0xB0, 11, 63}},
        {"DJMIDIInput_RightSpeed_Dial", 0.5f, {0xB1, 11, 63}},
        {"DJMIDIInput_LeftSync_Btn", 1.0f, {0xB0, 88, 0x7F}},  // channel without kind: control change
        {"DJMIDIInput_LibrarySelect", 1.0f, {0xB0, 64, 1}},    // kind without channel: channel 1
        {"DJMIDIInput_RightSync_Btn", 1.0f, {0x9E, 88, 0x7F}}, // the explicit status byte
        {"DJMIDIInput_Up", 1.0f, {0xB0, 30, 0x7F}},            // no new fields: as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const auto bytes = encodeMidiControl(table, c.control, c.value);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, c.bytes);
    }
}

TEST(DJMIDIKeyTest, ItemsWithUnreadableKindChannelOrStatusArePassedOver) {
    Value bad = Value::array();
    bad.append(qualifiedItem(1, DJMIDI_Type_Button, "DJMIDIInput_Up", "pitchbend", 1));
    bad.append(qualifiedItem(2, DJMIDI_Type_Button, "DJMIDIInput_Up", "note", 0));
    bad.append(qualifiedItem(3, DJMIDI_Type_Button, "DJMIDIInput_Up", "note", 17));
    bad.append(qualifiedItem(4, DJMIDI_Type_Button, "DJMIDIInput_Up", "note", 1, 0x7F));
    Value wrongType = item(5, DJMIDI_Type_Button, "DJMIDIInput_Up");
    wrongType.set("channel", "one");
    bad.append(wrongType);
    bad.append(qualifiedItem(6, DJMIDI_Type_Button, "DJMIDIInput_Up", "note", 16, 0xFF));
    Value root = Value::array();
    root.append(entry({"Maker Bad"}, {{"DJMIDIInput_Up", bad}}));
    const MidiControllerTable table = *buildMidiControllerTables(root).at("Maker Bad");
    ASSERT_EQ(table.byControl.at("DJMIDIInput_Up").size(), 1u);
    EXPECT_EQ(table.byControl.at("DJMIDIInput_Up").front().code, 6);
    EXPECT_TRUE(table.byCode.empty());
    EXPECT_EQ(table.byMessage.size(), 1u);
    const std::vector<std::uint8_t> press{0x9F, 6, 127};
    EXPECT_TRUE(decodeMidiMessage(table, press).has_value());
}

TEST(DJMIDIKeyTest, ShippedMappingParsesAndNamesOnlyKnownControls) {
    const plist::ParseResult parsed = plist::parse(DJMIDIKey::mappingResource());
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_TRUE(DJMIDIKey::supportsMaker(kMaker, kModel));
    EXPECT_FALSE(DJMIDIKey::supportsMaker(kMaker, "Test"));
    const auto& handlers = midiControlMethodMap();
    const std::set<std::string> types{DJMIDI_Type_Button, DJMIDI_Type_Wheel, DJMIDI_Type_Dial};
    for (const auto& [name, table] : DJMIDIKey::tables()) {
        SCOPED_TRACE(name);
        for (const auto& [control, items] : table->byControl) {
            EXPECT_EQ(handlers.count(control), 1u) << control;
            for (const MidiMappingItem& it : items) {
                EXPECT_EQ(it.control, control);
                EXPECT_TRUE(it.code >= 0 && it.code <= 127);
                EXPECT_EQ(types.count(it.type), 1u) << control;
            }
        }
    }
    // The test controller maps all 106 controls.
    EXPECT_EQ(DJMIDIKey::tables().at("Tarnwave Test Controller")->byControl.size(), 106u);
}

// The shipped mapping of a controller laid out by its maker's chart: the
// decks on channels 1 and 2, the browser on channel 7, buttons as notes.
TEST(DJMIDIKeyTest, ShippedChartedControllerDecodesEachDeckOnItsChannel) {
    constexpr const char* kErgoMaker = "PIONEER";
    constexpr const char* kErgoModel = "DDJ-ERGO";
    ASSERT_TRUE(DJMIDIKey::supportsMaker(kErgoMaker, kErgoModel));
    EXPECT_TRUE(DJMIDIKey::supportsMaker("Pioneer", kErgoModel));
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* control; // nullptr: nothing decoded
        float value;
    } cases[] = {
        {{0x90, 11, 127}, "DJMIDIInput_LeftPlayPause_Btn", 1.0f},
        {{0x91, 11, 127}, "DJMIDIInput_RightPlayPause_Btn", 1.0f},
        {{0x91, 11, 0}, "DJMIDIInput_RightPlayPause_Btn", 0.0f},
        {{0x92, 11, 127}, nullptr, 0.0f}, // deck C is not one of ours
        {{0x90, 26, 127}, "DJMIDIInput_LeftPitchLock_Btn", 1.0f},
        {{0x91, 88, 127}, "DJMIDIInput_RightSync_Btn", 1.0f},
        {{0x90, 46, 127}, "DJMIDIInput_LeftCue1Jump_Btn", 1.0f},
        {{0x91, 49, 127}, "DJMIDIInput_RightCue4Jump_Btn", 1.0f},
        {{0x90, 20, 127}, "DJMIDIInput_LeftLoopOn_Btn", 1.0f},
        {{0xB1, 19, 2}, "DJMIDIInput_RightLoopFractionResize", 2.0f},
        {{0xB1, 19, 126}, "DJMIDIInput_RightLoopFractionResize", -2.0f},
        {{0xB0, 0, 127}, "DJMIDIInput_LeftSpeed_Dial", 1.0f},
        {{0xB0, 32, 127}, nullptr, 0.0f}, // the tempo slider's low byte
        // Jog steps: +1 is 00 01, -1 is 7F 7F; the high byte is not mapped.
        {{0xB0, 1, 0}, nullptr, 0.0f},
        {{0xB0, 33, 1}, "DJMIDIInput_LeftJog_Wheel", 1.0f},
        {{0xB1, 33, 127}, "DJMIDIInput_RightJog_Wheel", -1.0f},
        {{0xB1, 35, 3}, "DJMIDIInput_RightJog_Wheel", 3.0f},
        {{0xB6, 64, 1}, "DJMIDIInput_LibrarySelect", 1.0f},
        {{0xB6, 64, 98}, "DJMIDIInput_LibrarySelect", -30.0f},
        {{0x96, 70, 127}, "DJMIDIInput_LoadToLeft_Btn", 1.0f},
        {{0x96, 71, 127}, "DJMIDIInput_LoadToRight_Btn", 1.0f},
        {{0x90, 70, 127}, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << std::dec << int(c.bytes[1]));
        const auto key = DJMIDIKey::infoForMaker(kErgoMaker, kErgoModel, c.bytes);
        if (!c.control) {
            EXPECT_FALSE(key.has_value());
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->control(), c.control);
        EXPECT_FLOAT_EQ(key->value(), c.value);
    }

    // Its LEDs are note messages on the deck's channel; it has no EQ kill buttons.
    struct Led {
        const char* control;
        std::optional<std::array<std::uint8_t, 3>> bytes;
    } leds[] = {
        {"DJMIDIInput_LeftPlayPause_Btn", std::array<std::uint8_t, 3>{0x90, 11, 0x7F}},
        {"DJMIDIInput_RightPlayPause_Btn", std::array<std::uint8_t, 3>{0x91, 11, 0x7F}},
        {"DJMIDIInput_LeftPitchLock_Btn", std::array<std::uint8_t, 3>{0x90, 26, 0x7F}},
        {"DJMIDIInput_RightPitchLock_Btn", std::array<std::uint8_t, 3>{0x91, 26, 0x7F}},
        {"DJMIDIInput_LeftSync_Btn", std::array<std::uint8_t, 3>{0x90, 88, 0x7F}},
        {"DJMIDIInput_RightSync_Btn", std::array<std::uint8_t, 3>{0x91, 88, 0x7F}},
        {"DJMIDIInput_LeftEQLowKill_Btn", std::nullopt},
    };
    for (const Led& led : leds) {
        SCOPED_TRACE(led.control);
        EXPECT_EQ(DJMIDIKey::dataForMaker(kErgoMaker, kErgoModel, led.control, 1.0f), led.bytes);
    }
}

} // namespace
} // namespace tw
