/*
 * Closes a window on a plain Escape or the Close key: install attaches a Watcher to the window as
 * its event filter, and the Watcher asks isCloseKey about key presses that reach the window
 * itself.
 */
#include "QYCrashAndUpdate/QYWindowCloseKeys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QWidget>

namespace tw::QYWindowCloseKeys {
namespace {

class Watcher : public QObject {
public:
    explicit Watcher(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::KeyPress &&
            isCloseKey(*static_cast<QKeyEvent*>(event))) {
            window_->close();
            event->accept();
            // Returning true ends the event here, so the window does not handle the key a second
            // time.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
};

} // namespace

bool isCloseKey(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) ||
           event.matches(QKeySequence::Close);
}

void install(QWidget* window) {
    if (window != nullptr) {
        window->installEventFilter(new Watcher(window));
    }
}

} // namespace tw::QYWindowCloseKeys
