#pragma once

// TWEQPanelVC: one deck's three-band EQ in the mixer's EQ and meter block —
// the high, mid and low knobs (0–1, 0.5 flat) over the deck's "eqHigh",
// "eqMid" and "eqLow". A killed band reads 0 on the deck, so its knob shows
// 0; turning it stores the new value while the band stays silent.
// TWEQKnobView is one band's group: the knob's round background, the knob
// placed on it and the band's caption.
//
// Threads: main thread only.

#include "decks/widgets/QDJKnob.h"
#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "model/Utils.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace tw {

class TWEQKnobView : public QWidget {
public:
    explicit TWEQKnobView(QString caption, QWidget* parent = nullptr);

    QDJKnob* knob() const { return knob_; }
    const QString& caption() const { return caption_; }

    // The y-up frame of the knob for the background's frame `bg`, or nothing
    // when the previous frame of the group was empty (the knob stays put).
    // The x offset comes from the background's width alone.
    static std::optional<Rect> knobFrame(Size previousFrameSize, Rect bg);
    // The background's y-up frame in a group of this size: a square as wide
    // as the group at its top, the caption below it.
    static Rect backgroundFrame(Size group);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QDJKnob* knob_;
};

class TWEQPanelVC : public TWViewController {
public:
    // A null deck leaves the knobs unconnected (a panel shown alone).
    TWEQPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeftSide);
    ~TWEQPanelVC() override;

    bool isLeftSide() const { return isLeftSide_; }
    TWDeckController* deckController() const { return deck_.get(); }

    // Null until the view is built.
    QDJKnob* sldr_hi() const { return hi_.data(); }
    QDJKnob* sldr_mid() const { return mid_.data(); }
    QDJKnob* sldr_low() const { return low_.data(); }

    // The deck listener: the knobs take the deck's three values.
    void updateToEQChanges();
    // The knobs' action: the band's value goes to the deck, announced with
    // this panel as sender so that it is not called back.
    void sldrValueChanged(QDJKnob* sender);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck_;
    bool isLeftSide_;
    QPointer<QDJKnob> hi_;
    QPointer<QDJKnob> mid_;
    QPointer<QDJKnob> low_;
    TWDeckController::ListenerToken listener_;
};

} // namespace tw
