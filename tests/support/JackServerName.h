#pragma once

// The JACK server names of a test process. Under CTest every JACK test talks
// to the server the jackd fixture started for its run (scripts/jack-dummy.sh),
// named from the build folder (TW_TEST_JACK_SERVER_BASE, which CTest sets) and
// the CTest process, the parent of both the fixture and the tests. Two runs at
// once, from two build folders or from one, therefore never share a server.
// A test program run by hand uses the server JACK_DEFAULT_SERVER names.

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tw::test {

inline std::optional<std::string> ctestRunJackServer() {
    const char* base = std::getenv("TW_TEST_JACK_SERVER_BASE");
    if (base == nullptr || *base == '\0') {
        return std::nullopt;
    }
    return std::string(base) + "-" + std::to_string(::getppid());
}

// A server name of this process's own, for a server the test starts itself
// or one that must not exist at all.
inline std::string ownJackServerName(std::string_view role) {
    const char* base = std::getenv("TW_TEST_JACK_SERVER_BASE");
    std::string name = base != nullptr && *base != '\0' ? base : "tw-test";
    return name.append("-").append(role).append("-").append(std::to_string(::getpid()));
}

} // namespace tw::test
