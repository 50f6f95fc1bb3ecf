#pragma once

// Unpacking a downloaded archive without trusting it: the archive's checksum
// is compared first, and no entry may leave the target folder — absolute
// paths, ".." components and links pointing outside are refused, and so is
// every entry that is not a plain file, folder or link.
//
// Threads: any; blocking (call it off the main thread for large archives).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::SafeArchive {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// True when the text is 64 hexadecimal digits equal (ignoring case) to the
// bytes' SHA-256.
bool checksumMatches(std::string_view bytes, std::string_view expectedHex);

// True when the entry name stays inside the folder it is unpacked into.
bool isSafeEntryName(std::string_view name);

// Unpacks the archive held in `bytes` (zip or any format libarchive reads)
// into `folder`, which is created when missing. Answers the reason when it
// could not: nothing is left half-trusted, but entries unpacked before a
// refused one stay.
std::optional<std::string> extract(std::string_view bytes, const std::filesystem::path& folder);

} // namespace tw::SafeArchive
