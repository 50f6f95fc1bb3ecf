#pragma once

// QYCrashAndUpdate: the framework's entry points for the application.
//
//   checkForUpdatesAndCrashes  first step of the launch, before the audio
//                              engine starts: installs the crash handler, then
//                              either asks the updater silently (a new crash
//                              log exists; an update wins over the report) or
//                              starts the background update check.
//   checkForUpdatesNow         the menu's "check for updates".
//   eventLogFileForCrashDate   writes "EventLogs.log" for a crash report.
//
// An instance is the updater's delegate while a launch with a new crash
// waits for the silent check. Main thread only.

#include "QYCrashAndUpdate/QYUpdater.h"

#include <filesystem>
#include <optional>

namespace tw {

class QYCrashAndUpdate : public QYUpdaterDelegate {
public:
    static void checkForUpdatesAndCrashes();
    static void checkForUpdatesNow();
    // crashDate: seconds since the reference date, or nothing. Answers the
    // written file, or nothing when it could not be written.
    static std::optional<std::filesystem::path> eventLogFileForCrashDate(std::optional<double> crashDate);

    // An update wins: the crash is discarded and the user led to the update.
    void updaterDidFindValidUpdate(QYUpdater& updater, const QYUpdateItem& item) override;
    // No update: the report window opens for the first new crash log.
    void updaterDidNotFindUpdate(QYUpdater& updater) override;
};

} // namespace tw
