#pragma once

// Shared pieces of the deck-controller tests: two decks made on a
// hand-pumped main thread, and a listener that counts its calls.

#include "model/CrossFader.h"
#include "model/DJController.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::test {

struct CountingListener {
    std::atomic<int> calls{0};
    std::thread::id lastThread;
    std::function<void()> method() {
        return [this] {
            lastThread = std::this_thread::get_id();
            ++calls;
        };
    }
};

class FakeCrossFader : public CrossFader {
public:
    float floatValue() const override { return value; }
    void moveToValue(float target, double) override { value = target; }
    float value = 0.5f;
};

class FakeMainWindow : public MainWindowService {
public:
    std::shared_ptr<TWDeckController> leftDeckController() const override { return left; }
    std::shared_ptr<TWDeckController> rightDeckController() const override { return right; }
    std::shared_ptr<CrossFader> crossFadeSlider() const override { return crossFader; }
    std::shared_ptr<UpNextQueueView> artQueueView() const override { return nullptr; }

    std::shared_ptr<TWDeckController> left;
    std::shared_ptr<TWDeckController> right;
    std::shared_ptr<FakeCrossFader> crossFader = std::make_shared<FakeCrossFader>();
};

// Records every broadcast message (the MIDI side of a broadcast is called
// on the broadcasting thread).
class RecordingBroadcasts : public DJMessageMIDISink {
public:
    void broadcastMessage(const DJMessage& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    std::vector<DJMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<DJMessage> ofType(const std::string& type) const {
        std::vector<DJMessage> out;
        for (const DJMessage& m : messages()) {
            if (m["type"].toString() == type) {
                out.push_back(m);
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<DJMessage> messages_;
};

// Two fresh decks (left first, as the main window makes them) and a manual
// main thread; the test's own thread is the main thread.
class TwoDecks {
public:
    // Uses `existing` as the main thread when given (it must be installed).
    explicit TwoDecks(std::shared_ptr<ManualMainThread> existing = nullptr) {
        MainThread::setMainThread(std::this_thread::get_id());
        mainThread = existing ? existing : std::make_shared<ManualMainThread>();
        MainThread::install(mainThread);
        left = TWDeckController::initControllerLeft(true);
        right = TWDeckController::initControllerLeft(false);
        window->left = left;
        window->right = right;
        MainWindowService::install(window);
        DJController::setMIDISink(broadcasts);
    }
    ~TwoDecks() {
        mainThread->pump();
        DJController::setMIDISink(nullptr);
        MainWindowService::install(nullptr);
        window->left.reset();
        window->right.reset();
        left.reset();
        right.reset();
        mainThread->pump();
        MainThread::install(nullptr);
    }

    std::shared_ptr<ManualMainThread> mainThread;
    TWDeckController::Ptr left;
    TWDeckController::Ptr right;
    std::shared_ptr<FakeMainWindow> window = std::make_shared<FakeMainWindow>();
    std::shared_ptr<RecordingBroadcasts> broadcasts = std::make_shared<RecordingBroadcasts>();
};

} // namespace tw::test
