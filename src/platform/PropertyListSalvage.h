#pragma once

// Salvaging a damaged XML property list: the entries of its root dictionary
// that can still be read, when the whole file cannot be (a NUL byte, a cut,
// garbage written over part of it).
//
// The text is walked entry by entry from the root dictionary's start. Each
// entry — its key and its value, which may hold nested arrays and
// dictionaries — is found by its tags and parsed on its own, so a damaged
// entry costs only itself. Where the markup itself is broken, the walk goes
// on at the next key that starts a root entry in the layout this program
// writes (a line holding one tab and "<key>"), so keys of nested dictionaries
// are never taken for root entries. A binary property list cannot be read in
// part (its object table is at its end) and salvages nothing.
//
// Pure function of its input; any thread.

#include "platform/Value.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tw::plist {

struct SalvagedDictionary {
    Value::Dictionary entries;       // the readable entries, as the file held them
    std::size_t damagedPlaces = 0;   // stretches of damaged text passed over
};

// The readable entries of the root dictionary of an XML property list;
// nullopt when the text holds no dictionary at all.
std::optional<SalvagedDictionary> salvageXmlDictionary(std::string_view bytes);

} // namespace tw::plist
