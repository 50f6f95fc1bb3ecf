#pragma once

// Running some of this test program's own tests again in a child process,
// for what a test cannot do to itself: write under a file size limit, be
// killed mid-write, run as another user.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw::test {

struct ChildTests {
    std::string filter;                    // the tests to run, as --gtest_filter takes them
    std::vector<std::string> environment;  // "NAME=VALUE", each over this process's NAME
    std::filesystem::path program;         // what to run; this program when empty
    // Runs in the child before the program starts: async-signal-safe calls
    // only. Answers 0 to go on, or the status the child exits with instead.
    std::function<int()> prepare;
};

struct ChildTestsEnd {
    bool ran = false;     // false when the child could not be started or waited for
    int exitStatus = -1;  // -1 when it did not exit by itself
    int signal = 0;       // the signal that ended it, 0 when it exited
};

ChildTestsEnd runChildTests(const ChildTests& child);

} // namespace tw::test
