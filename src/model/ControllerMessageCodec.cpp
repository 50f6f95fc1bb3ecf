/*
 * Turns a DJ message into bytes and back. Encoding follows the message table: the type picks a
 * definition, and each of its fields becomes one entry, written behind placeholders for the length
 * and the offsets that are patched once the positions are known. Decoding follows the bytes: the
 * head and the offset table are checked first, then each entry is cut out between its offset and
 * the next one and is read within that slice alone. A bad head therefore costs the whole body, a
 * bad entry normally just itself.
 */
#include "model/ControllerMessageCodec.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "model/DJMessageDefs.h"
#include "platform/Utf8.h"

#include <bit>
#include <cstring>
#include <string>

namespace tw {

namespace {

// Room the writer starts with; a frame rarely needs more.
constexpr std::size_t kInitialBodyCapacityBytes = 4096;
constexpr std::size_t kOffsetBytes = 4;
// Kind, key length and the key's NUL: an entry's bytes besides key and value.
constexpr std::size_t kEntryOverheadBytes = 4;

// ---- writing (always little-endian) ----

void appendUInt16(ByteVector& out, std::uint16_t v) {
    // The cast keeps the low eight bits, so 0x1234 goes out as 34 12.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendUInt32(ByteVector& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void appendUInt64(ByteVector& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Overwrites four bytes that are already in the vector and does not grow it, so the room must have
// been appended before.
void patchUInt32(ByteVector& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Writes the bit pattern and not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80
// 3F.
void appendFloat(ByteVector& out, float f) {
    appendUInt32(out, std::bit_cast<std::uint32_t>(f));
}

// The unsigned 32-bit reading of a number: integers wrap modulo 2^32 as an
// unsigned conversion does; reals are truncated first.
std::uint32_t uint32Reading(const Value& v) {
    // For example, -1 becomes 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.toInt()));
}

void logMissing(const char* key, const char* what) {
    QYLogLevel(kQYLogLevelStandardOutputOnly,
               "[Connector sendMessage:] ERROR: key %s did not exist or was not %s\n", key, what);
}

void appendValue(ByteVector& out, const DJMsgField& field, const Value* value) {
    switch (field.kind) {
    case DJMsgFieldString:
        if (value && value->isString()) {
            const std::string& s = value->asString();
            out.insert(out.end(), s.begin(), s.end());
        } else {
            logMissing(field.key, "NSString");
        }
        // Written for a missing string as well: the reader needs at least this one byte to see an
        // empty string.
        out.push_back(0);
        return;
    case DJMsgFieldBool:
    case DJMsgFieldFloat:
    case DJMsgFieldDouble:
    case DJMsgFieldUInt32: {
        const bool isNumber = value && value->isNumber();
        if (!isNumber) {
            logMissing(field.key, "NSNumber");
        }
        // Stands in for a missing or wrongly typed number, so the value still gets the full width
        // of its kind and the reader does not skip the entry.
        const Value zero;
        const Value& number = isNumber ? *value : zero;
        if (field.kind == DJMsgFieldBool) {
            out.push_back(number.toBool() ? 1 : 0);
        } else if (field.kind == DJMsgFieldFloat) {
            appendFloat(out, static_cast<float>(number.toDouble()));
        } else if (field.kind == DJMsgFieldDouble) {
            appendUInt64(out, std::bit_cast<std::uint64_t>(number.toDouble()));
        } else {
            appendUInt32(out, uint32Reading(number));
        }
        return;
    }
    case DJMsgFieldData:
        if (value && value->isData()) {
            const Value::Data& data = value->asData();
            out.insert(out.end(), data.begin(), data.end());
        } else {
            logMissing(field.key, "NSData");
        }
        return;
    case DJMsgFieldFloatArray:
        if (value && value->isArray()) {
            for (const Value& element : value->asArray()) {
                // Other elements are dropped without a log line and the rest close up: a number, a
                // text and a number give 8 bytes, not 12.
                if (element.isNumber()) {
                    appendFloat(out, static_cast<float>(element.toDouble()));
                }
            }
        } else {
            logMissing(field.key, "NSArray");
        }
        return;
    default:
        // An unhandled kind adds no value bytes; its entry ends after the key's NUL.
        return;
    }
}

// ---- reading ----

// Reads numbers in the byte order of a body's flag. Callers check the room first.
struct ByteOrder {
    bool little;

    std::uint16_t uint16(const std::uint8_t* p) const {
        // The bytes 01 02 read as 513 in little-endian order and as 258 in big-endian order.
        return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
    }
    std::uint32_t uint32(const std::uint8_t* p) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The index mirrors the bytes for big-endian input while the shift stays the same.
            // With 00 00 01 00 in big-endian order, i = 1 picks p[2] and gives 1 << 8, which is
            // 256.
            v |= std::uint32_t(p[little ? i : 3 - i]) << (8 * i);
        }
        return v;
    }
    std::uint64_t uint64(const std::uint8_t* p) const {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= std::uint64_t(p[little ? i : 7 - i]) << (8 * i);
        }
        return v;
    }
    float float32(const std::uint8_t* p) const { return std::bit_cast<float>(uint32(p)); }
    double float64(const std::uint8_t* p) const { return std::bit_cast<double>(uint64(p)); }
};

// A text of `n` bytes followed by its NUL at `bytes[n]` (the caller made sure
// bytes has n + 1 of them): the text up to its first NUL, or nullopt when the
// terminator is missing or the text is not UTF-8.
std::optional<std::string> readString(std::span<const std::uint8_t> bytes, std::size_t n) {
    // Tested first because the search below relies on it: with a NUL at n, memchr always finds
    // one.
    if (bytes[n] != 0) {
        QYLogLevel(kQYLogLevelStandardOutputOnly,
                   "ControllerConection - readString ERROR: string not 0-terminated\n");
        return std::nullopt;
    }
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, n + 1));
    // A NUL inside the text cuts it short: "ab", NUL, "cd", NUL is read as "ab".
    const auto text = bytes.first(static_cast<std::size_t>(nul - bytes.data()));
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    return std::string(text.begin(), text.end());
}

void logSkipped(std::size_t index, const char* why) {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Skipping entry %zu of a remote message: %s\n", index, why);
}

// Decodes one entry into `out`; an entry that cannot be read is skipped with a log line.
void decodeEntry(std::span<const std::uint8_t> entry, std::size_t index, ByteOrder order, Value& out) {
    if (entry.size() < kEntryOverheadBytes) {
        logSkipped(index, "shorter than an entry's head");
        return;
    }
    const std::uint8_t kind = entry[0];
    const std::size_t keyBytes = order.uint16(entry.data() + 1);
    // Kind and key length take 3 bytes and the key's NUL one more. keyBytes comes from 16 bits, so
    // the sum cannot wrap.
    if (3 + keyBytes + 1 > entry.size()) {
        logSkipped(index, "key runs past the entry");
        return;
    }
    const std::optional<std::string> key = readString(entry.subspan(3), keyBytes);
    if (!key) {
        return;
    }
    // With the key "id" and a 32-bit number the entry has 1 + 2 + 2 + 1 + 4 = 10 bytes, and the
    // value starts at byte 6.
    const auto value = entry.subspan(kEntryOverheadBytes + keyBytes);
    // Checks a minimum only; bytes beyond the width of a fixed-size value are ignored.
    auto fits = [&](std::size_t width) {
        if (value.size() < width) {
            logSkipped(index, "value runs past the entry");
            return false;
        }
        return true;
    };
    switch (kind) {
    case DJMsgFieldString: {
        // Without this check, size() - 1 below would wrap around on an empty value.
        if (!fits(1)) {
            return;
        }
        // The last byte of the slice has to be the NUL, so the text's length follows from the
        // entry's length and is not stored.
        std::optional<std::string> text = readString(value, value.size() - 1);
        if (text) {
            out.set(*key, std::move(*text));
        }
        return;
    }
    case DJMsgFieldBool:
        if (fits(1)) {
            out.set(*key, value[0] != 0);
        }
        return;
    case DJMsgFieldFloat:
        if (fits(4)) {
            out.set(*key, order.float32(value.data()));
        }
        return;
    case DJMsgFieldDouble:
        if (fits(8)) {
            out.set(*key, order.float64(value.data()));
        }
        return;
    case DJMsgFieldUInt32:
        if (fits(4)) {
            out.set(*key, order.uint32(value.data()));
        }
        return;
    case DJMsgFieldData:
        out.set(*key, Value::Data(value.begin(), value.end()));
        return;
    case DJMsgFieldFloatArray: {
        Value::Array floats;
        floats.reserve(value.size() / 4);
        // One to three bytes left over at the end are ignored: 10 bytes give two floats.
        for (std::size_t at = 0; at + 4 <= value.size(); at += 4) {
            floats.emplace_back(order.float32(value.data() + at));
        }
        out.set(*key, std::move(floats));
        return;
    }
    default:
        QYLogLevel(kQYLogLevelStandardOutputOnly, "Unknown data type %i in message\n", int(kind));
        return;
    }
}

} // namespace

ByteVector encodeDJMessageBody(const DJMessage& message) {
    // find is called on a dictionary only; any other message ends up without a definition and
    // gives an empty body.
    const Value* type = message.isDictionary() ? message.find(kDJMessageTypeKey) : nullptr;
    const DJMessageDef* def = type && type->isString() ? findDJMessageDef(type->asString()) : nullptr;
    if (!def) {
        return {};
    }
    const std::size_t count = djMessageFieldCount(*def);

    ByteVector out;
    out.reserve(kInitialBodyCapacityBytes);
    out.push_back(kDJMessageOrderLittleEndian);
    appendUInt32(out, 0); // L, patched below
    appendUInt32(out, static_cast<std::uint32_t>(count));
    const std::size_t offsetTable = out.size();
    // Reserves the offset table as zeros. It has to come before the entries, while each offset is
    // known only once the entries before it are written.
    out.resize(out.size() + kOffsetBytes * count);
    const std::size_t entryArea = out.size();

    for (std::size_t i = 0; i < count; ++i) {
        const DJMsgField& field = def->fields[i];
        // Offsets count from the entry area, so the first is 0. If the first entry takes 10 bytes,
        // the second offset is 10.
        patchUInt32(out, offsetTable + kOffsetBytes * i, static_cast<std::uint32_t>(out.size() - entryArea));
        const std::size_t keyBytes = std::strlen(field.key);
        out.push_back(static_cast<std::uint8_t>(field.kind));
        // The length has two bytes on the wire, so the table's keys must stay below 65536 bytes.
        appendUInt16(out, static_cast<std::uint16_t>(keyBytes));
        out.insert(out.end(), field.key, field.key + keyBytes);
        out.push_back(0);
        // The value is looked up by the table's key, so keys of the message that its row does not
        // list are never written.
        appendValue(out, field, message.find(field.key));
    }
    // The length stands at index 1, right behind the order flag, and counts the whole body
    // including flag and length. The decoder refuses a body where it differs.
    patchUInt32(out, 1, static_cast<std::uint32_t>(out.size()));
    return out;
}

ByteVector encodeDJMessageFrame(const DJMessage& message) {
    ByteVector body = encodeDJMessageBody(message);
    // Stops here so that no frame goes out with a magic and a trailer but nothing between them.
    if (body.empty()) {
        return {};
    }
    ByteVector frame;
    frame.reserve(body.size() + kDJMessageFrameOverheadBytes);
    frame.insert(frame.end(), DJMessageMagicHeader.begin(), DJMessageMagicHeader.end());
    frame.insert(frame.end(), body.begin(), body.end());
    frame.insert(frame.end(), DJMessageMagicFooter.begin(), DJMessageMagicFooter.end());
    return frame;
}

std::optional<DJMessage> decodeDJMessageBody(std::span<const std::uint8_t> body) {
    if (body.size() < kDJMessageBodyHeadBytes) {
        QYLogLevel(
            kQYLogLevelStandardOutputOnly,
            "[ControllerConnection createDictionaryFromMessageData:] ERROR: message length did not match "
            "actual\n");
        return std::nullopt;
    }
    const ByteOrder order{body[0] == kDJMessageOrderLittleEndian};
    const std::uint32_t length = order.uint32(body.data() + 1);
    // Must match exactly: trailing bytes, such as a frame's trailer left on the body, are refused
    // as well as a short body.
    if (length != body.size()) {
        QYLogLevel(
            kQYLogLevelStandardOutputOnly,
            "[ControllerConnection createDictionaryFromMessageData:] ERROR: message length did not match "
            "actual\n");
        return std::nullopt;
    }
    // In 64 bits, so that a peer's huge count cannot wrap around; checked
    // before anything sized by the count is made.
    const std::uint64_t count = order.uint32(body.data() + 5);
    // With three entries the area starts at 9 + 4 * 3 = 21. A body with no entries passes and
    // gives an empty dictionary.
    const std::uint64_t entryAreaStart = kDJMessageBodyHeadBytes + kOffsetBytes * count;
    if (entryAreaStart > body.size()) {
        QYLogLevel(kQYLogLevelStandardOutputOnly,
                   "Remote message refused: its offset table of %llu entries does not fit its %zu bytes\n",
                   static_cast<unsigned long long>(count), body.size());
        return std::nullopt;
    }
    const auto entryArea = body.subspan(static_cast<std::size_t>(entryAreaStart));
    const std::uint8_t* offsets = body.data() + kDJMessageBodyHeadBytes;

    Value message = Value::dictionary();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t start = order.uint32(offsets + kOffsetBytes * i);
        // An entry has no length of its own; it ends where the next one starts, and the last ends
        // with the body. One offset past the end can thus cost two entries: its own and the one
        // before it.
        const std::uint64_t end =
            i + 1 < count ? order.uint32(offsets + kOffsetBytes * (i + 1)) : entryArea.size();
        // Both ends are checked before subspan, which requires a range inside the entry area.
        if (start > entryArea.size() || end > entryArea.size()) {
            logSkipped(i, "offset past the end of the entries");
            continue;
        }
        // Equal offsets pass this test and give an empty slice, which decodeEntry skips as too
        // short.
        if (end < start) {
            logSkipped(i, "offsets out of order");
            continue;
        }
        decodeEntry(entryArea.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                    i, order, message);
    }
    return message;
}

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    // The cast to string_view selects the platform's overload; passing the span on would call this
    // function again.
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace tw
