/*
 * Builds a name from the current second, looks for one not yet taken and renames the file to it
 * within the same directory.
 */
#include "platform/DamagedFile.h"

#include "platform/Clock.h"
#include "platform/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Gives up after this many files kept aside under one second's name.
constexpr int kMaxAsideNames = 1000;

} // namespace

fs::path moveDamagedFileAside(const fs::path& file, std::string& why) {
    // Adds back the offset that the clock subtracts, giving Unix time again.
    const double unixSeconds = Clock::current().secondsSinceReferenceDate() + kReferenceDateUnixSeconds;
    const std::string base =
        file.filename().string() + ".corrupt-" + std::to_string(std::int64_t(std::floor(unixSeconds)));
    for (int n = 1; n < kMaxAsideNames; ++n) {
        const fs::path aside = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as taken too. If the
        // status cannot be read, the name counts as free and the rename decides.
        if (fs::exists(fs::symlink_status(aside, ec))) {
            continue;
        }
        if (std::rename(file.c_str(), aside.c_str()) == 0) {
            return aside;
        }
        why = std::strerror(errno);
        return {};
    }
    why = "too many damaged files kept already";
    return {};
}

} // namespace tw
