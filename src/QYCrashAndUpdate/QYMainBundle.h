#pragma once

// QYMainBundle: the application's identity, the stand-in for the main
// bundle's Info.plist (name, identifier, versions, and optional settings such
// as "QYCrashReporterCrashSubmissionURL"). The framework reads it; the
// application may replace it at start-up, tests replace it freely.
//
// Thread-safe: any thread may read or replace it; a mutex guards the dictionary.

#include "platform/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tw::QYMainBundle {

inline constexpr const char* kDefaultBundleName = "Tarnwave";
inline constexpr const char* kDefaultBundleIdentifier = "com.quillory.tarnwave";
inline constexpr const char* kDefaultBundleVersion = "0.1.0";

// The built-in dictionary: "CFBundleName", "CFBundleDisplayName",
// "CFBundleIdentifier", "CFBundleVersion", "CFBundleShortVersionString".
Value::Dictionary defaultInfoDictionary();

Value::Dictionary infoDictionary();
void setInfoDictionary(Value::Dictionary info);

// The string stored under key; nothing when absent, not a string, or empty.
std::optional<std::string> stringForKey(std::string_view key);

} // namespace tw::QYMainBundle
