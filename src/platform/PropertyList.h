#pragma once

// Reading and writing property lists (XML and binary) through libplist.
//
// Dates: binary lists keep the exact double; XML holds whole seconds, so a
// fraction is dropped towards the past on writing. Integers are signed 64-bit
// (an unsigned value above 2^63 - 1 from another writer wraps). Strings end
// at their first NUL character; bytes that are not UTF-8 are written as
// U+FFFD. Input nested deeper than 512 levels is refused. Numbers are read and
// written independently of the locale. Every function may be called from any
// thread.

#include "platform/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::plist {

enum class Format { Xml, Binary };

struct ParseResult {
    std::optional<Value> value; // empty on failure
    std::string error;          // why it failed; empty on success
    explicit operator bool() const { return value.has_value(); }
};

// Parses XML or binary property-list bytes (the format is detected).
// Malformed, truncated or empty input gives an error, never a crash.
ParseResult parse(std::string_view bytes);
ParseResult readFile(const std::filesystem::path& path);

// Serialises a Value. A null Value inside a container is skipped (property
// lists have no null); a null root serialises as an empty dictionary.
std::string serialize(const Value& value, Format format = Format::Xml);

// Writes atomically: a temporary file beside the target, flushed, then renamed
// over it, so a crash mid-write leaves the old file whole. The writer holds a
// lock on its temporary file while it writes (see removeStaleTemporaries).
// Returns false and fills error (when given) on failure.
bool writeFile(const std::filesystem::path& path, const Value& value, Format format = Format::Xml,
               std::string* error = nullptr);

// What removeStaleTemporaries took away.
struct StaleTemporaries {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

// Removes the temporary files that writes of `path` left beside it when they
// were killed before their rename: those that no living writer holds. A
// writer holds its temporary file locked until its rename, and the lock ends
// with its process; a file whose writer (named in the file's name) still runs
// in another process is left alone even when it is not locked yet. Call it
// before this process writes `path`.
StaleTemporaries removeStaleTemporaries(const std::filesystem::path& path);

// True when the XML text holds a character reference to NUL ("&#0;",
// "&#x00;"), which XML forbids (libplist would put a NUL inside a key and
// abort); parse refuses such a text.
bool hasNulReference(std::string_view xml);

} // namespace tw::plist
