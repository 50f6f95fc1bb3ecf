#pragma once

// ControllerServer: the remote-controller TCP service. Listens for peers,
// keeps the list of their connections, and advertises itself on the local
// network once it listens (the advertisement names the port actually bound).
//
// Nothing in the application makes or starts a server; a creator makes one
// with create() and calls start().
//
// Threads: main thread only. Sockets run on the server's network thread; what
// they report reaches the server and its connections on the main thread.

#include "controllers/ControllerConnection.h"
#include "controllers/ServiceAdvertisement.h"
#include "controllers/SocketChannel.h"
#include "platform/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw {

class ControllerServer : public std::enable_shared_from_this<ControllerServer> {
public:
    // The advertisement: DNS-SD domain and service type; an empty name means
    // the system's default name.
    static constexpr const char* kBonjourDomain = "local.";
    static constexpr const char* kBonjourServiceType = "_http._tcp.";
    static constexpr const char* kBonjourServiceName = "";

    // Makes the connection object of an accepted socket (the connection class).
    using ConnectionFactory = std::function<std::shared_ptr<ControllerConnection>(
        std::shared_ptr<SocketChannel>, std::weak_ptr<ControllerServer>)>;

    // Port 0 (the system chooses), connections made by ControllerConnection::create.
    static std::shared_ptr<ControllerServer> create();
    // Withdraws the advertisement, stops, and ends the network thread.
    ~ControllerServer();
    ControllerServer(const ControllerServer&) = delete;
    ControllerServer& operator=(const ControllerServer&) = delete;

    // Advertises the bound port. False (and nothing is advertised) while the
    // server is not listening or when the Avahi daemon cannot be reached;
    // the server carries on without it.
    bool startBonjourAdvertising();
    // Listens on port() on every address. On failure logs "Failed to start
    // server: ...", keeps the reason in lastError() and `error`, and answers
    // false. On success also starts the advertisement.
    bool start(std::string& error);
    // Withdraws the advertisement, stops listening and drops every
    // connection (their sockets close without "ConnectionDidDie"). True.
    bool stop();
    // True while listening.
    bool isRunning() const { return listening_.load(); }

    std::vector<std::shared_ptr<ControllerConnection>> connections() const { return connections_; }

    const ConnectionFactory& connectionClass() const { return connectionClass_; }
    void setConnectionClass(ConnectionFactory factory) { connectionClass_ = std::move(factory); }
    std::uint16_t port() const { return port_; }
    void setPort(std::uint16_t port) { port_ = port; }
    // The most each connection queues for a peer that does not read before
    // it is closed; taken by the next start.
    std::size_t maxUnsentBytes() const { return maxUnsentBytes_; }
    void setMaxUnsentBytes(std::size_t bytes) { maxUnsentBytes_ = bytes; }
    const std::string& lastError() const { return lastError_; }
    // The port listened on; 0 when not listening.
    std::uint16_t boundPort() const { return boundPort_; }
    // The advertisement while there is one.
    const ServiceAdvertisement* advertisement() const { return ns_BonjourAdService_.get(); }

private:
    ControllerServer();
    // Network thread: accepts the next peer and hands it to the main thread.
    static void acceptNext(std::weak_ptr<ControllerServer> server, std::shared_ptr<NetworkContext> network,
                           std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::size_t maxUnsentBytes);
    void accepted(std::shared_ptr<SocketChannel> socket);
    void connectionDidDie(const Notification& notification);

    std::shared_ptr<NetworkContext> network_;
    std::shared_ptr<asio::ip::tcp::acceptor> listenSocket_;
    std::uint16_t port_ = 0;
    std::size_t maxUnsentBytes_ = SocketChannel::kDefaultMaxUnsentBytes;
    std::uint16_t boundPort_ = 0;
    std::atomic<bool> listening_{false};
    ConnectionFactory connectionClass_;
    std::vector<std::shared_ptr<ControllerConnection>> connections_;
    std::string lastError_;
    std::unique_ptr<ServiceAdvertisement> ns_BonjourAdService_;
    NotificationCenter::Token connectionDidDieToken_;
};

} // namespace tw
