#include "decks/support/TWAnimationThread.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/MainThread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tw {

namespace {

// One registration. `identity` is the target's address, taken when the record
// is made, so that removal can match it after the target has gone.
struct Record {
    std::weak_ptr<const void> target;
    const void* identity = nullptr;
    AnimationService::Callback animate;
    AnimationService::Callback update;
    // Set by a removal made from inside a pass; the pass drops the record at its end.
    bool removed = false;
};

bool isLive(const Record& record) {
    return !record.removed && !record.target.expired();
}

// Runs one callback; an exception it throws is logged and the pass goes on.
void invoke(const AnimationService::Callback& callback, const char* passName) {
    try {
        callback();
    } catch (const std::exception& e) {
        QYLogLevel(kQYLogLevelWarning, "[%s %s] - Caught exception: %s", "TWAnimationThread", passName,
                   e.what());
    } catch (...) {
        QYLogLevel(kQYLogLevelWarning, "[%s %s] - Caught exception: %s", "TWAnimationThread", passName,
                   "(not a std::exception)");
    }
}

} // namespace

// Shared with the thread and with every queued pass, so that a pass queued
// before the ticker went away finds it stopped instead of freed.
//
// `passMutex` is the pass lock: it guards `records` and is held for a whole
// pass; `passOwner` names the thread holding it (default id: none).
// `pendingMutex` guards `pending`, taken after the pass lock when both are
// held. `threadMutex` guards `thread`, `wakeRequested`, `resting` and
// `restCount`, and pairs with `wake`; `stopped` is written under it and read
// anywhere. `restingMutex` guards `restingTargets`; it is taken last.
struct TWAnimationThread::State {
    State(std::chrono::microseconds period, StartMode mode)
        : tickPeriod(period), startsOnRegistration(mode == StartMode::OnFirstRegistration) {}

    const std::chrono::microseconds tickPeriod;
    const bool startsOnRegistration;
    std::weak_ptr<State> self;

    mutable std::mutex passMutex;
    std::atomic<std::thread::id> passOwner{};
    std::vector<Record> records;

    mutable std::mutex pendingMutex;
    std::vector<Record> pending;

    mutable std::mutex threadMutex;
    std::condition_variable wake;
    std::thread thread;
    std::atomic<bool> stopped{false};
    bool wakeRequested = false;
    bool resting = false;
    int restCount = 0;

    mutable std::mutex restingMutex;
    std::vector<const void*> restingTargets; // targets that need no ticks now

    bool isRestingTarget(const void* identity) const {
        std::lock_guard lock(restingMutex);
        return std::ranges::find(restingTargets, identity) != restingTargets.end();
    }

    void forgetResting(const void* identity) {
        std::lock_guard lock(restingMutex);
        std::erase(restingTargets, identity);
    }

    // Any thread: makes a resting thread tick again at once.
    void requestWake() {
        {
            std::lock_guard lock(threadMutex);
            wakeRequested = true;
        }
        wake.notify_all();
    }

    void setNeedsTicks(const void* identity, bool needsTicks) {
        {
            std::lock_guard lock(restingMutex);
            const auto it = std::ranges::find(restingTargets, identity);
            if (needsTicks && it != restingTargets.end()) {
                restingTargets.erase(it);
            } else if (!needsTicks && it == restingTargets.end()) {
                restingTargets.push_back(identity);
            }
        }
        if (needsTicks) {
            requestWake();
        }
    }

    // Ticker thread, outside every pass: whether a live record (merged or
    // pending) has a target that needs ticks.
    bool anyNeedsTicks() const {
        const auto needs = [this](const Record& record) {
            return isLive(record) && !isRestingTarget(record.identity);
        };
        {
            std::lock_guard pass(passMutex);
            if (std::ranges::any_of(records, needs)) {
                return true;
            }
        }
        std::lock_guard lock(pendingMutex);
        return std::ranges::any_of(pending, needs);
    }

    bool insidePass() const { return passOwner.load() == std::this_thread::get_id(); }

    // Holds the pass lock and marks the calling thread as its owner.
    class PassScope {
    public:
        explicit PassScope(State& state) : lock_(state.passMutex), owner_(state.passOwner) {
            owner_.store(std::this_thread::get_id());
        }
        ~PassScope() { owner_.store(std::thread::id{}); }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        std::lock_guard<std::mutex> lock_;
        std::atomic<std::thread::id>& owner_;
    };

    // Pass lock held.
    void mergePending() {
        std::lock_guard lock(pendingMutex);
        for (Record& record : pending) {
            records.push_back(std::move(record));
        }
        pending.clear();
    }

    void add(Record record) {
        forgetResting(record.identity);
        {
            std::lock_guard lock(pendingMutex);
            pending.push_back(std::move(record));
        }
        if (insidePass()) {
            return; // merged when the next pass starts
        }
        std::unique_lock pass(passMutex, std::try_to_lock);
        if (pass.owns_lock()) {
            mergePending();
        }
    }

    void remove(const void* target) {
        const auto matches = [target](const Record& record) { return record.identity == target; };
        {
            std::lock_guard lock(pendingMutex);
            std::erase_if(pending, matches);
        }
        if (insidePass()) {
            // The running pass may be walking the list: mark, and let it drop them.
            for (Record& record : records) {
                if (matches(record)) {
                    record.removed = true;
                }
            }
            return;
        }
        std::lock_guard pass(passMutex);
        std::erase_if(records, matches);
    }

    std::size_t count() const {
        std::size_t live = 0;
        if (insidePass()) {
            live += std::ranges::count_if(records, isLive);
        } else {
            std::lock_guard pass(passMutex);
            live += std::ranges::count_if(records, isLive);
        }
        std::lock_guard lock(pendingMutex);
        return live + std::ranges::count_if(pending, isLive);
    }

    // One walk of the records calling `which`. `handOffLastReference`: on the
    // ticker thread, a target that this pass alone still holds is released on
    // the main thread instead.
    void runPass(AnimationService::Callback Record::*which, const char* passName,
                 bool handOffLastReference) {
        if (stopped.load() || insidePass()) {
            return;
        }
        PassScope scope(*this);
        if (stopped.load()) {
            return;
        }
        mergePending();
        // Callbacks cannot resize the list (additions go to `pending`,
        // removals only mark), so indexes stay valid through the walk.
        for (std::size_t i = 0; i < records.size() && !stopped.load(); ++i) {
            const Record& record = records[i];
            if (record.removed || !(record.*which)) {
                continue;
            }
            std::shared_ptr<const void> target = record.target.lock();
            if (!target) {
                continue;
            }
            invoke(record.*which, passName);
            if (handOffLastReference && target.use_count() == 1) {
                MainThread::post([keep = std::move(target)] {});
            }
        }
        std::erase_if(records, [](const Record& record) { return !isLive(record); });
    }

    void updatePass() { runPass(&Record::update, "updateOnMain", false); }

    void tick() {
        if (stopped.load()) {
            return;
        }
        runPass(&Record::animate, "tick", true);
        if (stopped.load()) {
            return;
        }
        MainThread::postTo(std::weak_ptr<State>(self), [](State& state) { state.updatePass(); });
    }

    void threadBody() {
        std::unique_lock lock(threadMutex);
        while (!stopped.load()) {
            // A wake asked for from here on is seen by the rest below.
            wakeRequested = false;
            lock.unlock();
            tick();
            const bool needed = anyNeedsTicks();
            lock.lock();
            wake.wait_for(lock, tickPeriod, [this] { return stopped.load(); });
            if (!needed && !wakeRequested && !stopped.load()) {
                resting = true;
                ++restCount;
                wake.wait(lock, [this] { return stopped.load() || wakeRequested; });
                resting = false;
            }
        }
    }

    void start() {
        std::lock_guard lock(threadMutex);
        if (stopped.load() || thread.joinable()) {
            return;
        }
        // The thread keeps the state alive: it may outlive the ticker object
        // when stop() had to leave it to end on its own.
        thread = std::thread([state = self.lock()] { state->threadBody(); });
        pthread_setname_np(thread.native_handle(), "tw-animation");
    }

    void stop() {
        std::thread ticker;
        {
            std::lock_guard lock(threadMutex);
            stopped.store(true);
            ticker = std::move(thread);
        }
        wake.notify_all();
        if (!ticker.joinable()) {
            return;
        }
        // The ticker thread cannot join itself, and a thread inside a pass
        // holds the lock the ticker may be waiting for.
        if (ticker.get_id() == std::this_thread::get_id() || insidePass()) {
            ticker.detach();
        } else {
            ticker.join();
        }
    }
};

TWAnimationThread::TWAnimationThread(std::chrono::microseconds tickPeriod, StartMode startMode)
    : state_(std::make_shared<State>(tickPeriod, startMode)) {
    state_->self = state_;
}

TWAnimationThread::~TWAnimationThread() {
    state_->stop();
}

void TWAnimationThread::addAnimation(std::weak_ptr<const void> target, Callback animate, Callback update) {
    const void* identity = target.lock().get();
    state_->add(Record{std::move(target), identity, std::move(animate), std::move(update)});
    if (state_->startsOnRegistration) {
        state_->start();
    }
    state_->requestWake();
}

void TWAnimationThread::removeAnimator(const void* target) {
    if (target) {
        state_->remove(target);
        state_->forgetResting(target);
    }
}

void TWAnimationThread::setAnimatorNeedsTicks(const void* target, bool needsTicks) {
    if (target) {
        state_->setNeedsTicks(target, needsTicks);
    }
}

bool TWAnimationThread::isResting() const {
    std::lock_guard lock(state_->threadMutex);
    return state_->resting;
}

int TWAnimationThread::restCount() const {
    std::lock_guard lock(state_->threadMutex);
    return state_->restCount;
}

std::size_t TWAnimationThread::registrationCount() const {
    return state_->count();
}

void TWAnimationThread::start() {
    state_->start();
}

void TWAnimationThread::stop() {
    state_->stop();
}

bool TWAnimationThread::isRunning() const {
    std::lock_guard lock(state_->threadMutex);
    return state_->thread.joinable() && !state_->stopped.load();
}

bool TWAnimationThread::isStopped() const {
    return state_->stopped.load();
}

void TWAnimationThread::tick() {
    state_->tick();
}

void TWAnimationThread::updateOnMain() {
    state_->updatePass();
}

std::shared_ptr<TWAnimationThread> TWAnimationThread::shared() {
    return std::dynamic_pointer_cast<TWAnimationThread>(AnimationService::current());
}

std::shared_ptr<TWAnimationThread> TWAnimationThread::installShared() {
    auto ticker = std::make_shared<TWAnimationThread>();
    AnimationService::install(ticker);
    return ticker;
}

void TWAnimationThread::shutdownShared() {
    const auto ticker = shared();
    if (!ticker) {
        return;
    }
    ticker->stop();
    AnimationService::install(nullptr);
}

void TWAnimationThread::unregisterAnimator(const void* target) {
    if (const auto ticker = shared()) {
        ticker->removeAnimator(target);
    }
}

} // namespace tw
