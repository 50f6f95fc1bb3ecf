/*
 * Hands messages to the parent connection and subscribes a callback to the table's message names.
 */
#include "model/DJControllerIOSWiFi.h"

#include "model/DJMessageDefs.h"

namespace tw {

void DJControllerIOSWiFi::handleDJMessage(const DJMessage& message) {
    // The shared pointer keeps the connection alive during the send; parentMutex_ is already
    // released by then.
    if (auto connection = parentConnection()) {
        connection->sendMessage(message);
    }
}

std::vector<NotificationCenter::Token>
DJControllerIOSWiFi::addBroadcastListener(NotificationCenter::Callback callback) {
    std::vector<NotificationCenter::Token> tokens;
    tokens.reserve(kDJMessageDefCount);
    for (const DJMessageDef* def = DJMessageDefs; def->name != nullptr; ++def) {
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(def->name, callback));
    }
    return tokens;
}

} // namespace tw
