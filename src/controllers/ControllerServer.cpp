/*
 * Accepts peers on a network thread and does the bookkeeping for them on the main thread. start()
 * binds the acceptor and posts the first acceptNext, which re-arms itself after each peer until
 * stop() closes the acceptor. Each accepted socket travels to the main thread, where the
 * connection factory wraps it and the result joins the list; a connection leaves that list through
 * its death notification or through stop(). The acceptor belongs to the network thread once
 * accepting begins, so closing it is posted there too.
 */
#include "controllers/ControllerServer.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <any>

namespace tw {

ControllerServer::ControllerServer() : network_(NetworkContext::create()) {
}

std::shared_ptr<ControllerServer> ControllerServer::create() {
    // The observer below needs weak_from_this(), which works only once a shared_ptr owns the
    // server, so the wiring is done here and not in the constructor.
    std::shared_ptr<ControllerServer> server(new ControllerServer);
    server->connectionClass_ = [](std::shared_ptr<SocketChannel> socket,
                                  std::weak_ptr<ControllerServer> owner) {
        return ControllerConnection::create(std::move(socket), std::move(owner));
    };
    // The observer holds the server weakly, so the registration doesn't keep it alive.
    server->connectionDidDieToken_ = NotificationCenter::defaultCenter().addObserver(
        kConnectionDidDieNotification, [weak = server->weak_from_this()](const Notification& n) {
            if (auto self = weak.lock()) {
                self->connectionDidDie(n);
            }
        });
    return server;
}

ControllerServer::~ControllerServer() {
    connectionDidDieToken_.reset();
    stop();
    // Comes last because stop() still posts the acceptor's close to this network context.
    network_->shutdown();
}

bool ControllerServer::startBonjourAdvertising() {
    // Any earlier advertisement is withdrawn first, so a failed call leaves none behind.
    ns_BonjourAdService_.reset();
    if (!isRunning()) {
        return false;
    }
    std::string error;
    ns_BonjourAdService_ = ServiceAdvertisement::publish(kBonjourDomain, kBonjourServiceType,
                                                         kBonjourServiceName, boundPort_, &error);
    if (!ns_BonjourAdService_) {
        QYLogLevel(kQYLogLevelWarning, "Could not advertise the remote controller service: %s",
                   error.c_str());
        return false;
    }
    QYLogLevel(kQYLogLevelStandardOutputOnly, "started Bonjour advertising");
    return true;
}

bool ControllerServer::start(std::string& error) {
    if (isRunning()) {
        return true;
    }
    // Every address, IPv6 and IPv4 on one socket where the system allows it.
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(network_->io());
    asio::error_code ec;
    // Makes one complete attempt for a protocol; each step runs only if the ones before it
    // succeeded, and ec keeps the first failure.
    auto listenOn = [&](const asio::ip::tcp& protocol, bool dualStack) {
        ec.clear();
        asio::error_code ignored;
        // A failed IPv6 attempt can leave the acceptor open, and opening it again for IPv4 would
        // then fail.
        acceptor->close(ignored);
        acceptor->open(protocol, ec);
        if (!ec && dualStack) {
            acceptor->set_option(asio::ip::v6_only(false), ec);
        }
        if (!ec) {
            // Has to be set before bind to have an effect on it.
            acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor->bind(asio::ip::tcp::endpoint(protocol, port_), ec);
        }
        if (!ec) {
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        }
        return !ec;
    };
    // IPv4 alone is tried only when the IPv6 attempt failed, so the error reported is that of the
    // IPv4 attempt.
    if (!listenOn(asio::ip::tcp::v6(), true) && !listenOn(asio::ip::tcp::v4(), false)) {
        error = ec.message();
        lastError_ = error;
        QYLogLevel(kQYLogLevelError, "Failed to start server: %s", error.c_str());
        asio::error_code ignored;
        acceptor->close(ignored);
        return false;
    }
    // With port_ 0 the system picks the port, so the real number is read back here, before the
    // advertisement needs it.
    boundPort_ = acceptor->local_endpoint(ec).port();
    listenSocket_ = acceptor;
    listening_ = true;
    // From here on only the network thread touches the acceptor.
    network_->post([weak = weak_from_this(), network = network_, acceptor, limit = maxUnsentBytes_] {
        acceptNext(weak, network, acceptor, limit);
    });
    // The result is ignored on purpose: listening counts as success even without an advertisement.
    startBonjourAdvertising();
    return true;
}

void ControllerServer::acceptNext(std::weak_ptr<ControllerServer> weak,
                                  std::shared_ptr<NetworkContext> network,
                                  std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                  std::size_t maxUnsentBytes) {
    // The server is only ever locked on the main thread, so that its last
    // reference is never dropped here (its destructor joins this thread).
    acceptor->async_accept(
        [weak, network, acceptor, maxUnsentBytes](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            // Closing the acceptor aborts a pending accept; the is_open() test also catches an
            // accept that had already completed when the close ran. Either way the chain ends
            // here, while other errors are logged and accepting goes on.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
                return;
            }
            if (!ec) {
                auto channel = std::make_shared<SocketChannel>(network, std::move(socket), maxUnsentBytes);
                network->track(channel);
                MainThread::post([weak, channel] {
                    // stop() may have run, or the server may be gone, between the accept and this
                    // task; the peer is then disconnected instead of joining a stopped server.
                    if (auto self = weak.lock(); self && self->listenSocket_) {
                        self->accepted(channel);
                    } else {
                        channel->disconnect();
                    }
                });
            } else {
                QYLogLevel(kQYLogLevelWarning, "Remote controller server: accepting a connection failed: %s",
                           ec.message().c_str());
            }
            acceptNext(weak, network, acceptor, maxUnsentBytes);
        });
}

void ControllerServer::accepted(std::shared_ptr<SocketChannel> socket) {
    // A factory may answer null to turn a socket down; nothing is listed then.
    if (auto connection = connectionClass_(std::move(socket), weak_from_this())) {
        connections_.push_back(std::move(connection));
    }
}

bool ControllerServer::stop() {
    ns_BonjourAdService_.reset();
    // The exchange makes a repeated stop() find no acceptor, and the null member tells queued
    // accept tasks that listening has ended.
    if (auto acceptor = std::exchange(listenSocket_, nullptr)) {
        network_->post([acceptor] {
            asio::error_code ignored;
            acceptor->close(ignored);
        });
    }
    listening_ = false;
    boundPort_ = 0;
    // Dropped after the list is empty, so that a connection's destructor sees a consistent server.
    std::vector<std::shared_ptr<ControllerConnection>> dropped;
    dropped.swap(connections_);
    dropped.clear();
    return true;
}

void ControllerServer::connectionDidDie(const Notification& notification) {
    // Matches by object identity, so the death of a connection that isn't in this list removes
    // nothing.
    std::erase_if(connections_, [&](const auto& c) { return c.get() == notification.sender; });
}

} // namespace tw
