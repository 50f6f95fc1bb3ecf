#include "engine/recording/RecordingNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tw {

std::size_t RecordingExtensionDot(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot that begins the file name marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot <= nameStart) {
        return std::string_view::npos;
    }
    return dot;
}

std::string RecordingExtension(std::string_view path) {
    const std::size_t dot = RecordingExtensionDot(path);
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

std::string RecordingTempPartPath(std::string_view finalPath, unsigned partNumber) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, kTempPartSuffixFormat, partNumber);
    std::string path(finalPath.substr(0, RecordingExtensionDot(finalPath)));
    path += suffix;
    return path;
}

std::optional<TempPartName> ParseRecordingTempPartPath(std::string_view path) {
    // The suffix is ".com.quillory.tarnwave.temp" + at least four digits + ".wav".
    constexpr std::string_view kMiddle = ".com.quillory.tarnwave.temp";
    constexpr std::string_view kEnd = ".wav";
    const std::size_t middle = path.rfind(kMiddle);
    if (middle == std::string_view::npos || path.size() < kEnd.size() ||
        path.substr(path.size() - kEnd.size()) != kEnd) {
        return std::nullopt;
    }
    const std::string_view digits =
        path.substr(middle + kMiddle.size(), path.size() - kEnd.size() - middle - kMiddle.size());
    if (digits.size() < 4 || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    TempPartName name;
    name.base = std::string(path.substr(0, middle));
    for (char c : digits) {
        name.number = name.number * 10 + unsigned(c - '0');
    }
    if (name.number == 0) {
        return std::nullopt;
    }
    return name;
}

std::string KeptRecordingPartPath(std::string_view base, unsigned partNumber, unsigned partCount,
                                  unsigned attempt) {
    char suffix[64] = "";
    if (partCount > 1 && attempt > 0) {
        std::snprintf(suffix, sizeof suffix, " - part %u %u.wav", partNumber, attempt);
    } else if (partCount > 1) {
        std::snprintf(suffix, sizeof suffix, " - part %u.wav", partNumber);
    } else if (attempt > 0) {
        std::snprintf(suffix, sizeof suffix, " %u.wav", attempt);
    } else {
        std::snprintf(suffix, sizeof suffix, ".wav");
    }
    std::string path(base);
    path.append(suffix);
    return path;
}

unsigned RecordingSplitDigits(std::uint64_t tempParts) {
    if (tempParts < 10) {
        return 1;
    }
    if (tempParts < 100) {
        return 2;
    }
    if (tempParts < 1000) {
        return 3;
    }
    if (tempParts < 10000) {
        return 4;
    }
    return 5;
}

std::string RecordingSplitPartPath(std::string_view finalPath, unsigned partNumber, unsigned digits) {
    char number[64];
    std::snprintf(number, sizeof number, " - %.*u", int(digits), partNumber);
    const std::size_t dot = RecordingExtensionDot(finalPath);
    std::string path(finalPath.substr(0, dot));
    path += number;
    if (dot != std::string_view::npos) {
        path += finalPath.substr(dot);
    }
    return path;
}

} // namespace tw
