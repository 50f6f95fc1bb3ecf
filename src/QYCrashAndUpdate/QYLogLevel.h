#pragma once

// QYLogLevel: the program's event log, callable from any thread at any time
// (also before the application has finished launching).
//
//   QYLogLevel(0, "Could not read %s: %s", path.c_str(), reason);
//
// Levels: 0 error, 1 warning, 2 notice, 3 info — each goes to syslog (at
// priority level + 3), to the program's own event-log file (read back when a
// crash report is sent) and to standard output; 4 (debug) goes to standard
// output only. Other levels are clamped into 0-3. The format is printf's.
// Standard output shows only the levels LogVerbosity lets through (by
// default errors and warnings).
//
// QYLogLevel and QYLog are macros so that the record names its caller (taken
// from the compiler, not from a back-trace); write them unqualified or as
// tw::QYLogLevel(...). Never call them from an audio callback: they format,
// lock and write a file.

#include "QYCrashAndUpdate/QYLogLevelNumbers.h"

#include <cstdarg>

namespace tw {

// Lines kept per level in "EventLogs.log".
inline constexpr int QYLogEvent_MaxLogs = 25;

// `caller` is a compiler-given function signature (__PRETTY_FUNCTION__) or a
// plain name; the record keeps its qualified name without return type and
// parameters.
void QYLogLevelFrom(const char* caller, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void QYLogLevelFromV(const char* caller, int level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

} // namespace tw

// Lets the macros expand to the same text whether they were written
// qualified (tw::QYLogLevel) or not, inside or outside namespace tw.
using tw::QYLogLevelFrom;

#define QYLogLevel(level, ...) QYLogLevelFrom(__PRETTY_FUNCTION__, (level), __VA_ARGS__)
// Level 2 (notice).
#define QYLog(...) QYLogLevelFrom(__PRETTY_FUNCTION__, 2, __VA_ARGS__)
