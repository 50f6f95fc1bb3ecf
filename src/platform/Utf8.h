#pragma once

// Utf8: the one check of UTF-8 well-formedness — no overlong forms, no
// surrogates, nothing past U+10FFFF — for text that arrives from outside
// (network messages, file addresses, property-list strings).
//
// Pure functions; any thread.

#include <cstddef>
#include <string_view>

namespace tw {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `at` in `bytes`; 0 when none does (a stray, cut-short or refused one).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// True when all of `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

} // namespace tw
