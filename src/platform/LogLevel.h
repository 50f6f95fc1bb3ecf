#pragma once

// The levels of the program's log, shared by the log itself (Log.h) and the
// console's choice of how much to print (LogVerbosity.h). Console is the
// debug level: lines meant for a developer.

namespace tw {

enum class LogLevel { Error = 0, Warning = 1, Notice = 2, Info = 3, Console = 4 };

} // namespace tw
