/*
 * Settles at launch whether a crash of an earlier run leads to an update or to a report. With a
 * new crash log, an instance becomes the updater's delegate and the updater is asked for update
 * information; its answer comes back through one of the two callbacks. Without one, only the
 * background check starts.
 */
#include "QYCrashAndUpdate/QYCrashAndUpdate.h"

#include "QYCrashAndUpdate/QYCrashEventLogFile.h"
#include "QYCrashAndUpdate/QYCrashHandler.h"
#include "QYCrashAndUpdate/QYCrashReporter.h"
#include "QYCrashAndUpdate/QYLogLevel.h"

#include <memory>

namespace tw {

void QYCrashAndUpdate::checkForUpdatesAndCrashes() {
    // A failed install is logged and the launch goes on.
    if (!QYCrashHandler::install()) {
        QYLogLevel(1, "QYCrashReporter error: cannot create the crash-log folder %s",
                   QYCrashHandler::crashReportsFolder().c_str());
    }
    QYUpdater& updater = QYUpdater::sharedUpdater();
    if (QYCrashReporter::isNewCrash()) {
        // Stays the delegate for the rest of the run.
        updater.setDelegate(std::make_shared<QYCrashAndUpdate>());
        updater.checkForUpdateInformation();
        // Keeps the background check from running beside the silent one.
        return;
    }
    updater.checkForUpdatesInBackground();
}

void QYCrashAndUpdate::checkForUpdatesNow() {
    QYUpdater::sharedUpdater().checkForUpdates();
}

void QYCrashAndUpdate::updaterDidFindValidUpdate(QYUpdater& updater, const QYUpdateItem&) {
    QYCrashReporter::discardNewCrashes();
    updater.checkForUpdates();
}

void QYCrashAndUpdate::updaterDidNotFindUpdate(QYUpdater&) {
    QYCrashReporter::checkForNewCrashes();
}

std::optional<std::filesystem::path>
QYCrashAndUpdate::eventLogFileForCrashDate(std::optional<double> crashDate) {
    return QYWriteEventLogFileForCrashDate(crashDate);
}

} // namespace tw
