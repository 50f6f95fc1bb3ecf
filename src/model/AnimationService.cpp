/*
 * Passes animation registrations to the installed service, or holds them in a process-wide slot
 * until there is one. Each static call locks the slot, updates the waiting list where needed and
 * copies the service pointer, then calls the service with the slot unlocked. The copy keeps the
 * service alive for that call even if another thread installs a different one meanwhile.
 */
#include "model/AnimationService.h"

#include <mutex>
#include <vector>

namespace tw {

namespace {

struct PendingRegistration {
    std::weak_ptr<const void> target;
    // Stored apart because an expired weak_ptr no longer yields an address, as when a target
    // unregisters from its own destructor.
    const void* identity = nullptr; // the target's address, to unregister by
    AnimationService::Callback animate;
    AnimationService::Callback update;
    bool needsTicks = true;
};

// `mutex` guards the installed service and the registrations waiting for one.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<AnimationService> service;
    std::vector<PendingRegistration> pending;
};

// Created on first use and never deleted, so calls made during process exit still find a valid
// mutex and list.
Slot& slot() {
    static Slot* instance = new Slot;
    return *instance;
}

// Slot's mutex held.
void dropGoneTargets(std::vector<PendingRegistration>& pending) {
    std::erase_if(pending, [](const PendingRegistration& r) { return r.target.expired(); });
}

} // namespace

void AnimationService::install(std::shared_ptr<AnimationService> service) {
    std::vector<PendingRegistration> pending;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        s.service = service;
        // Runs for a null service as well; registrations whose targets are alive then simply go on
        // waiting.
        dropGoneTargets(s.pending);
        if (service) {
            // Emptying the list under the lock means two concurrent installs cannot both hand over
            // the same registration.
            pending.swap(s.pending);
        }
    }
    // Handed over outside the slot's mutex: the service takes its own lock.
    for (auto& registration : pending) {
        service->addAnimation(std::move(registration.target), std::move(registration.animate),
                              std::move(registration.update));
        // New registrations need ticks from the start, so only a false answer is passed on, after
        // the add so that it has a registration to apply to. The stored address is used because
        // the weak_ptr has been moved from.
        if (!registration.needsTicks) {
            service->setAnimatorNeedsTicks(registration.identity, false);
        }
    }
}

std::shared_ptr<AnimationService> AnimationService::current() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.service;
}

void AnimationService::registerAnimation(std::weak_ptr<const void> target, Callback animate,
                                         Callback update) {
    std::shared_ptr<AnimationService> service;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        if (!s.service) {
            dropGoneTargets(s.pending);
            // A target that is already gone gives a null identity; its entry is dropped by the
            // next sweep of the list.
            const void* identity = target.lock().get();
            s.pending.push_back({std::move(target), identity, std::move(animate), std::move(update)});
            return;
        }
        service = s.service;
    }
    service->addAnimation(std::move(target), std::move(animate), std::move(update));
}

void AnimationService::unregisterAnimation(const void* target) {
    if (!target) {
        return;
    }
    std::shared_ptr<AnimationService> service;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        // Matches by address and removes every entry of the target, since one target may have
        // registered several times.
        std::erase_if(s.pending, [target](const PendingRegistration& r) { return r.identity == target; });
        dropGoneTargets(s.pending);
        service = s.service;
    }
    // Outside the slot's mutex: the service takes its own lock.
    if (service) {
        service->removeAnimator(target);
    }
}

void AnimationService::setNeedsTicks(const void* target, bool needsTicks) {
    if (!target) {
        return;
    }
    std::shared_ptr<AnimationService> service;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        // No early exit: if a target has two waiting registrations, both take the answer, and the
        // latest call before the handover wins.
        for (PendingRegistration& r : s.pending) {
            if (r.identity == target) {
                r.needsTicks = needsTicks;
            }
        }
        service = s.service;
    }
    // Outside the slot's mutex: the service takes its own lock.
    if (service) {
        service->setAnimatorNeedsTicks(target, needsTicks);
    }
}

} // namespace tw
