#pragma once

// DJAudioRefRegistry: the process-wide list of live track handles, in
// creation order. It holds them weakly: a handle lives exactly as long as
// someone outside the registry holds it, and a handle whose last owner let
// go simply stops being listed (its entry is pruned at the next addition or
// clear). So a handle leaves the registry exactly once, and its destruction
// never needs the registry's lock.
//
// Threads: every member may be called from any control thread (never an
// audio callback). The lock (rank AudioRefRegistry, before every engine
// lock) guards the entries. Strong references taken while it is held are
// released only after it is let go, so no handle is ever destroyed under it.

#include "engine/util/ReadWriteLock.h"

#include <memory>
#include <vector>

namespace tw {

class DJAudioRef;

class DJAudioRefRegistry {
public:
    using Handles = std::vector<std::shared_ptr<DJAudioRef>>;

    // The one registry; created on first use (safely against two first
    // callers) and never destroyed, so handles freed at exit still find it.
    static DJAudioRefRegistry& shared();

    void add(const std::shared_ptr<DJAudioRef>& handle);
    // The live handles in registry order.
    Handles snapshot() const;
    // Forgets every handle; the handles themselves live on with their owners.
    void clear();
    // Calls `visit` with each live handle in registry order while holding the
    // lock for reading. `visit` must not add to or clear the registry.
    template <class Visit> void forEach(Visit&& visit) const {
        Handles held; // released after the lock
        Lock_Read lock(lock_);
        held = nolock_live();
        for (const std::shared_ptr<DJAudioRef>& handle : held) {
            visit(*handle);
        }
    }

private:
    DJAudioRefRegistry() = default;
    Handles nolock_live() const;

    mutable ReadWriteLock lock_{LockRank::AudioRefRegistry};
    std::vector<std::weak_ptr<DJAudioRef>> entries_; // lock_
};

} // namespace tw
