#pragma once

// Writes "EventLogs.log" for a crash report from this process's event log:
// the records of the run that crashed (see QYEventLogReader.h). The crash
// report window sends it; QYCrashAndUpdate::eventLogFileForCrashDate answers
// the same.
//
// Main thread.

#include <filesystem>
#include <optional>

namespace tw {

// crashDate: seconds since the reference date, or nothing. Answers the
// written file, or nothing when it could not be written.
std::optional<std::filesystem::path> QYWriteEventLogFileForCrashDate(std::optional<double> crashDate);

} // namespace tw
