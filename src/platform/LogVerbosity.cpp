/*
 * Keeps the console's level in one atomic that is filled on first use. Asking for the level,
 * setting it and asking where it came from all go through consoleLogLevel(), so the environment is
 * consulted before any of them answers. Text that names no level counts as no choice, and the
 * default applies.
 */
#include "platform/LogVerbosity.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw {
namespace {

// Lies outside the LogLevel values 0 to 4, so it cannot be mistaken for a level.
constexpr int kUnread = -1;

std::atomic<int> g_level{kUnread};
std::atomic<bool> g_fromEnvironment{false};

} // namespace

std::optional<LogLevel> logLevelFromText(std::string_view text) {
    std::string word(text);
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the unsigned char parameter.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct Name {
        const char* word;
        const char* digit;
        LogLevel level;
    };
    static constexpr Name kNames[] = {
        {"error", "0", LogLevel::Error},   {"warning", "1", LogLevel::Warning}, {"notice", "2", LogLevel::Notice},
        {"info", "3", LogLevel::Info},     {"debug", "4", LogLevel::Console},
    };
    for (const Name& name : kNames) {
        // The whole text must match: "INFO" and "3" both give Info, while "5" or " info" gives
        // nothing.
        if (word == name.word || word == name.digit) {
            return name.level;
        }
    }
    return std::nullopt;
}

LogLevel consoleLogLevel() {
    int level = g_level.load(std::memory_order_relaxed);
    if (level == kUnread) {
        std::optional<LogLevel> fromEnvironment;
        if (const char* text = std::getenv(kLogLevelEnvironmentVariable)) {
            fromEnvironment = logLevelFromText(text);
        }
        g_fromEnvironment.store(fromEnvironment.has_value(), std::memory_order_relaxed);
        int wanted = int(fromEnvironment.value_or(kDefaultConsoleLogLevel));
        // A level set meanwhile by another thread stays.
        if (!g_level.compare_exchange_strong(level, wanted, std::memory_order_relaxed)) {
            return LogLevel(level);
        }
        level = wanted;
    }
    return LogLevel(level);
}

// Replaces the level even when the environment supplied it; the flag for its origin stays as it
// was.
void setConsoleLogLevel(LogLevel level) {
    consoleLogLevel(); // the environment is read first, so it is not read over this
    g_level.store(int(level), std::memory_order_relaxed);
}

bool consoleLogLevelFromEnvironment() {
    // Called for its side effect: before the first read the flag is still false.
    consoleLogLevel();
    return g_fromEnvironment.load(std::memory_order_relaxed);
}

void printRequestedOutput(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output may be buffered when it is a pipe or file; flushing hands the line over at
    // once.
    std::fflush(stdout);
}

void resetConsoleLogLevelForTesting() {
    g_level.store(kUnread, std::memory_order_relaxed);
    g_fromEnvironment.store(false, std::memory_order_relaxed);
}

} // namespace tw
