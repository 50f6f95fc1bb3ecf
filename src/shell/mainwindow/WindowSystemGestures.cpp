/*
 * Hands window moves and resizes to the platform through one shared start function, and keeps the
 * move-area mark as a dynamic property on the widget itself, so the hit test needs no separate
 * list.
 */
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QWindow>

namespace tw::WindowSystemGestures {
namespace {

constexpr const char* kMoveAreaProperty = "twWindowMoveArea";

Starter& testStarter() {
    static Starter starter;
    return starter;
}

bool start(QWidget* window, Qt::Edges edges) {
    if (!window) {
        return false;
    }
    if (testStarter()) {
        return testStarter()(window, edges);
    }
    // The handle is null until Qt has created the native window; the false answer lets the caller
    // move the window itself.
    QWindow* handle = window->windowHandle();
    if (!handle) {
        return false;
    }
    return edges ? handle->startSystemResize(edges) : handle->startSystemMove();
}

} // namespace

bool startSystemMove(QWidget* window) {
    return start(window, {});
}

bool startSystemResize(QWidget* window, Qt::Edges edges) {
    // In start, empty edges mean a move, so a resize without edges is refused here.
    return edges ? start(window, edges) : false;
}

void markAsMoveArea(QWidget* widget) {
    widget->setProperty(kMoveAreaProperty, true);
}

bool isMoveArea(const QWidget* widget) {
    return widget && widget->property(kMoveAreaProperty).toBool();
}

bool pressMayMoveWindow(const QWidget* window, QPoint point) {
    if (!window) {
        return false;
    }
    // childAt passes over widgets transparent for mouse events and masked-out parts.
    const QWidget* under = window->childAt(point);
    return !under || isMoveArea(under);
}

void setStarterForTesting(Starter starter) {
    testStarter() = std::move(starter);
}

} // namespace tw::WindowSystemGestures
