#pragma once

// Moving and resizing a frameless window through the window manager
// (QWindow::startSystemMove / startSystemResize), which works on X11 and on
// Wayland, where a window cannot place itself. A platform that offers
// neither answers false, and the caller then moves or resizes the window
// itself.
//
// Threads: main thread.

#include <QWidget>

#include <functional>

namespace tw::WindowSystemGestures {

// Empty edges: a move.
using Starter = std::function<bool(QWidget* window, Qt::Edges edges)>;

// Starts a window-manager move of the window under the pressed pointer.
bool startSystemMove(QWidget* window);
// Starts a window-manager resize by the given edges (one edge or a corner's two).
bool startSystemResize(QWidget* window, Qt::Edges edges);

// Tests: where requests go instead of the window manager (null restores it).
void setStarterForTesting(Starter starter);

} // namespace tw::WindowSystemGestures
