#pragma once

// The event log's process-wide state behind QYLogLevel: the one-time set-up
// (identity, sender name, start of this run), the record store and the
// header record written once per process. Used only inside the framework
// and by its tests.
//
// Thread-safe: every function may be called from any thread. The set-up is
// published once through an atomic pointer; the store pointer and the
// header flag are guarded by one mutex.

#include "QYCrashAndUpdate/QYEventLogStore.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tw::QYEventLog {

// Identity used when the application has no bundle identifier.
inline constexpr const char* kFallbackIdentity = "com.quillory.QYLog";
inline constexpr const char* kHeaderCaller = "=== Log Header ===";
inline constexpr int kHeaderDepth = 29;

struct SetUp {
    std::string appIdentity;          // facility of every record, name of the event-log folder
    std::string appName;              // sender name
    double firstLogThisRunDate = 0.0; // seconds since the reference date
};

// Runs the one-time set-up on first use and answers its result.
const SetUp& setUp();

// The store records go to: by default a file store under
// Paths::appStateDir()/"EventLog", made on first use.
std::shared_ptr<EventLogStore> store();
// Replaces the store (nullptr: the default file store, made on next use).
void installStore(std::shared_ptr<EventLogStore> store);
// Tests: forget the set-up and the header, so the next record starts a new "run".
void resetForTesting();

std::filesystem::path defaultStoreFile(std::string_view appIdentity);

// Levels outside 0-4 map into 0-3, so no record reaches the syslog
// priorities below error (critical, alert, emergency) or debug.
int clampLevel(int level);
// "void tw::TWDeckController::setIsPlayOn(bool)" -> "TWDeckController::setIsPlayOn";
// a plain name is kept as it is.
std::string callerName(std::string_view signature);

// Writes one record at levels 0-3 (the header first when it is the process's
// first record) and echoes the text. depth is the caller's stack depth.
void writeRecord(std::string_view caller, int depth, int level, std::string_view text);

} // namespace tw::QYEventLog
