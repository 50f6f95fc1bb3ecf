#pragma once

// Turning the music library's "Location" texts into file-system paths.

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The absolute path of a local file URL ("file://localhost/...",
// "file:///..." or "file:/..."), percent escapes decoded, as UTF-8. Anything
// else — another scheme or host, a bad or NUL escape, bytes that are not
// UTF-8 — answers nullopt. A query or fragment is not part of the path.
std::optional<std::string> pathFromFileURL(std::string_view url);

// Whether `url` is a local file URL whose decoded path is bytes that are not
// UTF-8: a Linux file name may be such bytes, but the library's lists and
// the track cache keep paths as UTF-8 text.
bool isFileURLWithNameNotUtf8(std::string_view url);

} // namespace tw
