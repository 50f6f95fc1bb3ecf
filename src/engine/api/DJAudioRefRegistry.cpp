/*
 * Stores weak entries and turns them into strong handles on request. Adding and clearing take the
 * lock for writing, while snapshot and forEach share nolock_live under the read lock. Locals that
 * receive strong references or discarded entries are declared before the lock, so they are
 * destroyed after it.
 */
#include "engine/api/DJAudioRefRegistry.h"

#include <algorithm>

namespace tw {

DJAudioRefRegistry& DJAudioRefRegistry::shared() {
    static DJAudioRefRegistry* const registry = new DJAudioRefRegistry();
    return *registry;
}

void DJAudioRefRegistry::add(const std::shared_ptr<DJAudioRef>& handle) {
    Lock_Write lock(lock_);
    std::erase_if(entries_, [](const std::weak_ptr<DJAudioRef>& entry) { return entry.expired(); });
    entries_.push_back(handle);
}

DJAudioRefRegistry::Handles DJAudioRefRegistry::nolock_live() const {
    Handles live;
    live.reserve(entries_.size());
    for (const std::weak_ptr<DJAudioRef>& entry : entries_) {
        // Testing and taking ownership are one step, so a handle cannot expire between the check
        // and the push.
        if (std::shared_ptr<DJAudioRef> handle = entry.lock()) {
            live.push_back(std::move(handle));
        }
    }
    return live;
}

DJAudioRefRegistry::Handles DJAudioRefRegistry::snapshot() const {
    Handles live; // released after the lock
    Lock_Read lock(lock_);
    live = nolock_live();
    return live;
}

void DJAudioRefRegistry::clear() {
    std::vector<std::weak_ptr<DJAudioRef>> forgotten;
    Lock_Write lock(lock_);
    forgotten.swap(entries_);
}

} // namespace tw
