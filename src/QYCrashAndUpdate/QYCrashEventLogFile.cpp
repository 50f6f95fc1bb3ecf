/*
 * Reads this application's records from the event store, turns them into text and writes that to
 * the application's event log folder.
 */
#include "QYCrashAndUpdate/QYCrashEventLogFile.h"

#include "QYCrashAndUpdate/QYEventLog.h"
#include "QYCrashAndUpdate/QYEventLogReader.h"
#include "platform/Value.h"

#include <string>
#include <vector>

namespace tw {

std::optional<std::filesystem::path> QYWriteEventLogFileForCrashDate(std::optional<double> crashDate) {
    const QYEventLog::SetUp& setUp = QYEventLog::setUp();
    std::vector<EventLogRecord> records = QYEventLog::store()->read(setUp.appIdentity);
    // Stays empty without a crash date; otherwise it is moved to Unix time, like the run's first
    // log date below.
    std::optional<double> crashUnix;
    if (crashDate) {
        crashUnix = *crashDate + kReferenceDateUnixSeconds;
    }
    std::string text =
        buildEventLogText(records, setUp.firstLogThisRunDate + kReferenceDateUnixSeconds, crashUnix);
    return writeEventLogFile(eventLogFolder(setUp.appIdentity), text);
}

} // namespace tw
