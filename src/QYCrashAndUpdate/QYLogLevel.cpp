#include "QYCrashAndUpdate/QYLogLevel.h"

#include "QYCrashAndUpdate/QYEventLog.h"
#include "platform/Log.h"
#include "platform/LogVerbosity.h"

#include <cstdio>
#include <execinfo.h>
#include <string>

namespace tw {
namespace {

// The stack is walked this deep for the caller's depth; nothing is symbolised.
constexpr int kMaxBacktraceFrames = 1024;
constexpr std::size_t kInlineFormatBytes = 512;

std::string formatText(const char* format, va_list args) {
    if (!format) {
        return {};
    }
    va_list copy;
    va_copy(copy, args);
    char small[kInlineFormatBytes];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        return format;
    }
    if (std::size_t(n) < sizeof small) {
        return std::string(small, std::size_t(n));
    }
    std::string text(std::size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(std::size_t(n));
    return text;
}

// Platform diagnostics reach the event log from the moment the library is loaded.
struct PlatformSinkInstaller {
    PlatformSinkInstaller() {
        setPlatformLogSink([](LogLevel level, std::string_view message) {
            QYLogLevelFrom("TarnwavePlatform", int(level), "%.*s", int(message.size()), message.data());
        });
    }
} g_platformSinkInstaller;

} // namespace

// noinline: frames 0 and 1 of the back-trace are this function and
// QYLogLevelFrom, so the depth counts the caller's frames.
__attribute__((noinline)) void QYLogLevelFromV(const char* caller, int level, const char* format,
                                               va_list args) {
    level = QYEventLog::clampLevel(level);
    if (level == kQYLogLevelStandardOutputOnly && !printsOnConsole(LogLevel::Console)) {
        return; // a debug line, and the console does not show them
    }
    std::string text = formatText(format, args);
    if (level == kQYLogLevelStandardOutputOnly) {
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    void* frames[kMaxBacktraceFrames];
    int count = ::backtrace(frames, kMaxBacktraceFrames);
    int depth = count > 2 ? count - 2 : 0;
    QYEventLog::writeRecord(QYEventLog::callerName(caller ? caller : ""), depth, level, text);
}

void QYLogLevelFrom(const char* caller, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    QYLogLevelFromV(caller, level, format, args);
    va_end(args);
}

} // namespace tw
