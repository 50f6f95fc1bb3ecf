#pragma once

// The crash reporter's settings (user defaults, else the application's info
// dictionary), shared by the reporter (QYCrashReporter.h) and its report
// window (QYCrashReporterWindowController.h), which opens from the reporter
// and so does not include it.

namespace tw {

inline constexpr const char* kQYCrashReporterCrashSubmissionURLKey = "QYCrashReporterCrashSubmissionURL";
inline constexpr const char* kQYCrashReporterLastCrashReportDateKey = "QYCrashReporterLastCrashReportDate";
inline constexpr const char* kQYCrashReporterIncludeAnonymousSystemInformationKey =
    "QYCrashReporterIncludeAnonymousSystemInformation";
inline constexpr const char* kQYCrashReporterIncludeEmailAddressKey = "QYCrashReporterIncludeEmailAddress";
inline constexpr const char* kQYCrashReporterPreferredReportingLocaleKey =
    "QYCrashReporterPreferredReportingLocale";

} // namespace tw
