#include "shell/mainwindow/WindowSystemGestures.h"

#include <QWindow>

namespace tw::WindowSystemGestures {
namespace {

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
    return edges ? start(window, edges) : false;
}

void setStarterForTesting(Starter starter) {
    testStarter() = std::move(starter);
}

} // namespace tw::WindowSystemGestures
