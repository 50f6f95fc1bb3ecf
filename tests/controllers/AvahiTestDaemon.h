#pragma once

// A private Avahi daemon for the tests: its own D-Bus system bus in a
// folder of this process, with DBUS_SYSTEM_BUS_ADDRESS pointing the Avahi
// client library at it while the object lives. Where the daemon cannot run
// (not installed, no rights, another daemon already holds its lock),
// available() is false and why() says why.
//
// libdbus reads the bus address once per process, so every test of a
// program uses the one address busAddress(): with no daemon object alive,
// nothing listens there.

#include "support/EnvOverride.h"
#include "support/WaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::test {

class AvahiTestDaemon {
public:
    static std::filesystem::path folder() {
        return std::filesystem::temp_directory_path() / ("tw-avahi-" + std::to_string(::getpid()));
    }
    static std::string busAddress() { return "unix:path=" + (folder() / "bus").string(); }

    AvahiTestDaemon() {
        std::filesystem::create_directories(dir_);
        const std::string bus = (dir_ / "bus").string();
        std::ofstream(dir_ / "bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
            << bus << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                                              "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        dbus_ =
            spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, "dbus.log");
        if (!dbus_ || !waitFor([&] { return std::filesystem::exists(bus); }, dbus_)) {
            why_ = "dbus-daemon did not start: " + read("dbus.log");
            return;
        }
        env_ = std::make_unique<EnvOverride>("DBUS_SYSTEM_BUS_ADDRESS", busAddress());
        avahi_ = spawn({"avahi-daemon", "-f", (dir_ / "avahi.conf").string(), "--no-drop-root", "--no-chroot",
                        "--no-rlimits", "--no-proc-title"},
                       "avahi.log");
        // Ready once it owns its name on the bus (it logs start-up before that).
        if (!avahi_ || !waitFor([&] { return avahiOwnsItsName(); }, avahi_)) {
            why_ = "avahi-daemon did not start: " + read("avahi.log");
            return;
        }
        available_ = true;
    }

    ~AvahiTestDaemon() {
        stop(avahi_);
        stop(dbus_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    bool available() const { return available_; }
    const std::string& why() const { return why_; }

    // What `avahi-browse` resolves of a service type, one parsable line each.
    static std::string browse(const std::string& type) {
        std::string out;
        if (FILE* pipe = ::popen(("timeout 20 avahi-browse -rpt " + type + " 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) {
                out += buffer;
            }
            ::pclose(pipe);
        }
        return out;
    }

private:
    static bool avahiOwnsItsName() {
        std::string out;
        if (FILE* pipe =
                ::popen("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null",
                        "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) {
                out += buffer;
            }
            ::pclose(pipe);
        }
        return out.find("boolean true") != std::string::npos;
    }

    // The program's full path from PATH (and the sbin folders a daemon lives in).
    static std::string findProgram(const std::string& name) {
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        path += ":/usr/sbin:/sbin";
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
        return {};
    }

    // Starts a daemon whose output goes to `logName`; it is told to end when
    // this process ends, also when a test aborts without its destructors.
    pid_t spawn(const std::vector<std::string>& args, const char* logName) {
        const std::string program = findProgram(args[0]);
        if (program.empty()) {
            return 0;
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const std::string log = (dir_ / logName).string();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execve(program.c_str(), argv.data(), environ);
            ::_exit(127);
        }
        return pid > 0 ? pid : 0;
    }

    // Polls `ready` for up to 20 s; false at once when the process has ended.
    template <class Ready> bool waitFor(Ready ready, pid_t& pid) {
        bool ended = false;
        const auto readyOrEnded = [&] {
            int status = 0;
            ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || ready();
        };
        const bool answered = waitUntil(readyOrEnded, std::chrono::seconds(20)) && !ended;
        if (ended) {
            pid = 0;
        }
        return answered;
    }

    static void stop(pid_t& pid) {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = 0;
        }
    }

    std::string read(const char* name) const {
        std::ifstream in(dir_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_ = folder();
    pid_t dbus_ = 0;
    pid_t avahi_ = 0;
    std::unique_ptr<EnvOverride> env_;
    bool available_ = false;
    std::string why_;
};

} // namespace tw::test
