#pragma once

// Salvaging a damaged XML property list: the entries of its root dictionary,
// or the records of a dictionary under one of its root keys, that can still
// be read when the whole file cannot be (a NUL byte, a cut, garbage written
// over part of it).
//
// The text is walked entry by entry from the dictionary's start. Each entry —
// its key and its value — is found by its tags and parsed on its own, so a
// damaged entry costs only itself. Where the markup itself is broken, the
// walk goes on at the next key that can start an entry of the same
// dictionary: for the root, a line holding one tab and "<key>" in
// the layout this program writes, so keys of nested dictionaries are never
// taken for root entries; for records, any key (the keys inside a record,
// whose values are not records, are passed over with the damage). A binary property list cannot
// be read in part (its object table is at its end) and salvages nothing.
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

// The readable records of the dictionary that is the value of the root entry
// `rootKey` (a key that needs no escaping), where every entry's value is a
// record: a dictionary holding no dictionary (numbers, strings, dates,
// arrays of them). An entry of another shape counts as damaged. Nullopt when
// the text holds no such root entry or its value is not a dictionary; damage
// elsewhere in the root costs nothing.
std::optional<SalvagedDictionary> salvageXmlRecords(std::string_view bytes, std::string_view rootKey);

} // namespace tw::plist
