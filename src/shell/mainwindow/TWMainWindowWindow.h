#pragma once

// TWMainWindowWindow: the borderless main window. It moves when dragged by
// its bare background or its title strip (never by a control, even one that
// lets the press through: WindowSystemGestures::pressMayMoveWindow) and
// resizes by grips on its edges and corners, both done by the window manager
// where it can (X11, Wayland); elsewhere it moves itself (never above the top
// of the screen's available area) and resizes itself. Every size passes its
// resize rule. It asks its controller before closing, keeps its key look
// while one of its popovers is open, and closes the preferences and about
// windows with itself.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tw {

class TWMainWindowWindow : public QWidget {
public:
    // The controller's part in closing: may the window close now?
    using ShouldClose = std::function<bool()>;

    explicit TWMainWindowWindow(QWidget* parent = nullptr);

    void setShouldClose(ShouldClose shouldClose) { shouldClose_ = std::move(shouldClose); }
    // Runs after the window has closed (the application then asks to quit).
    void setDidClose(std::function<void()> didClose) { didClose_ = std::move(didClose); }
    // The size the window takes when it is given another; applied on every resize.
    void setResizeRule(std::function<Size(Size)> rule) { resizeRule_ = std::move(rule); }
    // Runs after every resize the rule accepted.
    void setDidResize(std::function<void()> didResize) { didResize_ = std::move(didResize); }
    // Runs when this window closes, to close a window that goes with it.
    void addCompanionCloser(std::function<void()> closer);

    // Asks the controller first; closes only when it agrees. Answers whether
    // the window closed.
    bool performClose();

    // Key: Qt's active state, or a popover of this window is open while the
    // application is active.
    bool isKeyWindow() const;
    bool isReallyKeyWindow() const { return isActiveWindow(); }
    bool isReallyReallyKey() const { return isReallyReallyKey_; }
    void setIsReallyReallyKey(bool key) { isReallyReallyKey_ = key; }
    // Marks a child window as a popover (counted by isKeyWindow).
    static void markAsPopover(QWidget* window);

    // Where a background drag moves the window: the frame's origin moved by
    // how far the pointer went since the press, but never with the window's
    // top above `visibleTop`. All y-up, screen coordinates.
    static Point draggedOrigin(Rect frame, Point initialLocation, Point eventLocation, double visibleTop);

    QPointF initialLocation() const { return initialLocation_; }

    static constexpr int kResizeGripThicknessPx = 4;
    // Small enough to leave the window buttons in the corners their own presses.
    static constexpr int kResizeGripCornerPx = 8;
    // Keeps the grips above panels added later.
    void raiseResizeGrips();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class EdgeGrip;
    void placeGrips();

    std::vector<EdgeGrip*> grips_;
    ShouldClose shouldClose_;
    std::function<void()> didClose_;
    std::function<Size(Size)> resizeRule_;
    std::function<void()> didResize_;
    std::vector<std::function<void()>> companions_;
    QPointF initialLocation_;
    bool dragFromBackground_ = false;
    bool closeApproved_ = false;
    bool isReallyReallyKey_ = false;
};

} // namespace tw
