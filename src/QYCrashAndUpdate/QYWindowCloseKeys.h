#pragma once

// The keys that close a window which only shows something to read or to set
// (about, track information, preferences, the update notice): Escape and the
// Close key (Ctrl+W), wherever in the window the keyboard focus is. A key
// its fields leave alone travels up to the window, where it is caught.
//
// Threads: main thread only.

class QKeyEvent;
class QWidget;

namespace tw::QYWindowCloseKeys {

// Whether this key press closes such a window.
bool isCloseKey(const QKeyEvent& event);

// Makes the close keys close `window` (a top-level widget). The watcher is a
// child of the window and goes with it.
void install(QWidget* window);

} // namespace tw::QYWindowCloseKeys
