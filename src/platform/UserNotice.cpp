/*
 * Packs a message and its detail into a dictionary for the default notification center, and
 * separately cuts an error text down to its cause.
 */
#include "platform/UserNotice.h"

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

namespace tw {

void postUserNotice(const void* sender, const std::string& message, const std::string& detail) {
    Value info = Value::dictionary();
    info.set(kUserNoticeMessageKey, message);
    info.set(kUserNoticeDetailKey, detail);
    NotificationCenter::defaultCenter().post(UserNoticeNotification, sender, std::move(info));
}

std::string causeOfFileError(const std::string& error) {
    // Searching from the end keeps only the last part: "a: b: c" gives "c".
    const std::size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

} // namespace tw
