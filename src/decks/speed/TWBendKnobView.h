#pragma once

// TWBendKnobView: the bend knob over its round background, with its label.
// Once sized, it places the knob inside the background: a square of 22/27
// of the background's width, centred across, its top 1.2 knob sides below
// the background's top (y-up).
//
// Threads: main thread only.

#include "decks/widgets/QDJKnob.h"
#include "model/Utils.h"

#include <QWidget>

namespace tw {

class TWBendKnobView : public QWidget {
public:
    static constexpr double kKnobShare = 0.8148148148148148; // 22 / 27
    static constexpr double kKnobDrop = 1.2;

    explicit TWBendKnobView(QWidget* parent = nullptr);
    QDJKnob* knob() const { return knob_; }
    // The knob's frame for a background frame (y-up, in this view).
    static Rect knobFrameFor(const Rect& background);
    // The background's frame (y-up): a square at the top, centred across,
    // leaving at least a fifth of the height below it for the label.
    Rect backgroundFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QDJKnob* knob_;
};

} // namespace tw
