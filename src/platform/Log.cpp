#include "platform/Log.h"

#include "platform/LogVerbosity.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tw {
namespace {

// `mutex` guards `sink`. Never destroyed: objects torn down while the
// process exits may still log.
struct LogState {
    std::mutex mutex;
    LogSink sink;
};

LogState& state() {
    static LogState* const instance = new LogState;
    return *instance;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Error:
        return "error";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Notice:
        return "notice";
    case LogLevel::Info:
        return "info";
    case LogLevel::Console:
        break;
    }
    return "log";
}

// True while this thread is inside the sink: a sink that logs (say, about its
// own failure to write) then reaches standard error instead of locking the
// log mutex a second time.
thread_local bool t_inSink = false;

void writeToStandardError(LogLevel level, std::string_view message) {
    if (!printsOnConsole(level)) {
        return;
    }
    std::fprintf(stderr, "Tarnwave %s: %.*s\n", levelName(level), int(message.size()), message.data());
}

} // namespace

// The sink runs under the log mutex, so calls to it never overlap and a sink being
// replaced is not running once setPlatformLogSink returns.
void platformLog(LogLevel level, std::string_view message) {
    if (t_inSink) {
        writeToStandardError(level, message);
        return;
    }
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        t_inSink = true;
        struct Leave {
            ~Leave() { t_inSink = false; }
        } leave;
        s.sink(level, message);
        return;
    }
    writeToStandardError(level, message);
}

void setPlatformLogSink(LogSink sink) {
    if (t_inSink) {
        // Replacing the sink from inside itself would destroy the running sink.
        writeToStandardError(LogLevel::Warning, "log sink not replaced from inside itself");
        return;
    }
    LogSink previous;
    {
        std::lock_guard lock(state().mutex);
        previous = std::exchange(state().sink, std::move(sink));
    }
}

} // namespace tw
