#pragma once

// InformationWindow: a window that shows something to read (about, contact,
// track information). Escape and the Close key (Ctrl+W) close it, wherever
// in it the keyboard focus is: a key its text views leave alone travels up
// to the window.
//
// Threads: main thread only.

#include <QWidget>

class QKeyEvent;

namespace tw {

class InformationWindow : public QWidget {
public:
    InformationWindow();

    // Whether this key press closes an information window.
    static bool isCloseKey(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tw
