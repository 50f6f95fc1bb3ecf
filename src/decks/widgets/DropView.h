#pragma once

// DropView: a view that takes drops on behalf of a delegate. The delegate
// decides whether a drag's data can be dropped and performs the drop; a
// view without a delegate, or whose delegate does not answer, refuses every
// drag.
//
// The view accepts no drag by itself: whoever places it registers the MIME
// types it should receive (registerForDraggedTypes), and drags carrying none
// of them are ignored before the delegate is asked. Main thread only.

#include <QStringList>
#include <QWidget>

#include <optional>

class QMimeData;

namespace tw {

// Both questions are optional: the defaults answer nothing (std::nullopt),
// which the view takes as "not answered".
class DropViewDelegate {
public:
    virtual ~DropViewDelegate() = default;
    virtual std::optional<bool> canDropPasteboard(const QMimeData& pasteboard);
    virtual std::optional<bool> performDrop(const QMimeData& pasteboard);
};

class DropView : public QWidget {
    Q_OBJECT
public:
    explicit DropView(QWidget* parent = nullptr);

    // Not owned; the delegate must outlive the view or be cleared first.
    DropViewDelegate* delegate() const { return delegate_; }
    void setDelegate(DropViewDelegate* delegate) { delegate_ = delegate; }

    // The operations offered for an accepted drag (every operation unless set).
    Qt::DropActions dropOperationType() const { return dropOperationType_; }
    void setDropOperationType(Qt::DropActions operations) { dropOperationType_ = operations; }

    // Makes the view receive drags carrying any of the MIME types.
    void registerForDraggedTypes(const QStringList& mimeTypes);
    const QStringList& registeredDraggedTypes() const { return registeredTypes_; }

    // The steps of a drop, as the events below run them.
    // The operations offered: dropOperationType() when the delegate says the
    // data can be dropped, none otherwise.
    Qt::DropActions draggingEntered(const QMimeData& pasteboard) const;
    // Whether the drop may go ahead: exactly when the delegate says the data
    // can be dropped.
    bool prepareForDragOperation(const QMimeData& pasteboard) const;
    // The delegate's answer to performing the drop; false when it has none.
    bool performDragOperation(const QMimeData& pasteboard);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setup();
    bool carriesRegisteredType(const QMimeData& pasteboard) const;
    // Accepts the event with an operation both sides allow; false when there is none.
    static bool acceptWithin(QDropEvent* event, Qt::DropActions offered);

    DropViewDelegate* delegate_ = nullptr;
    Qt::DropActions dropOperationType_;
    QStringList registeredTypes_;
};

} // namespace tw
