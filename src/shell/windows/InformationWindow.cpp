/*
 * A parentless top-level window that closes itself on the keys QYWindowCloseKeys recognises and
 * leaves other key presses to QWidget's own handling.
 */
#include "shell/windows/InformationWindow.h"

#include "QYCrashAndUpdate/QYWindowCloseKeys.h"

#include <QKeyEvent>

namespace tw {

InformationWindow::InformationWindow() : QWidget(nullptr, Qt::Window) {}

bool InformationWindow::isCloseKey(const QKeyEvent& event) {
    return QYWindowCloseKeys::isCloseKey(event);
}

void InformationWindow::keyPressEvent(QKeyEvent* event) {
    if (isCloseKey(*event)) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tw
