/*
 * Creates a controller's widget on the first request, places it in a placeholder and installs a
 * resize filter that holds it to its parent's bounds.
 */
#include "decks/support/TWViewController.h"

#include <QEvent>
#include <QObject>

namespace tw {

TWViewController::~TWViewController() {
    if (view_ && !view_->parent()) {
        delete view_.data();
    }
}

QWidget* TWViewController::view() {
    if (!view_ && !loading_) {
        // A view() call made inside loadView gets null instead of recursing; one made inside
        // viewDidLoad gets the widget already stored in view_.
        loading_ = true;
        view_ = loadView();
        viewDidLoad();
        loading_ = false;
    }
    return view_.data();
}

void TWViewController::embedIn(QWidget* placeholder) {
    QWidget* v = view();
    if (!v) {
        return;
    }
    if (!placeholder) {
        v->setGeometry(QRect());
        return;
    }
    v->setParent(placeholder);
    fillParent(v);
    v->show();
}

namespace {

// Resizes its child to fill the watched parent.
class FillParentFilter : public QObject {
public:
    // Owned by the child, so the filter is destroyed along with it and does not outlive child_.
    FillParentFilter(QWidget* child) : QObject(child), child_(child) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == child_->parentWidget()) {
            child_->setGeometry(child_->parentWidget()->rect());
        }
        return false;
    }

private:
    QWidget* child_;
};

} // namespace

void fillParent(QWidget* child) {
    QWidget* parent = child ? child->parentWidget() : nullptr;
    if (!parent) {
        return;
    }
    child->setGeometry(parent->rect());
    parent->installEventFilter(new FillParentFilter(child));
}

} // namespace tw
