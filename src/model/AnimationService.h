#pragma once

// AnimationService: the shared 60 Hz ticker of the views, as the model
// registers with it. The deck views install the real animation thread at
// start-up; tests install a fake. Registrations made before anything is
// installed are kept and handed to the service when it is installed.
//
// Each round the ticker runs every registration's `animate` on the animation
// thread, then queues one pass on the main thread that runs every `update`, in
// registration order, under the ticker's pass lock; a registration made from
// inside a pass takes effect from the next pass. A registration whose target
// has gone is skipped, and never handed on: registrations still waiting for a
// service are dropped as soon as their target is gone or unregistered.
//
// A target says whether it needs the ticker now (a registration needs it
// from the start): while none does, the ticker may rest, running no pass,
// until one says it needs it again. The passes still call every
// registration whenever the ticker runs.
//
// Threads: install, current, addAnimation and setNeedsTicks may be called
// from any thread.

#include <functional>
#include <memory>

namespace tw {

class AnimationService {
public:
    using Callback = std::function<void()>;

    virtual ~AnimationService() = default;
    // Appends one registration. Either callback may be empty.
    virtual void addAnimation(std::weak_ptr<const void> target, Callback animate, Callback update) = 0;
    // Removes every registration of this target (its address). The default
    // keeps them: a service that can skip a gone target need not remove it.
    virtual void removeAnimator(const void* target) { (void)target; }
    // Whether the target's registrations need ticks now (see above). The
    // default ignores it: such a service keeps ticking.
    virtual void setAnimatorNeedsTicks(const void* target, bool needsTicks) {
        (void)target;
        (void)needsTicks;
    }

    // Installs the service (null removes it) and hands it the registrations
    // made while none was installed.
    static void install(std::shared_ptr<AnimationService> service);
    static std::shared_ptr<AnimationService> current();
    // Registers with the installed service, or keeps the registration until one is installed.
    static void registerAnimation(std::weak_ptr<const void> target, Callback animate, Callback update);
    // Drops the target's registrations: those still waiting for a service,
    // and those of the installed service. A view calls it as it goes away.
    static void unregisterAnimation(const void* target);
    // setAnimatorNeedsTicks on the installed service; a registration still
    // waiting for a service keeps the answer and hands it on with itself.
    static void setNeedsTicks(const void* target, bool needsTicks);
};

} // namespace tw
