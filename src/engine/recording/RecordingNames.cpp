#include "engine/recording/RecordingNames.h"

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
