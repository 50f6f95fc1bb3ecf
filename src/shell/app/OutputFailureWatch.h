#pragma once

// OutputFailureWatch: tells the DJ in the main window, within about a second
// of it happening, that the sound output is gone — at start (no sound
// server, no sound card) or mid-set (the server was killed or hangs) — and
// what to do: choose an output in the up-next strip's output chooser. The
// notice is a strip at the top of the window that the window's layout makes
// room for, so it hides no control (a take running when the output died can
// still be seen and stopped); the DJ can dismiss it, and it comes back only
// for another failure. While
// the output is gone the decks do not claim to play: a deck whose play is on
// is turned off, as its play button would, on every check (so Play pressed
// meanwhile goes out again instead of lighting over silence). The notice goes
// as soon as the output sounds again (the chooser reopened it).
//
// It asks the engine's output watchdog (DJAudioEngine::outputStatus, which
// never waits on the device) every kCheckIntervalMs on the main thread.
//
// Threads: main thread.

#include "engine/api/DJAudioEngine.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace tw {

// The notice for an output status: a first line saying which output is gone,
// and what to do. Empty for an output that sounds or is being restarted.
struct OutputFailureNotice {
    std::string title;
    std::string detail;
    bool empty() const { return title.empty(); }
};
OutputFailureNotice outputFailureNotice(const OutputStatus& status);
// Whether the status means nothing can be heard.
bool isOutputFailure(const OutputStatus& status);

class OutputFailureWatch : public QObject {
public:
    static constexpr int kCheckIntervalMs = 250;
    static constexpr const char* kChooseButtonTitle = "Choose Output\u2026";
    static constexpr const char* kDismissButtonTitle = "Dismiss";

    struct Hooks {
        // The engine's output status (DJAudioEngine::outputStatus by default).
        std::function<OutputStatus()> status;
        // Turns off play on every deck that plays.
        std::function<void()> stopDecks;
        // Opens the output chooser.
        std::function<void()> openChooser;
    };

    // Shows its notice at the top of `window`: in the window's own layout when
    // it has a box layout, otherwise over its top. Checks only once started.
    OutputFailureWatch(QWidget* window, Hooks hooks);
    ~OutputFailureWatch() override;

    void start();
    void stop();
    // One check (the timer's tick).
    void check();

    // The notice's frame (hidden while the output sounds), its text and its button.
    QFrame* banner() const { return banner_; }
    QString bannerText() const;
    QPushButton* chooseButton() const { return choose_; }
    // Hides the notice until the output fails in another way (or sounds and
    // fails again).
    QPushButton* dismissButton() const { return dismiss_; }
    void dismiss();

    // The application's watch over the main window, started with the engine
    // and ended (stopShared) before the engine closes its outputs at quit.
    static void startForMainWindow();
    // The hooks of that watch: the engine's status, the main window's two
    // decks and the up-next strip's output chooser.
    static Hooks mainWindowHooks();
    static void stopShared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> window_;
    Hooks hooks_;
    QFrame* banner_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QTimer* timer_ = nullptr;
    // In the window's layout (room is made for it), or floating over the window.
    bool inLayout_ = false;
    OutputFailureNotice shown_;
};

} // namespace tw
