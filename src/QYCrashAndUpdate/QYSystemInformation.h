#pragma once

// QYSystemInformation: the anonymous hardware and system facts a crash report
// carries when the user allows it. Every value may be missing (a source the
// system lacks); a missing value is left out of the report.
//
// Sources, all under a root folder ("/" normally; tests pass a fake tree):
//   machine            uname's machine ("x86_64")
//   model              /sys/class/dmi/id/product_name, else /sys/firmware/devicetree/base/model
//   modelName          model looked up in a models property list (model id -> marketing name), when given
//   numberOfCPUs       "processor" entries of /proc/cpuinfo
//   physicalMemory     MemTotal of /proc/meminfo, in bytes
//   busFrequency       none on Linux: always missing
//   CPUFrequency       /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq (kHz), else "cpu MHz" of
//   /proc/cpuinfo; hertz CPUFamily          "cpu family" of /proc/cpuinfo (x86), signed 32-bit CPUFamilyName
//   CPUFamily looked up in QYCPUFamilyName systemVersion      VERSION_ID of /etc/os-release (else
//   /usr/lib/os-release) systemBuildVersion /proc/sys/kernel/osrelease (the kernel release)
//
// Holds no state beyond its root; every call reads its source again. Any thread.

#include "platform/Value.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The names of the known CPU-family codes (the value as unsigned 32 bits);
// nothing for any other code.
std::optional<std::string> QYCPUFamilyName(std::int32_t family);

class QYSystemInformation {
public:
    explicit QYSystemInformation(std::filesystem::path root = "/", std::filesystem::path modelsFile = {});

    std::optional<std::string> machine() const;
    std::optional<std::string> model() const;
    std::optional<std::string> modelName() const;
    std::optional<std::int32_t> numberOfCPUs() const;
    std::optional<std::int64_t> physicalMemory() const;
    std::optional<std::int64_t> busFrequency() const;
    std::optional<std::int64_t> CPUFrequency() const;
    std::optional<std::int32_t> CPUFamily() const;
    std::optional<std::string> CPUFamilyName() const;
    std::optional<std::string> systemVersion() const;
    std::optional<std::string> systemBuildVersion() const;

    // The value of the field named as in the report ("machine", "model", ...),
    // as a string or number Value; null when missing or unknown.
    Value valueForField(std::string_view field) const;

private:
    std::filesystem::path under(std::string_view absolute) const;
    std::optional<std::string> cpuinfoField(std::string_view key) const;

    std::filesystem::path root_;
    std::filesystem::path modelsFile_;
};

// The report's field names, in the order the report lists them.
inline constexpr const char* kQYSystemInformationFields[] = {
    "machine",   "model",     "physicalMemory", "numberOfCPUs",  "busFrequency",       "CPUFrequency",
    "CPUFamily", "modelName", "CPUFamilyName",  "systemVersion", "systemBuildVersion",
};

} // namespace tw
