/*
 * Decides whether this process is the first for its settings folder and carries a one-line
 * exchange between a later start and the running one. The constructor derives a lock path and a
 * socket path from the same hash; acquire() tries the lock, and if another process holds it, sends
 * a request over the socket and waits for the reply. The holder serves that exchange from
 * listen(), which needs the descriptor acquire() left open. Shutdown runs the other way round: the
 * socket goes first, the lock last.
 */
#include "shell/app/SingleInstance.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Both sides compare whole lines including the newline, so the two ends must keep these strings
// identical.
constexpr std::string_view kRaiseRequest = "raise\n";
constexpr std::string_view kRaisedReply = "raised\n";
// Between tries to reach a running instance that is not listening yet.
constexpr auto kConnectRetry = std::chrono::milliseconds(100);

// 64-bit FNV-1a. Separate processes must compute the same name for the same folder, which
// std::hash does not promise.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The cast keeps bytes above 127 from sign-extending and flipping the upper bits of the
        // hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

fs::path standardRuntimeDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // A relative, unset or nonexistent runtime folder is ignored in favour of the temporary one;
    // the error code keeps the check from throwing.
    if (runtime && runtime[0] == '/' && fs::is_directory(runtime, ec)) {
        return runtime;
    }
    return fs::temp_directory_path(ec);
}

// A socket's path must fit sockaddr_un.
bool fitsSocketAddress(const fs::path& path) {
    // Strictly less, because the terminating null needs a byte too.
    return path.string().size() < sizeof(sockaddr_un{}.sun_path);
}

// Connects to the socket; -1 when nobody listens there.
int connectTo(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SingleInstance::SingleInstance(const fs::path& configDir, const fs::path& runtimeDir) {
    std::error_code ec;
    // Resolving links and dots makes different spellings of one folder hash alike; the weak form
    // also accepts a folder that does not exist yet.
    const fs::path config = fs::weakly_canonical(fs::absolute(configDir, ec), ec);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(config.string())));
    const std::string base = "tarnwave-" + std::to_string(::getuid()) + "-" + hash;
    fs::path dir = runtimeDir;
    // With user id 1000 the socket name has 37 characters, so where sun_path holds 108 bytes a
    // folder of up to 69 characters fits. A longer one moves both files to /tmp; the lock name is
    // shorter and needs no check of its own.
    if (!fitsSocketAddress(dir / (base + ".socket"))) {
        dir = "/tmp";
    }
    lockPath_ = dir / (base + ".lock");
    socketPath_ = dir / (base + ".socket");
}

SingleInstance::SingleInstance() : SingleInstance(Paths::appConfigDir(), standardRuntimeDir()) {}

SingleInstance::~SingleInstance() {
    // The socket must close while the lock is still held. Released earlier, the lock could let a
    // new instance create its socket at this path, and closing ours would then remove that file.
    stopListening();
    if (lockFd_ >= 0) {
        ::close(lockFd_); // releases the lock
    }
}

SingleInstance::Start SingleInstance::acquire() {
    // Opening an existing file writes nothing; only the first start ever makes it.
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        // flock works on a read-only descriptor too, so an existing lock file that cannot be
        // opened for writing still serves.
        lockFd_ = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (lockFd_ < 0) {
        platformLog(LogLevel::Warning, "Cannot tell whether Tarnwave already runs: " + lockPath_.string() + ": " +
                                           std::strerror(errno));
        return Start::First;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        return Start::First;
    }
    // Saved at once, since close() may overwrite errno.
    const int err = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    // Only EWOULDBLOCK means another holder. After any other error the start goes ahead with
    // lockFd_ at -1, which also makes listen() do nothing.
    if (err != EWOULDBLOCK) {
        platformLog(LogLevel::Warning, "Cannot tell whether Tarnwave already runs: " + lockPath_.string() + ": " +
                                           std::strerror(err));
        return Start::First;
    }
    return askRunningToRaise() ? Start::RaisedRunning : Start::RunningSilent;
}

bool SingleInstance::askRunningToRaise() {
    // One deadline covers both connecting and waiting for the reply: if connecting takes 1200 ms,
    // about 3800 ms remain for the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    int fd = -1;
    // The running instance may hold the lock before it listens.
    while ((fd = connectTo(socketPath_)) < 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kConnectRetry);
    }
    bool raised = false;
    // MSG_NOSIGNAL turns a peer that has gone into a failed send instead of a SIGPIPE that would
    // end the process.
    if (::send(fd, kRaiseRequest.data(), kRaiseRequest.size(), MSG_NOSIGNAL) == ssize_t(kRaiseRequest.size())) {
        std::string reply;
        char buffer[64];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // The time left is tested first because poll() takes a negative timeout as waiting
            // without limit.
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
                break;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            reply.append(buffer, std::size_t(n));
            // The reply may arrive in pieces, such as "rai" then "sed\n", so it is judged only
            // once a newline is in.
            if (reply.find('\n') != std::string::npos) {
                raised = reply == kRaisedReply;
                break;
            }
        }
    }
    ::close(fd);
    return raised;
}

void SingleInstance::listen(std::function<void()> raise) {
    if (lockFd_ < 0 || server_) {
        return;
    }
    // The lock is ours: a socket file there was left by an instance that crashed.
    QLocalServer::removeServer(QString::fromStdString(socketPath_.string()));
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socketPath_.string()))) {
        platformLog(LogLevel::Warning, "Other starts of Tarnwave cannot reach this one: " +
                                           server_->errorString().toStdString());
        server_.reset();
        return;
    }
    QLocalServer* server = server_.get();
    // The server is the context object and the sockets are its children, so resetting server_ ends
    // the connections and their handlers as well.
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise = std::move(raise)] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, raise] {
                // An incomplete line stays buffered; readyRead fires again when more arrives.
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == QByteArray(kRaiseRequest.data(), qsizetype(kRaiseRequest.size()))) {
                    platformLog(LogLevel::Notice, "Another start of Tarnwave: bringing the window forward");
                    if (raise) {
                        raise();
                    }
                    // Sent after raise() has returned, so the other start reports the window as
                    // raised only once that call is done.
                    socket->write(kRaisedReply.data(), qint64(kRaisedReply.size()));
                    socket->flush();
                }
                // Any complete line ends the connection, recognised or not; an unknown one gets no
                // reply, which the sender counts as not raised.
                socket->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::stopListening() {
    if (server_) {
        server_->close();
        server_.reset();
    }
}

std::string SingleInstance::message(Start start) {
    switch (start) {
    case Start::RaisedRunning:
        return "Tarnwave is already running; its window has been brought to the front.";
    case Start::RunningSilent:
        return "Tarnwave is already running, but it did not answer; this start ends here.";
    case Start::First:
        // First has nothing to report and yields an empty string.
        break;
    }
    return {};
}

} // namespace tw
