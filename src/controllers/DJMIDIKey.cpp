/*
 * Translates three-byte MIDI messages into named control values, and control values back into LED
 * messages. The mapping list is turned once into one table per controller entry, with separate
 * indexes for the two directions: decoding looks an item up by the message's code, kind and
 * channel, encoding by control name. The maker and model lookups only find the table and then hand
 * over to decodeMidiMessage or encodeMidiControl, which also work on a table built elsewhere.
 * Tables aren't changed after they are built, so the pointers into them stay valid while the table
 * lives.
 */
#include "controllers/DJMIDIKey.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tw {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr int kChannels = 16;
constexpr std::uint8_t kButtonOn = 127;
constexpr std::uint8_t kDialMiddle = 63;
// Relative wheels: 1 ... 64 step forward, 65 ... 127 step back (127 = -1).
constexpr std::uint8_t kWheelLastForward = 64;

// The result is compared exactly with the names in the mapping list, so case and spacing count.
std::string controllerName(std::string_view maker, std::string_view model) {
    std::string name(maker);
    name += ' ';
    name += model;
    return name;
}

// Refuses an item without an integer code, or with a malformed kind, channel or outputStatus.
std::optional<MidiMappingItem> readItem(const Value& item) {
    if (!item.isDictionary()) {
        return std::nullopt;
    }
    const Value* code = item.find("code");
    if (!code || !code->isInteger()) {
        return std::nullopt;
    }
    MidiMappingItem out;
    out.code = int(code->toInt());
    out.type = item["type"].toString();
    out.control = item["control"].toString();
    // An output that isn't an integer is ignored rather than refused; the LED then uses the item's
    // code.
    if (const Value* output = item.find("output"); output && output->isInteger()) {
        out.output = int(output->toInt());
    }
    // An item whose new fields cannot be read would decode more than its
    // chart says (every channel, every kind): it is passed over instead.
    if (const Value* kind = item.find("kind")) {
        // A kind that isn't a string becomes empty text and ends in the refusal below.
        const std::string text = kind->isString() ? kind->asString() : std::string();
        if (text == "note") {
            out.kind = MidiMessageKind::Note;
        } else if (text == "control") {
            out.kind = MidiMessageKind::Control;
        } else {
            return std::nullopt;
        }
    }
    if (const Value* channel = item.find("channel")) {
        if (!channel->isInteger() || channel->toInt() < 1 || channel->toInt() > kChannels) {
            return std::nullopt;
        }
        out.channel = int(channel->toInt());
    }
    if (const Value* status = item.find("outputStatus")) {
        if (!status->isInteger() || status->toInt() < 0x80 || status->toInt() > 0xFF) {
            return std::nullopt;
        }
        out.outputStatus = int(status->toInt());
    }
    return out;
}

// The kind and channel (1-16) of a status byte; channel 0 for a message
// without channel.
std::pair<MidiMessageKind, int> kindAndChannel(std::uint8_t status) {
    // The high four bits give the message type, the low four the channel counted from 0: 0x93 is a
    // note on, channel 4.
    const std::uint8_t high = status & 0xF0;
    if (status < 0x80 || high == 0xF0) {
        return {MidiMessageKind::Any, 0};
    }
    const int channel = (status & 0x0F) + 1;
    if (high == kNoteOn || high == kNoteOff) {
        return {MidiMessageKind::Note, channel};
    }
    if (high == kControlChange) {
        return {MidiMessageKind::Control, channel};
    }
    // Other channel messages, such as pitch bend (0xE0), keep their channel, so an item that names
    // only a channel can still decode them.
    return {MidiMessageKind::Any, channel};
}


} // namespace

MidiControllerTables buildMidiControllerTables(const Value& root) {
    MidiControllerTables tables;
    if (!root.isArray()) {
        return tables;
    }
    for (const Value& entry : root.asArray()) {
        if (!entry.isDictionary()) {
            continue;
        }
        auto table = std::make_shared<MidiControllerTable>();
        if (const Value& controls = entry["tarnwave_controls"]; controls.isDictionary()) {
            for (const auto& [controlName, items] : controls.asDictionary()) {
                // The control gets its list even if no item can be read, so a known control may
                // have an empty list; encodeMidiControl checks for that.
                std::vector<MidiMappingItem>& listed = table->byControl[controlName];
                if (!items.isArray()) {
                    continue;
                }
                for (const Value& raw : items.asArray()) {
                    if (auto item = readItem(raw)) {
                        // File order is kept because encodeMidiControl takes the first item,
                        // whereas in the decoding maps below a later item replaces an earlier one.
                        listed.push_back(*item);
                        // The last item with a code (and kind and channel) wins.
                        if (item->qualified()) {
                            // Channel 0 stands for any channel, which can't clash with real
                            // channels as they start at 1. A note item with code 11 on channel 2
                            // is stored under {Note, 2, 11}.
                            table->byMessage[{item->kind, item->channel.value_or(0), item->code}] = *item;
                        } else {
                            table->byCode[item->code] = *item;
                        }
                    }
                }
            }
        }
        // All names of the entry share this one table, which is read-only from here on.
        std::shared_ptr<const MidiControllerTable> shared = table;
        if (const Value& names = entry["tarnwave_controllerNames"]; names.isArray()) {
            for (const Value& name : names.asArray()) {
                if (name.isString()) {
                    tables[name.asString()] = shared;
                }
            }
        }
    }
    return tables;
}

std::uint8_t MidiMappingItem::ledStatus() const {
    if (outputStatus) {
        return std::uint8_t(*outputStatus);
    }
    // Without an outputStatus, a note item on channel 2 gives 0x91, an item naming only channel 3
    // gives 0xB2, and one naming neither gives 0xB0.
    const std::uint8_t high = kind == MidiMessageKind::Note ? kNoteOn : kControlChange;
    return std::uint8_t(high | (channel.value_or(1) - 1));
}

const MidiMappingItem* MidiControllerTable::itemFor(std::span<const std::uint8_t> bytes) const {
    // Callers rely on this check: a non-null result means that bytes[2], the value byte, exists.
    if (bytes.size() < 3) {
        return nullptr;
    }
    const int code = bytes[1];
    if (!byMessage.empty()) {
        const auto [kind, channel] = kindAndChannel(bytes[0]);
        // The item naming both kind and channel first, then either, then neither.
        const MidiMessageKey keys[] = {
            {kind, channel, code},
            {MidiMessageKind::Any, channel, code},
            {kind, 0, code},
        };
        for (const MidiMessageKey& key : keys) {
            if (key.kind == MidiMessageKind::Any && key.channel == 0) {
                continue; // a message without kind or channel meets no qualified item
            }
            if (auto found = byMessage.find(key); found != byMessage.end()) {
                return &found->second;
            }
        }
    }
    // Unqualified items are the last resort and match on the code alone, whatever the status byte
    // says.
    auto found = byCode.find(code);
    return found == byCode.end() ? nullptr : &found->second;
}

float decodeMidiValue(std::string_view type, std::uint8_t v) {
    if (type == DJMIDI_Type_Button) {
        return v == kButtonOn ? 1.0f : 0.0f;
    }
    if (type == DJMIDI_Type_Wheel) {
        // The byte is a signed step count: 3 gives 3, 125 gives -3, and 65 gives -63.
        return v <= kWheelLastForward ? float(v) : float(int(v) - 128);
    }
    // 63 / 127 is about 0.496, so the middle position is mapped to exactly 0.5 by hand.
    return v == kDialMiddle ? 0.5f : float(v) / 127.0f;
}

std::uint8_t encodeMidiValue(std::string_view type, float value) {
    if (type == DJMIDI_Type_Button) {
        // Only exactly 1 lights a button; 0.9 sends 0.
        return value == 1.0f ? kButtonOn : 0;
    }
    if (type == DJMIDI_Type_Wheel) {
        // Only the direction survives: any forward value sends 1 and any backward value 127, so a
        // wheel value of 3 doesn't come back as 3.
        return value > 0.0f ? 1 : value < 0.0f ? 127 : 0;
    }
    // The later cast truncates: 0.5 becomes 63.5 and then 63, the byte that decodes back to
    // exactly 0.5.
    const float scaled = value * 127.0f;
    // Written as a negated comparison so that a NaN, for which every comparison is false, ends
    // here and never reaches the integer cast.
    if (!(scaled > 0.0f)) {
        return 0; // below 0, and not a number
    }
    return std::uint8_t(std::min(scaled, 127.0f));
}

float MIDIButtonState(std::uint8_t byte) {
    return byte == 127 ? 1.0f : 0.0f;
}

float MIDIDialState(std::uint8_t byte) {
    return byte == 63 ? 0.5f : float(byte) / 127.0f;
}

// Knows single steps only: 1 is forward, 127 is back, and other bytes give 0, unlike
// decodeMidiValue, which keeps the step count.
float MIDITrackerState(std::uint8_t byte) {
    return byte == 1 ? 1.0f : byte == 127 ? -1.0f : 0.0f;
}

const MidiControllerTables& DJMIDIKey::tables() {
    // A resource that does not parse leaves every controller unsupported.
    static const MidiControllerTables kTables = [] {
        plist::ParseResult parsed = plist::parse(mappingResource());
        return parsed ? buildMidiControllerTables(*parsed.value) : MidiControllerTables{};
    }();
    return kTables;
}

// Only the name is looked up, so an entry without a single readable item still counts as
// supported.
bool DJMIDIKey::supportsMaker(std::string_view maker, std::string_view model) {
    return tables().count(controllerName(maker, model)) != 0;
}

std::optional<DJMIDIKey> DJMIDIKey::infoForMaker(std::string_view maker, std::string_view model,
                                                 std::span<const std::uint8_t> bytes) {
    // Logged before the lookup, so that messages from unknown controllers show up too.
    QYLogLevel(kQYLogLevelStandardOutputOnly, "DEBUG - %s", midiBytesText(bytes).c_str());
    const auto& all = tables();
    auto found = all.find(controllerName(maker, model));
    if (found == all.end()) {
        return std::nullopt;
    }
    return decodeMidiMessage(*found->second, bytes);
}

std::optional<std::array<std::uint8_t, 3>> DJMIDIKey::dataForMaker(std::string_view maker,
                                                                   std::string_view model,
                                                                   std::string_view control, float value) {
    const auto& all = tables();
    auto found = all.find(controllerName(maker, model));
    if (found == all.end()) {
        return std::nullopt;
    }
    return encodeMidiControl(*found->second, control, value);
}

std::optional<DJMIDIKey> decodeMidiMessage(const MidiControllerTable& table,
                                           std::span<const std::uint8_t> bytes) {
    const MidiMappingItem* item = table.itemFor(bytes);
    if (!item) {
        return std::nullopt;
    }
    // The type steers only how the value byte is read; the control name and type are passed on as
    // the mapping spells them.
    return DJMIDIKey(item->control, item->type, decodeMidiValue(item->type, bytes[2]));
}

std::optional<std::array<std::uint8_t, 3>> encodeMidiControl(const MidiControllerTable& table,
                                                             std::string_view control, float value) {
    auto items = table.byControl.find(control);
    if (items == table.byControl.end() || items->second.empty()) {
        return std::nullopt;
    }
    // A control with several items lights its LED through the first one listed.
    const MidiMappingItem& item = items->second.front();
    // The mask keeps the low eight bits of the mapped number. For a button with code 11 and no
    // output, of kind note on channel 2, the value 1 gives the message 91 0b 7f.
    const std::uint8_t output = std::uint8_t(item.output.value_or(item.code) & 0xFF);
    return std::array<std::uint8_t, 3>{item.ledStatus(), output, encodeMidiValue(item.type, value)};
}

std::string midiBytesText(std::span<const std::uint8_t> bytes) {
    std::string text = "<";
    // Room for two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text + ">";
}

} // namespace tw
