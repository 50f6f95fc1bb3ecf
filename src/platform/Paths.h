#pragma once

// Paths: the XDG base folders and the program's own folders under them.
// Every root follows its XDG environment variable (absolute values only, as the
// XDG rules say), so tests point them at temporary folders. Nothing here
// creates folders except ensureDir.

#include <filesystem>

namespace tw::Paths {

std::filesystem::path home();        // $HOME, else the password database
std::filesystem::path configHome();  // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path dataHome();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path stateHome();   // $XDG_STATE_HOME, else ~/.local/state
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
// $XDG_MUSIC_DIR, else XDG_MUSIC_DIR from configHome()/user-dirs.dirs, else ~/Music.
std::filesystem::path musicDir();

inline constexpr const char* kAppFolderName = "Tarnwave";
std::filesystem::path appConfigDir(); // configHome()/Tarnwave
std::filesystem::path appDataDir();   // dataHome()/Tarnwave
std::filesystem::path appStateDir();  // stateHome()/Tarnwave
std::filesystem::path appCacheDir();  // cacheHome()/Tarnwave

// Creates the folder and its parents; returns false when it cannot.
bool ensureDir(const std::filesystem::path& dir);

} // namespace tw::Paths
