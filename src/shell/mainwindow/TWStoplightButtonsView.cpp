/*
 * Draws the window buttons, tracks hover and press on them, and runs the matching action on
 * release; a press beside them drags the window. Geometry is y-up, and rectForButton is the one
 * source for hit tests, so Qt points are converted before they are compared. The button number
 * also indexes the pressed and hover flags, from which imageNameForButton picks the picture at
 * each paint. A press records its button in mouseDownOnButton_, a drag updates the pressed look,
 * and the release clears both before it acts.
 */
#include "shell/mainwindow/TWStoplightButtonsView.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tw {
namespace {

constexpr double kButtonWidth = 14.0;
constexpr double kButtonHeight = 16.0;
constexpr double kFirstButtonX = 5.0;
// A step of 19 with 14-wide buttons leaves gaps of 5: the three buttons start at x 5, 24 and 43,
// and the last ends at 57.
constexpr double kButtonStep = 19.0;
constexpr double kFullScreenHitSize = 16.0;
// The hit square and the image of the full-screen button differ in size but share a right edge, 5
// in from the view's: 21 - 16 and 19 - 14.
constexpr double kFullScreenHitInset = 21.0;
constexpr double kFullScreenImageWidth = 14.0;
constexpr double kFullScreenImageHeight = 15.0;
constexpr double kFullScreenImageInset = 19.0;

// Centres a button vertically and rounds down to a whole coordinate: height 20 gives 2, height 23
// gives 3 instead of 3.5.
double buttonY(double height) {
    return std::floor(float((height - kButtonHeight) * 0.5));
}

// All four edges count as inside.
bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

} // namespace

TWStoplightButtonsView::TWStoplightButtonsView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

Rect TWStoplightButtonsView::rectForButton(int n, Size size) {
    const double y = buttonY(size.height);
    if (n >= kClose && n <= kZoom) {
        return Rect{n * kButtonStep + kFirstButtonX, y, kButtonWidth, kButtonHeight};
    }
    if (n == kFullScreen) {
        return Rect{size.width - kFullScreenHitInset, y, kFullScreenHitSize, kFullScreenHitSize};
    }
    return {};
}

// Tests in ascending order, so if a very narrow view makes the full-screen square overlap another
// button, the lower number wins.
int TWStoplightButtonsView::buttonUnderPoint(Point yUp, Size size) {
    for (int n = kClose; n <= kFullScreen; ++n) {
        if (contains(rectForButton(n, size), yUp)) {
            return n;
        }
    }
    return kNoButton;
}

int TWStoplightButtonsView::buttonUnderPoint(QPointF qtPoint) const {
    return buttonUnderPoint(toYUpPoint(qtPoint, height()), viewSize());
}

// A supplied callback takes precedence, so the host can count the window as key when Qt does not
// call it active.
bool TWStoplightButtonsView::windowIsKey() const {
    if (actions_.isKeyWindow) {
        return actions_.isKeyWindow();
    }
    return window() && window()->isActiveWindow();
}

// Pressed comes before hover, and hover before the key state. Hover on one of the three colour
// buttons changes all of them, so while close is held the others keep their "-over" image. The
// "-graphite" image appears only with no hover and a window that is not key; the full-screen
// button has no such variant.
std::string TWStoplightButtonsView::imageNameForButton(int n) const {
    if (n == kFullScreen) {
        if (pressed_[3]) {
            return "fullscreenpress";
        }
        return hover_[3] ? "fullscreenhover" : "fullscreen";
    }
    static const char* const kBases[] = {"window-close", "window-minimize", "window-zoom"};
    if (n < kClose || n > kZoom) {
        return {};
    }
    std::string name = kBases[n];
    if (pressed_[std::size_t(n)]) {
        return name + "-on";
    }
    if (hover_[0] || hover_[1] || hover_[2]) {
        return name + "-over";
    }
    return windowIsKey() ? name : name + "-graphite";
}

void TWStoplightButtonsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Size size = viewSize();
    // In full screen only the button that leaves it is drawn.
    if (!window() || !window()->isFullScreen()) {
        for (int n = kClose; n <= kZoom; ++n) {
            drawImageInRect(painter, imageNamed(imageNameForButton(n)), toQtRect(rectForButton(n, size), size.height));
        }
    }
    // The image has its own rectangle, smaller than the hit square, so it is not taken from
    // rectForButton.
    const Rect fullScreen{size.width - kFullScreenImageInset,
                          std::floor(float((size.height - kFullScreenImageHeight) * 0.5)), kFullScreenImageWidth,
                          kFullScreenImageHeight};
    drawImageInRect(painter, imageNamed(imageNameForButton(kFullScreen)), toQtRect(fullScreen, size.height));
}

void TWStoplightButtonsView::hoverAt(QPointF qtPoint) {
    const Size size = viewSize();
    const Point p = toYUpPoint(qtPoint, size.height);
    // The group runs from the left edge of the first button to the right edge of the last: x 5 to
    // 57, a width of 52.
    const Rect first = rectForButton(kClose, size);
    const Rect last = rectForButton(kZoom, size);
    // The three colour buttons light up together, gaps included.
    const Rect group{first.x, first.y, last.x + last.width - first.x, first.height};
    if (contains(group, p)) {
        hover_ = {true, true, true, false};
    } else {
        hover_ = {false, false, false, contains(rectForButton(kFullScreen, size), p)};
    }
    update();
}

void TWStoplightButtonsView::mouseMoveEvent(QMouseEvent* event) {
    // A move event reports held buttons through buttons(), not button(). While the left one is
    // held the hover flags stay as they were.
    if (event->buttons() & Qt::LeftButton) {
        dragTo(event);
        return;
    }
    hoverAt(event->position());
}

void TWStoplightButtonsView::leaveEvent(QEvent*) {
    hover_ = {};
    update();
}

void TWStoplightButtonsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Recorded for every left press, because the first drag step is measured from here.
    lastDragGlobal_ = event->globalPosition();
    mouseDownOnButton_ = buttonUnderPoint(event->position());
    if (mouseDownOnButton_ != kFullScreen && window() && window()->isFullScreen()) {
        mouseDownOnButton_ = kNoButton; // not drawn in full screen
    }
    if (mouseDownOnButton_ == kNoButton) {
        // The strip is the window's title: the window manager moves it where
        // it can, else the drag below does.
        selfMoving_ = !WindowSystemGestures::startSystemMove(window());
        return;
    }
    pressed_[std::size_t(mouseDownOnButton_)] = true;
    update();
}

// Serves two kinds of drag, told apart by where the press began. One that began on a button never
// moves the window, even after the pointer has left that button.
void TWStoplightButtonsView::dragTo(QMouseEvent* event) {
    if (mouseDownOnButton_ == kNoButton) {
        if (!selfMoving_) {
            return;
        }
        // A drag that began beside the buttons moves the window, with no edge limit.
        const QPointF delta = event->globalPosition() - lastDragGlobal_;
        // Moving the reference point makes the next delta cover only the travel since this event,
        // which matches adding it to the window's current position.
        lastDragGlobal_ = event->globalPosition();
        if (QWidget* w = window()) {
            w->move(w->pos() + delta.toPoint());
        }
        return;
    }
    // The button looks pressed only while the pointer is over it, so sliding off shows that a
    // release there will do nothing, and sliding back arms it again.
    pressed_[std::size_t(mouseDownOnButton_)] = buttonUnderPoint(event->position()) == mouseDownOnButton_;
    update();
}

void TWStoplightButtonsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int n = buttonUnderPoint(event->position());
    const int down = mouseDownOnButton_;
    // The press is forgotten before any action runs, so code called by the action finds no press
    // still pending.
    mouseDownOnButton_ = kNoButton;
    if (n != kNoButton) {
        pressed_[std::size_t(n)] = false;
    }
    if (down != kNoButton) {
        pressed_[std::size_t(down)] = false;
    }
    update();
    // An action needs press and release on the same button. When both were beside the buttons the
    // values are equal too, and the switch falls to its default.
    if (n != down) {
        return;
    }
    // An action that was not supplied is skipped, since calling an empty std::function would
    // throw.
    auto run = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    switch (n) {
    case kClose:
        run(actions_.performClose);
        break;
    case kMinimize:
        run(actions_.miniaturize);
        break;
    case kZoom:
        run(actions_.zoom);
        break;
    case kFullScreen:
        run(actions_.toggleFullScreen);
        break;
    default:
        break;
    }
}

// The image names depend on whether the window is key, so a change of activation needs a repaint.
// The event must still go on to QWidget::event, which dispatches to the paint and mouse handlers
// above.
bool TWStoplightButtonsView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
        update();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace tw
