#pragma once

// Rebuilding the event log of earlier runs as the text of "EventLogs.log":
// the last header met, three line feeds, then the last QYLogEvent_MaxLogs
// lines of each level 0-3 in the order they were logged.
//
// Pure functions over records (see QYEventLogStore.h), plus the writer of
// the file. Any thread; the framework calls them on the main thread.

#include "QYCrashAndUpdate/QYEventLogStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr const char* kEventLogFileName = "EventLogs.log";
inline constexpr const char* kNoLogHeaderText = "(no log header found)";
inline constexpr const char* kNotFromQYLogCaller = "(not from QYLog)";
inline constexpr int kEventLogDepthPerCounter = 30;

// One line of the file: local time "HH:MM:SS.mmm", the depth counter and
// markers, the level, the caller and the message, ending in a line feed.
std::string formatEventLogLine(double unixSeconds, int depth, int level, std::string_view caller,
                               std::string_view message);

// The file's text from the records in the order the store gave them.
// Records at or after firstLogThisRunUnix (and, with a crash date, at or after
// it) end the scan; with a crash date only the run that crashed is kept.
std::string buildEventLogText(const std::vector<EventLogRecord>& records, double firstLogThisRunUnix,
                              std::optional<double> crashDateUnix);

// The private folder that holds "EventLogs.log": the event log's identity
// inside $XDG_RUNTIME_DIR, or inside the XDG cache folder when that is unset.
std::filesystem::path eventLogFolder(std::string_view appIdentity);

// Writes text as folder/"EventLogs.log" through a temporary file and a rename
// (never through a link), creating the folder with mode 0700. On failure
// prints the reason on standard output and answers nothing.
std::optional<std::filesystem::path> writeEventLogFile(const std::filesystem::path& folder,
                                                       std::string_view text);

} // namespace tw
