#pragma once

// DJMessageDefs: the message table. Every message type with its keys, their
// order and their kinds. The row order and the field order are the wire
// format of the remote-controller codec: never reorder, only append.
//
// Constant data; readable from any thread without a lock.

#include "model/DJMessage.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

// The kind of a field's value (stored as a 64-bit unsigned integer; 0 ends a list).
enum DJMsgFieldKind : std::uint64_t {
    DJMsgFieldEnd = 0,
    DJMsgFieldString = 1,     // string, UTF-8
    DJMsgFieldBool = 2,       // bool, 1 byte on the wire
    DJMsgFieldFloat = 3,      // 32-bit IEEE float
    DJMsgFieldDouble = 4,     // 64-bit IEEE float
    DJMsgFieldUInt32 = 5,     // unsigned 32-bit integer
    DJMsgFieldData = 6,       // raw bytes (no row uses it; the codec supports it)
    DJMsgFieldFloatArray = 7, // array of 32-bit floats
};

struct DJMsgField {
    std::uint64_t kind; // a DJMsgFieldKind
    const char* key;    // null in the end record
};

struct DJMessageDef {
    const char* name;         // the "type" value; null in the end record
    const DJMsgField* fields; // begins with {DJMsgFieldString, "type"}, ends with {0, nullptr}
};

// Rows in the table, not counting its end record.
inline constexpr std::size_t kDJMessageDefCount = 48;

// The 48 rows in wire order, then the end record {nullptr, nullptr}.
extern const DJMessageDef DJMessageDefs[kDJMessageDefCount + 1];

// The row named `name`: a linear scan from row 0 to the first equal name;
// nullptr when no row has it.
const DJMessageDef* findDJMessageDef(std::string_view name);
// The number of fields of a row, "type" included, end record excluded.
std::size_t djMessageFieldCount(const DJMessageDef& def);
// The kind of `key` in the row, or DJMsgFieldEnd when the row has no such key.
DJMsgFieldKind djMessageFieldKind(const DJMessageDef& def, std::string_view key);

// Checking a message that arrived from outside (MIDI input, a remote peer)
// before acting on it. Missing keys are allowed (producers elsewhere may
// leave keys out); a key that is present must hold its row's kind, an
// unsigned field must fit 32 bits and a float or double field (also each
// element of a float array) must be finite unless the caller names it in
// `nonFiniteAllowed`. Keys that are not in the row are ignored.
enum class DJMessageProblem {
    None,
    NotADictionary,
    MissingType,
    UnknownType,
    WrongKind,  // `key` holds a value of another kind
    OutOfRange, // `key` does not fit its kind (an unsigned below 0 or above 0xFFFFFFFF, a float beyond float
                // range)
    NotFinite,  // `key` is NaN or infinite
};

struct DJMessageCheck {
    DJMessageProblem problem = DJMessageProblem::None;
    std::string key; // the field at fault, when there is one
    bool ok() const { return problem == DJMessageProblem::None; }
    explicit operator bool() const { return ok(); }
};

DJMessageCheck checkDJMessage(const DJMessage& message,
                              std::initializer_list<std::string_view> nonFiniteAllowed = {});
// A line for the log, e.g. "field \"gain\" is not finite".
std::string describeDJMessageProblem(const DJMessageCheck& check);

} // namespace tw
