#pragma once

// Keeping a damaged file: a store that cannot read its file renames it aside
// rather than overwrite it with a fresh one, so the user's data can still be
// recovered by hand. The settings store and the analysis cache both do.
//
// Any thread; the caller keeps others from writing the file meanwhile.

#include <filesystem>
#include <string>

namespace tw {

// Renames `file` to "<name>.corrupt-<unix seconds>" beside it (the current
// time of Clock::current()), or "-2", "-3", ... after that when the name is
// taken. Answers the new path; an empty path when the file could not be moved,
// with `why` saying why.
std::filesystem::path moveDamagedFileAside(const std::filesystem::path& file, std::string& why);

} // namespace tw
