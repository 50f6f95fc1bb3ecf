/*
 * Collects facts about the machine and system, mostly by parsing small text files under /proc,
 * /sys and /etc. Those paths go through under(), which places them below root_, so a fake tree can
 * stand in for the real one. Each getter reads its source again on every call, and gives nothing
 * when the source is missing or unusable. valueForField offers the same getters by name and turns
 * a missing result into a null Value.
 */
#include "QYCrashAndUpdate/QYSystemInformation.h"

#include "platform/PropertyList.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sys/utsname.h>
#include <vector>

namespace tw {
namespace {

constexpr std::int64_t kBytesPerKibibyte = 1024;
constexpr std::int64_t kHertzPerKilohertz = 1000;
constexpr double kHertzPerMegahertz = 1e6;
// Files under /proc and /sys are small; a fake tree may not be.
constexpr std::size_t kMaxSourceBytes = 1 << 20;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // The last, short read fails but still leaves bytes in gcount, so both are tested. Reading to
    // the end also suits /proc files, whose reported size is 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        // An oversized file counts as unreadable instead of being cut short. Exactly 1048576 bytes
        // is still accepted.
        if (text.size() > kMaxSourceBytes) {
            return std::nullopt;
        }
    }
    return text;
}

std::string trim(std::string_view text) {
    const char* space = " \t\r\n";
    std::size_t start = text.find_first_not_of(space);
    if (start == std::string_view::npos) {
        return {};
    }
    std::size_t end = text.find_last_not_of(space);
    return std::string(text.substr(start, end - start + 1));
}

// First line, without trailing white space or NUL bytes (device-tree strings end in one).
std::optional<std::string> readLine(const std::filesystem::path& path) {
    std::optional<std::string> text = readSmallFile(path);
    if (!text) {
        return std::nullopt;
    }
    // The explicit length 2 is needed: without it the NUL would end the search set and only the
    // line break would be looked for.
    std::string line = text->substr(0, text->find_first_of("\n\0", 0, 2));
    line = trim(line);
    // A blank line counts as missing, which lets model() go on to its second source.
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

// Takes the leading digits and ignores what follows them, so 42abc gives 42. A number too large
// for T gives nothing, for instance 3000000000 for a 32-bit integer.
template <typename T> std::optional<T> parseInteger(std::string_view text) {
    // For text that is all white space, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // leaving an empty view.
    text = std::string_view(text).substr(0, text.find_last_not_of(" \t\r\n") + 1);
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    T value{};
    auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The lines of `text`, without their line ends.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The value of a "key : value" line whose key is `key`, trimmed.
std::optional<std::string> valueOfColonLine(std::string_view line, std::string_view key) {
    // The split is at the first colon, so a value may contain more of them. The trimmed key must
    // match in full: cpu does not match a "cpu MHz" line.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) {
        return std::nullopt;
    }
    return trim(line.substr(colon + 1));
}

// One field as a string or number Value, null when missing.
template <auto getter> Value readField(const QYSystemInformation& info) {
    // The getter is a template argument, so each instance is a plain function whose address fits
    // into the kFields table.
    const auto value = (info.*getter)();
    return value ? Value(*value) : Value();
}

// Removes one matching pair of quotes: "22.04" in quotes becomes 22.04. An empty result counts as
// missing, and escapes inside the quotes are left as they are.
std::optional<std::string> unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> QYCPUFamilyName(std::int32_t family) {
    struct Entry {
        std::uint32_t code;
        const char* name;
    };
    static constexpr Entry kFamilies[] = {
        {0xCEE41549, "PowerPC G3"},
        {0x77C184AE, "PowerPC G4"},
        {0xED76D8AA, "PowerPC G5"},
        {0xAA33392B, "Intel Core"},
        {0x73D67300, "Intel Core (Yonah)"},
        {0x426F69EF, "Intel Core 2 (Merom)"},
        {0x78EA4FBC, "Intel Core 2 (Penryn)"},
        {0x6B5A4CD2, "Intel Xeon (Nehalem)"},
        {0xE73283AE, "ARM 9"},
        {0x8FF620D8, "ARM 11"},
    };
    for (const Entry& entry : kFamilies) {
        // Codes with the top bit set arrive as negative numbers, so both sides are compared
        // unsigned: -823913143 becomes 0xCEE41549 and gives "PowerPC G3".
        if (entry.code == std::uint32_t(family)) {
            return entry.name;
        }
    }
    return std::nullopt;
}

QYSystemInformation::QYSystemInformation(std::filesystem::path root, std::filesystem::path modelsFile)
    : root_(std::move(root)), modelsFile_(std::move(modelsFile)) {
}

std::filesystem::path QYSystemInformation::under(std::string_view absolute) const {
    // relative_path drops the leading slash. Joining an absolute path would discard root_, whereas
    // root /tmp/fake and /proc/cpuinfo now give /tmp/fake/proc/cpuinfo.
    return root_ / std::filesystem::path(absolute).relative_path();
}

// The file repeats its fields for each processor; the first match in the file wins.
std::optional<std::string> QYSystemInformation::cpuinfoField(std::string_view key) const {
    std::optional<std::string> text = readSmallFile(under("/proc/cpuinfo"));
    if (!text) {
        return std::nullopt;
    }
    for (std::string_view line : linesOf(*text)) {
        if (std::optional<std::string> value = valueOfColonLine(line, key)) {
            return value;
        }
    }
    return std::nullopt;
}

// Asks the running kernel, so root_ has no influence on this field.
std::optional<std::string> QYSystemInformation::machine() const {
    utsname names{};
    if (::uname(&names) != 0 || names.machine[0] == '\0') {
        return std::nullopt;
    }
    return std::string(names.machine);
}

// The DMI product name comes first; the device tree serves machines without one.
std::optional<std::string> QYSystemInformation::model() const {
    if (auto product = readLine(under("/sys/class/dmi/id/product_name"))) {
        return product;
    }
    return readLine(under("/sys/firmware/devicetree/base/model"));
}

// Uses the text from model() as a key in the property list at modelsFile_, which is opened as
// given and not below root_. A model not listed there gives nothing, not the identifier itself.
std::optional<std::string> QYSystemInformation::modelName() const {
    std::optional<std::string> identifier = model();
    if (!identifier || modelsFile_.empty()) {
        return std::nullopt;
    }
    plist::ParseResult models = plist::readFile(modelsFile_);
    if (!models || !models.value->isDictionary()) {
        return std::nullopt;
    }
    const Value::Dictionary& names = models.value->asDictionary();
    auto it = names.find(*identifier);
    if (it == names.end() || !it->second.isString()) {
        return std::nullopt;
    }
    return it->second.toString();
}

std::optional<std::int32_t> QYSystemInformation::numberOfCPUs() const {
    std::optional<std::string> text = readSmallFile(under("/proc/cpuinfo"));
    if (!text) {
        return std::nullopt;
    }
    std::int32_t count = 0;
    for (std::string_view line : linesOf(*text)) {
        // Each "processor" line adds 1. The whole key is compared, so the word inside other fields
        // does not count.
        count += valueOfColonLine(line, "processor").has_value();
    }
    if (count == 0) {
        return std::nullopt;
    }
    return count;
}

std::optional<std::int64_t> QYSystemInformation::physicalMemory() const {
    std::optional<std::string> text = readSmallFile(under("/proc/meminfo"));
    if (!text) {
        return std::nullopt;
    }
    std::size_t at = text->find("MemTotal:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // 9 is the length of "MemTotal:". A line reading "MemTotal: 16384 kB" leaves "16384 kB", is
    // cut at the space to 16384, and gives 16384 * 1024 = 16777216 bytes.
    std::string_view line = std::string_view(*text).substr(at + 9);
    line = line.substr(0, line.find('\n'));
    std::string value = trim(line);
    std::size_t unit = value.find(' ');
    std::optional<std::int64_t> kib = parseInteger<std::int64_t>(value.substr(0, unit));
    if (!kib || *kib <= 0) {
        return std::nullopt;
    }
    return *kib * kBytesPerKibibyte;
}

// No source is read for this field, so valueForField gives null for it.
std::optional<std::int64_t> QYSystemInformation::busFrequency() const {
    return std::nullopt;
}

std::optional<std::int64_t> QYSystemInformation::CPUFrequency() const {
    // The kernel states this maximum in kHz: 3600000 becomes 3600000000 Hz. A missing, unreadable
    // or non-positive number falls through to the cpuinfo field.
    if (auto khz = readLine(under("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))) {
        if (auto value = parseInteger<std::int64_t>(*khz); value && *value > 0) {
            return *value * kHertzPerKilohertz;
        }
    }
    if (auto mhz = cpuinfoField("cpu MHz")) {
        double value = 0;
        auto result = std::from_chars(mhz->data(), mhz->data() + mhz->size(), value);
        if (result.ec == std::errc() && value > 0) {
            // Rounds because the product of a decimal fraction may fall just short of a whole
            // number: 2400.125 MHz gives 2400125000 Hz.
            return std::int64_t(std::llround(value * kHertzPerMegahertz));
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> QYSystemInformation::CPUFamily() const {
    std::optional<std::string> family = cpuinfoField("cpu family");
    if (!family) {
        return std::nullopt;
    }
    return parseInteger<std::int32_t>(*family);
}

std::optional<std::string> QYSystemInformation::CPUFamilyName() const {
    std::optional<std::int32_t> family = CPUFamily();
    return family ? QYCPUFamilyName(*family) : std::nullopt;
}

std::optional<std::string> QYSystemInformation::systemVersion() const {
    // The first file that can be read decides. If it has no VERSION_ID line the result is nothing,
    // and the second file is not tried.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::optional<std::string> text = readSmallFile(under(file));
        if (!text) {
            continue;
        }
        for (std::string_view line : linesOf(*text)) {
            if (line.starts_with("VERSION_ID=")) {
                // 11 is the length of "VERSION_ID=".
                return unquote(trim(line.substr(11)));
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> QYSystemInformation::systemBuildVersion() const {
    return readLine(under("/proc/sys/kernel/osrelease"));
}

// An unknown name and a known field without a value both give a null Value. Names must match
// exactly, including case.
Value QYSystemInformation::valueForField(std::string_view field) const {
    struct Field {
        std::string_view name;
        Value (*read)(const QYSystemInformation&);
    };
    // A getter becomes reachable by name only through an entry here.
    static constexpr Field kFields[] = {
        {"machine", &readField<&QYSystemInformation::machine>},
        {"model", &readField<&QYSystemInformation::model>},
        {"modelName", &readField<&QYSystemInformation::modelName>},
        {"numberOfCPUs", &readField<&QYSystemInformation::numberOfCPUs>},
        {"physicalMemory", &readField<&QYSystemInformation::physicalMemory>},
        {"busFrequency", &readField<&QYSystemInformation::busFrequency>},
        {"CPUFrequency", &readField<&QYSystemInformation::CPUFrequency>},
        {"CPUFamily", &readField<&QYSystemInformation::CPUFamily>},
        {"CPUFamilyName", &readField<&QYSystemInformation::CPUFamilyName>},
        {"systemVersion", &readField<&QYSystemInformation::systemVersion>},
        {"systemBuildVersion", &readField<&QYSystemInformation::systemBuildVersion>},
    };
    for (const Field& f : kFields) {
        if (f.name == field) {
            return f.read(*this);
        }
    }
    return Value();
}

} // namespace tw
