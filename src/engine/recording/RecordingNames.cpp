/*
 * Builds the paths that stand beside a final recording path, mostly by cutting it at
 * RecordingExtensionDot, adding a suffix and putting the extension back where the form keeps it.
 * When there is no extension the cut position is npos, which substr takes as the whole path, so
 * the suffix simply lands at the end. Two parsers turn temporary and unfinished names back into
 * their pieces, searching for the last kNameMiddle because the user's own name may contain the
 * same text. Nothing here checks whether a name is already in use.
 */
#include "engine/recording/RecordingNames.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace tw {

std::size_t RecordingExtensionDot(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // The search covers the whole path, so it may find a folder's dot: in "x.y/mix" dot is 1 and
    // nameStart 4, which the test below turns down.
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
        // tolower is undefined for negative values other than EOF, and bytes of UTF-8 names can be
        // negative as plain char.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

std::string RecordingTempPartPath(std::string_view finalPath, std::string_view take, unsigned partNumber) {
    char suffix[96];
    if (take.empty()) {
        std::snprintf(suffix, sizeof suffix, ".com.quillory.tarnwave.temp%.4u.wav", partNumber);
    } else {
        // A string_view need not end in a null character, which %s requires, so the take is copied
        // first.
        std::snprintf(suffix, sizeof suffix, kTempPartSuffixFormat, partNumber, std::string(take).c_str());
    }
    std::string path(finalPath.substr(0, RecordingExtensionDot(finalPath)));
    path += suffix;
    return path;
}

namespace {

constexpr std::string_view kNameMiddle = ".com.quillory.tarnwave.";

// Upper-case digits fail, matching the %x output of NewRecordingTakeId.
bool isTakeId(std::string_view text) {
    return text.size() == kRecordingTakeIdChars && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::optional<TempPartName> ParseRecordingTempPartPath(std::string_view path) {
    // The suffix is ".com.quillory.tarnwave.temp" + at least four digits +
    // (from this version on) "-" and the take id + ".wav".
    constexpr std::string_view kTemp = "temp";
    constexpr std::string_view kEnd = ".wav";
    const std::size_t middle = path.rfind(kNameMiddle);
    if (middle == std::string_view::npos || path.size() < kEnd.size() ||
        path.substr(path.size() - kEnd.size()) != kEnd) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(middle + kNameMiddle.size());
    rest.remove_suffix(kEnd.size());
    if (rest.substr(0, kTemp.size()) != kTemp) {
        return std::nullopt;
    }
    rest.remove_prefix(kTemp.size());
    TempPartName name;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        if (!isTakeId(rest.substr(dash + 1))) {
            return std::nullopt;
        }
        name.take = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    // Four digits is the least that %.4u prints. Nine is the most accepted, so the sum below ends
    // at 999999999 at the latest and cannot overflow a 32-bit unsigned.
    if (rest.size() < 4 || rest.size() > 9 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    name.base = std::string(path.substr(0, middle));
    for (char c : rest) {
        name.number = name.number * 10 + unsigned(c - '0');
    }
    // Parts count from 1, so "temp0000" names none.
    if (name.number == 0) {
        return std::nullopt;
    }
    return name;
}

std::string NewRecordingTakeId() {
    std::uint32_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != ssize_t(sizeof bits)) {
        // No random source: the time and the process still differ from take to take.
        bits = std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (std::uint32_t(::getpid()) << 16);
    }
    char id[16];
    // The zero padding gives the full length isTakeId demands: 0x2f becomes "0000002f". Unpadded,
    // the names made with such an id would not parse back.
    std::snprintf(id, sizeof id, "%08x", unsigned(bits));
    return id;
}

std::string RecordingUnfinishedPath(std::string_view finalPath, std::string_view take) {
    const std::size_t dot = RecordingExtensionDot(finalPath);
    std::string path(finalPath.substr(0, dot));
    path.append(kNameMiddle).append("unfinished-").append(take);
    if (dot != std::string_view::npos) {
        // With the extension still last, RecordingFormatForPath picks the same format for the
        // unfinished name as for the final one.
        path += finalPath.substr(dot);
    }
    return path;
}

std::optional<std::string> ParseRecordingUnfinishedTake(std::string_view path) {
    constexpr std::string_view kUnfinished = "unfinished-";
    const std::size_t middle = path.rfind(kNameMiddle);
    // A '/' after the marker means that a folder carries it, not the file.
    if (middle == std::string_view::npos || path.find('/', middle) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(middle + kNameMiddle.size());
    if (rest.substr(0, kUnfinished.size()) != kUnfinished) {
        return std::nullopt;
    }
    rest.remove_prefix(kUnfinished.size());
    const std::string_view take = rest.substr(0, kRecordingTakeIdChars);
    // The id must end the name or be followed by a dot, so a ninth digit is refused. A name cut
    // short yields fewer characters and fails isTakeId.
    if (!isTakeId(take) || (rest.size() > take.size() && rest[take.size()] != '.')) {
        return std::nullopt;
    }
    return std::string(take);
}

std::string RecordingNumberedPath(std::string_view finalPath, unsigned number) {
    const std::size_t dot = RecordingExtensionDot(finalPath);
    std::string path(finalPath.substr(0, dot));
    path.append(" ").append(std::to_string(number));
    if (dot != std::string_view::npos) {
        path += finalPath.substr(dot);
    }
    return path;
}

std::string KeptRecordingPartPath(std::string_view base, unsigned partNumber, unsigned partCount,
                                  unsigned attempt) {
    // The base is extended as it stands, without looking for an extension, so a base "Mix 1.2"
    // keeps its ".2". Part 2 of 3 at attempt 1 gets " - part 2 1.wav".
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

// One width for all files of a split keeps them in order when sorted by name: with 12 parts, "02"
// comes before "10".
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
    // The precision is a minimum: with 2 digits part 7 gives " - 07", while part 123 is still
    // printed whole.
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
