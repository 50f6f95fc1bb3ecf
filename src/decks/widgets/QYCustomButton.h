#pragma once

// QYCustomButton: a push or toggle button drawn from four images — released
// or pressed, off or on — at their own size, centred. It tracks the mouse
// itself: the pressed image shows while the button is held with the pointer
// over it, and only a release over the button flips a toggle (or turns a
// push button off) and sends the action. A new button is a toggle with no
// images and no action.
//
// Threads: main thread only.

#include <QImage>
#include <QWidget>

#include <functional>

namespace tw {

class QYCustomButton : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QYCustomButton*)>;

    // The four faces, one per image.
    enum class Face { UpOff, UpOn, PressedOff, PressedOn };

    explicit QYCustomButton(QWidget* parent = nullptr);

    const QImage& upOffImg() const { return upOffImg_; }
    const QImage& upOnImg() const { return upOnImg_; }
    const QImage& pressedOffImg() const { return pressedOffImg_; }
    const QImage& pressedOnImg() const { return pressedOnImg_; }
    // Each setter redraws the button.
    void setUpOffImg(const QImage& image);
    void setUpOnImg(const QImage& image);
    void setPressedOffImg(const QImage& image);
    void setPressedOnImg(const QImage& image);

    // 1 when on, else 0. setState turns the button on exactly for 1; it does not redraw.
    int state() const { return isOn_ ? 1 : 0; }
    void setState(int state) { isOn_ = state == 1; }

    bool canBeOnOff() const { return canBeOnOff_; }
    void setCanBeOnOff(bool canBeOnOff) { canBeOnOff_ = canBeOnOff; }

    // Whether the mouse holds the button down with the pointer over it.
    bool isPressed() const { return isPressed_; }

    // Sent with the button after a click released over it. Empty sends nothing.
    void setAction(Action action) { action_ = std::move(action); }
    const Action& action() const { return action_; }

    // Which face shows: the "on" pair for a toggle that is on, or for a push
    // button that has no released-off image; within the pair, the pressed
    // image while pressed.
    static Face faceFor(bool canBeOnOff, bool isOn, bool isPressed, bool hasUpOffImg);
    Face currentFace() const;
    const QImage& imageFor(Face face) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void replaceImage(QImage& held, const QImage& image);
    bool isInside(QPointF point) const;

    QImage upOffImg_;
    QImage upOnImg_;
    QImage pressedOffImg_;
    QImage pressedOnImg_;
    bool canBeOnOff_ = true;
    bool wasMouseDownInButton_ = false;
    bool isOn_ = false;
    bool isPressed_ = false;
    Action action_;
};

} // namespace tw
