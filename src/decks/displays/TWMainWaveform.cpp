/*
 * Shows a track's waveform with its play position, cue flags and loop, and turns clicks and drags
 * into seeks. A new track, a new size or an audio notice leads to requestRender, which copies what
 * it needs from the shared state under its lock and hands a job to the render pool. The job
 * installs its image if it is still current and posts a repaint to the main thread. Observers and
 * jobs hold the shared state weakly, so they can outlast the widget. Between renders, a position
 * refresh repaints narrow strips as the track moves.
 */
#include "decks/displays/TWMainWaveform.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/displays/WaveformDrawing.h"
#include "decks/support/CueColours.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "platform/MainThread.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>

namespace tw {
namespace {

// The deck's value names. The first three are listened for; the last is announced when a seek ends
// a loop.
constexpr const char* kLoiValue = "loi";
constexpr const char* kLoopTime1Value = "loopTime1";
constexpr const char* kLoopTime2Value = "loopTime2";
constexpr const char* kLoopFractionValue = "loopFraction";
constexpr const char* kPositionTimerName = "positionRefresh";

const QColor kPositionLineColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.5f);
const QColor kLoopFillColor = QColor::fromRgbF(0.439f, 0.569f, 0.69f, 0.3f);
const QColor kLoopOutlineColor = QColor::fromRgbF(0.439f, 0.569f, 0.69f, 0.6f);

// Cue flag: a dot of this radius this far below the top edge, and a stem.
constexpr double kCueDotRadius = 3.0;
constexpr double kCueDotCentreFromTop = 4.0;
// The dot spans 1 to 7 below the top edge, so the stem starts where the dot ends.
constexpr double kCueStemTopFromTop = 7.0;
constexpr double kCueStemBottomFromTop = 16.0;

// The views' own render pool: a few threads, never Qt's global pool.
QThreadPool& renderPool() {
    // Made at the first request, from whichever thread makes it, and not deleted: the pool's
    // destructor would wait for running jobs at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(TWMainWaveform::kRenderThreads);
        p->setObjectName(QStringLiteral("tw-waveform-render"));
        return p;
    }();
    return *pool;
}

void startOnRenderPool(TWMainWaveform::RenderJob job) {
    renderPool().start(std::move(job));
}

} // namespace

// What the view shares with render jobs and the notification thread. Once the constructor has
// registered the observers, the fields marked imageLock are touched with that lock held. The view
// pointer is read just in tasks posted to the main thread, where the widget is also destroyed.
struct TWMainWaveform::RenderState {
    mutable std::mutex imageLock;
    std::shared_ptr<DJAudioRef> handle;       // imageLock
    std::uint64_t handleGeneration = 0;       // imageLock; counts handle changes
    int width = 0;                            // imageLock; the size renders use
    int height = 0;                           // imageLock
    std::uint64_t nextRenderNumber = 0;       // imageLock
    std::uint64_t installedRenderNumber = 0;  // imageLock; the render shown
    int requestedRenders = 0;                 // imageLock
    int completedRenders = 0;                 // imageLock
    QImage image;                             // imageLock
    bool hasImage = false;                    // imageLock
    RenderStarter starter{startOnRenderPool}; // imageLock
    QPointer<TWMainWaveform> view;            // main thread only
};

TWMainWaveform::TWMainWaveform(QWidget* parent)
    : QWidget(parent), state_(std::make_shared<RenderState>()),
      positionRefresh_(
          this, kPositionRefreshMilliseconds, [this] { updateTrackPos(); },
          QLatin1String(kPositionTimerName)) {
    // No observer or job has been given the state yet, so these writes need no lock.
    state_->view = this;
    state_->width = width();
    state_->height = height();
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(kResizeSettleMilliseconds);
    // resizeEvent restarts this timer during a live resize, so it fires once the size rests. If
    // the size has come back to the one last noted, nothing is rendered.
    connect(resizeTimer_, &QTimer::timeout, this, [this] {
        if (noteSize()) {
            renderInBackground();
        }
    });

    // One observation of each notice for the view's life, filtered by the
    // handle shown, so no handle change adds observers or loses one.
    // `action` runs on the notification thread for a notice about that handle.
    const auto aboutShownHandle = [weak = std::weak_ptr<RenderState>(state_)](auto action) {
        return [weak, action](const Notification& notice) {
            const std::shared_ptr<RenderState> state = weak.lock();
            if (!state || notice.sender == nullptr) {
                return;
            }
            {
                // Compares addresses alone and lets the lock go before the action runs, because
                // requestRender takes the same mutex, which cannot be locked twice by one thread.
                std::lock_guard lock(state->imageLock);
                if (notice.sender != state->handle.get()) {
                    return;
                }
            }
            action(state);
        };
    };
    const auto render =
        aboutShownHandle([](const std::shared_ptr<RenderState>& state) { requestRender(state); });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // These two notices can ask for a render straight from the notification thread, since
    // requestRender works on the locked state and not on the widget.
    loadedObservation_ = center.addObserver(DJCore_AudioLoadedNotif, render);
    finalObservation_ = center.addObserver(DJCore_AudioSizeFinalNotif, render);
    movedObservation_ = center.addObserver(
        DJAudioRefMovedNotif, aboutShownHandle([](const std::shared_ptr<RenderState>& state) {
            // Waking the refresh touches the widget, so it is handed to the main thread. The view
            // pointer is tested there, as the widget may have gone in the meantime.
            MainThread::postTo(state, [](RenderState& s) {
                if (s.view) {
                    s.view->wakePositionRefresh();
                }
            });
        }));
}

TWMainWaveform::~TWMainWaveform() {
    // Releasing the observations waits for a notice being handled on the
    // notification thread, so none runs once the view is gone.
    loadedObservation_.reset();
    finalObservation_.reset();
    movedObservation_.reset();
    // Render jobs are not waited for: each holds the state weakly and gives up when it finds it
    // gone.
    listener_.reset();
}

void TWMainWaveform::setDeckController(const std::shared_ptr<TWDeckController>& deck) {
    // The old listener goes first, so that the former deck's changes no longer reach this view.
    // The deck itself is held weakly and is not kept alive from here.
    listener_.reset();
    deck_ = deck;
    if (deck) {
        listener_ = deck->addValueChangeListener(
            this, [this] { deckLOIChanged(); },
            TWDeckController::ValueNames{kLoiValue, kLoopTime1Value, kLoopTime2Value});
    }
}

void TWMainWaveform::deckLOIChanged() {
    const std::shared_ptr<TWDeckController> deck = deck_.lock();
    if (!deck) {
        return;
    }
    const std::shared_ptr<TWLibraryOutlineItem> item = deck->loi();
    std::shared_ptr<DJAudioRef> handle = item ? item->pAudioRef() : nullptr;
    // The same track with, for instance, a new loop time: the loop is drawn over the image in
    // paintEvent, so a repaint is enough and no render is needed.
    if (handle == audioRef()) {
        update();
        return;
    }
    setAudioRef(std::move(handle));
}

void TWMainWaveform::setAudioRef(std::shared_ptr<DJAudioRef> handle) {
    std::shared_ptr<DJAudioRef> previous;
    {
        std::lock_guard lock(state_->imageLock);
        if (handle == state_->handle) {
            return;
        }
        previous = std::move(state_->handle);
        state_->handle = std::move(handle);
        // A new generation: every render still running is for another track.
        ++state_->handleGeneration;
        // Without an image paintEvent draws nothing, so the old waveform is not shown under the
        // new track while its render runs. resizeEvent also takes the missing image as a first
        // size and renders at once.
        state_->image = QImage();
        state_->hasImage = false;
    }
    // The old handle is let go here, outside the lock.
    previous.reset();
    beginSetupForNewAudioRef();
}

std::shared_ptr<DJAudioRef> TWMainWaveform::audioRef() const {
    std::lock_guard lock(state_->imageLock);
    return state_->handle;
}

QImage TWMainWaveform::waveformImage() const {
    std::lock_guard lock(state_->imageLock);
    return state_->image;
}

bool TWMainWaveform::hasWaveformImage() const {
    std::lock_guard lock(state_->imageLock);
    return state_->hasImage;
}

void TWMainWaveform::beginSetupForNewAudioRef() {
    // With no track the repaint leaves the view empty. A refresh still running stops at its next
    // tick, in updateTrackPos.
    if (!audioRef()) {
        update();
        return;
    }
    // A hidden view is told of a resize only when it is shown: render at
    // the size it has now.
    noteSize();
    renderInBackground();
    prevAudioTrackPos_ = 0.0f;
    wakePositionRefresh();
}

void TWMainWaveform::wakePositionRefresh() {
    // Woken first, because updateTrackPos may at once stop the refresh or report that the track
    // stands still; in the other order the wake would undo that.
    positionRefresh_.wake();
    updateTrackPos();
}

// Replaces the way later jobs are started; an empty function brings the render pool back. Requests
// already made keep the starter they copied.
void TWMainWaveform::setRenderStarter(RenderStarter starter) {
    std::lock_guard lock(state_->imageLock);
    state_->starter = starter ? std::move(starter) : RenderStarter(startOnRenderPool);
}

void TWMainWaveform::renderInBackground() {
    requestRender(state_);
}

// Numbers rise with every request and decide which image stays. If job 5 has not begun when
// request 6 is made, it gives way. If it was already running, it is installed when it ends before
// job 6, and dropped when it ends after job 6 was installed, as 5 is below 6.
void TWMainWaveform::requestRender(const std::shared_ptr<RenderState>& state) {
    std::shared_ptr<DJAudioRef> handle;
    std::uint64_t generation = 0;
    std::uint64_t number = 0;
    int width = 0;
    int height = 0;
    RenderStarter starter;
    {
        std::lock_guard lock(state->imageLock);
        handle = state->handle;
        generation = state->handleGeneration;
        number = ++state->nextRenderNumber;
        ++state->requestedRenders;
        width = state->width;
        height = state->height;
        starter = state->starter;
    }
    // Called outside the lock, so a starter that runs the job on the spot can take the lock again
    // inside it.
    starter([weak = std::weak_ptr<RenderState>(state), handle = std::move(handle), generation, number, width,
             height]() mutable {
        {
            // This strong reference ends with the block, so the slow rendering below does not keep
            // the state alive after the view has gone.
            const std::shared_ptr<RenderState> state = weak.lock();
            if (!state) {
                return;
            }
            std::lock_guard lock(state->imageLock);
            // A newer request (another size, a later stage of the analysis,
            // another track) came before this one began: it does the work.
            if (number < state->nextRenderNumber) {
                MainThread::post([last = std::move(handle)] {});
                return;
            }
        }
        // Stays null if rendering throws. It is installed all the same, and paintEvent then draws
        // the position, cues and loop without a waveform.
        QImage image;
        try {
            std::vector<float> values;
            if (handle && width > 0) {
                values = handle->getMeanValues(width);
            }
            image = renderWaveformImage(values, height);
        } catch (const std::exception& e) {
            QYLogLevel(kQYLogLevelWarning, "[%s %s] - Caught exception: %s\n", "TWMainWaveform",
                       "renderImage", e.what());
        }
        // The track may have been unloaded meanwhile: a handle is let go on
        // the main thread, never here.
        MainThread::post([last = std::move(handle)] {});
        const std::shared_ptr<RenderState> state = weak.lock();
        if (!state) {
            return;
        }
        {
            // The number alone is not enough after a track change. Say 6 is installed, 7 is
            // running for the old track and 8 is requested for the new one: if 7 ends first it is
            // above 6, and the generation is what rejects it.
            std::lock_guard lock(state->imageLock);
            // Made for a handle no longer shown, or older than the image in
            // place (an earlier size or an earlier stage of the analysis).
            if (generation != state->handleGeneration || number < state->installedRenderNumber) {
                return;
            }
            state->image = std::move(image);
            state->hasImage = true;
            state->installedRenderNumber = number;
            ++state->completedRenders;
        }
        MainThread::postTo(weak, [](RenderState& s) {
            if (s.view) {
                s.view->update();
            }
        });
    });
}

void TWMainWaveform::updateTrackPos() {
    const std::shared_ptr<DJAudioRef> handle = audioRef();
    if (!handle) {
        positionRefresh_.stop();
        return;
    }
    float p = handle->currentPercentPos();
    // A position that is not a finite number counts as the start of the track, so the strips below
    // get usable coordinates.
    if (!std::isfinite(p)) {
        p = 0.0f;
    }
    if (p == prevAudioTrackPos_ && !handle->isPlaying()) {
        // Still, and nothing plays it on: the next move wakes the refresh.
        positionRefresh_.stood();
    }
    const Size bounds{double(width()), double(height())};
    const Rect now = waveformPositionRefreshStrip(p, bounds);
    const Rect before = waveformPositionRefreshStrip(prevAudioTrackPos_, bounds);
    prevAudioTrackPos_ = p;
    // The line stays in its pixel column: nothing to repaint.
    if (now.x == before.x) {
        return;
    }
    // Both strips are needed: one draws the line in its new place, the other wipes it from the old
    // one. Rounding outwards to whole pixels leaves no part of the line behind.
    update(toQtRect(now, bounds.height).toAlignedRect());
    update(toQtRect(before, bounds.height).toAlignedRect());
}

Rect TWMainWaveform::drawRectForTrackPosition(float p) const {
    return waveformPositionStrip(p, Size{double(width()), double(height())});
}

bool TWMainWaveform::isPositionRefreshRunning() const {
    return positionRefresh_.isRunning();
}

// Looks for direct children by name, so the resize timer, which is given no name, is not counted.
int TWMainWaveform::positionTimerCount() const {
    return int(findChildren<QTimer*>(QLatin1String(kPositionTimerName), Qt::FindDirectChildrenOnly).size());
}

// Seeks to the place under a point: a fraction of 0.25 in a track of 200 seconds jumps near 50
// seconds. Nothing happens without a usable x, a track, a living deck and a known length.
void TWMainWaveform::moveToPos(Point point) {
    const std::optional<float> f = waveformSeekFraction(point.x, double(width()));
    const std::shared_ptr<DJAudioRef> handle = audioRef();
    const std::shared_ptr<TWDeckController> deck = deck_.lock();
    if (!f || !handle || !deck) {
        return;
    }
    const float length = handle->timeLength();
    // Written as a negation so that a length that is not a number is refused along with zero and
    // negative ones.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return;
    }
    if (handle->isLoopingSegment()) {
        // Clicking on the waveform ends an active loop.
        deck->setLoopFraction(0.0f);
        deck->notifyOfChange(kLoopFractionValue, this);
    }
    deck->jumpNearTime(*f * length);
    update();
}

// Records the widget's size for requestRender, which may run on the notification thread and so
// cannot ask the widget. Returns whether it differs from the size last recorded, which tells the
// callers if a new render is due.
bool TWMainWaveform::noteSize() {
    std::lock_guard lock(state_->imageLock);
    const bool changed = state_->width != width() || state_->height != height();
    state_->width = width();
    state_->height = height();
    return changed;
}

void TWMainWaveform::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The first size, or a size given while hidden, renders at once; during
    // a live resize one render follows once the size has settled.
    const bool first = !hasWaveformImage();
    if (first || !isVisible()) {
        // A render still waiting on the timer is covered by this one.
        resizeTimer_->stop();
        if (noteSize()) {
            renderInBackground();
        }
        return;
    }
    // Starting a running timer begins its wait again. Until it fires, paintEvent stretches the old
    // image over the new size.
    resizeTimer_->start();
}

int TWMainWaveform::renderRequestCount() const {
    std::lock_guard lock(state_->imageLock);
    return state_->requestedRenders;
}

int TWMainWaveform::completedRenderCount() const {
    std::lock_guard lock(state_->imageLock);
    return state_->completedRenders;
}

// Waits for the whole shared pool, other views' jobs included. Jobs handed to another starter are
// not covered, and repaints posted to the main thread may still be pending.
void TWMainWaveform::waitForRenders() {
    renderPool().waitForDone();
}

void TWMainWaveform::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // Remembered so that a drag starting within the same pixel column does not seek a second time.
    lastDragX_ = int(std::floor(pos.x()));
    moveToPos(toYUpPoint(pos, height()));
}

void TWMainWaveform::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPointF pos = event->position();
    const int x = int(std::floor(pos.x()));
    // Purely vertical motion does not seek.
    if (x == lastDragX_) {
        return;
    }
    lastDragX_ = x;
    moveToPos(toYUpPoint(pos, height()));
}

void TWMainWaveform::paintEvent(QPaintEvent* event) {
    const std::shared_ptr<DJAudioRef> handle = audioRef();
    if (!handle) {
        return;
    }
    QImage image;
    {
        std::lock_guard lock(state_->imageLock);
        // Until a first render is installed the overlays are held back too.
        if (!state_->hasImage) {
            return;
        }
        // Copying a QImage shares its pixels, so the lock is held briefly and the drawing happens
        // outside it.
        image = state_->image;
    }
    const QRect dirty = event->rect();
    const double w = width();
    const double h = height();
    const Size bounds{w, h};
    QPainter painter(this);
    painter.setClipRect(dirty);
    if (!image.isNull()) {
        painter.drawImage(QRectF(0, 0, w, h), image);
    }

    const float length = handle->timeLength();
    const float p = handle->currentPercentPos();
    if (std::isfinite(p)) {
        const QRectF line = toQtRect(waveformPositionLine(p, bounds), h);
        if (line.intersects(dirty)) {
            painter.save();
            painter.fillRect(line, kPositionLineColor);
            painter.restore();
        }
    }

    if (const std::shared_ptr<TWDeckController> deck = deck_.lock()) {
        for (int n = 0; n < TWDeckController::kCueCount; ++n) {
            const float t = deck->cueTimeForNum(n);
            // The negation skips a time that is not a number as well as a negative one.
            if (!(t >= 0.0f)) {
                continue;
            }
            if (const std::optional<float> f = waveformTimeFraction(t, length)) {
                drawCueFlag(painter, *f, dirty, n);
            }
        }
    }

    // The loop times come from the track and not from the deck, so the loop is drawn even when the
    // deck has gone. Both ends must give a fraction.
    if (handle->isLoopingSegment()) {
        const std::optional<float> f1 = waveformTimeFraction(handle->segmentLoopTime1(), length);
        const std::optional<float> f2 = waveformTimeFraction(handle->segmentLoopTime2(), length);
        if (f1 && f2) {
            drawLoop(painter, *f1, *f2, dirty);
        }
    }
}

// Asks for one more repaint when an overlay reaches beyond the area being painted. A loop box over
// x 10 to 90 met by a strip at 50 to 53 is clipped to that strip, so the whole box is requested;
// the next pass contains it and asks for nothing more.
void TWMainWaveform::markWholeForRedisplay(const Rect& yUp, const QRect& dirty) {
    // Only the part inside the view can ever be repainted, so that is what
    // the dirty rectangle must hold for the overlay to count as drawn whole.
    const QRect whole = toQtRect(yUp, height()).toAlignedRect() & rect();
    if (!dirty.contains(whole)) {
        update(whole);
    }
}

void TWMainWaveform::drawCueFlag(QPainter& painter, float p, const QRect& dirty, int flagNum) {
    const double h = height();
    const Rect flag = waveformCueFlagRect(p, Size{double(width()), h});
    if (!toQtRect(flag, h).intersects(dirty)) {
        return;
    }
    markWholeForRedisplay(flag, dirty);
    // The dot and stem share this centre, 4 in from the flag's left edge. With radius 3 the dot
    // covers 1 to 7 from that edge, which leaves room for the pen.
    const double x = flag.x + 4.0;
    QPainterPath path;
    path.addEllipse(toQtPoint(Point{x, h - kCueDotCentreFromTop}, h), kCueDotRadius, kCueDotRadius);
    path.moveTo(toQtPoint(Point{x, h - kCueStemTopFromTop}, h));
    path.lineTo(toQtPoint(Point{x, h - kCueStemBottomFromTop}, h));
    const QColor color = cueColour(flagNum);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill colours the dot; the stem is a bare line without area, so the stroke below is what
    // makes it visible.
    painter.fillPath(path, color);
    painter.strokePath(path, QPen(color, 1.0));
    painter.restore();
}

// Drawn last, so its translucent fill lies over the waveform, the position line and the cue flags,
// which still show through.
void TWMainWaveform::drawLoop(QPainter& painter, float f1, float f2, const QRect& dirty) {
    const double h = height();
    const Rect box = waveformLoopBox(f1, f2, Size{double(width()), h});
    const QRectF qtBox = toQtRect(box, h);
    if (!qtBox.intersects(dirty)) {
        return;
    }
    markWholeForRedisplay(box, dirty);
    const double r = waveformLoopCornerRadius(float(box.width));
    QPainterPath path;
    path.addRoundedRect(qtBox, r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, kLoopFillColor);
    painter.strokePath(path, QPen(kLoopOutlineColor, 1.0));
    painter.restore();
}

} // namespace tw
