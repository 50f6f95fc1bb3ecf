/*
 * Paints one of four images and turns left-button mouse events into clicks. Press, move and
 * release update flags and ask for a repaint; painting then works out the face afresh from those
 * flags and from whether a released-off image is set, so no face is stored. A left press has to
 * come first: it arms the tracking that moves rely on, and the release disarms it before the
 * toggle flips and the action runs.
 */
#include "decks/widgets/QYCustomButton.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {

QYCustomButton::QYCustomButton(QWidget* parent) : QWidget(parent) {
}

// Equal cache keys mean both images share the same contents, so the assignment is skipped; the
// repaint is requested either way.
void QYCustomButton::replaceImage(QImage& held, const QImage& image) {
    if (held.cacheKey() != image.cacheKey()) {
        held = image;
    }
    update();
}

void QYCustomButton::setUpOffImg(const QImage& image) {
    replaceImage(upOffImg_, image);
}

void QYCustomButton::setUpOnImg(const QImage& image) {
    replaceImage(upOnImg_, image);
}

void QYCustomButton::setPressedOffImg(const QImage& image) {
    replaceImage(pressedOffImg_, image);
}

void QYCustomButton::setPressedOnImg(const QImage& image) {
    replaceImage(pressedOnImg_, image);
}

// A push button ignores isOn: without a released-off image, faceFor(false, false, true, false)
// gives PressedOn.
QYCustomButton::Face QYCustomButton::faceFor(bool canBeOnOff, bool isOn, bool isPressed, bool hasUpOffImg) {
    const bool onSet = canBeOnOff ? isOn : !hasUpOffImg;
    if (onSet) {
        return isPressed ? Face::PressedOn : Face::UpOn;
    }
    return isPressed ? Face::PressedOff : Face::UpOff;
}

QYCustomButton::Face QYCustomButton::currentFace() const {
    return faceFor(canBeOnOff_, isOn_, isPressed_, !upOffImg_.isNull());
}

const QImage& QYCustomButton::imageFor(Face face) const {
    switch (face) {
    case Face::UpOff:
        return upOffImg_;
    case Face::UpOn:
        return upOnImg_;
    case Face::PressedOff:
        return pressedOffImg_;
    case Face::PressedOn:
        return pressedOnImg_;
    }
    return upOffImg_;
}

// Width and height are maximised separately: images of 20×30 and 24×10 points give 24×30.
QSize QYCustomButton::sizeHint() const {
    QSizeF size;
    for (const QImage* image : {&upOffImg_, &upOnImg_, &pressedOffImg_, &pressedOnImg_}) {
        size = size.expandedTo(imagePointSize(*image));
    }
    return size.isEmpty() ? QSize(24, 24) : size.toSize();
}

void QYCustomButton::paintEvent(QPaintEvent*) {
    const QImage& image = imageFor(currentFace());
    if (image.isNull()) {
        return;
    }
    // An image larger than the button gets a negative offset and overhangs: 25 points in a width
    // of 20 give -2.5, floored to -3.
    const QSizeF imageSize = imagePointSize(image);
    // Centred on whole points, rounded down in y-up coordinates.
    const Rect placed{std::floor(float((width() - imageSize.width()) * 0.5)),
                      std::floor(float((height() - imageSize.height()) * 0.5)), imageSize.width(),
                      imageSize.height()};
    QPainter painter(this);
    drawImageInRect(painter, image, toQtRect(placed, height()));
}

// Half-open on both axes: with a width of 24, x = 23.9 is inside and x = 24 is outside.
bool QYCustomButton::isInside(QPointF point) const {
    return point.x() >= 0.0 && point.x() < width() && point.y() >= 0.0 && point.y() < height();
}

void QYCustomButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    isPressed_ = true;
    wasMouseDownInButton_ = true;
    update();
}

void QYCustomButton::mouseMoveEvent(QMouseEvent* event) {
    if (!wasMouseDownInButton_) {
        event->ignore();
        return;
    }
    const bool inside = isInside(event->position());
    if (inside != isPressed_) {
        isPressed_ = inside;
        update();
    }
}

void QYCustomButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    isPressed_ = false;
    wasMouseDownInButton_ = false;
    // update() just schedules the paint, so that paint already sees the isOn_ value set below.
    update();
    if (!isInside(event->position())) {
        return;
    }
    // A push button ends off even if setState(1) had turned it on.
    isOn_ = canBeOnOff_ ? !isOn_ : false;
    // Last: the action may close the window that holds the button.
    if (action_) {
        action_(this);
    }
}

} // namespace tw
