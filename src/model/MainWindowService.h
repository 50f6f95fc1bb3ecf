#pragma once

// MainWindowService: the main window as the model sees it, its two decks,
// its cross-fader and its up-next strip. The shell installs its main window
// controller here once the window has been shown; tests install a fake.
// Until then there is none, and the null-safe helpers answer null, nullopt
// or do nothing.
//
// Threads: install, current and the null-safe helpers may be called from any
// thread (the slot is guarded by a mutex); the window's own members belong to
// the main thread, except the two deck accessors, which answer the same two
// objects for the life of the process and may be read anywhere.

#include <memory>
#include <optional>

namespace tw {

class TWDeckController;
class CrossFader;
class UpNextQueueView;

class MainWindowService {
public:
    virtual ~MainWindowService() = default;

    virtual std::shared_ptr<TWDeckController> leftDeckController() const = 0;
    virtual std::shared_ptr<TWDeckController> rightDeckController() const = 0;
    // The mixer's cross-fader; null when it has none.
    virtual std::shared_ptr<CrossFader> crossFadeSlider() const = 0;
    // The up-next strip; null when it has none.
    virtual std::shared_ptr<UpNextQueueView> artQueueView() const = 0;

    // After `delaySeconds` (0 still waits for the next turn of the main
    // loop), move the cross-fader to 0.0 (left) or 1.0 (right) over
    // `moveTimeSeconds`. Returns at once; a scheduled move is not cancelled.
    // The default posts the move with MainThread::postDelayed.
    virtual void moveCrossFadeLeftOverTime(float moveTimeSeconds, float delaySeconds);
    virtual void moveCrossFadeRightOverTime(float moveTimeSeconds, float delaySeconds);

    // Posts the move of the installed window's cross-fader to `target` over
    // `moveTimeSeconds`, after `delaySeconds`; the window is looked up when the
    // move runs, so a window removed meanwhile gets no move.
    static void scheduleCrossFadeMove(float target, float moveTimeSeconds, float delaySeconds);

    // null removes the installed window.
    static void install(std::shared_ptr<MainWindowService> window);
    static std::shared_ptr<MainWindowService> current();

    // Null-safe helpers over current().
    static std::shared_ptr<TWDeckController> leftDeck();
    static std::shared_ptr<TWDeckController> rightDeck();
    // The cross-fader's position; nullopt without a window or cross-fader.
    static std::optional<float> crossFaderValue();
    // The up-next strip's updateToQueueChanges, on the main thread: called on
    // another thread it posts itself there without waiting and returns.
    static void updateQueueTiles();
};

} // namespace tw
