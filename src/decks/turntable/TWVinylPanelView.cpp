#include "decks/turntable/TWVinylPanelView.h"

#include "decks/support/ArtworkImage.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/turntable/CoreTextArcView.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/TWDeckPanel.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/AnimationService.h"
#include "model/DJMessage.h"
#include "model/TrackArtLoader.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace tw {

namespace {

constexpr const char* kJogMessage = "DJMsg_soundImpulse";

std::function<double()> orPlatformClock(std::function<double()> clock) {
    if (clock) {
        return clock;
    }
    return [] { return Clock::current().monotonicSeconds(); };
}

} // namespace

// --- the animation thread's part ---------------------------------------------------

std::shared_ptr<TurntableHandle> TWVinylPanelView::Core::handleFor(const std::shared_ptr<DJAudioRef>& ref) const {
    if (!ref) {
        return nullptr;
    }
    std::lock_guard lock(factoryMutex);
    return factory ? factory(ref) : TurntableHandle::forAudioRef(ref);
}

void TWVinylPanelView::Core::fire(const std::shared_ptr<Core>& self) {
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
            const float position = handle->currentTimePos();
            angle = Turntable::angleForPosition(position);
            if (spinning && Turntable::hasTrackEnded(position, handle->timeLength()) &&
                !endStopPending.exchange(true)) {
                std::weak_ptr<Core> weak = self;
                MainThread::post([weak, item] { stopAtEndOnMain(weak, item); });
            }
        } else {
            angle = 0.0f;
        }
    } else if (deckNow) {
        angle = Turntable::spunAngle(angle, deckNow->speed(), now - previousFireTime);
    }
    currentAngle.store(Turntable::wrapAngle(angle));
    previousFireTime = now;
}

void TWVinylPanelView::stopAtEndOnMain(const std::weak_ptr<Core>& weakCore,
                                       const std::shared_ptr<TWLibraryOutlineItem>& item) {
    const auto core = weakCore.lock();
    if (!core) {
        return;
    }
    core->endStopPending.store(false);
    const auto deck = core->lockDeck();
    // Only the track that ran out, and only while it still plays.
    if (!deck || deck->loi() != item || !deck->isPlayOn()) {
        return;
    }
    const auto handle = core->handleFor(item->pAudioRef());
    if (!handle) {
        return;
    }
    deck->setIsPlayOn(false);
    handle->setTrackTimePosition(0.0f);
    deck->notifyOfChange("isPlayOn", core.get());
}

// --- creation ------------------------------------------------------------------------

TWVinylPanelView::TWVinylPanelView(TWDeckPanel* parentPanel, QWidget* parent, std::function<double()> clock)
    : QWidget(parent), panel_(parentPanel), core_(std::make_shared<Core>()), scratchMgr_(orPlatformClock(clock)) {
    core_->clock = orPlatformClock(std::move(clock));
    core_->previousFireTime = core_->clock();
    const auto deck = panel_ ? panel_->deckController() : nullptr;
    core_->deck = deck; // before the core is shared with the animation thread
    for (int i = 0; i < Turntable::kDimpleFrameCount; ++i) {
        dimpleImages_[size_t(i)] = imageNamed("jw" + std::to_string(i + 1));
    }
    if (deck) {
        loiListener_ = deck->addValueChangeListener(this, [this] { loiDidChange(); }, TWDeckController::ValueNames{"loi"});
    }
    auto& center = NotificationCenter::defaultCenter();
    QPointer<TWVinylPanelView> self(this);
    artObservation_ = center.addObserver(TrackArtDoneLoadingNotif, [self](const Notification& notice) {
        QYLogLevel(kQYLogLevelNotice, "track art did load\n");
        const void* item = notice.sender;
        MainThread::post([self, item] {
            if (self && self->panel_) {
                const auto loaded = self->panel_->activeLOI();
                if (loaded && loaded.get() == item) {
                    self->updateVinylImage();
                }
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
        MainThread::post([self, notice] {
            if (self) {
                self->jogwheelControllerMessage(notice);
            }
        });
    });
    stoppedObservation_ = center.addObserver(DJCore_AudioStoppedNotif, [self](const Notification& notice) {
        const void* sender = notice.sender;
        MainThread::post([self, sender] {
            if (self) {
                self->engineStoppedNotice(Notification{DJCore_AudioStoppedNotif, sender, {}, {}});
            }
        });
    });
    // The core turns the platter on the animation thread; the main-thread
    // pass repaints and runs the scratch tick. The view is reached only on
    // the main thread, and only while it exists.
    std::weak_ptr<Core> weakCore = core_;
    AnimationService::registerAnimation(
        core_,
        [weakCore] {
            if (auto core = weakCore.lock()) {
                core->fire(core);
            }
        },
        [self] {
            if (self) {
                self->animatedUpdateOnMain();
                self->mouseDragTimerUpdate();
            }
        });
    setMouseTracking(false);
    updateVinylImage();
}

TWVinylPanelView::~TWVinylPanelView() = default;

void TWVinylPanelView::detachFromPanel() {
    panel_ = nullptr;
    {
        std::lock_guard lock(core_->deckMutex);
        core_->deck.reset();
    }
    loiListener_.reset();
}

void TWVinylPanelView::engineStoppedNotice(const Notification& notice) {
    // A track that ran off its end: stopped and rewound like one seen at its end.
    const auto item = panel_ ? panel_->activeLOI() : nullptr;
    const auto handle = loadedHandle();
    if (!item || !handle || handle->audioRef() != notice.sender) {
        return;
    }
    const auto deck = panel_->deckController();
    if (deck && deck->isPlayOn() && Turntable::hasTrackEnded(handle->currentTimePos(), handle->timeLength()) &&
        !core_->endStopPending.exchange(true)) {
        stopAtEndOnMain(core_, item);
    }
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

void TWVinylPanelView::animationTimerFire() { core_->fire(core_); }

void TWVinylPanelView::animatedUpdateOnMain() {
    const float angle = core_->currentAngle.load();
    if (angle != angleOfLastDraw_) {
        angleOfLastDraw_ = angle;
        update();
    }
}

void TWVinylPanelView::loiDidChange() {
    didTryLoadingAlbumArt_ = false;
    updateVinylImage();
}

QImage TWVinylPanelView::albumArtImage(const TWLibraryOutlineItem& item) {
    return artworkToImage(item.albumArt());
}

void TWVinylPanelView::updateVinylImage() {
    if (!MainThread::isMainThread()) {
        QPointer<TWVinylPanelView> self(this);
        MainThread::post([self] {
            if (self) {
                self->updateVinylImage();
            }
        });
        return;
    }
    const auto item = panel_ ? panel_->activeLOI() : nullptr;
    if (!item) {
        setupVinylImage({});
        return;
    }
    QImage art = albumArtImage(*item);
    if (art.isNull()) {
        if (!didTryLoadingAlbumArt_) {
            didTryLoadingAlbumArt_ = true;
            TrackArtLoader::findAlbumArtForLOI(item);
            return;
        }
        art = CoreTextArcView::jogDialImageWithLOI(*item);
    }
    setupVinylImage(art);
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
    update();
}

// --- painting --------------------------------------------------------------------------

void TWVinylPanelView::drawCenteredImage(QPainter& painter, const QImage& image, float radians, float scale) const {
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

QPixmap scaledPixmap(const QImage& image, double side, qreal dpr) {
    if (image.isNull() || side <= 0) {
        return {};
    }
    const int pixels = std::max(1, int(std::lround(side * dpr)));
    QPixmap pixmap = QPixmap::fromImage(image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace

void TWVinylPanelView::ensureScaledLayers() {
    const qreal dpr = devicePixelRatioF();
    const double s = std::min(width(), height());
    const qint64 labelKey = croppedAlbumArt_.cacheKey();
    if (scaled_.size != size() || scaled_.dpr != dpr) {
        scaled_ = ScaledLayers{};
        scaled_.size = size();
        scaled_.dpr = dpr;
        scaled_.noRecord = scaledPixmap(imageNamed("jogwheel-middle"), Turntable::kNoRecordScale * s, dpr);
        scaled_.base = scaledPixmap(imageNamed("jogwheel"), s, dpr);
        for (size_t i = 0; i < dimpleImages_.size(); ++i) {
            scaled_.dimples[i] = scaledPixmap(dimpleImages_[i], Turntable::kDimpleScale * s, dpr);
        }
        scaled_.labelKey = -1;
    }
    if (scaled_.labelKey != labelKey) {
        scaled_.labelKey = labelKey;
        scaled_.label = scaledPixmap(croppedAlbumArt_, s, dpr);
    }
}

void TWVinylPanelView::paintEvent(QPaintEvent*) {
    ensureScaledLayers();
    QPainter p(this);
    const QPointF c(width() / 2.0, height() / 2.0);
    auto drawCentred = [&](const QPixmap& pixmap) {
        if (!pixmap.isNull()) {
            const QSizeF points = pixmap.deviceIndependentSize();
            p.drawPixmap(QPointF(c.x() - points.width() / 2, c.y() - points.height() / 2), pixmap);
        }
    };
    drawCentred(scaled_.noRecord);
    if (!scaled_.label.isNull()) {
        // The art turns clockwise on screen by π + angle.
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(c);
        p.rotate((double(Turntable::kPi) + double(core_->currentAngle.load())) * 180.0 / M_PI);
        const QSizeF points = scaled_.label.deviceIndependentSize();
        p.drawPixmap(QPointF(-points.width() / 2, -points.height() / 2), scaled_.label);
        p.restore();
    }
    drawCentred(scaled_.base);
    drawCentred(scaled_.dimples[size_t(Turntable::dimpleFrameIndex(core_->currentAngle.load()))]);
}

// --- the mouse ---------------------------------------------------------------------------

Point TWVinylPanelView::toYUp(const QPointF& p) const { return Point{p.x(), height() - p.y()}; }
Size TWVinylPanelView::sizeYUp() const { return Size{double(width()), double(height())}; }

void TWVinylPanelView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    event->accept();
    const auto deck = panel_ ? panel_->deckController() : nullptr;
    const auto handle = loadedHandle();
    if (!deck || !handle || !UserDefaults::standard().boolForKey(kPrefDraggingTurntableScratches)) {
        return;
    }
    handle->setDoScratch(true);
    handle->setScratchSpeed(0.0f);
    std::lock_guard lock(scratchMutex_);
    isMouseDown_ = true;
    core_->isScratchActive.store(true);
    prevMouseScratchPos_ = currMouseScratchPos_ = event->position();
    scratchByRotation_ = !UserDefaults::standard().boolForKey(kPrefScratchVinylLinear);
    scratchMgr_.scratchTouchDown(ScratchDeck::of(deck));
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
    if (UserDefaults::standard().boolForKey(kPrefDraggingTurntableScratches)) {
        std::lock_guard lock(scratchMutex_);
        if (isMouseDown_) {
            currMouseScratchPos_ = event->position();
        }
        return;
    }
    if (panel_ && panel_->activeLOI()) {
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
            scratchByRotation_ = !UserDefaults::standard().boolForKey(kPrefScratchVinylLinear);
            scratchMgr_.impulseBegin(ScratchDeck::of(deck));
        }
    }
    if (began) {
        handle->setDoScratch(true);
        handle->setScratchSpeed(0.0f);
    }
}

} // namespace tw
