// libFuzzer target: the remote controller's message reader, fed bodies as a
// peer on the network could send them. The reader must never read outside
// the body, whatever it holds; a body it accepts is written back out, which
// must not fail either.
//
// Seeds: one body per row of the message table, and the same body in
// big-endian order.

#include "FuzzSupport.h"

#include "model/ControllerMessageCodec.h"
#include "model/DJMessageDefs.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The span covers libFuzzer's own buffer, neither copied nor padded, so a read past the body
    // leaves the input at once.
    const std::optional<tw::DJMessage> message =
        tw::decodeDJMessageBody(std::span<const std::uint8_t>(data, size));
    if (message) {
        const tw::ByteVector body = tw::encodeDJMessageBody(*message);
        // An empty result holds nothing to read back. Otherwise the second decode only has to run
        // through; its message is not compared with the first.
        if (!body.empty()) {
            (void)tw::decodeDJMessageBody(body);
        }
    }
    return 0;
}

namespace {

// One fixed value for each field kind, so the seeds are the same on every run. An unknown kind
// gets a default-constructed value.
tw::Value sampleValue(std::uint64_t kind) {
    switch (kind) {
    case tw::DJMsgFieldString:
        // The last letter takes two bytes in UTF-8, so the text has 6 characters but 7 bytes.
        return tw::Value("seed \xC3\xA9");
    case tw::DJMsgFieldBool:
        return tw::Value(true);
    case tw::DJMsgFieldFloat:
        return tw::Value(0.5f);
    case tw::DJMsgFieldDouble:
        // Needs the full width of a double: near 800000000 neighbouring floats are 64 apart, so a
        // float would lose the .25.
        return tw::Value(800000000.25);
    case tw::DJMsgFieldUInt32:
        return tw::Value(tw::DJDeckIdLeft);
    case tw::DJMsgFieldData:
        return tw::Value(tw::Value::Data{1, 2, 3});
    case tw::DJMsgFieldFloatArray:
        return tw::Value(tw::Value::Array{tw::Value(0.25f), tw::Value(0.75f)});
    default:
        return {};
    }
}

std::string asBytes(const tw::ByteVector& body) {
    return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// The same body with the order flag 0 and every number big-endian.
tw::ByteVector bigEndian(const tw::ByteVector& little, const tw::DJMessageDef& def) {
    // Lengths and offsets are read from `little` throughout, because their copies in `out` may
    // already be swapped. The body must be a complete little-endian one that holds exactly the
    // fields of `def`.
    tw::ByteVector out = little;
    auto swap = [&](std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < width / 2; ++i) {
            std::swap(out[at + i], out[at + width - 1 - i]);
        }
    };
    auto le32 = [&](std::size_t at) {
        return std::size_t(little[at]) | std::size_t(little[at + 1]) << 8 |
               std::size_t(little[at + 2]) << 16 | std::size_t(little[at + 3]) << 24;
    };
    out[0] = 0;
    const std::size_t count = tw::djMessageFieldCount(def);
    swap(1, 4);
    swap(5, 4);
    // The offset table starts at byte 9 with four bytes per field, and the entries follow it. With
    // 2 fields the first entry is at 9 + 8 = 17.
    std::size_t entry = 9 + 4 * count;
    for (std::size_t i = 0; i < count; ++i) {
        swap(9 + 4 * i, 4);
        const std::size_t keyBytes = std::size_t(little[entry + 1]) | std::size_t(little[entry + 2]) << 8;
        swap(entry + 1, 2);
        const std::size_t value = entry + 4 + keyBytes;
        // Table offsets count from the end of the table: with 2 fields, an offset of 20 puts the
        // second entry at 37. The last entry runs to the end of the body.
        const std::size_t next = i + 1 < count ? 9 + 4 * count + le32(9 + 4 * (i + 1)) : little.size();
        switch (little[entry]) {
        case tw::DJMsgFieldFloat:
        case tw::DJMsgFieldUInt32:
            swap(value, 4);
            break;
        case tw::DJMsgFieldDouble:
            swap(value, 8);
            break;
        case tw::DJMsgFieldFloatArray:
            // The array is swapped element by element up to where the next entry begins.
            for (std::size_t at = value; at + 4 <= next; at += 4) {
                swap(at, 4);
            }
            break;
        // Values of the other kinds are left as they are; only their key length and table offset
        // were swapped.
        default:
            break;
        }
        entry = next;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::Seeds seeds;
    for (std::size_t row = 0; row < tw::kDJMessageDefCount; ++row) {
        const tw::DJMessageDef& def = tw::DJMessageDefs[row];
        tw::DJMessage message = tw::Value::dictionary();
        message.set("type", def.name);
        // Starts at 1 because the type, set above, is the first field and is counted by
        // djMessageFieldCount.
        for (std::size_t f = 1; f < tw::djMessageFieldCount(def); ++f) {
            message.set(def.fields[f].key, sampleValue(def.fields[f].kind));
        }
        const tw::ByteVector body = tw::encodeDJMessageBody(message);
        seeds.emplace_back(std::string(def.name) + ".bin", asBytes(body));
        seeds.emplace_back(std::string(def.name) + "-big-endian.bin", asBytes(bigEndian(body, def)));
    }
    tw::fuzz::writeSeeds(seeds);
    return 0;
}
