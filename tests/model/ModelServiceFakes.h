#pragma once

// Fakes of the services the model calls in the views, windows and control
// surfaces: the animation ticker, the cross-fader, the main window, the
// up-next strip and the MIDI side of a broadcast. Each records what it was
// asked; ScopedModelServices installs a set and removes it again.

#include "model/AnimationService.h"
#include "model/CrossFader.h"
#include "model/DJController.h"
#include "model/MainWindowService.h"
#include "model/UpNextQueueView.h"
#include "platform/MainThread.h"

#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tw::testing {

// Keeps registrations; tick() runs one round by hand (animate, then update)
// on the calling thread.
class FakeAnimationService : public AnimationService {
public:
    struct Registration {
        std::weak_ptr<const void> target;
        Callback animate;
        Callback update;
    };

    void addAnimation(std::weak_ptr<const void> target, Callback animate, Callback update) override {
        std::lock_guard lock(mutex_);
        registrations_.push_back({std::move(target), std::move(animate), std::move(update)});
    }

    void tick() {
        const auto list = registrations();
        for (const auto& r : list) {
            if (r.animate && !r.target.expired()) {
                r.animate();
            }
        }
        for (const auto& r : list) {
            if (r.update && !r.target.expired()) {
                r.update();
            }
        }
    }

    std::vector<Registration> registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

    void setAnimatorNeedsTicks(const void* target, bool needsTicks) override {
        std::lock_guard lock(mutex_);
        needs_[target] = needsTicks;
    }
    // What the target said last; a target that said nothing needs ticks.
    bool needsTicks(const void* target) const {
        std::lock_guard lock(mutex_);
        const auto it = needs_.find(target);
        return it == needs_.end() || it->second;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::map<const void*, bool> needs_;
};

// A cross-fader whose moves land at once and are recorded.
class FakeCrossFader : public CrossFader {
public:
    struct Move {
        float target;
        double overTimeSeconds;
    };

    explicit FakeCrossFader(float value = 0.5f) : value_(value) {}
    float floatValue() const override { return value_; }
    void moveToValue(float target, double overTimeSeconds) override {
        moves.push_back({target, overTimeSeconds});
        value_ = target;
    }
    void setFloatValue(float value) { value_ = value; }

    std::vector<Move> moves;

private:
    float value_;
};

class FakeUpNextQueueView : public UpNextQueueView {
public:
    void updateToQueueChanges() override {
        ++updates;
        onMainThread = onMainThread && MainThread::isMainThread();
    }
    int updates = 0;
    bool onMainThread = true; // every update so far came on the main thread
};

// A main window holding whatever decks, cross-fader and strip a test gives it.
class FakeMainWindow : public MainWindowService {
public:
    std::shared_ptr<TWDeckController> leftDeckController() const override { return left; }
    std::shared_ptr<TWDeckController> rightDeckController() const override { return right; }
    std::shared_ptr<CrossFader> crossFadeSlider() const override { return crossFader; }
    std::shared_ptr<UpNextQueueView> artQueueView() const override { return queue; }

    std::shared_ptr<TWDeckController> left;
    std::shared_ptr<TWDeckController> right;
    std::shared_ptr<FakeCrossFader> crossFader = std::make_shared<FakeCrossFader>();
    std::shared_ptr<FakeUpNextQueueView> queue = std::make_shared<FakeUpNextQueueView>();
};

// Records every message the MIDI side is handed, with the thread it came on.
class FakeMIDISink : public DJMessageMIDISink {
public:
    struct Received {
        DJMessage message;
        std::thread::id thread;
    };

    void broadcastMessage(const DJMessage& message) override {
        if (onMessage) {
            onMessage(message);
        }
        std::lock_guard lock(mutex_);
        received_.push_back({message, std::this_thread::get_id()});
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Runs inside broadcastMessage, before the message is recorded.
    std::function<void(const DJMessage&)> onMessage;

private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

// Installs a fresh set of fakes for one test and removes them at its end.
struct ScopedModelServices {
    ScopedModelServices() {
        AnimationService::install(animation);
        MainWindowService::install(window);
        DJController::setMIDISink(midi);
    }
    ~ScopedModelServices() {
        AnimationService::install(nullptr);
        MainWindowService::install(nullptr);
        DJController::setMIDISink(nullptr);
    }
    ScopedModelServices(const ScopedModelServices&) = delete;
    ScopedModelServices& operator=(const ScopedModelServices&) = delete;

    std::shared_ptr<FakeAnimationService> animation = std::make_shared<FakeAnimationService>();
    std::shared_ptr<FakeMainWindow> window = std::make_shared<FakeMainWindow>();
    std::shared_ptr<FakeMIDISink> midi = std::make_shared<FakeMIDISink>();
};

} // namespace tw::testing
