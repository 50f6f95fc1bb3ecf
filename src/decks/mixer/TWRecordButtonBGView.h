#pragma once

// TWRecordButtonBGView: the recording panel's background. Besides drawing
// the panel's surface it sizes the panel's two text lines (the next file's
// name and the elapsed time) with its own height: the type is 8/44 of the
// panel's height, so the texts keep their proportion however tall the mixer
// is laid out.
//
// Threads: main thread only.

#include "decks/support/PanelSurface.h"

#include <QLabel>
#include <QPointer>

namespace tw {

class TWRecordButtonBGView : public PanelSurface {
public:
    // The type size for the panel's height, in points.
    static float fontSizeForHeight(double height);

    explicit TWRecordButtonBGView(QWidget* parent = nullptr);

    void setTextFields(QLabel* leftText, QLabel* rightText);
    QLabel* tf_leftText() const { return leftText_.data(); }
    QLabel* tf_rightText() const { return rightText_.data(); }

    // Gives both text lines the type size for the current height.
    void updateSize();
    // The field keeps its text, family, colour and alignment at the new size.
    static void updateTextField(QLabel* field, float fontSize);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QLabel> leftText_;
    QPointer<QLabel> rightText_;
};

} // namespace tw
