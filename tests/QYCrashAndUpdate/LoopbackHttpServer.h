/*
 * The constructor binds and listens before it starts the thread, so a client may connect as soon
 * as the object exists. The thread handles one connection at a time: run accepts, serve reads and
 * records the request and sends the answer, and run closes the socket. Tests read the records from
 * their own thread, so these and the extra answer headers are shared under a mutex. A request is
 * recorded before its answer goes out, so a client that has the answer will find it in requests().
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the framework's tests: it answers
// every request with one configured status and body, records what it got,
// and closes the connection. Runs on its own thread; stop() (or the
// destructor) ends and joins it.

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tw::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names are compared without regard to case and the first match wins. An absent header and one
    // with an empty value both give an empty string.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) {
                return value;
            }
        }
        return {};
    }
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer(int status, std::string body) : status_(status), body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, so servers can run side by side; getsockname
        // below reads back which one it was.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the descriptor and the port are set and all members are constructed,
        // because run uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHttpServer() { stop(); }

    // The order matters: the flag ends the loops, the join waits for the thread, and only then is
    // the descriptor closed, so run cannot poll a closed one. A second call finds no joinable
    // thread and fd_ at -1 and does nothing, which lets the destructor follow an explicit stop().
    void stop() {
        stopping_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Adds a header line ("Location: ...") to every answer.
    void addAnswerHeader(const std::string& name, const std::string& value) {
        // Counts for answers whose headers serve copies after this call; an answer already being
        // sent is unaffected.
        std::lock_guard lock(mutex_);
        answerHeaders_ += name + ": " + value + "\r\n";
    }
    // Returns a copy, so the caller can go through it while the server thread adds more.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run() {
        while (!stopping_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit bounds how long an idle server takes to notice stop(). A timeout and
            // an error both lead back to the flag.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            serve(client);
            ::close(client);
        }
    }

    // Reads until the headers and Content-Length bytes of body have arrived.
    void serve(int client) {
        std::string data;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos;
        std::size_t contentLength = 0;
        while (!stopping_.load()) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // The client closed or the read failed before the request was complete: nothing is
            // recorded and no answer is sent.
            if (n <= 0) {
                return;
            }
            data.append(buffer, std::size_t(n));
            // The search covers all data so far, so a blank line split between two reads is still
            // found. Once it is found the headers are not parsed again.
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    contentLength = parseHeaders(data.substr(0, headerEnd));
                }
            }
            // The 4 is the length of the blank-line mark. With headerEnd at 50 and a
            // Content-Length of 10, reading goes on until 64 bytes are there; without a body 54
            // are enough.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
                break;
            }
        }
        // Reached when stop() ended the loop before the headers were complete.
        if (headerEnd == std::string::npos) {
            return;
        }
        std::string extraHeaders;
        {
            // The lock covers only the recording and the copy of the extra headers. It is released
            // before the send, so a slow client does not hold up requests().
            std::lock_guard lock(mutex_);
            pending_.body = data.substr(headerEnd + 4, contentLength);
            requests_.push_back(pending_);
            extraHeaders = answerHeaders_;
        }
        // The length is taken from the body itself, so the client knows where the answer ends.
        // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
        // SIGPIPE.
        std::string answer =
            "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Type: text/plain\r\n" + extraHeaders +
            "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    // Fills pending_ from the text before the blank line and returns the body length, 0 if no such
    // header is given. The body is added later by serve.
    std::size_t parseHeaders(const std::string& head) {
        pending_ = RecordedRequest{};
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        std::size_t space1 = requestLine.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3
        // - 1 = 2 characters: "/a".
        std::size_t space2 = requestLine.find(' ', space1 + 1);
        pending_.method = requestLine.substr(0, space1);
        pending_.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        std::size_t contentLength = 0;
        std::size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (start < head.size()) {
            std::size_t end = head.find("\r\n", start);
            // The last header has no line end of its own, since the text was cut before the blank
            // line. It runs to the end, and start then passes the size and ends the loop.
            if (end == std::string::npos) {
                end = head.size();
            }
            std::string line = head.substr(start, end - start);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::string value = line.substr(colon + 1);
                // Drops the spaces after the colon; a value of nothing but spaces becomes empty.
                value.erase(0, value.find_first_not_of(' '));
                if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                    contentLength = std::stoul(value);
                }
                pending_.headers.emplace_back(name, value);
            }
            start = end + 2;
        }
        return contentLength;
    }

    // Status and body are set before the thread starts and do not change afterwards, so the thread
    // reads them without the mutex.
    int status_;
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    // Set by the thread that calls stop() and read by the server thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_; // guards requests_ and answerHeaders_
    std::vector<RecordedRequest> requests_;
    std::string answerHeaders_;
    RecordedRequest pending_; // server thread only
};

} // namespace tw::test
