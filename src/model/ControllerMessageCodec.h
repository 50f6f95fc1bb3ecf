#pragma once

// ControllerMessageCodec: the binary form of a DJ message exchanged with the
// remote controller over TCP.
//
// Frame: magic FE ED BE EF, then the body, then the trailer DE AD FA DE.
// Body:  order flag (1 = little-endian, anything else big-endian), L (the
//        body's length, 4 bytes), N (entry count, 4 bytes), N entry offsets
//        (4 bytes each, from the start of the entry area), then the entries.
// Entry: kind (1 byte), key length k (2 bytes), the key, NUL, the value.
//
// The writer puts one entry per field of the message's row of the message
// table, in the row's order, always little-endian. The reader accepts any
// entries in any order and either byte order.
//
// The bytes a reader is given come from any host on the network: it never
// reads outside the body, refuses a body whose head or offset table does not
// fit, and skips (with a log line) any entry that overruns its room or has
// an unknown kind.
//
// Stateless; callable from any thread.

#include "model/DJMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tw {

inline constexpr std::array<std::uint8_t, 4> DJMessageMagicHeader = {0xFE, 0xED, 0xBE, 0xEF};
inline constexpr std::array<std::uint8_t, 4> DJMessageMagicFooter = {0xDE, 0xAD, 0xFA, 0xDE};

// The order flag this system writes.
inline constexpr std::uint8_t kDJMessageOrderLittleEndian = 1;
// Order flag, L and N: the smallest body there is.
inline constexpr std::size_t kDJMessageBodyHeadBytes = 9;
// Magic, order flag and L: what a reader of a stream needs to know a frame's length.
inline constexpr std::size_t kDJMessageFrameHeadBytes = 9;
// Magic and trailer around the body.
inline constexpr std::size_t kDJMessageFrameOverheadBytes = 8;

using ByteVector = std::vector<std::uint8_t>;

// The body of `message` (order flag to the end of the entries). Empty when its
// "type" is missing or not in the message table. Missing or wrongly typed
// values are logged and written as an empty string, 0, or no value bytes, so
// the body stays well-formed.
ByteVector encodeDJMessageBody(const DJMessage& message);

// The whole frame (magic, body, trailer); empty when the body is.
ByteVector encodeDJMessageFrame(const DJMessage& message);

// The dictionary a body holds, or nullopt (logged) when the body is refused:
// shorter than its head, an L that differs from its length, or an offset
// table that does not fit. Entries that cannot be read are skipped; a later
// entry with the same key replaces an earlier one.
std::optional<DJMessage> decodeDJMessageBody(std::span<const std::uint8_t> body);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF): the platform's check, on a message's bytes.
bool isValidUtf8(std::span<const std::uint8_t> bytes);

} // namespace tw
