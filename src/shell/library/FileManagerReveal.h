#pragma once

// FileManagerReveal: shows files selected in the desktop's file manager,
// through the freedesktop.org file-manager interface on the session bus.
//
// Threads: main thread. The call is asynchronous: it returns at once, and the
// answer (or its absence) is handled later by the event loop; where no file
// manager answers, the files' folders are opened instead.

#include <string>
#include <vector>

namespace tw {

// The session-bus connection the calls go through (made at the first call,
// made again when the bus went away).
inline constexpr const char* kFileManagerBusConnectionName = "tarnwave-file-manager";

// How long a file manager may take to answer before the folders are opened instead.
inline constexpr int kFileManagerReplyTimeoutMs = 5000;

// One call for all the paths, in their order; nothing for an empty list.
void showInFileManager(const std::vector<std::string>& paths);

} // namespace tw
