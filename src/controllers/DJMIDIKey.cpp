#include "controllers/DJMIDIKey.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw {

namespace {

constexpr std::uint8_t kControlChangeChannel1 = 0xB0;
constexpr std::uint8_t kButtonOn = 127;
constexpr std::uint8_t kDialMiddle = 63;
// Relative wheels: 1 ... 64 step forward, 65 ... 127 step back (127 = -1).
constexpr std::uint8_t kWheelLastForward = 64;

std::string controllerName(std::string_view maker, std::string_view model) {
    std::string name(maker);
    name += ' ';
    name += model;
    return name;
}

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
    if (const Value* output = item.find("output"); output && output->isInteger()) {
        out.output = int(output->toInt());
    }
    return out;
}

std::string bytesText(std::span<const std::uint8_t> bytes) {
    std::string text = "<";
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text + ">";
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
                std::vector<MidiMappingItem>& listed = table->byControl[controlName];
                if (!items.isArray()) {
                    continue;
                }
                for (const Value& raw : items.asArray()) {
                    if (auto item = readItem(raw)) {
                        listed.push_back(*item);
                        table->byCode[item->code] = *item; // the last item with a code wins
                    }
                }
            }
        }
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

float decodeMidiValue(std::string_view type, std::uint8_t v) {
    if (type == DJMIDI_Type_Button) {
        return v == kButtonOn ? 1.0f : 0.0f;
    }
    if (type == DJMIDI_Type_Wheel) {
        return v <= kWheelLastForward ? float(v) : float(int(v) - 128);
    }
    return v == kDialMiddle ? 0.5f : float(v) / 127.0f;
}

std::uint8_t encodeMidiValue(std::string_view type, float value) {
    if (type == DJMIDI_Type_Button) {
        return value == 1.0f ? kButtonOn : 0;
    }
    if (type == DJMIDI_Type_Wheel) {
        return value > 0.0f ? 1 : value < 0.0f ? 127 : 0;
    }
    const float scaled = value * 127.0f;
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

bool DJMIDIKey::supportsMaker(std::string_view maker, std::string_view model) {
    return tables().count(controllerName(maker, model)) != 0;
}

std::optional<DJMIDIKey> DJMIDIKey::infoForMaker(std::string_view maker, std::string_view model,
                                                 std::span<const std::uint8_t> bytes) {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "DEBUG - %s", bytesText(bytes).c_str());
    const auto& all = tables();
    auto found = all.find(controllerName(maker, model));
    if (found == all.end() || bytes.size() < 3) {
        return std::nullopt;
    }
    const MidiControllerTable& table = *found->second;
    auto item = table.byCode.find(bytes[1]);
    if (item == table.byCode.end()) {
        return std::nullopt;
    }
    return DJMIDIKey(item->second.control, item->second.type, decodeMidiValue(item->second.type, bytes[2]));
}

std::optional<std::array<std::uint8_t, 3>> DJMIDIKey::dataForMaker(std::string_view maker,
                                                                   std::string_view model,
                                                                   std::string_view control, float value) {
    const auto& all = tables();
    auto found = all.find(controllerName(maker, model));
    if (found == all.end()) {
        return std::nullopt;
    }
    auto items = found->second->byControl.find(control);
    if (items == found->second->byControl.end() || items->second.empty()) {
        return std::nullopt;
    }
    const MidiMappingItem& item = items->second.front();
    const std::uint8_t output = std::uint8_t(item.output.value_or(item.code) & 0xFF);
    return std::array<std::uint8_t, 3>{kControlChangeChannel1, output, encodeMidiValue(item.type, value)};
}

} // namespace tw
