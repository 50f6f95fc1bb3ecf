/*
 * Formats a printf-style message into one line and passes it either to the installed sink or to
 * standard output, not both. engineLog and engineDebugLog differ only in the level they hand to
 * writeLine, and that level matters only when no sink is set.
 */
#include "engine/util/EngineLog.h"

#include "engine/util/EngineDebugLog.h"
#include "platform/LogVerbosity.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tw {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

EngineLogSink& sink() {
    static EngineLogSink s;
    return s;
}

} // namespace

namespace {

void writeLine(LogLevel level, const char* format, va_list args) {
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    // Held until the line is delivered, so lines from several threads do not mix and the sink is
    // not replaced while it runs. The mutex is not recursive: a sink must not log or call
    // setEngineLogSink itself.
    std::unique_lock lock(sinkMutex());
    const bool toSink = bool(sink());
    if (!toSink && !printsOnConsole(level)) {
        va_end(copy);
        return;
    }
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the length the whole text would need: for 1500 characters n is 1500, but
    // the buffer holds 1023.
    std::string_view line(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
    if (toSink) {
        sink()(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

} // namespace

void engineLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Warning, format, args);
    va_end(args);
}

void engineDebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LogLevel::Console, format, args);
    va_end(args);
}

void setEngineLogSink(EngineLogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

} // namespace tw
