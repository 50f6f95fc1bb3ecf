/*
 * Turns the panel's height into a type size and gives it to the two labels, both when they are
 * handed over and at each resize, skipping a label that is unset or deleted.
 */
#include "decks/mixer/TWRecordButtonBGView.h"

#include "decks/support/Fonts.h"

#include <QResizeEvent>

namespace tw {

namespace {
constexpr float kFontPointsPerPanelPoint = 8.0f / 44.0f;
} // namespace

float TWRecordButtonBGView::fontSizeForHeight(double height) {
    // A panel 88 high gives 16 points.
    return float(height) * kFontPointsPerPanelPoint;
}

TWRecordButtonBGView::TWRecordButtonBGView(QWidget* parent) : PanelSurface(parent) {}

void TWRecordButtonBGView::setTextFields(QLabel* leftText, QLabel* rightText) {
    leftText_ = leftText;
    rightText_ = rightText;
    updateSize();
}

void TWRecordButtonBGView::updateSize() {
    const float size = fontSizeForHeight(height());
    updateTextField(leftText_.data(), size);
    updateTextField(rightText_.data(), size);
}

void TWRecordButtonBGView::updateTextField(QLabel* field, float fontSize) {
    // A panel without height yet would give size zero, which Qt does not accept for a font.
    if (!field || !(fontSize > 0.0f)) {
        return;
    }
    // The new font starts from the application font, so the field's own weight and family are
    // carried over.
    QFont font = applicationFontInViewPoints(fontSize, field->font().bold());
    font.setFamily(field->font().family());
    field->setFont(font);
    field->update();
}

void TWRecordButtonBGView::resizeEvent(QResizeEvent* event) {
    PanelSurface::resizeEvent(event);
    updateSize();
}

} // namespace tw
