/*
 * Keeps one process-wide dictionary of the application's identity, created with the built-in
 * values on first use. Every access goes through state() and holds its mutex.
 */
#include "QYCrashAndUpdate/QYMainBundle.h"

#include <mutex>
#include <utility>

namespace tw::QYMainBundle {
namespace {

struct BundleState {
    std::mutex mutex;
    Value::Dictionary info = defaultInfoDictionary();
};

// Never destroyed: logging during exit still asks for the identity.
BundleState& state() {
    static BundleState* const instance = new BundleState;
    return *instance;
}

} // namespace

Value::Dictionary defaultInfoDictionary() {
    return Value::Dictionary{
        {"CFBundleName", Value(kDefaultBundleName)},
        {"CFBundleDisplayName", Value(kDefaultBundleName)},
        {"CFBundleIdentifier", Value(kDefaultBundleIdentifier)},
        {"CFBundleVersion", Value(kDefaultBundleVersion)},
        {"CFBundleShortVersionString", Value(kDefaultBundleVersion)},
    };
}

Value::Dictionary infoDictionary() {
    std::lock_guard lock(state().mutex);
    // Returns a copy made under the lock, so a later replacement does not affect a caller still
    // reading it.
    return state().info;
}

void setInfoDictionary(Value::Dictionary info) {
    std::lock_guard lock(state().mutex);
    // Replaces the whole dictionary: built-in keys missing from the new one are gone, not merged
    // in.
    state().info = std::move(info);
}

std::optional<std::string> stringForKey(std::string_view key) {
    std::lock_guard lock(state().mutex);
    auto it = state().info.find(key);
    if (it == state().info.end() || !it->second.isString() || it->second.toString().empty()) {
        return std::nullopt;
    }
    return it->second.toString();
}

} // namespace tw::QYMainBundle
