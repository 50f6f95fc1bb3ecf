#pragma once

// TWAnimationThread: the views' one shared ticker. About 60 times a second its
// thread runs every registration's `animate` (on the ticker thread), then
// queues one pass on the main thread, through the MainThread dispatcher, that
// runs every registration's `update`. Both walk the registrations in
// registration order. Every tick queues its own pass; passes are not merged,
// so after the main thread was busy the queued passes run back to back.
//
// The turntable animates its platter and feeds scratching from here, the
// level meter polls its level, and the auto-DJ runs its analysis step.
//
// Registrations hold their target weakly: one whose target has gone is
// skipped and dropped. While a pass runs it keeps the target alive; when the
// animate pass turns out to hold the last reference, it hands that reference
// to the main thread, so targets are not destroyed on the ticker thread.
//
// Threads and locks: one pass lock is held for a whole animate pass and a
// whole update pass, so the two never overlap. A registration never waits for
// it: it goes onto a pending list (its own small lock), merged at once when no
// pass is running and otherwise at the start of the next pass. So a callback
// may register; the new record runs from the next pass on. A removal made
// from inside a pass marks the records and the pass drops them when it ends;
// a removal from outside waits for a running pass, so once it returns the
// removed callbacks do not run again. A pass that would start while the same
// thread is already inside one (a nested event loop in an update callback)
// is skipped.
//
// Resting: a target may say it needs no ticks now (setAnimatorNeedsTicks).
// When, after a tick, no live registration's target needs ticks, the thread
// rests: it runs no pass and queues nothing until a target needs ticks
// again or a new registration is made (a new one needs ticks), and then
// ticks at once. A removed or re-registered target starts out needing ticks.
//
// Life cycle: the ticker starts on the first registration (or on start());
// with no registration no thread runs. stop() ends and joins it: afterwards
// nothing more is queued, nothing restarts it, and a pass that was queued
// before and runs late does nothing. Call it at quit and in tests before the
// dispatcher and the application object go away (the destructor stops too).

#include "model/AnimationService.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace tw {

class TWAnimationThread : public AnimationService {
public:
    // Sleep between one tick's queued update pass and the next tick: the
    // display's rate, 60 Hz; nothing drawn moves faster than a screen shows.
    static constexpr std::chrono::microseconds kTickPeriod{16667};

    enum class StartMode {
        OnFirstRegistration, // the thread starts with the first registration
        ExplicitOnly,        // only start() starts it; tests can then drive tick() by hand
    };

    explicit TWAnimationThread(std::chrono::microseconds tickPeriod = kTickPeriod,
                               StartMode startMode = StartMode::OnFirstRegistration);
    // Stops and joins the thread.
    ~TWAnimationThread() override;
    TWAnimationThread(const TWAnimationThread&) = delete;
    TWAnimationThread& operator=(const TWAnimationThread&) = delete;

    // Appends one record {target, animate, update}; either callback may be
    // empty. No duplicate check: one target may hold several records. Any
    // thread, also from inside a pass. Starts the thread per the start mode.
    void addAnimation(std::weak_ptr<const void> target, Callback animate, Callback update) override;
    // Removes every record whose target is this address (identity), keeping
    // the others in their order. An unknown or null target changes nothing.
    void removeAnimator(const void* target) override;
    // Live registrations (merged and pending, not removed, target not gone).
    std::size_t registrationCount() const;
    // Whether the target's records keep the ticker going. Any thread.
    void setAnimatorNeedsTicks(const void* target, bool needsTicks) override;
    // The thread is resting: no registration needs ticks.
    bool isResting() const;
    // How many times the thread went to rest.
    int restCount() const;

    // Starts the ticker thread unless it runs or the ticker was stopped.
    void start();
    // Ends the ticker and joins its thread; final. From inside a pass (where
    // joining could wait on the pass itself) the thread is left to end on its
    // own, running no further callback.
    void stop();
    bool isRunning() const;
    bool isStopped() const;

    // One tick on the calling thread: the animate pass, then one update pass
    // queued on the main thread. What the ticker thread runs each round.
    void tick();
    // The update pass itself, as each queued pass runs it. Main thread.
    void updateOnMain();

    // The animation thread installed as the process's AnimationService, or null.
    static std::shared_ptr<TWAnimationThread> shared();
    // Makes an animation thread with the standard tick and installs it; the
    // registrations made before are handed to it (starting it when there were
    // any). Main thread, at start-up.
    static std::shared_ptr<TWAnimationThread> installShared();
    // Stops the installed animation thread and uninstalls it. At quit, before
    // the dispatcher and the application object go away.
    static void shutdownShared();
    // removeAnimator on the installed animation thread, when there is one.
    static void unregisterAnimator(const void* target);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tw
