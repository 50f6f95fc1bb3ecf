#pragma once

// TWStoplightButtonsView: the window's own close, minimise, zoom and
// full-screen buttons, drawn from images with hover, pressed and inactive
// looks (the main window has no title bar). Pressing outside the buttons and
// dragging moves the window.
//
// Buttons: 0 close, 1 minimise, 2 zoom, 3 full screen; 4 means none.
// Geometry is y-up (origin bottom left) in the pure functions below.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>

namespace tw {

class TWStoplightButtonsView : public QWidget {
public:
    static constexpr int kClose = 0;
    static constexpr int kMinimize = 1;
    static constexpr int kZoom = 2;
    static constexpr int kFullScreen = 3;
    static constexpr int kNoButton = 4;

    // What the buttons do to their window; the defaults act on this view's window.
    struct WindowActions {
        std::function<void()> performClose;
        std::function<void()> miniaturize;
        std::function<void()> zoom;
        std::function<void()> toggleFullScreen;
        std::function<bool()> isKeyWindow;
    };

    explicit TWStoplightButtonsView(QWidget* parent = nullptr);

    void setWindowActions(WindowActions actions) { actions_ = std::move(actions); }

    // The hit rectangle of a button in a view of `size` (y-up); zero for no button.
    static Rect rectForButton(int n, Size size);
    static int buttonUnderPoint(Point yUp, Size size);
    int buttonUnderPoint(QPointF qtPoint) const;
    // The image each button shows for the current flags.
    std::string imageNameForButton(int n) const;

    bool isHovered(int n) const { return n >= 0 && n < 4 && hover_[std::size_t(n)]; }
    bool isPressed(int n) const { return n >= 0 && n < 4 && pressed_[std::size_t(n)]; }
    int mouseDownOnButton() const { return mouseDownOnButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Size viewSize() const { return Size{double(width()), double(height())}; }
    void hoverAt(QPointF qtPoint);
    void dragTo(QMouseEvent* event);
    bool windowIsKey() const;

    std::array<bool, 4> hover_{};
    std::array<bool, 4> pressed_{};
    int mouseDownOnButton_ = kNoButton;
    QPointF lastDragGlobal_;
    // A press beside the buttons the window manager did not take: the drag moves the window.
    bool selfMoving_ = false;
    WindowActions actions_;
};

} // namespace tw
