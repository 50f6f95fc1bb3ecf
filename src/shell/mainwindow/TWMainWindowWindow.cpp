#include "shell/mainwindow/TWMainWindowWindow.h"

#include "platform/Log.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>

namespace tw {
namespace {

constexpr const char* kPopoverProperty = "twPopover";

} // namespace

TWMainWindowWindow::TWMainWindowWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose, false);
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
    // Reaches the window only when no view under the pointer took the press.
    initialLocation_ = event->position();
    dragFromBackground_ = event->button() == Qt::LeftButton;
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
