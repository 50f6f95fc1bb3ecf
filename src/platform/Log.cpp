#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace tw {
namespace {

std::mutex g_mutex;
LogSink g_sink;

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

} // namespace

void platformLog(LogLevel level, std::string_view message) {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(level, message);
        return;
    }
    std::fprintf(stderr, "Tarnwave %s: %.*s\n", levelName(level), int(message.size()), message.data());
}

void setPlatformLogSink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

} // namespace tw
