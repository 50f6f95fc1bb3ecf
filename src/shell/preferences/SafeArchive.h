#pragma once

// Unpacking a downloaded archive without trusting it: the archive's checksum
// is compared first, and no entry may leave the target folder — absolute
// paths, ".." components and links pointing outside are refused, and so is
// every entry that is not a plain file, folder or link.
//
// Threads: any; blocking (call it off the main thread for large archives).

#include <cstdint>
#include <filesystem>
#include <functional>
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

// How far unpacking has come: archive bytes read of the total.
using Progress = std::function<void(std::uint64_t read, std::uint64_t total)>;

// Unpacks the archive held in `bytes` (zip or any format libarchive reads)
// into `folder`, which is created when missing. Answers the reason when it
// could not: nothing is left half-trusted, but entries unpacked before a
// refused one stay.
std::optional<std::string> extract(std::string_view bytes, const std::filesystem::path& folder,
                                   const Progress& progress = {});

// Installs the archive into `folder` whole or not at all: it is unpacked
// into a fresh hidden folder beside the target (inside `folder`, so the
// moves stay on one file system), must hold the file `requiredEntry` at its
// top, and only then are its top-level entries moved into `folder`, replacing
// entries of the same name, `requiredEntry` last. On any failure the hidden
// folder is removed and `folder` is left as it was.
std::optional<std::string> install(std::string_view bytes, const std::filesystem::path& folder,
                                   const std::string& requiredEntry, const Progress& progress = {});

} // namespace tw::SafeArchive
