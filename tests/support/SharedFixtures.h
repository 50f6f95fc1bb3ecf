#pragma once
// Files written by other programs (a real iTunes library, property lists) kept
// in the shared fixtures folder beside the project.

#include <cstdlib>
#include <filesystem>

namespace tw::test {

// $TW_FIXTURES_DIR when set, else ../shared/fixtures beside the project root.
// The root comes from the build (TW_PROJECT_ROOT), not from __FILE__, which
// a compiler cache may have made relative.
inline std::filesystem::path sharedFixturesDir() {
    if (const char* env = std::getenv("TW_FIXTURES_DIR"); env && *env) {
        return env;
    }
    return std::filesystem::path(TW_PROJECT_ROOT).parent_path() / "shared" / "fixtures";
}

}  // namespace tw::test
