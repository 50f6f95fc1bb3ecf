#pragma once

// TWViewController: the base of the panel controllers. A controller builds its
// view in code the first time `view()` is asked for (`loadView`, then
// `viewDidLoad`) — the moment its layout exists, as a nib would load — and
// keeps a guarded pointer to it. Embedding the view in a placeholder hands its
// ownership to that placeholder (Qt's parent); a view never embedded is
// deleted with its controller.
//
// Threads: main thread only.

#include <QPointer>
#include <QWidget>

namespace tw {

class TWViewController {
public:
    virtual ~TWViewController();
    TWViewController(const TWViewController&) = delete;
    TWViewController& operator=(const TWViewController&) = delete;

    // The view, built on first use; null only after Qt destroyed it.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    // Sets the view's frame to the placeholder's bounds and adds it there
    // (a missing placeholder leaves the view where it is, with a zero frame).
    void embedIn(QWidget* placeholder);

protected:
    TWViewController() = default;
    // Builds and answers the view (unparented).
    virtual QWidget* loadView() = 0;
    // Runs once after loadView: connect children, embed child controllers.
    virtual void viewDidLoad() {}

private:
    QPointer<QWidget> view_;
    bool loading_ = false;
};

// Keeps a child widget filling its parent: set the child's geometry to the
// parent's rect now and whenever the parent is resized.
void fillParent(QWidget* child);

} // namespace tw
