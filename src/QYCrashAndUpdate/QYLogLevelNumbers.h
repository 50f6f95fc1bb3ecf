#pragma once

// The event log's levels as QYLogLevel takes them: 0 error, 1 warning,
// 2 notice, 3 info, 4 standard output only. Shared by the logging front end
// (QYLogLevel.h) and the record store behind it (QYEventLog), which must not
// include each other.

namespace tw {

inline constexpr int kQYLogLevelError = 0;
inline constexpr int kQYLogLevelWarning = 1;
inline constexpr int kQYLogLevelNotice = 2;
inline constexpr int kQYLogLevelInfo = 3;
inline constexpr int kQYLogLevelStandardOutputOnly = 4;

} // namespace tw
