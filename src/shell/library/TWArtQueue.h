#pragma once

// TWArtQueue: the up-next strip of the library panel. It shows the
// auto-DJ's queue as album-art tiles in play order, then a "plus" tile, or
// a hint when the queue is empty. Tracks dropped on it (library items or
// audio files) are inserted at the drop position; a tile dragged within the
// strip moves, and a tile dropped on a deck leaves the queue — in both cases
// only once the drop was accepted as a move, and by identity, so that a
// cancelled drag keeps the tile. Buttons: shuffle, clear all (with a
// confirmation popover), the auto-DJ options and the output chooser popover.
//
// Threads: updateToQueueChanges may be called on any thread and moves itself
// to the main thread. A tile's art notice arrives on the loading thread; the
// tile only compares the item there and redraws on the main thread.

#include "model/TWLibraryOutlineItem.h"
#include "model/UpNextQueueView.h"
#include "platform/NotificationCenter.h"
#include "platform/MainThread.h"

#include <QFrame>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace tw {

class QYCustomButton;

class TWQueueAudioOutputVC;

// The rectangle an image of `imageSize` fills in `bounds`, keeping its
// proportions (the excess lies outside and is clipped).
QRectF aspectFillRect(QSizeF bounds, QSizeF imageSize);

// How the strip's four buttons stand: in `rows` rows of `columns`, filled
// column by column (one column in a strip of full height).
struct ArtQueueButtonGrid {
    int rows;
    int columns;
};
ArtQueueButtonGrid artQueueButtonGrid(int stripHeight);

// One tile: a track, or the "plus" tile when the item is null.
class TWQueueItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileWidth = 160;
    static constexpr int kTileHeight = 95;
    static constexpr int kDragImageWidth = 146;
    static constexpr int kDragImageHeight = 88;

    explicit TWQueueItemView(QWidget* parent = nullptr);
    ~TWQueueItemView() override;

    void setRepresentedObject(const TWLibraryOutlineItem::Ptr& item);
    const TWLibraryOutlineItem::Ptr& loi() const { return loi_; }
    bool isPlusTile() const { return !loi_; }
    bool didTryAlbumArtLoad() const { return didTryAlbumArtLoad_; }
    const QImage& albumArtImage() const { return art_; }
    void setupAlbumArt();
    QImage makeDragImage() const;
    // A tile image of any item, 146 x 88 (the track list's drag image).
    static QImage dragImageWithLOI(const TWLibraryOutlineItem::Ptr& item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TWLibraryOutlineItem::Ptr loi_;
    bool didTryAlbumArtLoad_ = false;
    QImage art_;
    NotificationCenter::Token artObservation_;
    Lifeline lifeline_;
};

// The small confirmation shown from Clear All.
class TWQueueClearAllConfirmVC : public QFrame {
    Q_OBJECT
public:
    explicit TWQueueClearAllConfirmVC(std::function<void(bool)> answer);
    QPushButton* yesButton() const { return yes_; }
    QPushButton* noButton() const { return no_; }

private:
    QPushButton* yes_;
    QPushButton* no_;
};

// The auto-DJ's on/off button in the strip's gutter. It shows the auto-DJ's
// own state (read at every paint), so that it never disagrees with it.
class TWArtQueueAutoPlayButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 50;
    static constexpr int kHeight = 79;
    explicit TWArtQueueAutoPlayButton(QWidget* parent = nullptr);
    bool isPressed() const { return isPressed_; }
    // A click: turns the auto-DJ off when it plays, on otherwise.
    void toggle();
    // Called after a click changed the auto-DJ.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool isPressed_ = false;
    bool wasMouseDownOnButton_ = false;
    std::function<void()> changed_;
};

class TWArtQueue : public QWidget, public UpNextQueueView {
    Q_OBJECT
public:
    static constexpr const char* kQueueItemDragType = "TWQueueItemDragType";
    static constexpr const char* kHintText = "Track Queue - Drag Tracks Here";
    static constexpr int kButtonColumnWidth = 40;

    explicit TWArtQueue(QWidget* parent = nullptr);
    ~TWArtQueue() override;

    void updateToQueueChanges() override;
    // Called on the main thread after every rebuild (the track list follows the queue).
    void setQueueDidChange(std::function<void()> changed) { queueDidChange_ = std::move(changed); }

    void shuffleButtonPressed();
    void clearButtonPressed();
    void closeClearConfirmWithAnswer(bool yes);
    void optionsButtonPressed();
    void soundOutputButtonPressed();
    void closeOutputOptions();

    // Drop handling, by the mime data of a drag: whether it may drop, and
    // inserting its tracks before tile `index` (past the end appends).
    static bool isDropOkay(const QMimeData* mime);
    bool acceptDrop(const QMimeData* mime, std::size_t index);
    // The insertion index of a drop at a point of the strip.
    std::size_t dropIndexAt(QPoint stripPoint) const;
    // Ends a tile drag: the tile's item leaves the queue only when the drop
    // was accepted as a move (and it is still queued).
    static void finishTileDrag(const TWLibraryOutlineItem::Ptr& item, Qt::DropAction result);

    const std::vector<TWQueueItemView*>& tiles() const { return tiles_; }
    QLabel* hint() const { return hint_; }
    QYCustomButton* buttonShuffle() const { return shuffle_; }
    TWArtQueueAutoPlayButton* autoPlayButton() const { return autoPlay_; }
    QYCustomButton* buttonClear() const { return clear_; }
    QYCustomButton* buttonOptions() const { return options_; }
    QYCustomButton* buttonSoundOutput() const { return soundOutput_; }
    TWQueueClearAllConfirmVC* clearConfirm() const { return clearConfirm_; }
    QWidget* outputPopover() const { return outputPopover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutTiles();
    void showPopover(QWidget* popover, QWidget* anchor);
    // Drags the queued item (its tile gives the image when it still has one).
    void startTileDrag(const TWLibraryOutlineItem::Ptr& item);

    std::vector<TWQueueItemView*> tiles_;
    QWidget* tileArea_ = nullptr;
    TWArtQueueAutoPlayButton* autoPlay_ = nullptr;
    QLabel* hint_ = nullptr;
    QYCustomButton* shuffle_ = nullptr;
    QYCustomButton* clear_ = nullptr;
    QYCustomButton* options_ = nullptr;
    QYCustomButton* soundOutput_ = nullptr;
    TWQueueClearAllConfirmVC* clearConfirm_ = nullptr;
    QWidget* outputPopover_ = nullptr;
    std::unique_ptr<TWQueueAudioOutputVC> audioOutVC_;
    std::function<void()> queueDidChange_;
    QPoint pressPoint_;
    // The track of the tile pressed, by identity: the queue may change (and
    // the tiles be deleted or show other tracks) before the drag starts.
    TWLibraryOutlineItem::Ptr pressedItem_;
    int scrollOffset_ = 0;
    Lifeline lifeline_;
};

} // namespace tw
