/*
 * Runs a drop through two gates: a registered MIME type on the data, then the delegate's consent.
 * Enter and move events only settle which operation the drag is answered with. The drop event
 * passes both gates again, settles the operation and only then has the delegate perform it.
 */
#include "decks/widgets/DropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace tw {

std::optional<bool> DropViewDelegate::canDropPasteboard(const QMimeData& /*pasteboard*/) {
    return std::nullopt;
}

std::optional<bool> DropViewDelegate::performDrop(const QMimeData& /*pasteboard*/) {
    return std::nullopt;
}

DropView::DropView(QWidget* parent) : QWidget(parent) {
    setup();
}

void DropView::setup() {
    delegate_ = nullptr;
    dropOperationType_ = Qt::DropActions(Qt::ActionMask);
}

void DropView::registerForDraggedTypes(const QStringList& mimeTypes) {
    for (const QString& type : mimeTypes) {
        if (!registeredTypes_.contains(type)) {
            registeredTypes_.append(type);
        }
    }
    // With nothing registered, drops stay switched off and Qt delivers no drag events to this
    // view.
    setAcceptDrops(!registeredTypes_.isEmpty());
}

Qt::DropActions DropView::draggingEntered(const QMimeData& pasteboard) const {
    return prepareForDragOperation(pasteboard) ? dropOperationType_ : Qt::DropActions();
}

bool DropView::prepareForDragOperation(const QMimeData& pasteboard) const {
    if (delegate_ == nullptr) {
        return false;
    }
    return delegate_->canDropPasteboard(pasteboard).value_or(false);
}

bool DropView::performDragOperation(const QMimeData& pasteboard) {
    if (delegate_ == nullptr) {
        return false;
    }
    return delegate_->performDrop(pasteboard).value_or(false);
}

bool DropView::carriesRegisteredType(const QMimeData& pasteboard) const {
    for (const QString& type : registeredTypes_) {
        if (pasteboard.hasFormat(type)) {
            return true;
        }
    }
    return false;
}

// The source's proposed action wins if both sides allow it; otherwise copy, move and link are
// tried in that order. With copy and move offered here, and a source that allows move and link but
// proposes link, the result is move.
bool DropView::acceptWithin(QDropEvent* event, Qt::DropActions offered) {
    const Qt::DropActions possible = offered & event->possibleActions();
    // Also the path of a delegate's refusal, which arrives as an empty `offered`.
    if (possible == Qt::DropActions()) {
        event->ignore();
        return false;
    }
    if (possible.testFlag(event->proposedAction())) {
        event->acceptProposedAction();
        return true;
    }
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
        if (possible.testFlag(action)) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    event->ignore();
    return false;
}

void DropView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !carriesRegisteredType(*data)) {
        event->ignore();
        return;
    }
    acceptWithin(event, draggingEntered(*data));
}

void DropView::dragMoveEvent(QDragMoveEvent* event) {
    // The answer given on entering holds while the drag moves over the view.
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !carriesRegisteredType(*data)) {
        event->ignore();
        return;
    }
    // The delegate is asked again on every move event, so canDropPasteboard() can run many times
    // during one drag.
    acceptWithin(event, draggingEntered(*data));
}

void DropView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !carriesRegisteredType(*data) || !prepareForDragOperation(*data)) {
        event->ignore();
        return;
    }
    if (!acceptWithin(event, dropOperationType_)) {
        return;
    }
    // The event was already accepted above, so a delegate that fails or does not answer must have
    // that acceptance withdrawn.
    if (!performDragOperation(*data)) {
        event->ignore();
    }
}

} // namespace tw
