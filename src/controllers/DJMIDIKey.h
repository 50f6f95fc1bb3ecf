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
// Controllers that give both decks the same numbers on different MIDI
// channels (and light their LEDs with note messages) need three more,
// optional, item fields:
//   "channel"      integer 1-16: the item decodes only messages on this channel;
//   "kind"         "note" (note on and note off) or "control" (control change):
//                  the item decodes only messages of this kind;
//   "outputStatus" integer 128-255: the status byte of the item's LED messages.
// An item without "channel" and "kind" decodes its code on any kind of message
// and any channel. A message goes to the item that names both its kind and
// channel, else its channel, else its kind, else neither. LED messages take
// "outputStatus" when present, else the item's kind (note on, or control
// change) on its channel, else control change on channel 1.
//
// Threads: the tables are built once, on first use, and only read afterwards
// (main thread for support tests, the MIDI input thread for decoding, the
// broadcasting thread for encoding); every static member may be called from
// any thread.

#include "platform/Value.h"

#include <array>
#include <compare>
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

// The kind of a channel message, as far as a mapping tells them apart.
enum class MidiMessageKind { Any, Note, Control };

// One control item of a controller's mapping.
struct MidiMappingItem {
    int code = 0;                                // second byte of the messages the control sends
    std::string type;                            // one of the three type names (others read as a dial)
    std::string control;                         // the control name its input reports
    std::optional<int> output;                   // second byte of its LED messages; `code` without it
    MidiMessageKind kind = MidiMessageKind::Any; // the kind of message it decodes
    std::optional<int> channel;                  // 1-16: the channel it decodes; any without it
    std::optional<int> outputStatus;             // status byte of its LED messages

    // Whether the item decodes only some kinds or channels.
    bool qualified() const { return kind != MidiMessageKind::Any || channel.has_value(); }
    // The status byte of the item's LED messages.
    std::uint8_t ledStatus() const;
};

// Where a qualified item is found: its kind, its channel (0: any) and its code.
struct MidiMessageKey {
    MidiMessageKind kind = MidiMessageKind::Any;
    int channel = 0;
    int code = 0;
    auto operator<=>(const MidiMessageKey&) const = default;
};

// The tables of one controller entry.
struct MidiControllerTable {
    std::map<int, MidiMappingItem> byCode;               // items decoding any kind and channel
    std::map<MidiMessageKey, MidiMappingItem> byMessage; // items with a kind or a channel
    std::map<std::string, std::vector<MidiMappingItem>, std::less<>> byControl;

    // The item that decodes `bytes` (status, code, value), or null.
    const MidiMappingItem* itemFor(std::span<const std::uint8_t> bytes) const;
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
    // Decodes one MIDI message by its second byte, and by its kind and
    // channel for items that name them; nullopt for an unknown controller or
    // code, or fewer than three bytes.
    static std::optional<DJMIDIKey> infoForMaker(std::string_view maker, std::string_view model,
                                                 std::span<const std::uint8_t> bytes);
    // The message <status> <output> <value> that sets the control's LED
    // (status B0 unless the item says otherwise); nullopt for an unknown
    // controller or control.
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

// Decoding and LED encoding with one controller's tables (what infoForMaker
// and dataForMaker do once they have found the controller).
std::optional<DJMIDIKey> decodeMidiMessage(const MidiControllerTable& table,
                                           std::span<const std::uint8_t> bytes);
std::optional<std::array<std::uint8_t, 3>> encodeMidiControl(const MidiControllerTable& table,
                                                             std::string_view control, float value);

// MIDI bytes as the logs show them: "<" hexadecimal pairs ">".
std::string midiBytesText(std::span<const std::uint8_t> bytes);

} // namespace tw
