#pragma once

// QYCrashHandler: writes a crash log when the program dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), for the
// crash reporter to offer at the next launch.
//
// The log goes to Paths::appStateDir()/"CrashReports", named
// "<CFBundleName>_<UTC date and time>_<pid>.crash", and holds the program's
// name, identifier, version, process id, the signal, the fault address, the
// time and a back-trace. The handler then lets the signal end the process as
// it would have without it (core dump included).
//
// install() runs on the main thread at launch; it prepares everything the
// handler needs, since the handler itself uses only async-signal-safe calls
// (open, write, close, clock_gettime, backtrace_symbols_fd; backtrace's
// library is loaded beforehand).

#include <filesystem>

namespace tw::QYCrashHandler {

inline constexpr const char* kCrashReportsFolderName = "CrashReports";
inline constexpr const char* kCrashLogExtension = ".crash";

// Paths::appStateDir()/"CrashReports".
std::filesystem::path crashReportsFolder();

// Creates the folder (mode 0700) and installs the handlers. Later calls
// refresh the folder and the program's details. Returns false when the
// folder cannot be created (the handlers are installed all the same).
bool install();

} // namespace tw::QYCrashHandler
