#include "shell/windows/InformationWindow.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace tw {

InformationWindow::InformationWindow() : QWidget(nullptr, Qt::Window) {}

bool InformationWindow::isCloseKey(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) ||
           event.matches(QKeySequence::Close);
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
