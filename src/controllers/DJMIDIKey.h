#pragma once

// DJMIDIKey: one decoded control event of a MIDI controller (control name,
// type, value), and the controller mappings it is decoded with.
//
// The mappings come from the property list "MidiControllerMappings" built into
// the program: an array of controller entries, each with
// "tarnwave_controllerNames" (names "<manufacturer> <model>") and
// "tarnwave_controls" (control name -> array of items with "code", "type",
// "control" and an optional "output" byte for the control's LED).
//
// Threads: the tables are built once, on first use, and only read afterwards
// (main thread for support tests, the MIDI input thread for decoding, the
// broadcasting thread for encoding); every static member may be called from
// any thread.

#include "platform/Value.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr const char* DJMIDI_Type_Button = "DJMIDI_Type_Button";
inline constexpr const char* DJMIDI_Type_Wheel = "DJMIDI_Type_Wheel";
inline constexpr const char* DJMIDI_Type_Dial = "DJMIDI_Type_Dial";

// One control item of a controller's mapping.
struct MidiMappingItem {
    int code = 0;              // second byte of the messages the control sends
    std::string type;          // one of the three type names (others read as a dial)
    std::string control;       // the control name its input reports
    std::optional<int> output; // second byte of its LED messages; `code` without it
};

// The tables of one controller entry.
struct MidiControllerTable {
    std::map<int, MidiMappingItem> byCode;
    std::map<std::string, std::vector<MidiMappingItem>, std::less<>> byControl;
};

// Controller name ("<manufacturer> <model>") -> its entry's tables. Names
// listed by two entries take the later entry.
using MidiControllerTables = std::map<std::string, std::shared_ptr<const MidiControllerTable>, std::less<>>;

// Builds the tables from a parsed mapping list. Entries or items of the wrong
// shape are passed over.
MidiControllerTables buildMidiControllerTables(const Value& root);

// The decoded value of data byte `v` for a control of `type`.
float decodeMidiValue(std::string_view type, std::uint8_t v);
// The data byte that sets a control of `type` to `value`.
std::uint8_t encodeMidiValue(std::string_view type, float value);

// Single-byte helpers of the mapping's value rules.
float MIDIButtonState(std::uint8_t byte);
float MIDIDialState(std::uint8_t byte);
float MIDITrackerState(std::uint8_t byte);

class DJMIDIKey {
public:
    DJMIDIKey(std::string control, std::string type, float value)
        : control_(std::move(control)), type_(std::move(type)), value_(value) {}

    const std::string& control() const { return control_; }
    const std::string& type() const { return type_; }
    float value() const { return value_; }

    // True when the mappings have an entry "<maker> <model>".
    static bool supportsMaker(std::string_view maker, std::string_view model);
    // Decodes one MIDI message by its second byte (the status byte is not
    // looked at); nullopt for an unknown controller or code, or fewer than
    // three bytes.
    static std::optional<DJMIDIKey> infoForMaker(std::string_view maker, std::string_view model,
                                                 std::span<const std::uint8_t> bytes);
    // The control-change message B0 <output> <value> that sets the control's
    // LED; nullopt for an unknown controller or control.
    static std::optional<std::array<std::uint8_t, 3>>
    dataForMaker(std::string_view maker, std::string_view model, std::string_view control, float value);

    // The tables built from the program's mapping resource (first call builds them).
    static const MidiControllerTables& tables();
    // The mapping resource's text.
    static std::string_view mappingResource();

private:
    std::string control_;
    std::string type_;
    float value_;
};

} // namespace tw
