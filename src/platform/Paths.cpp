#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tw::Paths {
namespace fs = std::filesystem;
namespace {

// The XDG rules ignore relative values.
fs::path fromEnv(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    return fallback;
}

// Reads XDG_MUSIC_DIR="..." from a user-dirs.dirs file; $HOME in it is expanded.
fs::path musicDirFromUserDirs(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=";
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            value = home().string() + value.substr(5);
        }
        if (!value.empty() && fs::path(value).is_absolute()) {
            return fs::path(value);
        }
    }
    return {};
}

} // namespace

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value && *value) {
        return fs::path(value);
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return fs::path(pw->pw_dir);
    }
    return fs::path("/");
}

fs::path configHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }
fs::path dataHome() { return fromEnv("XDG_DATA_HOME", home() / ".local" / "share"); }
fs::path stateHome() { return fromEnv("XDG_STATE_HOME", home() / ".local" / "state"); }
fs::path cacheHome() { return fromEnv("XDG_CACHE_HOME", home() / ".cache"); }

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

fs::path appConfigDir() { return configHome() / kAppFolderName; }
fs::path appDataDir() { return dataHome() / kAppFolderName; }
fs::path appStateDir() { return stateHome() / kAppFolderName; }
fs::path appCacheDir() { return cacheHome() / kAppFolderName; }

bool ensureDir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

} // namespace tw::Paths
