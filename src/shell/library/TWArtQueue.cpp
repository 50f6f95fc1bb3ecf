/*
 * Shows the auto-DJ's queue as a row of art tiles and turns clicks, wheel turns, drops and tile
 * drags into calls on AutoDJ, which holds the queue itself. The strip is rebuilt by
 * updateToQueueChanges, which matches tiles_ to the queue, gives each tile its item and then lays
 * everything out. A tile finds its own art: it asks TrackArtLoader once, listens for the done
 * notice and repaints on the main thread. A tile drag starts from the item remembered at the press
 * and ends in finishTileDrag, after the drop has been handled. The dragged tracks travel beside
 * the mime data, through TWLibraryOutlineItem's dragged items, so these must be set before a drag
 * runs.
 */
#include "shell/library/TWArtQueue.h"

#include "decks/support/ArtworkImage.h"

#include "decks/support/Fonts.h"
#include "decks/support/ImageNamed.h"
#include "decks/widgets/QYCustomButton.h"
#include "model/AutoDJ.h"
#include "model/TrackArtLoader.h"
#include "model/Utils.h"
#include "platform/MainThread.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/library/TWQueueAudioOutputVC.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <any>

namespace tw {
namespace {

constexpr int kButtonHeight = 22;
constexpr int kButtonGap = 2;
// Must equal the length of the button array in layoutTiles, which loops up to this count.
constexpr int kStripButtonCount = 4;
constexpr double kHintFontSize = 13.0;

QColor hintColour(double alpha) {
    return QColor::fromRgbF(0.9f, 0.95f, 1.0f, float(alpha));
}

// The audio files named by a drag's URLs, in order.
std::vector<std::string> audioPathsOf(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        // Remote URLs and files of other types are passed over rather than failing the drag, so a
        // mixed drag yields just its playable files and an unsuitable one yields an empty list.
        if (url.isLocalFile()) {
            const std::string path = url.toLocalFile().toStdString();
            if (Utils::isSupportedAudioType(path)) {
                paths.push_back(path);
            }
        }
    }
    return paths;
}

} // namespace


// A wider `bounds` fits the width and lets the height run over, a narrower one the reverse. A
// square 600 x 600 cover in a tile frame of 152 x 87 has ratios 1.75 and 1, so it is drawn 152
// high from y = (87 - 152) / 2 = -32.5. A 300 x 100 image there becomes 261 wide from x = -54.5.
// The caller has to clip.
QRectF aspectFillRect(QSizeF bounds, QSizeF imageSize) {
    const float w = float(bounds.width());
    const float h = float(bounds.height());
    const float iw = float(imageSize.width());
    const float ih = float(imageSize.height());
    // Keeps the ratios below from dividing by zero; an empty image or a flat area simply gets the
    // whole bounds.
    if (iw <= 0 || ih <= 0 || h <= 0) {
        return QRectF(QPointF(0, 0), bounds);
    }
    if (w / h > iw / ih) {
        const double height = double(ih) * w / iw;
        return QRectF(0, (h - height) * 0.5, w, height);
    }
    if (w / h < iw / ih) {
        const double width = double(iw) * h / ih;
        return QRectF((w - width) * 0.5, 0, width, h);
    }
    return QRectF(0, 0, w, h);
}

// --- tile ----------------------------------------------------------------------------------

TWQueueItemView::TWQueueItemView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("queueItemView"));
    resize(kTileWidth, kTileHeight);
}

TWQueueItemView::~TWQueueItemView() {
    // The art observer and the closures it posts hold a bare `this`, so both are ended here,
    // before the members they use are destroyed.
    lifeline_.cut();
    artObservation_ = {};
}

void TWQueueItemView::setRepresentedObject(const TWLibraryOutlineItem::Ptr& item) {
    // The strip hands out its items again at each rebuild. Returning here lets a tile whose track
    // did not change keep its art and its one load attempt; a new tile given null also stops here
    // and stays a plus tile.
    if (item == loi_) {
        return;
    }
    loi_ = item;
    didTryAlbumArtLoad_ = false;
    artObservation_ = {};
    art_ = {};
    if (loi_) {
        // Posted on the loading thread: only the item is compared there.
        const TWLibraryOutlineItem* watched = loi_.get();
        artObservation_ = NotificationCenter::defaultCenter().addObserver(
            TrackArtDoneLoadingNotif, [this, watch = lifeline_.watch(), watched](const Notification& notice) {
                // The sender is compared by address and not dereferenced. On this thread the
                // closure uses just its own copies of the watch and the pointer and leaves the
                // tile's members alone.
                if (notice.sender != watched) {
                    return;
                }
                MainThread::postTo(watch, [this, watched] {
                    // Checked a second time because the tile may have been given another track
                    // between the post and this run.
                    if (loi_.get() == watched) {
                        setupAlbumArt();
                        update();
                    }
                });
            });
        // Comes after the observer is in place, since a load begun here could otherwise finish and
        // send its notice before anyone listens. If the art is already there, this call drops the
        // observer again.
        setupAlbumArt();
    }
    update();
}

// Runs when a track is assigned and again for its done notice. The flag allows one load per
// assigned track: without it, a track that has no art would start a new load at each notice, and
// that load would bring the next notice.
void TWQueueItemView::setupAlbumArt() {
    if (!loi_) {
        return;
    }
    QImage image = artworkToImage(loi_->albumArt());
    if (image.isNull()) {
        if (!didTryAlbumArtLoad_) {
            TrackArtLoader::findAlbumArtForLOI(loi_);
            didTryAlbumArtLoad_ = true;
        }
        image = imageNamed("Tarnwave-Icon");
    } else {
        // With real art in hand there is nothing more to wait for, so later notices are not
        // listened to.
        artObservation_ = {};
    }
    art_ = image;
}

void TWQueueItemView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPainterPath clip;
    clip.addRoundedRect(frame, 5, 5);
    // The plus tile is a dashed outline with a cross of two 24-point lines; it needs neither art
    // nor texts.
    if (!loi_) {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1.5, Qt::DashLine));
        p.drawPath(clip);
        p.setPen(QPen(QColor(255, 255, 255, 120), 3));
        const QPointF c = frame.center();
        p.drawLine(c - QPointF(12, 0), c + QPointF(12, 0));
        p.drawLine(c - QPointF(0, 12), c + QPointF(0, 12));
        return;
    }
    p.fillPath(clip, QColor(24, 26, 30));
    p.save();
    p.setClipPath(clip);
    if (!art_.isNull()) {
        // aspectFillRect answers relative to the origin, so the result is moved to the frame,
        // which starts at 4, 4. What overhangs is cut by the clip path set above, and save and
        // restore keep that clip off the texts.
        const QRectF fill = aspectFillRect(frame.size(), art_.size()).translated(frame.topLeft());
        p.drawImage(fill, art_);
    }
    // The texts lie on a shade at the bottom of the tile.
    const QRectF shade(frame.left(), frame.bottom() - 34, frame.width(), 34);
    p.fillRect(shade, QColor(0, 0, 0, 160));
    p.restore();
    p.setPen(Qt::white);
    p.setFont(applicationFontInViewPoints(12.0));
    // Made after setFont because the metrics describe the font at that moment. The text is
    // shortened to the same width as its rectangle, the shade less 6 points on each side.
    const QFontMetricsF titleMetrics(p.font());
    p.drawText(QRectF(shade.left() + 6, shade.top() + 2, shade.width() - 12, 16), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(QString::fromStdString(loi_->name()), Qt::ElideRight, shade.width() - 12));
    p.setFont(applicationFontInViewPoints(10.0));
    const QFontMetricsF artistMetrics(p.font());
    const auto& track = loi_->iTunesTrack();
    // A track without library data or without an artist gives an empty string, which leaves the
    // second line blank.
    const QString artist = track && track->artist ? QString::fromStdString(*track->artist) : QString();
    p.drawText(QRectF(shade.left() + 6, shade.top() + 17, shade.width() - 12, 14), Qt::AlignLeft | Qt::AlignVCenter,
               artistMetrics.elidedText(artist, Qt::ElideRight, shade.width() - 12));
}

QImage TWQueueItemView::makeDragImage() const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // With DrawChildren alone the widget's window background is not painted, so the corners
    // outside the rounded frame keep the transparent fill. The cast is needed because
    // QWidget::render is not const.
    const_cast<TWQueueItemView*>(this)->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage TWQueueItemView::dragImageWithLOI(const TWLibraryOutlineItem::Ptr& item) {
    // The picture is taken right away from a tile that is never shown, so a load that finishes
    // later would come too late. The art is therefore loaded before the tile is set up.
    if (item && !item->albumArt()) {
        item->loadAlbumArtNow();
    }
    TWQueueItemView tile;
    // makeDragImage takes the widget's current size, so the resize has to come before it.
    tile.resize(kDragImageWidth, kDragImageHeight);
    tile.setRepresentedObject(item);
    QImage image = tile.makeDragImage();
    tile.setRepresentedObject(nullptr);
    return image;
}

// --- confirmation --------------------------------------------------------------------------

TWQueueClearAllConfirmVC::TWQueueClearAllConfirmVC(std::function<void(bool)> answer)
    : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    // A window without a parent: whoever creates it must delete it. The buttons just report the
    // answer through the callback and leave the hiding of the window to it.
    setObjectName(QStringLiteral("clearAllConfirm"));
    setStyleSheet(QStringLiteral("QFrame#clearAllConfirm { background: #2b2e33; border: 1px solid #55595f; "
                                 "border-radius: 6px; } QLabel { color: white; }"));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(QStringLiteral("Remove all tracks from the queue?"));
    layout->addWidget(question);
    auto* buttons = new QHBoxLayout;
    no_ = new QPushButton(QStringLiteral("No"));
    yes_ = new QPushButton(QStringLiteral("Yes"));
    buttons->addWidget(no_);
    buttons->addWidget(yes_);
    layout->addLayout(buttons);
    connect(yes_, &QPushButton::clicked, this, [answer] { answer(true); });
    connect(no_, &QPushButton::clicked, this, [answer] { answer(false); });
}

// --- auto-play button ----------------------------------------------------------------------

TWArtQueueAutoPlayButton::TWArtQueueAutoPlayButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("artQueueAutoPlay"));
    setToolTip(QStringLiteral("Auto Play"));
    resize(kWidth, kHeight);
}

// Asks AutoDJ for its state each time instead of keeping a flag, so a start or stop made elsewhere
// is respected by the next click. The callback comes last and finds the auto-DJ already switched.
void TWArtQueueAutoPlayButton::toggle() {
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    if (autoDJ.isPlaying()) {
        autoDJ.stopPlaying();
    } else {
        autoDJ.startPlaying();
    }
    update();
    if (changed_) {
        changed_();
    }
}

void TWArtQueueAutoPlayButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The gutter fading out over the right-most 13 points.
    QLinearGradient fade(0, 0, width(), 0);
    fade.setColorAt(0, QColor(38, 41, 46));
    // Gradient stops are fractions of the width: 37 / 50 = 0.74, so the gutter is solid up to
    // there. The last stop has the same colour with alpha 0, which fades it without a change of
    // tint.
    fade.setColorAt(37.0 / kWidth, QColor(38, 41, 46));
    fade.setColorAt(1, QColor(38, 41, 46, 0));
    p.fillRect(rect(), fade);
    const bool on = AutoDJ::sharedInstance().isPlaying();
    const QPointF c(width() * 0.5, height() * 0.5);
    QColor ring = on ? QColor(80, 200, 120) : QColor(120, 128, 138);
    if (isPressed_) {
        ring = ring.darker(140);
    }
    p.setPen(QPen(ring, 2.5));
    p.setBrush(QColor(20, 22, 25));
    p.drawEllipse(c, 15, 15);
    QPolygonF play;
    // The box runs from -5 to 9, yet the centre of gravity lies at (-5 + 9 - 5) / 3, about -0.3,
    // so the triangle looks centred in the ring.
    play << c + QPointF(-5, -8) << c + QPointF(9, 0) << c + QPointF(-5, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawPolygon(play);
}

void TWArtQueueAutoPlayButton::mousePressEvent(QMouseEvent*) {
    isPressed_ = true;
    wasMouseDownOnButton_ = true;
    update();
}

// Two flags follow the press: wasMouseDownOnButton_ stays set until the release, while isPressed_
// follows the pointer in and out. Dragging out and back in therefore darkens the ring again.
void TWArtQueueAutoPlayButton::mouseMoveEvent(QMouseEvent* event) {
    if (!wasMouseDownOnButton_) {
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != isPressed_) {
        isPressed_ = inside;
        update();
    }
}

void TWArtQueueAutoPlayButton::mouseReleaseEvent(QMouseEvent* event) {
    // A click counts when it both began and ended on the button; releasing outside cancels it.
    if (wasMouseDownOnButton_ && rect().contains(event->position().toPoint())) {
        toggle();
    }
    isPressed_ = false;
    wasMouseDownOnButton_ = false;
    update();
}

// --- strip ---------------------------------------------------------------------------------

TWArtQueue::TWArtQueue(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("artQueue"));
    setAcceptDrops(true);
    // The tiles lie in their own area, so that they never cover the buttons.
    tileArea_ = new QWidget(this);
    // Presses and moves pass through the area to the strip, which finds the tile under the pointer
    // itself in mousePressEvent.
    tileArea_->setAttribute(Qt::WA_TransparentForMouseEvents);
    autoPlay_ = new TWArtQueueAutoPlayButton(this);
    hint_ = new QLabel(QString::fromUtf8(kHintText), this);
    hint_->setObjectName(QStringLiteral("queueHint"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setFont(applicationFontInViewPoints(kHintFontSize));
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, hintColour(0.7));
    hint_->setPalette(palette);
    // The constructor does not read the queue. The strip has neither tiles nor hint until the
    // first updateToQueueChanges call.
    hint_->hide();

    // The four buttons, drawn from their images: released and pressed, off
    // and on. Only shuffle stays on between clicks.
    struct Dress {
        const char* name;
        const char* upOff;
        const char* pressedOff;
        const char* upOn;
        const char* pressedOn;
        bool canBeOnOff;
        const char* tip;
    };
    // Builds one button from its description. Entries are written in the field order of Dress, and
    // the two "on" images are given together or both left null, as just upOn is tested.
    auto makeButton = [this](const Dress& dress, void (TWArtQueue::*pressed)()) {
        auto* button = new QYCustomButton(this);
        button->setObjectName(QString::fromUtf8(dress.name));
        button->setToolTip(QString::fromUtf8(dress.tip));
        button->setUpOffImg(imageNamed(dress.upOff));
        button->setPressedOffImg(imageNamed(dress.pressedOff));
        if (dress.upOn) {
            button->setUpOnImg(imageNamed(dress.upOn));
            button->setPressedOnImg(imageNamed(dress.pressedOn));
        }
        button->setCanBeOnOff(dress.canBeOnOff);
        button->setAction([this, pressed](QYCustomButton*) { (this->*pressed)(); });
        return button;
    };
    clear_ = makeButton({"buttonClear", "ClearAll", "ClearAllPressed", nullptr, nullptr, false, "Clear the queue"},
                        &TWArtQueue::clearButtonPressed);
    options_ = makeButton({"buttonOptions", "AutoPlayPreferences", "AutoPlayPreferencesPressed", nullptr, nullptr,
                           false, "Auto-DJ options"},
                          &TWArtQueue::optionsButtonPressed);
    shuffle_ = makeButton({"buttonShuffle", "ShuffleOff", "ShuffleOff", "ShuffleOn", "ShuffleOn", true, "Shuffle"},
                          &TWArtQueue::shuffleButtonPressed);
    soundOutput_ = makeButton(
        {"buttonSoundOutput", "AudioOutput", "AudioOutputPressed", nullptr, nullptr, false, "Sound output"},
        &TWArtQueue::soundOutputButtonPressed);

    clearConfirm_ = new TWQueueClearAllConfirmVC([this](bool yes) { closeClearConfirmWithAnswer(yes); });
    audioOutVC_ = std::make_unique<TWQueueAudioOutputVC>();
    // setParent takes a callback here, not a widget; it hides the popover that surrounds the
    // chooser.
    audioOutVC_->setParent([this] { closeOutputOptions(); });
    outputPopover_ = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    outputPopover_->setObjectName(QStringLiteral("outputPopover"));
    auto* outputLayout = new QVBoxLayout(outputPopover_);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    if (QWidget* chooser = audioOutVC_->view()) {
        outputLayout->addWidget(chooser);
    }
}

// Both popovers are windows without a parent, so Qt does not delete them along with the strip. The
// output popover takes the chooser's view in its layout with it, while audioOutVC_ still exists;
// the tiles go as children of tileArea_.
TWArtQueue::~TWArtQueue() {
    lifeline_.cut();
    delete clearConfirm_;
    delete outputPopover_;
}

void TWArtQueue::updateToQueueChanges() {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(lifeline_, [this] { updateToQueueChanges(); });
        return;
    }
    const auto queue = AutoDJ::sharedInstance().upNextQueue();
    // A copy, so that the null entry for the plus tile never enters the real queue. Three queued
    // tracks give four tiles; an empty queue gives none at all and shows the hint.
    std::vector<TWLibraryOutlineItem::Ptr> content(queue->begin(), queue->end());
    if (!content.empty()) {
        content.push_back(nullptr); // the "plus" tile
    }
    // Tiles are reused by position: surplus ones go from the end, missing ones are added, and all
    // are then given their items. Going from five tracks to three turns six tiles into four.
    // Pointers to tiles must not be kept across this call.
    while (tiles_.size() > content.size()) {
        delete tiles_.back();
        tiles_.pop_back();
    }
    while (tiles_.size() < content.size()) {
        auto* tile = new TWQueueItemView(tileArea_);
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        tiles_.push_back(tile);
    }
    for (std::size_t i = 0; i < content.size(); ++i) {
        tiles_[i]->setRepresentedObject(content[i]);
        tiles_[i]->show();
    }
    hint_->setVisible(content.empty());
    // The button shows what AutoDJ reports, so a change of shuffle made elsewhere appears here
    // too.
    shuffle_->setState(AutoDJ::sharedInstance().isShuffled() ? 1 : 0);
    shuffle_->update();
    autoPlay_->update();
    // Follows the show() calls above, because it hides again those tiles that lie outside the
    // visible part.
    layoutTiles();
    // Last of all, so that the listener finds tiles, buttons and layout up to date.
    if (queueDidChange_) {
        queueDidChange_();
    }
}

// Each row needs 24 points and 2 are kept as margin. A height of 98 gives 96 / 24 = 4 rows in one
// column; 95 gives 3 rows and (4 + 3 - 1) / 3 = 2 columns; 20 would give 0 rows and is raised to
// 1, with four columns.
ArtQueueButtonGrid artQueueButtonGrid(int stripHeight) {
    const int rows = std::clamp((stripHeight - kButtonGap) / (kButtonHeight + kButtonGap), 1, kStripButtonCount);
    const int columns = (kStripButtonCount + rows - 1) / rows;
    return {rows, columns};
}

void TWArtQueue::layoutTiles() {
    // The four buttons stand in one column in a strip of full height; a
    // shorter strip sets them side by side in as few columns as fit.
    const ArtQueueButtonGrid grid = artQueueButtonGrid(height());
    // With two columns this is 2 * 40 + 2 = 82. A strip 800 wide then has its tiles end at 714,
    // which leaves 664 points for them after the 50-point gutter.
    const int buttonsWidth = grid.columns * kButtonColumnWidth + (grid.columns - 1) * kButtonGap;
    const int tileRight = width() - buttonsWidth - 4;
    const int gutter = TWArtQueueAutoPlayButton::kWidth;
    const int autoPlayHeight = std::min(TWArtQueueAutoPlayButton::kHeight, height());
    autoPlay_->setGeometry(0, std::max(0, (height() - autoPlayHeight) / 2), TWArtQueueAutoPlayButton::kWidth,
                           autoPlayHeight);
    tileArea_->setGeometry(gutter, 0, std::max(0, tileRight - gutter), height());
    const int contentWidth = int(tiles_.size()) * TWQueueItemView::kTileWidth;
    // The one place where scrolling is limited, so the wheel, a resize and a shorter queue all
    // rely on it. Six tiles are 960 wide; with 664 visible the offset may reach 296. Content that
    // fits gives an upper limit of 0, and the inner max keeps that limit from going negative,
    // which std::clamp does not allow.
    scrollOffset_ = std::clamp(scrollOffset_, 0, std::max(0, contentWidth - (tileRight - gutter)));
    // Tiles keep their width and lose height with the strip; the art is cut, the texts stay.
    const int tileHeight = std::min(TWQueueItemView::kTileHeight, height());
    const int y = std::max(0, (height() - tileHeight) / 2);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i]->setGeometry(int(i) * TWQueueItemView::kTileWidth - scrollOffset_, y, TWQueueItemView::kTileWidth,
                               tileHeight);
        // QRect::right() is the last pixel inside, so a tile at x = -160 has right() = -1 and is
        // hidden. mousePressEvent counts on this and ignores hidden tiles.
        tiles_[i]->setVisible(tiles_[i]->geometry().right() >= 0 && tiles_[i]->x() < tileRight - gutter);
    }
    const int hintHeight = int(kHintFontSize) + 4;
    hint_->setGeometry(gutter, int(std::floor((height() - hintHeight) * 0.5)), std::max(0, tileRight - gutter),
                       hintHeight);
    const int gridHeight = grid.rows * kButtonHeight + (grid.rows - 1) * kButtonGap;
    const int buttonsTop = std::max(0, (height() - gridHeight) / 2);
    const int buttonsLeft = width() - buttonsWidth - 2;
    // The order here is the order on screen, top to bottom and then the next column. With three
    // rows the fourth button, the sound output, gets row 3 % 3 = 0 and column 3 / 3 = 1.
    QYCustomButton* buttons[] = {shuffle_, clear_, options_, soundOutput_};
    for (int i = 0; i < kStripButtonCount; ++i) {
        const int row = i % grid.rows;
        const int column = i / grid.rows;
        buttons[i]->setGeometry(buttonsLeft + column * (kButtonColumnWidth + kButtonGap),
                                buttonsTop + row * (kButtonHeight + kButtonGap), kButtonColumnWidth, kButtonHeight);
    }
}

void TWArtQueue::resizeEvent(QResizeEvent*) {
    layoutTiles();
}

void TWArtQueue::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(30, 32, 36));
    g.setColorAt(1, QColor(18, 19, 22));
    p.fillRect(rect(), g);
    p.setPen(QColor(60, 63, 69));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

void TWArtQueue::shuffleButtonPressed() {
    // Takes the button's state, 1 for on, as the wish, so the button must have changed it before
    // its action runs. The rebuild then shows the resulting order and sets the button to what
    // AutoDJ reports.
    AutoDJ::sharedInstance().setShuffle(shuffle_->state() == 1);
    updateToQueueChanges();
}

void TWArtQueue::showPopover(QWidget* popover, QWidget* anchor) {
    // Comes before the move because the position depends on the popover's final width and height.
    popover->adjustSize();
    // Lies to the left of the button, vertically centred on it.
    const QPoint anchorTopLeft = anchor->mapToGlobal(QPoint(0, 0));
    popover->move(anchorTopLeft.x() - popover->width() - 6,
                  anchorTopLeft.y() + anchor->height() / 2 - popover->height() / 2);
    popover->show();
    popover->raise();
}

void TWArtQueue::clearButtonPressed() {
    // The button works as a switch: pressed while the question is open, it closes it without an
    // answer.
    if (clearConfirm_->isVisible()) {
        clearConfirm_->hide();
        return;
    }
    showPopover(clearConfirm_, clear_);
}

void TWArtQueue::closeClearConfirmWithAnswer(bool yes) {
    if (yes) {
        AutoDJ::sharedInstance().clearQueue();
        updateToQueueChanges();
    }
    clearConfirm_->hide();
}

void TWArtQueue::optionsButtonPressed() {
    PreferencesController::controller().showWindow();
}

void TWArtQueue::soundOutputButtonPressed() {
    if (outputPopover_->isVisible()) {
        outputPopover_->hide();
        return;
    }
    // Runs before showPopover, which measures the popover's contents to size and place it.
    audioOutVC_->setupForOpening();
    showPopover(outputPopover_, soundOutput_);
}

void TWArtQueue::closeOutputOptions() {
    outputPopover_->hide();
}

// Asked at the drag's entry and at each of its moves, so it just looks and changes nothing. The
// app's own formats pass by their presence; any other drag needs at least one playable local file.
bool TWArtQueue::isDropOkay(const QMimeData* mime) {
    if (!mime) {
        return false;
    }
    if (mime->hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType) || mime->hasFormat(kQueueItemDragType)) {
        return true;
    }
    return !audioPathsOf(mime).empty();
}

bool TWArtQueue::acceptDrop(const QMimeData* mime, std::size_t index) {
    if (!mime) {
        return false;
    }
    // The app's own format is tried before files. Its data is a mere marker: the items are taken
    // from draggedItems(), where the source of the drag put them.
    if (mime->hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType)) {
        if (const auto items = TWLibraryOutlineItem::draggedItems()) {
            AutoDJ::sharedInstance().insertItemsAtIndex(*items, index);
        }
        return true;
    }
    const auto paths = audioPathsOf(mime);
    if (paths.empty()) {
        return false;
    }
    std::vector<TWLibraryOutlineItem::Ptr> items;
    for (const auto& path : paths) {
        // A file for which no item can be made is skipped, and the others are still inserted in
        // their order.
        if (auto item = TWLibraryOutlineItem::itemWithPath(path)) {
            items.push_back(std::move(item));
        }
    }
    AutoDJ::sharedInstance().insertItemsAtIndex(items, index);
    return true;
}

std::size_t TWArtQueue::dropIndexAt(QPoint stripPoint) const {
    // Changes a strip position into one along the whole row of tiles. x = 420 with no scrolling
    // gives (420 - 50) / 160 = 2, so the drop goes before the third tile; scrolled by 100 it is
    // 470 / 160 = 2 as well. Points over the gutter count as the start.
    const int x = stripPoint.x() - TWArtQueueAutoPlayButton::kWidth + scrollOffset_;
    // A drop on a tile goes before it.
    const int index = x < 0 ? 0 : x / TWQueueItemView::kTileWidth;
    // The last tile is the plus tile and not a track. A drop on it or beyond is limited to the
    // number of queued tracks and so appends.
    const std::size_t queued = tiles_.empty() ? 0 : tiles_.size() - 1;
    return std::min<std::size_t>(std::size_t(std::max(0, index)), queued);
}

void TWArtQueue::finishTileDrag(const TWLibraryOutlineItem::Ptr& item, Qt::DropAction result) {
    if (!item || result != Qt::MoveAction) {
        return;
    }
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    // The drag runs an event loop of its own, during which the auto-DJ may already have taken the
    // track out of the queue.
    if (autoDJ.isQueued(item)) {
        autoDJ.removeItem(item);
    }
}

void TWArtQueue::dragEnterEvent(QDragEnterEvent* event) {
    if (isDropOkay(event->mimeData())) {
        // Answering with a move is what lets finishTileDrag take a dragged tile's item out of the
        // queue. The track list starts its drags as copies by default and ignores the result, so
        // its rows are not affected.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TWArtQueue::dragMoveEvent(QDragMoveEvent* event) {
    if (isDropOkay(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TWArtQueue::dropEvent(QDropEvent* event) {
    if (acceptDrop(event->mimeData(), dropIndexAt(event->position().toPoint()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TWArtQueue::mousePressEvent(QMouseEvent* event) {
    pressPoint_ = event->position().toPoint();
    pressedItem_ = nullptr;
    for (TWQueueItemView* tile : tiles_) {
        // Tile geometry is relative to tileArea_, whereas the press is relative to the strip,
        // hence the mapping. A press on the plus tile or beside the tiles leaves pressedItem_
        // null, and no drag can follow.
        if (tile->isVisible() && tile->geometry().contains(tileArea_->mapFrom(this, pressPoint_)) &&
            !tile->isPlusTile()) {
            pressedItem_ = tile->loi();
        }
    }
}

void TWArtQueue::mouseMoveEvent(QMouseEvent* event) {
    if (pressedItem_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
        // Emptied as it is read, so that one press starts at most one drag; further moves find
        // nothing.
        const TWLibraryOutlineItem::Ptr item = std::exchange(pressedItem_, nullptr);
        // Left the queue since the press (an auto-DJ step, a controller load): nothing to drag.
        if (AutoDJ::sharedInstance().isQueued(item)) {
            startTileDrag(item);
        }
    }
}

void TWArtQueue::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // A usual wheel notch is 120 units and scrolls 60 points: turning by -120 raises the offset by
    // 60 and shows later tracks. A sideways turn takes precedence over a vertical one. The offset
    // may leave its range here, since layoutTiles brings it back.
    scrollOffset_ -= (delta.x() != 0 ? delta.x() : delta.y()) / 2;
    layoutTiles();
    event->accept();
}

void TWArtQueue::startTileDrag(const TWLibraryOutlineItem::Ptr& item) {
    if (!item) {
        return;
    }
    // acceptDrop takes the tracks from here, so this has to be set before exec starts; the two
    // mime entries merely mark the kind of drag.
    TWLibraryOutlineItem::setDraggedItemsFromQueue({item});
    auto* mime = new QMimeData;
    mime->setData(kQueueItemDragType, "dummy");
    mime->setData(TWLibraryOutlineItem::kDraggingPasteboardType, "loiDummy");
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The tile is looked up by its item at this moment, because a rebuild since the press may have
    // moved or deleted it. Without a tile an image is drawn from the item alone.
    const auto tile = std::find_if(tiles_.begin(), tiles_.end(), [&](TWQueueItemView* t) { return t->loi() == item; });
    drag->setPixmap(QPixmap::fromImage(tile != tiles_.end() ? (*tile)->makeDragImage()
                                                            : TWQueueItemView::dragImageWithLOI(item)));
    // exec returns when the drag is over, after a drop on this strip has gone through acceptDrop.
    // The strip may be rebuilt meanwhile, so no tile is used from here on; the item itself is kept
    // alive by the caller's pointer.
    finishTileDrag(item, drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction));
    updateToQueueChanges();
}

} // namespace tw
