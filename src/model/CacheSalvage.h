#pragma once

// Salvaging a damaged analysis cache file: the entries of its path
// dictionary that can still be read, in an XML property list cut short or
// damaged somewhere in the middle.
//
// The XML text is walked entry by entry from the path dictionary's start.
// Each entry (its key and its value, a dictionary) is parsed on its own, so
// one damaged entry costs only itself: where the text does not have the
// shape of an entry, the walk goes on at the next "<key>" that starts one,
// and it ends at the dictionary's end or the end of the text. A binary property list cannot be read in part (its object table
// is at its end), so it salvages nothing.
//
// Pure function of its input; any thread.

#include "platform/Value.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tw {

struct SalvagedCachePaths {
    Value::Dictionary paths;    // path -> entry value, as the file held them
    std::size_t damagedPlaces = 0; // places where damaged text was passed over
};

// The readable entries of the dictionary under `pathsKey` at the root of an
// XML property list; nullopt when the text holds no such dictionary.
std::optional<SalvagedCachePaths> salvageXmlCachePaths(std::string_view bytes, std::string_view pathsKey);

} // namespace tw
