#include "engine/util/EngineLog.h"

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

void engineLog(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    std::string_view line(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void setEngineLogSink(EngineLogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

} // namespace tw
