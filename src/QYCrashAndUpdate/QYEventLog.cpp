/*
 * Turns a log call into a record of named text fields, keeps it in the record store, hands it to
 * syslog and, for levels that print on the console, echoes the text. writeRecord is the main path:
 * it gets the set-up, picks or makes the store, puts out the header if this run has none yet, then
 * writes the record itself. Once published, the set-up is read without a lock, while the store
 * pointer and header flag share a mutex. The two mutexes are not held together, so they need no
 * locking order.
 */
#include "QYCrashAndUpdate/QYEventLog.h"

#include "QYCrashAndUpdate/QYLogLevelNumbers.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/Clock.h"
#include "platform/LogVerbosity.h"
#include "platform/Paths.h"
#include "platform/Value.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <syslog.h>
#include <utility>

namespace tw::QYEventLog {
namespace {

// Shifts levels 0-3 onto syslog priorities 3-6, error to info. The reader subtracts the same
// amount, so both must change together.
constexpr int kSyslogPriorityOffset = 3;

struct State {
    std::mutex setUpMutex; // guards making the set-up
    std::atomic<const SetUp*> published{nullptr};
    std::mutex storeMutex; // guards store and headerWritten
    std::shared_ptr<EventLogStore> store;
    bool headerWritten = false;
};

// Never destroyed: objects torn down while the process exits may still log.
State& state() {
    static State* const instance = new State;
    return *instance;
}

// The header record's text, "Start date: " and the date in UTC.
std::string startDateDescription(double referenceSeconds) {
    std::time_t unix = std::time_t(std::floor(referenceSeconds + kReferenceDateUnixSeconds));
    std::tm utc{};
    gmtime_r(&unix, &utc);
    char text[64];
    std::strftime(text, sizeof text, "Start date: %Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

EventLogRecord makeRecord(const SetUp& s, double referenceSeconds, int priority, std::string_view message) {
    double unixSeconds = referenceSeconds + kReferenceDateUnixSeconds;
    double whole = std::floor(unixSeconds);
    long long nanos = std::llround((unixSeconds - whole) * 1e9);
    // Rounding a fraction just under one can give a full 1000000000. The seconds are already
    // fixed, so the part is capped, not carried.
    if (nanos >= 1000000000LL) {
        nanos = 999999999LL;
    }
    EventLogRecord record;
    record["Time"] = std::to_string((long long)whole);
    record["TimeNanoSec"] = std::to_string(nanos);
    record["Level"] = std::to_string(priority);
    record["Message"] = std::string(message);
    record["Facility"] = s.appIdentity;
    record["Sender"] = s.appName;
    return record;
}

// Text and line feed go out in one fwrite, so echoes from several threads do not split each
// other's lines. The flush shows them at once even when standard output is a pipe.
void echo(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

std::filesystem::path defaultStoreFile(std::string_view appIdentity) {
    std::string name(appIdentity);
    name += ".records";
    return Paths::appStateDir() / "EventLog" / name;
}

// Later calls return after one atomic load. The acquire pairs with the release store below, so
// whoever sees the pointer also sees the filled-in fields.
const SetUp& setUp() {
    State& st = state();
    if (const SetUp* s = st.published.load(std::memory_order_acquire)) {
        return *s;
    }
    std::lock_guard lock(st.setUpMutex);
    // Another thread may have published while this one waited; without this second look, openlog
    // would run again for a second set-up.
    if (const SetUp* s = st.published.load(std::memory_order_acquire)) {
        return *s;
    }
    auto* s = new SetUp;
    s->appIdentity = QYMainBundle::stringForKey("CFBundleIdentifier").value_or(kFallbackIdentity);
    // Falls back from display name to bundle name to identity, so the sender is set even without
    // bundle information.
    s->appName = QYMainBundle::stringForKey("CFBundleDisplayName")
                     .value_or(QYMainBundle::stringForKey("CFBundleName").value_or(s->appIdentity));
    s->firstLogThisRunDate = Clock::current().secondsSinceReferenceDate();
    // syslog keeps the ident pointer; the set-up lives to the end of the process.
    ::openlog(s->appName.c_str(), 0, LOG_USER);
    st.published.store(s, std::memory_order_release);
    return *s;
}

std::shared_ptr<EventLogStore> store() {
    const SetUp& s = setUp();
    State& st = state();
    std::lock_guard lock(st.storeMutex);
    if (!st.store) {
        st.store = std::make_shared<EventLogFileStore>(defaultStoreFile(s.appIdentity));
    }
    return st.store;
}

// The header flag stays as it is: a store installed after the header went out gets no header of
// its own.
void installStore(std::shared_ptr<EventLogStore> newStore) {
    State& st = state();
    std::lock_guard lock(st.storeMutex);
    st.store = std::move(newStore);
}

// The installed store stays in place with its records; only the set-up and the header flag are
// cleared.
void resetForTesting() {
    State& st = state();
    {
        std::lock_guard lock(st.setUpMutex);
        // The old set-up is left allocated: another thread may still read it.
        st.published.store(nullptr, std::memory_order_release);
    }
    std::lock_guard lock(st.storeMutex);
    st.headerWritten = false;
}

// A level above the range becomes info, not the highest level. Level 4 passes unchanged, so it
// must be kept from writeRecord: 4 + 3 is the debug priority, which the reader skips.
int clampLevel(int level) {
    if (level < kQYLogLevelError) {
        return kQYLogLevelError;
    }
    if (level > kQYLogLevelStandardOutputOnly) {
        return kQYLogLevelInfo;
    }
    return level;
}

std::string callerName(std::string_view signature) {
    // Find the parameter list: the first '(' outside template brackets that
    // is not the start of "(anonymous namespace)".
    constexpr std::string_view kAnonymous = "(anonymous namespace)";
    // Blanks and parentheses count only outside template brackets. In "std::map<int, int>
    // tw::A::b(int)" the blank after the comma is passed over, the one after '>' moves nameStart,
    // and the result is "A::b".
    int angle = 0;
    std::size_t open = std::string_view::npos;
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        char c = signature[i];
        if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (angle == 0 && c == ' ') {
            nameStart = i + 1; // the return type ends at the last blank before the name
        } else if (angle == 0 && c == '(') {
            if (signature.substr(i).starts_with(kAnonymous)) {
                // Lands on the closing parenthesis, so the blank inside the marker is not taken
                // for the end of a return type.
                i += kAnonymous.size() - 1;
                continue;
            }
            open = i;
            break;
        }
    }
    // With no parameter list, or no name before it, as in "void (*)(int)" where both positions are
    // 5, the whole text is kept.
    if (open == std::string_view::npos || nameStart >= open) {
        return std::string(signature);
    }
    std::string_view name = signature.substr(nameStart, open - nameStart);
    if (name.starts_with("tw::")) {
        name.remove_prefix(4);
    }
    return std::string(name);
}

void writeRecord(std::string_view caller, int depth, int level, std::string_view text) {
    const SetUp& s = setUp();
    State& st = state();
    int priority = level + kSyslogPriorityOffset;
    double now = Clock::current().secondsSinceReferenceDate();

    std::shared_ptr<EventLogStore> target;
    {
        // The run's header goes out under the same lock that decides who
        // writes it, so no other thread's record can land before it.
        std::lock_guard lock(st.storeMutex);
        // Calling store() here would deadlock, as it locks the same non-recursive mutex.
        if (!st.store) {
            st.store = std::make_shared<EventLogFileStore>(defaultStoreFile(s.appIdentity));
        }
        // This copy keeps the store alive for the append after the lock is released, even if
        // installStore replaces it meanwhile.
        target = st.store;
        // exchange sets the flag and answers its old value, so one thread per run enters. A header
        // that fails to append is not tried again.
        if (!std::exchange(st.headerWritten, true)) {
            std::string headerText = startDateDescription(now);
            constexpr int kHeaderPriority = 5;
            EventLogRecord header = makeRecord(s, now, kHeaderPriority, headerText);
            header["func"] = kHeaderCaller;
            header["stck"] = std::to_string(kHeaderDepth);
            header["lvl"] = std::to_string(kHeaderPriority);
            header["qyfirst"] = std::string(1, '1'); // assigning the literal trips a false -Wrestrict in GCC 12
            target->append(header);
            ::syslog(kHeaderPriority, "%s - %s", kHeaderCaller, headerText.c_str());
        }
    }

    EventLogRecord record = makeRecord(s, now, priority, text);
    record["func"] = std::string(caller);
    record["stck"] = std::to_string(depth);
    record["lvl"] = std::to_string(priority);
    target->append(record);
    // %s needs a terminating zero, which a string_view does not promise.
    std::string callerText(caller);
    std::string messageText(text);
    ::syslog(priority, "%s - %s", callerText.c_str(), messageText.c_str());
    if (printsOnConsole(LogLevel(level))) {
        echo(text);
    }
}

} // namespace tw::QYEventLog
