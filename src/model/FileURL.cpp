/*
 * Takes a file URL apart in one strict pass and answers its path, or nothing at the first thing
 * that does not fit. Both public functions run the same byte decoder and differ only in the UTF-8
 * test after it, so for one URL at most one of them succeeds.
 */
#include "model/FileURL.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tw {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The absolute path of a local file URL as bytes, percent escapes decoded;
// nullopt for anything else.
std::optional<std::string> pathBytesFromFileURL(std::string_view url) {
    constexpr std::string_view kScheme = "file:";
    if (!startsWithIgnoringCase(url, kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(kScheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(0, slash);
        // The length test is needed because the comparison only looks at a prefix:
        // "localhost.example" would otherwise count as local.
        if (!host.empty() && !(host.size() == 9 && startsWithIgnoringCase(host, "localhost"))) {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    // Cut before decoding, so that an escaped "%3F" or "%23" stays in the path as a literal '?' or
    // '#'.
    rest = rest.substr(0, rest.find_first_of("?#"));

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both hex digits must be there: for a closing "%4", i + 2 equals the size and the URL is
        // refused.
        if (i + 2 >= rest.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(rest[i + 1]);
        const int lo = hexValue(rest[i + 2]);
        // A NUL byte would end the path early in C-style file calls.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            return std::nullopt;
        }
        path += char(hi * 16 + lo);
        i += 2;
    }
    return path;
}

} // namespace

std::optional<std::string> pathFromFileURL(std::string_view url) {
    std::optional<std::string> path = pathBytesFromFileURL(url);
    if (path && !isValidUtf8(*path)) {
        return std::nullopt;
    }
    return path;
}

bool isFileURLWithNameNotUtf8(std::string_view url) {
    const std::optional<std::string> path = pathBytesFromFileURL(url);
    return path && !isValidUtf8(*path);
}

} // namespace tw
