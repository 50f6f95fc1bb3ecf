#pragma once

// DJControllerIOSWiFi: the controller object of one remote-controller
// connection. Made by DJController::createIOSWiFiController when the
// connection is accepted, removed from the registry when it dies.
//
// Threads: messages are delivered on the main thread (the connection's
// socket lives there); the parent link may be set or cleared from any
// thread and is guarded by its own leaf mutex.

#include "model/DJController.h"
#include "platform/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tw {

// What a remote controller sends its messages through: its connection, which
// encodes each message by the message table and writes it to the peer.
class DJControllerConnection {
public:
    virtual ~DJControllerConnection() = default;
    virtual void sendMessage(const DJMessage& message) = 0;
};

class DJControllerIOSWiFi : public DJController {
public:
    // Passes the message to the parent connection; with none (or one that
    // has gone away) it does nothing.
    void handleDJMessage(const DJMessage& message) override;

    // Not owned: the connection clears it before it leaves the registry.
    std::shared_ptr<DJControllerConnection> parentConnection() const {
        std::lock_guard lock(parentMutex_);
        return parentConnection_.lock();
    }
    void setParentConnection(std::weak_ptr<DJControllerConnection> connection) {
        std::lock_guard lock(parentMutex_);
        parentConnection_ = std::move(connection);
    }

    // Observes, on the default notification centre, the notification of
    // every message type of the table, in table order. The tokens end the
    // observations.
    [[nodiscard]] static std::vector<NotificationCenter::Token>
    addBroadcastListener(NotificationCenter::Callback callback);

private:
    mutable std::mutex parentMutex_;
    std::weak_ptr<DJControllerConnection> parentConnection_;
};

} // namespace tw
