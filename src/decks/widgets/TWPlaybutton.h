#pragma once

// TWPlaybutton: the deck's play/pause toggle. A click flips its state and
// then asks the deck to play or stop to match; the deck's "isPlayOn" changes
// made elsewhere (menus, controllers, the end of a track) set the button
// without a click. TWPlayButtonCell draws it from four images by pressed
// and on/off state, fitted into the button.
//
// Threads: main thread only (the deck reports its changes there).

#include "model/TWDeckController.h"

#include <QAbstractButton>

#include <memory>

namespace tw {

class TWPlaybutton;

// How the play button looks: one of four images, nothing else.
class TWPlayButtonCell {
public:
    // "playbtn", "playbtnactive", "playbtnpressed" or "playbtnactivepressed".
    static const char* imageNameFor(bool highlighted, int state);
    // Draws the image for the button's pressed and on/off state, fitted into
    // the button's whole bounds; `frame` is not used.
    static void drawWithFrame(QPainter& painter, const QRectF& frame, const TWPlaybutton& controlView);
};

class TWPlaybutton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TWPlaybutton(QWidget* parent = nullptr);

    // The deck this button plays and stops. Registers for the deck's
    // "isPlayOn" changes (one registration; a new deck replaces the old one).
    // The button keeps no ownership of the deck.
    void setDeckController(const std::shared_ptr<TWDeckController>& deck);
    std::shared_ptr<TWDeckController> deckController() const { return deck_.lock(); }

    // 1 when on (playing), else 0. setState turns the button on exactly for
    // 1, sends nothing and redraws.
    int state() const { return isChecked() ? 1 : 0; }
    void setState(int state) { setChecked(state == 1); }
    // Whether the mouse holds the button down with the pointer over it.
    bool isHighlighted() const { return isDown(); }

    // The click's action: the state has already flipped; the deck follows it
    // unless it already matches, and then tells its other listeners.
    void stateChanged();
    // The deck's "isPlayOn" listener: shows the deck's play state.
    void setFromDeckController();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<TWDeckController> deck_;
    TWDeckController::ListenerToken listener_;
};

} // namespace tw
