/*
 * Runs a test program again as a child process with a test filter and an adjusted environment,
 * then reports how it ended. The argument and environment arrays are built before the fork, so
 * that between fork and execve the child runs nothing but the prepare hook; the parent blocks
 * until the child ends.
 */
#include "ChildTests.h"

#include <cstdio>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tw::test {

ChildTestsEnd runChildTests(const ChildTests& child) {
    std::string exe = child.program.empty() ? std::filesystem::read_symlink("/proc/self/exe").string()
                                            : child.program.string();
    std::string filter = "--gtest_filter=" + child.filter;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view inherited(*e);
        const std::size_t equals = inherited.find('=');
        // The name keeps its equals sign, so a given PATHS=x does not replace an inherited PATH=y.
        const std::string_view name = inherited.substr(0, equals == std::string_view::npos ? equals : equals + 1);
        bool replaced = false;
        for (const std::string& given : child.environment) {
            replaced = replaced || std::string_view(given).substr(0, name.size()) == name;
        }
        if (!replaced) {
            env.emplace_back(inherited);
        }
    }
    env.insert(env.end(), child.environment.begin(), child.environment.end());
    // These pointers reach into the strings of env, so env must not change from here on.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::fflush(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (child.prepare) {
            if (const int status = child.prepare(); status != 0) {
                _exit(status);
            }
        }
        ::execve(exe.c_str(), argv, envp.data());
        // Reached only when execve fails; the parent then sees ran as true with exit status 127.
        _exit(127);
    }
    ChildTestsEnd end;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return end;
    }
    end.ran = true;
    end.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

} // namespace tw::test
