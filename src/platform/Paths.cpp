#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tw::Paths {
namespace fs = std::filesystem;
namespace {

// Buffer for the password-database lookup when the system gives no size hint,
// and the most it is grown to when an entry does not fit.
constexpr std::size_t kPasswdBufferFallbackBytes = 4096;
constexpr std::size_t kPasswdBufferMaxBytes = 1 << 20;

// The XDG rules ignore relative values.
fs::path fromEnv(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    return fallback;
}

// The value of one `XDG_MUSIC_DIR=...` line of a user-dirs.dirs file: the
// text between the quotes (or, unquoted, up to the first blank; anything after
// is ignored), a leading $HOME expanded, backslash escapes undone. Empty when
// the value is neither "$HOME/..." nor absolute, as the format requires.
fs::path parseUserDirValue(std::string_view raw) {
    const bool quoted = !raw.empty() && raw.front() == '"';
    if (quoted) {
        raw.remove_prefix(1);
    }
    auto endsValue = [quoted](char c) {
        return quoted ? c == '"' : (c == ' ' || c == '\t' || c == '\r');
    };
    std::string value;
    constexpr std::string_view kHome = "$HOME";
    if (raw.substr(0, kHome.size()) == kHome) {
        raw.remove_prefix(kHome.size());
        // "$HOME" alone or followed by a slash; "$HOMEX/..." names another variable.
        if (!raw.empty() && raw.front() != '/' && !endsValue(raw.front())) {
            return {};
        }
        value = home().string();
    }
    bool closed = !quoted;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (endsValue(raw[i])) {
            closed = true;
            break;
        }
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            ++i;
        }
        value += raw[i];
    }
    if (!closed || value.empty() || !fs::path(value).is_absolute()) {
        return {};
    }
    // "$HOME/" names the home folder itself; drop trailing slashes so that it
    // compares equal to home().
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    return fs::path(value);
}

// Reads XDG_MUSIC_DIR from a user-dirs.dirs file. The file is shell syntax, so
// the last valid assignment wins; comments and other keys are skipped.
fs::path musicDirFromUserDirs(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    constexpr std::string_view kKey = "XDG_MUSIC_DIR=";
    fs::path found;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) {
            continue;
        }
        fs::path value = parseUserDirValue(std::string_view(line).substr(start + kKey.size()));
        if (!value.empty()) {
            found = std::move(value);
        }
    }
    return found;
}

} // namespace

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value && *value) {
        return fs::path(value);
    }
    // The reentrant lookup: any thread may ask for a path.
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? std::size_t(bufferSize) : kPasswdBufferFallbackBytes);
    passwd entry{};
    passwd* result = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < kPasswdBufferMaxBytes) {
        buffer.resize(buffer.size() * 2);
    }
    if (result && result->pw_dir && *result->pw_dir) {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

fs::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", home() / ".config");
}
fs::path dataHome() {
    return fromEnv("XDG_DATA_HOME", home() / ".local" / "share");
}
fs::path stateHome() {
    return fromEnv("XDG_STATE_HOME", home() / ".local" / "state");
}
fs::path cacheHome() {
    return fromEnv("XDG_CACHE_HOME", home() / ".cache");
}

fs::path musicDir() {
    fs::path fromVariable = fromEnv("XDG_MUSIC_DIR", {});
    if (!fromVariable.empty()) {
        return fromVariable;
    }
    fs::path fromFile = musicDirFromUserDirs(configHome() / "user-dirs.dirs");
    if (!fromFile.empty()) {
        return fromFile;
    }
    return home() / "Music";
}

fs::path appConfigDir() {
    return configHome() / kAppFolderName;
}
fs::path appDataDir() {
    return dataHome() / kAppFolderName;
}
fs::path appStateDir() {
    return stateHome() / kAppFolderName;
}
fs::path appCacheDir() {
    return cacheHome() / kAppFolderName;
}

bool ensureDir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

} // namespace tw::Paths
