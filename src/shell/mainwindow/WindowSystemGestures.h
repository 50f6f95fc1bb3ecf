#pragma once

// Moving and resizing a frameless window through the window manager
// (QWindow::startSystemMove / startSystemResize), which works on X11 and on
// Wayland, where a window cannot place itself. A platform that offers
// neither answers false, and the caller then moves or resizes the window
// itself.
//
// Where a press may move the window: only on a widget marked as a move area
// (the window's bare background and its title strip) or on the window itself.
// A press that a control ignored still bubbles up to the window; it is the
// widget under the pointer that decides, never the widget the press reached.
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

// Marks a widget as bare background or title strip: a press on it may move
// the window (a press on an unmarked child of it may not).
void markAsMoveArea(QWidget* widget);
bool isMoveArea(const QWidget* widget);
// Whether a press at `point` (the window's coordinates) may move `window`:
// the topmost widget there that takes mouse presses is a move area, or there
// is none but the window.
bool pressMayMoveWindow(const QWidget* window, QPoint point);

// Tests: where requests go instead of the window manager (null restores it).
void setStarterForTesting(Starter starter);

} // namespace tw::WindowSystemGestures
