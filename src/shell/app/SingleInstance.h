#pragma once

// SingleInstance: one running Tarnwave per settings folder. Two instances
// would each open the audio outputs and each save the same settings and
// analysis cache over the other's, so a second start asks the running one to
// bring its window to the front and ends without touching anything.
//
// The first instance holds an exclusive lock (flock) on a file in the
// runtime folder ($XDG_RUNTIME_DIR, else the temporary folder); the kernel
// releases it when the process ends in any way, so a crashed instance never
// blocks the next start. Beside the lock the first instance listens on a
// local socket; a socket left behind by a crash is removed by whoever takes
// the lock next. Both names carry the user id and a hash of the settings
// folder, so runs with their own XDG folders (tests) do not meet.
//
// Threads: main thread. acquire() runs before the application object exists
// and uses no Qt; listen() needs the event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace tw {

class SingleInstance {
public:
    enum class Start {
        First,          // this process holds the lock: start normally
        RaisedRunning,  // another instance runs and brought its window forward
        RunningSilent,  // another instance holds the lock but did not answer
    };
    // How long a second start waits for the running instance to answer (it
    // may still be starting up).
    static constexpr int kAnswerTimeoutMs = 5000;

    // For the settings folder `configDir`, files in `runtimeDir`.
    SingleInstance(const std::filesystem::path& configDir, const std::filesystem::path& runtimeDir);
    // The standard folders: Paths::appConfigDir() and $XDG_RUNTIME_DIR or the temporary folder.
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or asks the instance that holds it to come forward.
    // A lock file that cannot be made (a read-only runtime folder) counts as
    // First: a start is never refused for want of a lock.
    Start acquire();

    // After acquire() answered First: answers other starts, calling `raise`
    // on the main thread for each.
    void listen(std::function<void()> raise);
    // Stops answering (before the application object goes); the lock stays
    // until this object goes.
    void stopListening();

    const std::filesystem::path& lockPath() const { return lockPath_; }
    const std::filesystem::path& socketPath() const { return socketPath_; }

    // The line a second start prints.
    static std::string message(Start start);

private:
    bool askRunningToRaise();

    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace tw
