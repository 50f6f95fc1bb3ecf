#include "shell/mainwindow/TWMainWindowWindow.h"

#include "platform/Log.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

namespace tw {
namespace {

constexpr const char* kPopoverProperty = "twPopover";

Qt::CursorShape cursorForEdges(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// The new frame when the edges of `start` are dragged by `delta` (a resize
// the window does itself, where the window manager cannot).
QRect draggedFrame(QRect start, Qt::Edges edges, QPoint delta) {
    QRect r = start;
    if (edges & Qt::LeftEdge) {
        r.setLeft(start.left() + delta.x());
    }
    if (edges & Qt::RightEdge) {
        r.setRight(start.right() + delta.x());
    }
    if (edges & Qt::TopEdge) {
        r.setTop(start.top() + delta.y());
    }
    if (edges & Qt::BottomEdge) {
        r.setBottom(start.bottom() + delta.y());
    }
    return r;
}

} // namespace

// A thin strip on one edge, or a square in one corner, that resizes the
// window: the window manager does it when it can, else the grip itself. It
// lies above the panels, so it takes presses however they are drawn.
class TWMainWindowWindow::EdgeGrip : public QWidget {
public:
    EdgeGrip(TWMainWindowWindow* window, Qt::Edges edges) : QWidget(window), window_(window), edges_(edges) {
        setObjectName(QStringLiteral("resizeGrip"));
        setCursor(cursorForEdges(edges));
        setAttribute(Qt::WA_NoSystemBackground);
    }
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        event->accept();
        selfResizing_ = !WindowSystemGestures::startSystemResize(window_, edges_);
        pressGlobal_ = event->globalPosition().toPoint();
        startFrame_ = window_->geometry();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!selfResizing_ || !(event->buttons() & Qt::LeftButton)) {
            return;
        }
        // The window's resize rule then corrects the size it was given.
        window_->setGeometry(draggedFrame(startFrame_, edges_, event->globalPosition().toPoint() - pressGlobal_));
    }
    void mouseReleaseEvent(QMouseEvent*) override { selfResizing_ = false; }

private:
    TWMainWindowWindow* window_;
    Qt::Edges edges_;
    bool selfResizing_ = false;
    QPoint pressGlobal_;
    QRect startFrame_;
};

TWMainWindowWindow::TWMainWindowWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    for (const Qt::Edges edges :
         {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge), Qt::Edges(Qt::BottomEdge),
          Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge | Qt::LeftEdge,
          Qt::BottomEdge | Qt::RightEdge}) {
        grips_.push_back(new EdgeGrip(this, edges));
    }
    placeGrips();
}

void TWMainWindowWindow::placeGrips() {
    const int w = width();
    const int h = height();
    const int edge = kResizeGripThicknessPx;
    const int corner = kResizeGripCornerPx;
    // Full screen and maximised windows have no edges to drag.
    const bool resizable = !isFullScreen() && !isMaximized();
    for (EdgeGrip* grip : grips_) {
        const Qt::Edges e = grip->edges();
        const bool horizontal = e & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = e & (Qt::TopEdge | Qt::BottomEdge);
        // A corner is a square; an edge runs between the corners.
        const int gripWidth = !horizontal ? std::max(0, w - 2 * corner) : vertical ? corner : edge;
        const int gripHeight = !vertical ? std::max(0, h - 2 * corner) : horizontal ? corner : edge;
        const int x = (e & Qt::LeftEdge) ? 0 : (e & Qt::RightEdge) ? w - gripWidth : corner;
        const int y = (e & Qt::TopEdge) ? 0 : (e & Qt::BottomEdge) ? h - gripHeight : corner;
        grip->setGeometry(x, y, gripWidth, gripHeight);
        grip->setVisible(resizable);
        grip->raise();
    }
}

void TWMainWindowWindow::raiseResizeGrips() {
    placeGrips();
}

void TWMainWindowWindow::addCompanionCloser(std::function<void()> closer) {
    companions_.push_back(std::move(closer));
}

bool TWMainWindowWindow::performClose() {
    if (shouldClose_ && !shouldClose_()) {
        return false;
    }
    closeApproved_ = true;
    const bool closed = close();
    closeApproved_ = false;
    return closed;
}

void TWMainWindowWindow::closeEvent(QCloseEvent* event) {
    // A close from outside (the window manager) asks the controller too.
    if (!closeApproved_ && shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    event->accept();
    for (const auto& closeCompanion : companions_) {
        closeCompanion();
    }
    if (didClose_) {
        // After this event: the window is hidden by then.
        QMetaObject::invokeMethod(this, [this] { didClose_(); }, Qt::QueuedConnection);
    }
}

void TWMainWindowWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGrips();
    if (resizeRule_ && !isFullScreen() && !isMaximized()) {
        const Size accepted = resizeRule_(Size{double(width()), double(height())});
        const QSize wanted(int(accepted.width), int(accepted.height));
        if (wanted != size()) {
            resize(wanted);
            return;
        }
    }
    if (didResize_) {
        didResize_();
    }
}

void TWMainWindowWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        placeGrips();
    }
}

void TWMainWindowWindow::markAsPopover(QWidget* window) {
    window->setProperty(kPopoverProperty, true);
}

bool TWMainWindowWindow::isKeyWindow() const {
    if (isActiveWindow()) {
        return true;
    }
    if (QApplication::applicationState() != Qt::ApplicationActive) {
        return false;
    }
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->property(kPopoverProperty).toBool()) {
            return true;
        }
    }
    return false;
}

Point TWMainWindowWindow::draggedOrigin(Rect frame, Point initialLocation, Point eventLocation, double visibleTop) {
    Point origin{frame.x + (eventLocation.x - initialLocation.x), frame.y + (eventLocation.y - initialLocation.y)};
    if (origin.y + frame.height > visibleTop) {
        origin.y = visibleTop - frame.height;
    }
    return origin;
}

void TWMainWindowWindow::mousePressEvent(QMouseEvent* event) {
    // Reaches the window when no view under the pointer took the press; a
    // control may have ignored it, so only a press on the bare background
    // or the title strip moves the window. The window manager moves it where
    // it can (on Wayland only it can).
    initialLocation_ = event->position();
    dragFromBackground_ = false;
    if (event->button() == Qt::LeftButton &&
        WindowSystemGestures::pressMayMoveWindow(this, event->position().toPoint())) {
        dragFromBackground_ = !WindowSystemGestures::startSystemMove(this);
    }
    event->accept();
}

void TWMainWindowWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!dragFromBackground_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    QScreen* screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const double screenHeight = screen ? screen->geometry().height() : 0.0;
    // Window coordinates are y-down; the formula is y-up in screen space.
    const QRect frame = frameGeometry();
    const Rect frameUp{double(frame.x()), screenHeight - frame.y() - frame.height(), double(frame.width()),
                       double(frame.height())};
    const Point initialUp{initialLocation_.x(), frame.height() - initialLocation_.y()};
    const Point eventUp{event->position().x(), frame.height() - event->position().y()};
    const double visibleTopUp = screen ? screenHeight - available.top() : 1e9;
    const Point origin = draggedOrigin(frameUp, initialUp, eventUp, visibleTopUp);
    move(int(origin.x), int(screenHeight - origin.y - frame.height()));
}

void TWMainWindowWindow::mouseReleaseEvent(QMouseEvent*) {
    dragFromBackground_ = false;
}

void TWMainWindowWindow::keyPressEvent(QKeyEvent* event) {
    // A key no view handled ends here, quietly.
    platformLog(LogLevel::Console, "Key down!");
    event->accept();
}

} // namespace tw
