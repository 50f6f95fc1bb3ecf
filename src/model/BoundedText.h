#pragma once

// Bounding the texts read from files that other programs write (the music
// library): a field of megabytes would cost its size at every layout, search
// and sort. A longer text keeps its first characters and ends with an
// ellipsis; the file is not changed.
//
// Pure functions; any thread.

#include <cstddef>
#include <string>

namespace tw {

// Longer than any real title, artist, album or comment.
inline constexpr std::size_t kMaxLibraryTextBytes = 4096;

// `text` when it has at most `maxBytes` bytes; otherwise its longest start of
// whole UTF-8 characters that leaves room for "…", followed by "…"; the
// result never has more than `maxBytes` bytes.
std::string boundedText(std::string text, std::size_t maxBytes = kMaxLibraryTextBytes);

} // namespace tw
