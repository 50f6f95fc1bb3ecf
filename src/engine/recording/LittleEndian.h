#pragma once

// Little-endian integers stored into a byte buffer, as the WAV headers of
// recordings hold them. `at` must have room for the value's bytes.

#include <cstdint>

namespace tw {

inline void StoreLE16(std::uint8_t* at, std::uint16_t v) {
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
}

inline void StoreLE32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = std::uint8_t(v >> (8 * i));
    }
}

inline void StoreLE64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        at[i] = std::uint8_t(v >> (8 * i));
    }
}

} // namespace tw
