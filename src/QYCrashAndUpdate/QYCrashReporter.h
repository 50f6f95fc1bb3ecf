#pragma once

// QYCrashReporter: finds the crash logs written since the last report and
// opens the crash-report window for the first of them.
//
// A crash log is a regular file (never a link) in the crash-log folder, or in
// a sub-folder whose path begins with the program's name, whose own name is
// "<CFBundleName>_..." ending ".crash" (see QYCrashHandler). It is new when
// its modification time, in whole seconds, is later than the setting
// "QYCrashReporterLastCrashReportDate" (settings keep whole seconds).
//
// Main thread only (it reads and writes the user defaults and opens a window).

#include "QYCrashAndUpdate/QYCrashReporterKeys.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class QYCrashReporter {
public:
    // Opens the report window for a crash log and a submission address.
    using WindowOpener =
        std::function<void(const std::filesystem::path& crashLogPath, const std::string& url)>;

    // True as soon as one crash log is new. False (after logging an error)
    // when no submission address is set: crash reporting is then skipped.
    static bool isNewCrash();
    // Opens the window for the first new crash log in walk order; at most one.
    static void checkForNewCrashes();
    // Stores now as the last report date: no existing log is new afterwards.
    static void discardNewCrashes();

    // The crash-log folder when it exists (at most one entry).
    static std::vector<std::filesystem::path> crashLogDirectories();
    // The crash logs in the folder, in walk order.
    static std::vector<std::filesystem::path> crashLogPaths();

    // The submission address from the user defaults, else the application's
    // info dictionary; nothing (and an error in the event log) when neither has one.
    static std::optional<std::string> submissionURL();
    // The last report date (seconds since the reference date); when unset,
    // now is stored and answered.
    static double lastCrashReportDate();
    // Whether a log modified at mtime (seconds since the reference date) is new.
    static bool isNewerThanLastReport(double modificationDate, double lastReportDate);
    // Whether relativePath (from the crash-log folder) names a crash log of appName.
    static bool isCrashLogName(const std::filesystem::path& relativePath, std::string_view appName);

    // The default opens QYCrashReporterWindowController's window; tests replace it.
    static void setWindowOpener(WindowOpener opener);

private:
    static std::optional<std::filesystem::path> firstNewCrashLog();
};

} // namespace tw
