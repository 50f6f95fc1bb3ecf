#include "decks/turntable/TWVinylPanelView.h"

#include "decks/support/ArtworkImage.h"
#include "decks/support/BandedBlit.h"
#include "decks/support/PanelsBeneath.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/TWDeckPanel.h"
#include "decks/turntable/CoreTextArcView.h"
#include "decks/turntable/PlatterRaster.h"
#include "engine/api/DJAudioRef.h"
#include "model/AnimationService.h"
#include "model/DJMessage.h"
#include "model/TrackArtLoader.h"
#include "platform/Clock.h"
#include "decks/support/MainThreadQt.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QUrl>

#include <cmath>
#include <cstring>

namespace tw {

namespace {

constexpr const char* kJogMessage = "DJMsg_soundImpulse";

std::function<double()> orPlatformClock(std::function<double()> clock) {
    if (clock) {
        return clock;
    }
    return [] {
        return Clock::current().monotonicSeconds();
    };
}

} // namespace

// --- the animation thread's part ---------------------------------------------------

std::shared_ptr<TurntableHandle>
TWVinylPanelView::Core::handleFor(const std::shared_ptr<DJAudioRef>& ref) const {
    if (!ref) {
        return nullptr;
    }
    std::lock_guard lock(factoryMutex);
    return factory ? factory(ref) : TurntableHandle::forAudioRef(ref);
}

void TWVinylPanelView::Core::fire() {
    const double now = clock();
    const auto deckNow = lockDeck();
    const bool spinning = deckNow && deckNow->isPlayOn();
    if (!spinning && !isScratchActive.load()) {
        previousFireTime = now;
        return;
    }
    float angle = currentAngle.load();
    const auto item = deckNow ? deckNow->loi() : nullptr;
    if (item) {
        const auto handle = handleFor(item->pAudioRef());
        if (handle) {
            angle = Turntable::angleForPosition(handle->currentTimePos());
        } else {
            angle = 0.0f;
        }
    } else if (deckNow) {
        angle = Turntable::spunAngle(angle, deckNow->speed(), now - previousFireTime);
    }
    currentAngle.store(Turntable::wrapAngle(angle));
    previousFireTime = now;
}

// --- creation ------------------------------------------------------------------------

TWVinylPanelView::TWVinylPanelView(TWDeckPanel* parentPanel, QWidget* parent, std::function<double()> clock)
    : QWidget(parent), panel_(parentPanel), core_(std::make_shared<Core>()),
      scratchMgr_(orPlatformClock(clock)) {
    core_->clock = orPlatformClock(std::move(clock));
    core_->previousFireTime = core_->clock();
    const auto deck = panel_ ? panel_->deckController() : nullptr;
    core_->deck = deck; // before the core is shared with the animation thread
    if (deck) {
        loiListener_ = deck->addValueChangeListener(
            this, [this] { loiDidChange(); }, TWDeckController::ValueNames{"loi"});
        // Play, a new track or any other change may set the platter going.
        deckChangeListener_ = deck->addValueChangeListener(this, [this] { setNeedsTicks(true); });
    }
    auto& center = NotificationCenter::defaultCenter();
    QPointer<TWVinylPanelView> self(this);
    // The art loader answers on its loading thread; the art of the item the
    // platter waits for is decoded and composed there, and only the finished
    // label goes to the main thread.
    std::weak_ptr<Core> weakArtCore = core_;
    artObservation_ =
        center.addObserver(TrackArtDoneLoadingNotif, [self, weakArtCore](const Notification& notice) {
            QYLogLevel(kQYLogLevelNotice, "track art did load\n");
            const auto core = weakArtCore.lock();
            const auto* item = std::any_cast<TWLibraryOutlineItem::Ptr>(&notice.object);
            if (!core || !item || !*item || !core->isWantedArtItem(item->get())) {
                return;
            }
            QImage label = composeLabel(albumArtImage(**item));
            const void* sender = notice.sender;
            MainThread::postTo(self, [sender, label = std::move(label)](TWVinylPanelView& view) {
                const auto loaded = view.panel_ ? view.panel_->activeLOI() : nullptr;
                if (loaded && loaded.get() == sender) {
                    view.artDidLoad(label);
                }
            });
        });
    jogObservation_ = center.addObserver(kJogMessage, [self](const Notification& notice) {
        if (MainThread::isMainThread()) {
            if (self) {
                self->jogwheelControllerMessage(notice);
            }
            return;
        }
        MainThread::postTo(self, [notice](TWVinylPanelView& view) { view.jogwheelControllerMessage(notice); });
    });
    // The core turns the platter on the animation thread; the main-thread
    // pass repaints and runs the scratch tick. The view is reached only on
    // the main thread, and only while it exists.
    std::weak_ptr<Core> weakCore = core_;
    AnimationService::registerAnimation(
        core_,
        [weakCore] {
            if (auto core = weakCore.lock()) {
                core->fire();
            }
        },
        [self] {
            if (self) {
                self->animatedUpdateOnMain();
                self->mouseDragTimerUpdate();
                self->updateTickNeeds();
            }
        });
    setMouseTracking(false);
    // paintEvent fills the whole rectangle from the backdrop and the platter.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    updateVinylImage();
}

TWVinylPanelView::~TWVinylPanelView() {
    AnimationService::unregisterAnimation(core_.get());
}

void TWVinylPanelView::detachFromPanel() {
    panel_ = nullptr;
    {
        std::lock_guard lock(core_->deckMutex);
        core_->deck.reset();
    }
    loiListener_.reset();
    deckChangeListener_.reset();
}

void TWVinylPanelView::setNeedsTicks(bool needs) {
    if (needs == needsTicks_) {
        return;
    }
    needsTicks_ = needs;
    AnimationService::setNeedsTicks(core_.get(), needs);
}

bool TWVinylPanelView::isDriven() {
    const auto deck = core_->lockDeck();
    bool scratching = false;
    {
        std::lock_guard lock(scratchMutex_);
        scratching = isMouseDown_ || jog_.takingInput;
    }
    return (deck && deck->isPlayOn()) || core_->isScratchActive.load() || scratching || mgrWasScratching_;
}

void TWVinylPanelView::updateTickNeeds() {
    const bool turning = core_->currentAngle.load() != angleOfLastDraw_ || inMotion_;
    setNeedsTicks(isDriven() || turning);
}

void TWVinylPanelView::setHandleFactory(TurntableHandle::Factory factory) {
    std::lock_guard lock(core_->factoryMutex);
    core_->factory = std::move(factory);
}

std::shared_ptr<TurntableHandle> TWVinylPanelView::loadedHandle() const {
    const auto item = panel_ ? panel_->activeLOI() : nullptr;
    return item ? core_->handleFor(item->pAudioRef()) : nullptr;
}

// --- the platter ---------------------------------------------------------------------

void TWVinylPanelView::animationTimerFire() {
    core_->fire();
}

void TWVinylPanelView::drawAtRest() {
    if (!inMotion_) {
        return;
    }
    inMotion_ = false;
    if (isVisible()) {
        ++platterRepaints_;
        update(movingRect());
    }
}

void TWVinylPanelView::animatedUpdateOnMain() {
    const float angle = core_->currentAngle.load();
    if (angle == angleOfLastDraw_) {
        drawAtRest();
        return;
    }
    const double side = std::min(width(), height()) * devicePixelRatioF();
    const double labelRim = croppedAlbumArt_.isNull() ? 0.0 : Turntable::kLabelRadiusScale * side;
    if (!Turntable::turnIsVisible(angleOfLastDraw_, angle, labelRim)) {
        // Nothing turns the platter any more and what is left of its last
        // turn would not show: it stands here. Without this, a stop just
        // after a small turn would keep the ticker running for good.
        if (!isDriven()) {
            angleOfLastDraw_ = angle;
            drawAtRest();
        }
        return;
    }
    angleOfLastDraw_ = angle;
    inMotion_ = true;
    if (isVisible()) {
        ++platterRepaints_;
        update(movingRect());
    }
}

void TWVinylPanelView::loiDidChange() {
    didTryLoadingAlbumArt_ = false;
    updateVinylImage();
}

QImage TWVinylPanelView::albumArtImage(const TWLibraryOutlineItem& item) {
    return artworkToImage(item.albumArt());
}

bool TWVinylPanelView::Core::isWantedArtItem(const TWLibraryOutlineItem* item) const {
    std::lock_guard lock(artMutex);
    return item && item == wantedArtItem;
}

void TWVinylPanelView::updateVinylImage() {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(this, [](TWVinylPanelView& view) { view.updateVinylImage(); });
        return;
    }
    const auto item = panel_ ? panel_->activeLOI() : nullptr;
    {
        std::lock_guard lock(core_->artMutex);
        core_->wantedArtItem = item.get();
    }
    if (!item) {
        setupVinylImage({});
        return;
    }
    if (!didTryLoadingAlbumArt_) {
        // Art in memory or in a file, the loading thread decodes and scales
        // it: a large cover would hold the main thread for a long time. The
        // platter keeps its label until the loader answers.
        didTryLoadingAlbumArt_ = true;
        TrackArtLoader::findAlbumArtForLOI(item);
        return;
    }
    if (artLabelItem_ == item.get()) {
        return; // the item's art is on the platter already
    }
    // The loader answered without a picture: the printed label.
    setupVinylImage(CoreTextArcView::jogDialImageWithLOI(*item));
}

void TWVinylPanelView::artDidLoad(const QImage& label) {
    if (label.isNull()) {
        updateVinylImage();
        return;
    }
    croppedAlbumArt_ = label;
    artLabelItem_ = panel_ ? panel_->activeLOI().get() : nullptr;
    update();
}

QImage TWVinylPanelView::composeLabel(const QImage& picture) {
    const QImage mask = imageNamed("ttArtClippingMask.png");
    if (mask.isNull() || picture.isNull()) {
        return {};
    }
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(mask.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF full(QPointF(0, 0), imagePointSize(mask));
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(full, mask);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.drawImage(full, picture);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    p.drawImage(full, imageNamed("jogwheel"));
    return out;
}

void TWVinylPanelView::setupVinylImage(const QImage& image) {
    croppedAlbumArt_ = image.isNull() ? QImage() : composeLabel(image);
    artLabelItem_ = nullptr;
    update();
}

// --- painting --------------------------------------------------------------------------

void TWVinylPanelView::drawCenteredImage(QPainter& painter, const QImage& image, float radians,
                                         float scale) const {
    if (image.isNull()) {
        return;
    }
    const double side = std::min(width() * double(scale), height() * double(scale));
    painter.save();
    painter.translate(width() / 2.0, height() / 2.0);
    // y-up counter-clockwise is clockwise on Qt's y-down screen.
    painter.rotate(-double(radians) * 180.0 / M_PI);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(-side / 2, -side / 2, side, side), image);
    painter.restore();
}

namespace {

// The platter's side in device pixels for a view of this size.
int platterPixels(QSize view, qreal dpr) {
    return int(std::floor(std::min(view.width(), view.height()) * dpr));
}

// `image` drawn centred on a transparent square of side `side`.
QImage centredOn(int side, const QImage& image) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (!image.isNull()) {
        QPainter p(&out);
        p.drawImage(QPoint((side - image.width()) / 2, (side - image.height()) / 2), image);
    }
    return out;
}

// How far (device pixels) a sample of the turned label may lie from the
// point it is drawn at, measured from the centre: nearest and bilinear
// samples both stay within this.
constexpr double kRingMarginPixels = 2.0;

// `image` scaled to a square of `side` device pixels (null stays null).
QImage atSide(const QImage& image, int side) {
    if (image.isNull()) {
        return {};
    }
    QImage out = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(1.0);
    return out;
}

// A label composed without a picture: the platter behind it alone.
const QImage& plainLabel() {
    static const QImage plain = [] {
        QImage transparent(1, 1, QImage::Format_ARGB32_Premultiplied);
        transparent.fill(Qt::transparent);
        return TWVinylPanelView::composeLabel(transparent);
    }();
    return plain;
}

int scaledSide(int side, double scale) {
    return std::max(1, int(std::lround(side * scale)));
}

} // namespace

// A dimple frame's dots, cut out of the frame and packed one run after another.
TWVinylPanelView::PlatterFrame::Dots TWVinylPanelView::packedDots(const QImage& frame) {
    PlatterFrame::Dots dots;
    dots.spans = Platter::paintedSpans(frame);
    for (const Platter::Span& span : dots.spans) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(span.y)) + span.x;
        dots.pixels.insert(dots.pixels.end(), row, row + span.length);
    }
    return dots;
}

QRect TWVinylPanelView::movingRect() const {
    const qreal dpr = platter_.dpr > 0 ? platter_.dpr : devicePixelRatioF();
    const QRectF moving(platter_.platter.topLeft() + QPointF(platter_.moving.topLeft()) / dpr,
                        QSizeF(platter_.moving.size()) / dpr);
    return moving.toAlignedRect();
}

void TWVinylPanelView::ensurePlatterFrame() {
    PlatterFrame& f = platter_;
    // Every layer is made again for a new backdrop: a new size or place.
    if (backdrop_.refresh(*this)) {
        const qreal dpr = backdrop_.devicePixelRatio();
        f = PlatterFrame{};
        f.dpr = dpr;
        const int side = platterPixels(size(), dpr);
        if (side <= 0) {
            return;
        }
        // Whole device pixels from the view's corner, so a frame is a plain copy.
        const QPointF corner(std::floor((width() * dpr - side) / 2.0) / dpr,
                             std::floor((height() * dpr - side) / 2.0) / dpr);
        f.platter = QRectF(corner, QSizeF(side, side) / dpr);
        const int movingSide = scaledSide(side, Turntable::kDimpleScale);
        f.moving = QRect((side - movingSide) / 2, (side - movingSide) / 2, movingSide, movingSide);
        const int centreSide = scaledSide(side, Turntable::kNoRecordScale);
        const QImage centre =
            centredOn(side, imageNamedAtPixels("jogwheel-middle", QSize(centreSide, centreSide)));
        const QPoint cornerPixels(int(std::lround(corner.x() * dpr)), int(std::lround(corner.y() * dpr)));
        f.still = backdrop_.image().copy(QRect(cornerPixels, QSize(side, side)));
        f.still.setDevicePixelRatio(1.0);
        {
            QPainter p(&f.still);
            p.drawImage(QPoint(0, 0), centre);
            p.drawImage(QPoint(0, 0), imageNamedAtPixels("jogwheel", QSize(side, side)));
        }
        for (size_t i = 0; i < f.dots.size(); ++i) {
            f.dots[i] =
                packedDots(imageNamedAtPixels("jw" + std::to_string(i + 1), QSize(movingSide, movingSide)));
        }
        // Outside the moving square nothing ever changes.
        f.frame = f.still.copy();
    }
    const qint64 labelKey = croppedAlbumArt_.isNull() ? 0 : croppedAlbumArt_.cacheKey();
    if (f.labelKey != labelKey && !f.frame.isNull()) {
        f.labelKey = labelKey;
        const int side = f.frame.width();
        f.label = atSide(croppedAlbumArt_, side);
        // The label holds the platter behind its picture, and the platter
        // (still, and the same at every turn) lies beneath it already: only
        // what the picture adds turns. A printed name then turns only the
        // ring its letters take.
        if (!f.label.isNull()) {
            if (f.plainLabel.isNull()) {
                f.plainLabel = atSide(plainLabel(), side);
            }
            Platter::keepWhatDiffers(f.label, f.plainLabel);
        }
        f.labelOpaque = Platter::isOpaqueDisc(f.label, Turntable::kLabelDrawRadiusScale * side + 1.0);
        // Only the ring where the label has paint changes with a turn: a
        // printed label leaves its see-through middle and rim alone.
        const Platter::Ring ring =
            Platter::paintedRing(f.label, Turntable::kLabelDrawRadiusScale * side + kRingMarginPixels);
        f.labelRadius = std::min(Turntable::kLabelDrawRadiusScale * side, ring.outer + kRingMarginPixels);
        f.labelHole = std::max(0.0, ring.inner - kRingMarginPixels);
        f.labelSectors = f.labelOpaque || f.label.isNull() ? Platter::Sectors{}.set()
                                                            : Platter::paintedSectors(f.label);
        f.labelRuns = f.labelSectors.all() ? std::vector<Platter::SectorRun>{}
                                           : Platter::sectorRuns(f.frame, QPointF(side / 2.0, side / 2.0),
                                                                 f.labelRadius, f.labelHole);
        f.composedAngle = -1000.0f;
        f.drawnDimple = -1;
    }
}

void TWVinylPanelView::composeMovingSquare(float angle, bool inMotion) {
    PlatterFrame& f = platter_;
    const QPoint offset = f.moving.topLeft();
    // Take away the dots of the last frame (or start the square afresh).
    f.changed.clear();
    if (f.drawnDimple < 0) {
        Platter::copyRect(f.frame, f.still, f.moving);
        f.shownSectors.reset();
        f.changedAll = true;
    } else {
        for (const Platter::Span& span : f.dots[size_t(f.drawnDimple)].spans) {
            const Platter::Span inFrame{offset.y() + span.y, offset.x() + span.x, span.length};
            Platter::copySpan(f.frame, f.still, inFrame);
            f.changed.push_back(inFrame);
        }
    }
    const double side = f.frame.width();
    const QPointF centre(side / 2.0, side / 2.0);
    if (!f.label.isNull()) {
        // The art turns clockwise on screen by π + angle, inside the
        // platter's inner ring (which covers the label's edge). An opaque
        // label replaces the pixels of the last turn; one with see-through
        // parts goes over the bare centre again, row by row, and in motion
        // only in the directions where it has paint now or had before.
        const double radians = double(Turntable::kPi) + double(angle);
        if (inMotion && !f.labelSectors.all()) {
            const Platter::Sectors shown = Platter::turnedSectors(f.labelSectors, radians);
            Platter::blendRotatedSectors(f.frame, f.label, radians, centre, f.labelRuns, shown, f.shownSectors,
                                         f.still, &f.changed);
            f.shownSectors = shown;
        } else {
            Platter::blendRotated(f.frame, f.label, radians, centre, f.labelRadius,
                                  inMotion ? Platter::Sampling::Nearest : Platter::Sampling::Bilinear,
                                  f.labelOpaque, f.labelOpaque ? nullptr : &f.still, f.labelHole, &f.changed);
            f.shownSectors.set();
        }
    }
    const int dimple = Turntable::dimpleFrameIndex(angle);
    const PlatterFrame::Dots& dots = f.dots[size_t(dimple)];
    const std::uint32_t* packed = dots.pixels.data();
    for (const Platter::Span& span : dots.spans) {
        auto* row = reinterpret_cast<std::uint32_t*>(f.frame.scanLine(offset.y() + span.y)) + offset.x() + span.x;
        Platter::blendOver(row, packed, row, span.length);
        packed += span.length;
        f.changed.push_back(Platter::Span{offset.y() + span.y, offset.x() + span.x, span.length});
    }
    f.drawnDimple = dimple;
    f.composedAngle = angle;
    f.composedInMotion = inMotion;
}

void TWVinylPanelView::paintEvent(QPaintEvent* event) {
    ensurePlatterFrame();
    if (platter_.frame.isNull()) {
        return;
    }
    const float angle = core_->currentAngle.load();
    if (platter_.composedAngle != angle || platter_.composedInMotion != inMotion_) {
        composeMovingSquare(angle, inMotion_);
    }
    QPainter p(this);
    QPoint corner;
    QImage* buffer = windowBufferFor(p, corner);
    PlatterFrame& f = platter_;
    const bool turnOnly = event->region() == QRegion(movingRect());
    if (buffer && turnOnly && !f.changedAll && bufferHoldingFrame_ == buffer->constBits() &&
        bufferCorner_ == corner) {
        // The buffer shows the last frame: only what this turn changed is
        // written into it (Qt still shows the whole square).
        for (const Platter::Span& span : f.changed) {
            Platter::copySpan(*buffer, f.frame, span, corner);
        }
        f.changed.clear();
        return;
    }
    // Every pixel is opaque: copied, not blended.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (!platter_.platter.toAlignedRect().contains(event->rect())) {
        drawInBands(p, QPointF(0, 0), backdrop_.image(), platter_.dpr, event->rect());
    }
    drawInBands(p, platter_.platter.topLeft(), platter_.frame, platter_.dpr, event->rect());
    f.changed.clear();
    f.changedAll = false;
    // Painted whole and unclipped, the moving square now holds the frame.
    const bool whole = event->region().contains(movingRect());
    bufferHoldingFrame_ = whole && buffer ? buffer->constBits() : nullptr;
    bufferCorner_ = corner;
}

QImage* TWVinylPanelView::windowBufferFor(QPainter& painter, QPoint& corner) const {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image || platter_.dpr != 1.0) {
        return nullptr;
    }
    auto* image = static_cast<QImage*>(engine->paintDevice());
    const QTransform& toDevice = painter.deviceTransform();
    if (image->depth() != 32 || image->devicePixelRatio() != 1.0 || toDevice.type() > QTransform::TxTranslate) {
        return nullptr;
    }
    const QPoint origin(int(std::lround(toDevice.dx())), int(std::lround(toDevice.dy())));
    if (QPointF(origin) != QPointF(toDevice.dx(), toDevice.dy())) {
        return nullptr;
    }
    // Nothing above the platter may cut into the square: Qt's clip for this
    // paint is then the square itself.
    const QRect moving = movingRect();
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty() && !clip.contains(moving.translated(origin))) {
        return nullptr;
    }
    const QPoint platterCorner = platter_.platter.topLeft().toPoint() + origin;
    if (!image->rect().contains(QRect(platterCorner, platter_.frame.size()))) {
        return nullptr;
    }
    corner = platterCorner;
    return image;
}

void TWVinylPanelView::hideEvent(QHideEvent* event) {
    // Other views may be drawn where the platter was.
    bufferHoldingFrame_ = nullptr;
    QWidget::hideEvent(event);
}

// --- the mouse ---------------------------------------------------------------------------

Point TWVinylPanelView::toYUp(const QPointF& p) const {
    return Point{p.x(), height() - p.y()};
}
Size TWVinylPanelView::sizeYUp() const {
    return Size{double(width()), double(height())};
}

void TWVinylPanelView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    event->accept();
    const auto deck = panel_ ? panel_->deckController() : nullptr;
    const auto handle = loadedHandle();
    dragOutPressPos_ = event->position();
    if (!deck || !handle || !kPrefDraggingTurntableScratches.get()) {
        return;
    }
    handle->setDoScratch(true);
    handle->setScratchSpeed(0.0f);
    {
        std::lock_guard lock(scratchMutex_);
        isMouseDown_ = true;
        core_->isScratchActive.store(true);
        prevMouseScratchPos_ = currMouseScratchPos_ = event->position();
        scratchByRotation_ = !kPrefScratchVinylLinear.get();
        scratchMgr_.scratchTouchDown(ScratchDeck::of(deck));
    }
    setNeedsTicks(true);
}

void TWVinylPanelView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
#ifndef NDEBUG
    // Drag events come at the pointer's rate: a debug build's line only.
    QYLogLevel(kQYLogLevelStandardOutputOnly, "[TWVinylPanelView mouseDragged:]\n");
#endif
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    if (kPrefDraggingTurntableScratches.get()) {
        std::lock_guard lock(scratchMutex_);
        if (isMouseDown_) {
            currMouseScratchPos_ = event->position();
        }
        return;
    }
    // A click that wobbles by a pixel is still a click: the record leaves
    // the deck only once the pointer has travelled the platform's drag distance.
    const bool pastDragDistance =
        (event->position() - dragOutPressPos_).manhattanLength() >= QApplication::startDragDistance();
    if (pastDragDistance && panel_ && panel_->activeLOI()) {
        startDragOut();
    }
}

void TWVinylPanelView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    std::lock_guard lock(scratchMutex_);
    if (isMouseDown_) {
        scratchMgr_.scratchTouchUp();
        isMouseDown_ = false;
    }
}

QMimeData* TWVinylPanelView::prepareDragOut() {
    const auto item = panel_ ? panel_->activeLOI() : nullptr;
    if (!item) {
        return nullptr;
    }
    auto* mime = new QMimeData;
    TWLibraryOutlineItem::setDraggedItems({item});
    mime->setData(TWLibraryOutlineItem::kDraggingPasteboardType, QByteArrayLiteral("dummy"));
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(item->path()))});
    panel_->setActiveLOI(nullptr);
    return mime;
}

void TWVinylPanelView::startDragOut() {
    QImage label = croppedAlbumArt_.isNull() ? imageNamed("jogwheel") : croppedAlbumArt_;
    QMimeData* mime = prepareDragOut();
    if (!mime) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    if (!label.isNull()) {
        const QImage small = label.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        drag->setPixmap(QPixmap::fromImage(small));
        drag->setHotSpot(QPoint(small.width() / 2, small.height() / 2));
    }
    drag->exec(Qt::CopyAction);
}

// --- the scratch tick ----------------------------------------------------------------------

void TWVinylPanelView::mouseDragTimerUpdate() {
    bool scratching = false;
    float speed = 0.0f;
    {
        std::lock_guard lock(scratchMutex_);
        const double now = core_->clock();
        bool fed = false;
        if (isMouseDown_ && prevMouseScratchPos_ != currMouseScratchPos_) {
            const Point p0 = toYUp(prevMouseScratchPos_);
            const Point p1 = toYUp(currMouseScratchPos_);
            const float a0 = Turntable::calculateAngle(p0, sizeYUp());
            const float a1 = Turntable::calculateAngle(p1, sizeYUp());
            const float diff = scratchByRotation_ ? Turntable::rotationDiff(a0, a1)
                                                  : Turntable::linearDiff(p0, p1, a0, a1, sizeYUp());
            prevMouseScratchPos_ = currMouseScratchPos_;
            scratchMgr_.updateWithScratchTimeDiff(diff);
            fed = true;
        } else if (isMouseDown_ || jog_.takingInput) {
            prevMouseScratchPos_ = currMouseScratchPos_;
            scratchMgr_.updateWithScratchTimeDiff(jog_.take());
            fed = true;
        } else {
            scratchMgr_.updateWithoutScratch();
        }
        if (fed && jog_.timedOut(now)) {
            jog_.takingInput = false;
            if (!isMouseDown_) {
                scratchMgr_.scratchTouchUp();
            }
        }
        scratching = scratchMgr_.isScratching();
        speed = scratchMgr_.currentScratchSpeed();
    }
    if (scratching) {
        if (const auto handle = loadedHandle()) {
            handle->setScratchSpeed(speed);
        }
    } else if (mgrWasScratching_) {
        if (const auto handle = loadedHandle()) {
            handle->setDoScratch(false);
        }
    }
    mgrWasScratching_ = scratching;
}

// --- jog-wheel impulses ------------------------------------------------------------------

void TWVinylPanelView::jogwheelControllerMessage(const Notification& notice) {
    const auto id = djMessageUInt32(notice.info, kDJMessageIdKey);
    if (!id || !panel_) {
        return;
    }
    const auto deck = panel_->deckController();
    const auto handle = loadedHandle();
    const std::uint32_t uid = handle ? handle->UID() : DJDeckIdAny;
    if (!deck || !Turntable::jogMessageIsForDeck(*id, panel_->b_isLeftSide(), uid)) {
        return;
    }
    // An empty deck has nothing to scratch.
    if (!handle) {
        return;
    }
    const float timeAdd = djMessageFloat(notice.info, "timeadd").value_or(0.0f);
    bool began = false;
    {
        std::lock_guard lock(scratchMutex_);
        const auto outcome = jog_.add(timeAdd, core_->clock());
        if (outcome.reversed) {
            scratchMgr_.impulseEnd();
            scratchMgr_.impulseBegin(ScratchDeck::of(deck));
        }
        if (outcome.began) {
            began = true;
            core_->isScratchActive.store(true);
            scratchByRotation_ = !kPrefScratchVinylLinear.get();
            scratchMgr_.impulseBegin(ScratchDeck::of(deck));
        }
    }
    if (began) {
        handle->setDoScratch(true);
        handle->setScratchSpeed(0.0f);
    }
    setNeedsTicks(true);
}

} // namespace tw
