#pragma once

// NetworkContext and SocketChannel: asynchronous TCP sockets on standalone
// Asio whose callbacks reach their owners on the main thread.
//
// Threads: a NetworkContext runs one network thread that owns every socket
// operation (Asio objects are touched only there). The owner of a channel
// lives on the main thread: it asks for reads, writes and disconnects from
// there (the requests are handed to the network thread), and its delegate is
// called there through tw::MainThread::post, in the order the events
// happened. The delegate link itself is touched only on the main thread.
//
// Reads follow the asynchronous-socket style the controller protocol was
// written for: one request at a time, either an exact number of bytes or
// everything up to and including a delimiter. A request hands over exactly
// the bytes it asked for; bytes that arrived beyond them wait for the next
// request. The socket is read only while a request is open, so a peer can
// make the channel hold at most one request's bytes plus one read chunk.
// Writes queue while the peer is slow, up to a limit of bytes not yet taken
// by the socket (kDefaultMaxUnsentBytes unless the owner says otherwise); a
// peer that leaves more than that unread is closed, so that it cannot make
// the program hold ever more memory.

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw {

class SocketChannel;

class NetworkContext : public std::enable_shared_from_this<NetworkContext> {
public:
    // Starts the network thread.
    static std::shared_ptr<NetworkContext> create();
    ~NetworkContext();
    NetworkContext(const NetworkContext&) = delete;
    NetworkContext& operator=(const NetworkContext&) = delete;

    asio::io_context& io() { return io_; }

    // Runs `work` on the network thread. After shutdown the work is dropped.
    void post(std::function<void()> work);

    // Closes every channel made on this context, lets the network thread
    // finish what that leaves to do, and joins it. Idempotent. The owner calls
    // it (on its own thread) before dropping the context.
    void shutdown();

    // Network thread: remembers a channel so that shutdown can close it.
    void track(const std::shared_ptr<SocketChannel>& channel);

private:
    NetworkContext();

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::mutex mutex_; // guards running_ against posts racing shutdown
    bool running_ = true;
    std::vector<std::weak_ptr<SocketChannel>> channels_; // network thread only
};

class SocketChannel : public std::enable_shared_from_this<SocketChannel> {
public:
    // The most a channel queues for a peer that does not read, unless told otherwise.
    static constexpr std::size_t kDefaultMaxUnsentBytes = 4 * 1024 * 1024;

    // What the owner of a channel learns, always on the main thread.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void socketDidRead(std::vector<std::uint8_t> data, long tag) = 0;
        virtual void socketDidWrite(long /*tag*/) {}
        // Once, when the socket has closed for whatever reason (the peer
        // left, an error, a read past its limit, disconnect). `error` is
        // empty for an orderly end.
        virtual void socketDidDisconnect(const std::string& error) = 0;
    };

    // Network thread: wraps an accepted socket.
    SocketChannel(std::shared_ptr<NetworkContext> context, asio::ip::tcp::socket socket,
                  std::size_t maxUnsentBytes = kDefaultMaxUnsentBytes);
    ~SocketChannel();

    // Main thread. A null delegate stops the callbacks (events already queued
    // for the main thread then go nowhere).
    void setDelegate(std::weak_ptr<Delegate> delegate) { delegate_ = std::move(delegate); }

    // Main thread. Ask for exactly `length` bytes.
    void readToLength(std::size_t length, long tag);
    // Main thread. Ask for the bytes up to and including `delimiter`; when it
    // is not within the first `maxLength` bytes the channel closes with an
    // error instead.
    void readToDelimiter(std::vector<std::uint8_t> delimiter, std::size_t maxLength, long tag);
    // Main thread. Queues `data` for writing after what is already queued;
    // when that would queue more than the limit the channel closes with an
    // error instead.
    void write(std::vector<std::uint8_t> data, long tag);
    // Main thread. Closes the socket; the delegate then learns it disconnected.
    void disconnect();
    // Any thread. False once the socket has closed.
    bool isConnected() const { return connected_.load(); }

    // Network thread: closes the socket at once (shutdown of the context).
    void closeNow(const std::string& error);

private:
    struct ReadRequest {
        std::size_t length = 0;              // exact reads
        std::vector<std::uint8_t> delimiter; // delimiter reads when not empty
        std::size_t maxLength = 0;
        long tag = 0;
    };

    // Network thread.
    void startRead(ReadRequest request);
    void serveRead();
    void startWrite();
    void close(const std::string& error);
    void toMain(std::function<void(Delegate&)> event);

    std::shared_ptr<NetworkContext> context_; // outlives the socket
    const std::size_t maxUnsentBytes_;
    asio::ip::tcp::socket socket_;
    std::atomic<bool> connected_{true};

    // Network thread only.
    std::vector<std::uint8_t> inbound_;
    std::optional<ReadRequest> request_;
    bool reading_ = false;
    std::vector<std::uint8_t> chunk_;
    std::deque<std::pair<std::vector<std::uint8_t>, long>> writes_;
    std::size_t unsentBytes_ = 0; // the bytes in writes_
    bool writing_ = false;
    bool closed_ = false;

    // Main thread only.
    std::weak_ptr<Delegate> delegate_;
};

} // namespace tw
