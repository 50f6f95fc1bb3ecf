/*
 * Decodes one sequence at a time: the lead byte gives the length, the continuation bytes add six
 * bits each, and the finished code point is checked for range. Validating a whole text hops from
 * sequence to sequence and stops at the first one refused.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace tw {
namespace {

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;

} // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    // The smallest code point that needs this length; a lower result is overlong. C0 80 decodes to
    // 0, below 0x80, and is refused.
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // The subtraction cannot wrap, because `at` is known to be below the size here.
    if (bytes.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > kLastCodePoint || (cp >= kFirstSurrogate && cp <= kLastSurrogate)) {
        return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = utf8SequenceLength(bytes, at);
        // Zero has to end the walk, since adding it would never move `at` forward.
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace tw
