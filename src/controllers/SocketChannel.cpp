/*
 * Runs TCP sockets on one network thread and reports to delegates on the main thread. Read, write
 * and disconnect calls post tasks to the network thread, which changes the channel's buffers and
 * flags without locks; toMain carries the results back. Reads are served from inbound_ before the
 * socket is asked for more, and writes leave one at a time from the front of writes_. Once closed_
 * is set, later requests are dropped. Tasks and pending operations hold a shared_ptr to the
 * channel, so it must be owned by one.
 */
#include "controllers/SocketChannel.h"

#include "platform/MainThread.h"

#include <algorithm>

namespace tw {

namespace {

// Bytes asked of the socket per read while a request is open.
constexpr std::size_t kReadChunkBytes = 16 * 1024;

} // namespace

// ---- NetworkContext ----

std::shared_ptr<NetworkContext> NetworkContext::create() {
    std::shared_ptr<NetworkContext> context(new NetworkContext);
    // The guard keeps run() from returning while no socket has work pending.
    context->work_.emplace(asio::make_work_guard(context->io_));
    // Captures a plain pointer: the thread does not keep the context alive, so the destructor can
    // still run and end it.
    context->thread_ = std::thread([io = &context->io_] { io->run(); });
    return context;
}

NetworkContext::NetworkContext() = default;

NetworkContext::~NetworkContext() {
    shutdown();
}

void NetworkContext::post(std::function<void()> work) {
    // Held over both the check and the post, so no work from here can be queued behind the closing
    // task of shutdown.
    std::lock_guard lock(mutex_);
    if (running_) {
        asio::post(io_, std::move(work));
    }
}

void NetworkContext::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        // Closing every socket ends their pending operations, so that the
        // thread runs out of work once it has run their handlers.
        asio::post(io_, [this] {
            for (const auto& weak : channels_) {
                if (auto channel = weak.lock()) {
                    channel->closeNow("the network thread is shutting down");
                }
            }
            channels_.clear();
        });
    }
    // Without this run() would never return and the join below would wait forever.
    work_.reset();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Only when an owner dropped the context without shutting it down
        // and a handler released the last reference: the thread ends on
        // its own once its work has run out.
        thread_.detach();
        return;
    }
    thread_.join();
}

void NetworkContext::track(const std::shared_ptr<SocketChannel>& channel) {
    // Drops channels that are gone, so the list does not grow with every connection ever accepted.
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
    channels_.push_back(channel);
}

// ---- SocketChannel ----

SocketChannel::SocketChannel(std::shared_ptr<NetworkContext> context, asio::ip::tcp::socket socket,
                             std::size_t maxUnsentBytes)
    : context_(std::move(context)), maxUnsentBytes_(maxUnsentBytes), socket_(std::move(socket)),
      chunk_(kReadChunkBytes) {
}

SocketChannel::~SocketChannel() {
    // No operation is pending: each holds the channel alive until it ends.
    asio::error_code ignored;
    socket_.close(ignored);
}

void SocketChannel::readToLength(std::size_t length, long tag) {
    ReadRequest request;
    request.length = length;
    request.tag = tag;
    context_->post([self = shared_from_this(), request = std::move(request)]() mutable {
        self->startRead(std::move(request));
    });
}

void SocketChannel::readToDelimiter(std::vector<std::uint8_t> delimiter, std::size_t maxLength, long tag) {
    ReadRequest request;
    request.delimiter = std::move(delimiter);
    request.maxLength = maxLength;
    request.tag = tag;
    context_->post([self = shared_from_this(), request = std::move(request)]() mutable {
        self->startRead(std::move(request));
    });
}

void SocketChannel::write(std::vector<std::uint8_t> data, long tag) {
    context_->post([self = shared_from_this(), data = std::move(data), tag]() mutable {
        if (self->closed_) {
            return;
        }
        const std::size_t limit = self->maxUnsentBytes_;
        // Compares with the room left, so the sum cannot overflow, and std::min keeps the
        // subtraction from wrapping. With a limit of 1000 and 900 bytes unsent, 100 more are
        // queued and 101 close the channel.
        if (data.size() > limit - std::min(self->unsentBytes_, limit)) {
            self->close("the peer left more than " + std::to_string(limit) + " bytes unread");
            return;
        }
        self->unsentBytes_ += data.size();
        self->writes_.emplace_back(std::move(data), tag);
        if (!self->writing_) {
            self->startWrite();
        }
    });
}

void SocketChannel::disconnect() {
    // Set here already, so isConnected is false for the caller at once, before the network thread
    // has closed the socket.
    connected_ = false;
    context_->post([self = shared_from_this()] { self->close({}); });
}

void SocketChannel::closeNow(const std::string& error) {
    close(error);
}

void SocketChannel::startRead(ReadRequest request) {
    if (closed_) {
        return;
    }
    // A new request replaces one still open, whose tag is then never reported; callers wait for an
    // answer before asking again.
    request_ = std::move(request);
    serveRead();
}

// Answers the open request from inbound_ if it can, otherwise starts a socket read whose handler
// comes back here. An empty delimiter selects the exact-length form, and a length of 0 is met at
// once with empty data.
void SocketChannel::serveRead() {
    if (!request_ || closed_) {
        return;
    }
    const ReadRequest& request = *request_;
    std::optional<std::size_t> take;
    if (request.delimiter.empty()) {
        if (inbound_.size() >= request.length) {
            take = request.length;
        }
    } else {
        // The whole delimiter must lie within maxLength. With a two-byte delimiter and a maxLength
        // of 10, one ending at byte 10 is found; one ending at byte 11 closes the channel.
        // Searching from the start each time also finds a delimiter split across two reads.
        const std::size_t searched = std::min(inbound_.size(), request.maxLength);
        const auto end = inbound_.begin() + static_cast<std::ptrdiff_t>(searched);
        const auto found =
            std::search(inbound_.begin(), end, request.delimiter.begin(), request.delimiter.end());
        if (found != end) {
            take = static_cast<std::size_t>(found - inbound_.begin()) + request.delimiter.size();
        } else if (inbound_.size() >= request.maxLength) {
            close("no delimiter within " + std::to_string(request.maxLength) + " bytes");
            return;
        }
    }
    if (take) {
        std::vector<std::uint8_t> data(inbound_.begin(),
                                       inbound_.begin() + static_cast<std::ptrdiff_t>(*take));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(*take));
        // Copied first, because `request` refers into request_ and is gone after the reset.
        const long tag = request.tag;
        request_.reset();
        toMain([data = std::move(data), tag](Delegate& d) mutable { d.socketDidRead(std::move(data), tag); });
        return;
    }
    // A read begun for a replaced request may still be filling chunk_; its handler will serve the
    // current one.
    if (reading_) {
        return;
    }
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                self->reading_ = false;
                                if (ec) {
                                    // End of file counts as an orderly end and gives an empty
                                    // error. After a local close the aborted read also lands here,
                                    // where close does nothing more.
                                    self->close(ec == asio::error::eof ? std::string() : ec.message());
                                    return;
                                }
                                self->inbound_.insert(self->inbound_.end(), self->chunk_.begin(),
                                                      self->chunk_.begin() + static_cast<std::ptrdiff_t>(n));
                                self->serveRead();
                            });
}

void SocketChannel::startWrite() {
    writing_ = true;
    // The buffer points into the front element. Appending to a deque leaves references to its
    // elements valid, so writes may be queued meanwhile, but the element must not be popped before
    // the handler runs.
    asio::async_write(socket_, asio::buffer(writes_.front().first),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (ec || self->closed_) {
                              self->close(ec.message());
                              return;
                          }
                          const long tag = self->writes_.front().second;
                          // Bytes count as unsent until their whole block is written, so the block
                          // in flight still weighs against the limit.
                          self->unsentBytes_ -= self->writes_.front().first.size();
                          self->writes_.pop_front();
                          self->toMain([tag](Delegate& d) { d.socketDidWrite(tag); });
                          if (!self->writes_.empty()) {
                              self->startWrite();
                          }
                      });
}

void SocketChannel::close(const std::string& error) {
    // Several paths can end here for one channel; the first one decides the error, and the
    // delegate hears of it once.
    if (closed_) {
        return;
    }
    closed_ = true;
    connected_ = false;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // The queued writes stay until the channel goes: a write in flight may
    // still refer to its buffer until its handler has run.
    request_.reset();
    inbound_.clear();
    toMain([error](Delegate& d) { d.socketDidDisconnect(error); });
}

void SocketChannel::toMain(std::function<void(Delegate&)> event) {
    MainThread::post([self = shared_from_this(), event = std::move(event)] {
        // The delegate is looked up at delivery, not when the event was queued, so one set in
        // between receives it.
        if (auto delegate = self->delegate_.lock()) {
            event(*delegate);
        }
    });
}

} // namespace tw
