#pragma once

// How much of the program's log reaches the console (standard output and
// standard error). By default only warnings and errors do; the environment
// variable TARNWAVE_LOG_LEVEL ("error", "warning", "notice", "info", "debug",
// or the numbers 0-4) or the application's setting raises or lowers it. The
// event log keeps every record at levels 0-3 whatever the console shows.
// LogLevel::Console (4) is the debug level: lines meant for a developer.
//
// Thread-safe: any thread may ask; the level is one atomic.

#include "platform/LogLevel.h"

#include <optional>
#include <string_view>

namespace tw {

inline constexpr const char* kLogLevelEnvironmentVariable = "TARNWAVE_LOG_LEVEL";
inline constexpr LogLevel kDefaultConsoleLogLevel = LogLevel::Warning;

// "error", "warning", "notice", "info", "debug" (any letter case) or "0"-"4".
std::optional<LogLevel> logLevelFromText(std::string_view text);

// The most detailed level printed; the first call reads the environment.
LogLevel consoleLogLevel();
void setConsoleLogLevel(LogLevel level);
// True when TARNWAVE_LOG_LEVEL held a level: it then wins over the setting.
bool consoleLogLevelFromEnvironment();
// Tests: forget the level, so the next call reads the environment again.
void resetConsoleLogLevelForTesting();

inline bool printsOnConsole(LogLevel level) {
    return int(level) <= int(consoleLogLevel());
}

// Output the user asked for by a command (the debug menu's CPU load): one
// line on standard output, whatever the console's level, and not in the
// event log.
void printRequestedOutput(std::string_view line);

} // namespace tw
