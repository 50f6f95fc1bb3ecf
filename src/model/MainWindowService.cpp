/*
 * Keeps the one installed main window in a mutex-guarded slot and lets model code reach its decks,
 * cross-fader and up-next strip through it. The helpers take their own shared_ptr from current()
 * and use it after the lock is released, so no call into the window runs under the mutex.
 * Cross-fader moves are posted to the main thread, and strip refreshes run there too.
 */
#include "model/MainWindowService.h"

#include "model/CrossFader.h"
#include "model/UpNextQueueView.h"
#include "platform/MainThread.h"

#include <mutex>

namespace tw {

namespace {

constexpr float kCrossFaderFullLeft = 0.0f;
constexpr float kCrossFaderFullRight = 1.0f;

std::mutex g_mutex;
std::shared_ptr<MainWindowService> g_window;

} // namespace

void MainWindowService::scheduleCrossFadeMove(float target, float moveTimeSeconds, float delaySeconds) {
    MainThread::postDelayed(
        [target, moveTimeSeconds] {
            // The task captures only numbers, so a pending move keeps no window alive and acts on
            // whichever one is installed when it fires.
            if (auto window = MainWindowService::current()) {
                if (auto crossFader = window->crossFadeSlider()) {
                    crossFader->moveToValue(target, moveTimeSeconds);
                }
            }
        },
        delaySeconds);
}

void MainWindowService::moveCrossFadeLeftOverTime(float moveTimeSeconds, float delaySeconds) {
    scheduleCrossFadeMove(kCrossFaderFullLeft, moveTimeSeconds, delaySeconds);
}

void MainWindowService::moveCrossFadeRightOverTime(float moveTimeSeconds, float delaySeconds) {
    scheduleCrossFadeMove(kCrossFaderFullRight, moveTimeSeconds, delaySeconds);
}

void MainWindowService::install(std::shared_ptr<MainWindowService> window) {
    std::lock_guard lock(g_mutex);
    // The parameter now holds the previous window and is destroyed after the lock guard, so a
    // window destructor that calls current() cannot deadlock on this non-recursive mutex.
    g_window.swap(window);
}

std::shared_ptr<MainWindowService> MainWindowService::current() {
    std::lock_guard lock(g_mutex);
    return g_window;
}

std::shared_ptr<TWDeckController> MainWindowService::leftDeck() {
    const auto window = current();
    return window ? window->leftDeckController() : nullptr;
}

std::shared_ptr<TWDeckController> MainWindowService::rightDeck() {
    const auto window = current();
    return window ? window->rightDeckController() : nullptr;
}

std::optional<float> MainWindowService::crossFaderValue() {
    const auto window = current();
    const auto crossFader = window ? window->crossFadeSlider() : nullptr;
    if (!crossFader) {
        return std::nullopt;
    }
    return crossFader->floatValue();
}

void MainWindowService::updateQueueTiles() {
    // The strip is a view: its refresh and the window look-up both belong to
    // the main thread, whoever changed the queue.
    if (!MainThread::isMainThread()) {
        // The posted call passes the thread check and looks the window up only then.
        MainThread::post([] { updateQueueTiles(); });
        return;
    }
    const auto window = current();
    if (const auto queue = window ? window->artQueueView() : nullptr) {
        queue->updateToQueueChanges();
    }
}

} // namespace tw
