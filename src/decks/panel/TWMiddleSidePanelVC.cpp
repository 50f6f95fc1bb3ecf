/*
 * Builds one deck's panel and carries tracks onto the deck from drops and from callers. A drop
 * picks the first fitting item and hands it to setActiveLOI, which checks and opens the file on a
 * worker and comes back to the main thread in finishLoad. A generation counter, raised by each
 * setActiveLOI load or unload, lets finishLoad tell a stale result from the current one. Gain
 * travels both ways between slider and deck, and a pinch writes to the deck as well. loadView must
 * run before viewDidLoad, which fills the widgets made there.
 */
#include "decks/panel/TWMiddleSidePanelVC.h"

#include "decks/displays/TWMainWaveform.h"

#include "decks/displays/TWTopSidePanelVC.h"

#include "decks/tools/TWLoopsAndCuesVC.h"

#include "decks/tools/TWBeatRemixerPanelVC.h"

#include "decks/tools/TWTrackFXPanelVC.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/panel/DeckLoadRules.h"
#include "decks/support/FormulaLayout.h"
#include "decks/widgets/TWPaneSwitcherButton.h"
#include "decks/widgets/TWPlaybutton.h"
#include "decks/speed/TWVerticalSlider.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "model/AutoDJ.h"
#include "model/DJController.h"
#include "model/DJMessage.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "model/TrackLoadWorker.h"
#include "model/UserDialogs.h"
#include "model/Utils.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "platform/SettingsKeys.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr const auto& kPrefDoEnableGestures = Settings::doEnableGestures;
// Port numbers start at 1, unlike the "table" value of the sound-added message, which is 0 for
// left and 1 for right.
constexpr int kLeftPort = 1;
constexpr int kRightPort = 2;
constexpr float kPinchGainFactor = 0.5f;

// The panel's layout (y-up, left deck; the right deck's is mirrored).
struct PanelLayout {
    Rect switcher, tab, play, gain, loops;
};

// Works from the outside in: the strip fixes tabTop, the play button fixes rowTop, and the gain
// slider and pages fill the height between. At 400 by 300 the strip is 36 high at y 256, so tabTop
// is 249; the play button is 44 square, so rowTop is 58; the pages become x 60, y 58, 332 wide and
// 191 high.
PanelLayout panelLayout(Size s) {
    PanelLayout l;
    const double inner = 10.0;
    // The loops-and-cues strip across the top, the pages below it.
    const double stripH = std::clamp(s.height * 0.12, 18.0, 40.0);
    l.loops = Rect{inner, s.height - 8 - stripH, s.width - 2 * inner, stripH};
    const double tabTop = l.loops.y - 7;
    // The bottom row: the play button, then the page switcher.
    const double column = std::clamp(s.width * 0.11, 26.0, 52.0);
    l.play = Rect{inner, 9, column, column};
    const double switcherH = std::clamp(s.height * 0.085, 14.0, 26.0);
    // Centred on the play button's height. The width is 6.25 times the height unless the panel is
    // too narrow, when the room left beside the button decides.
    l.switcher = Rect{inner + column + 8, 9 + (column - switcherH) / 2,
                      std::min(switcherH * 6.25, s.width - inner - column - 16), switcherH};
    const double rowTop = 9 + column + 5;
    const double gainW = column * 0.62;
    // The slider is narrower than the play button and centred over it. The max with 0 keeps a very
    // low panel from giving a negative height, here and for the pages.
    l.gain = Rect{inner + (column - gainW) / 2, rowTop, gainW, std::max(0.0, tabTop - rowTop)};
    const double tabX = inner + column + 6;
    l.tab = Rect{tabX, rowTop, std::max(0.0, s.width - tabX - 8), std::max(0.0, tabTop - rowTop)};
    return l;
}

// Read from the settings at each call, so a changed limit applies to the next drag or load.
float maxTrackLength() { return float(DeckLoad::kPrefMaxTurntableTrackLength.get()); }

} // namespace

// --- the panel's view ---------------------------------------------------------------------

TWMiddleSidePanelView::TWMiddleSidePanelView(QWidget* parent) : PanelSurface(parent) {
    setAcceptDrops(true);
}

// Rounds the middle of the gap to a whole number and adds a half, so that a one-unit pen fills a
// single row instead of blurring over two. For a tab top of 249 and a strip bottom of 256 the
// middle is 252.5, which rounds to 253 and gives 253.5.
float TWMiddleSidePanelView::separatorY(float tabTopYUp, float stripBottomYUp) {
    return std::floor(tabTopYUp + (stripBottomYUp - tabTopYUp) * 0.5f + 0.5f) + 0.5f;
}

void TWMiddleSidePanelView::paintEvent(QPaintEvent* event) {
    PanelSurface::paintEvent(event);
    // Without both areas there is no gap to measure, so just the surface is drawn.
    if (!controlsTab_ || !loopsCues_) {
        return;
    }
    const double h = height();
    const Rect strip = toYUpRect(QRectF(loopsCues_->geometry()), h);
    const Rect tab = toYUpRect(QRectF(controlsTab_->geometry()), h);
    const float yUp = separatorY(float(tab.y + tab.height), float(strip.y));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const double x0 = strip.x;
    const double x1 = strip.x + strip.width;
    // A dark line at about 20% opacity with a light one at about 10% directly beneath it, which
    // reads as a groove. The y values are y-up, so each is taken from h for the painter, and yUp -
    // 1 lies lower on screen.
    p.setPen(QPen(QColor(0, 0, 0, 51), 1));
    p.drawLine(QPointF(x0, h - yUp), QPointF(x1, h - yUp));
    p.setPen(QPen(QColor(191, 191, 191, 26), 1));
    p.drawLine(QPointF(x0, h - (yUp - 1)), QPointF(x1, h - (yUp - 1)));
}

// Library items are judged by length, files by type alone, so hovering never measures a dropped
// file. A file that is too long is therefore accepted here and turned down in performDrop.
bool TWMiddleSidePanelView::acceptsDrag(const QMimeData& data) const {
    const float limit = maxTrackLength();
    // Library data takes precedence: when this format is present the URLs are not looked at, even
    // if no item qualifies. performDrop makes the same choice, and the two must stay in step.
    if (data.hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType)) {
        const auto items = TWLibraryOutlineItem::draggedItems().value_or(TWLibraryOutlineItem::ItemList{});
        return std::any_of(items.begin(), items.end(), [limit](const auto& item) {
            return item && DeckLoad::isUnderMaxLimit(limit, [&item] { return item->estimatedTimeLength(); });
        });
    }
    bool any = false;
    for (const QUrl& url : data.urls()) {
        if (Utils::isSupportedAudioType(url.toLocalFile().toStdString())) {
            any = true;
            break;
        }
        QYLogLevel(kQYLogLevelStandardOutputOnly, "DEBUG not supported type!\n");
    }
    return any;
}

// Loads the first candidate that passes and ignores the rest. If setActiveLOI turns that one down,
// the drop fails without trying the next. True means that the load has started, not that the deck
// has the track.
bool TWMiddleSidePanelView::performDrop(const QMimeData& data) {
    if (!controller_) {
        return false;
    }
    const float limit = maxTrackLength();
    if (data.hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType)) {
        const auto items = TWLibraryOutlineItem::draggedItems().value_or(TWLibraryOutlineItem::ItemList{});
        const bool fromQueue = TWLibraryOutlineItem::wasDraggedItemsFromQueue();
        for (const auto& item : items) {
            if (!item || !DeckLoad::isUnderMaxLimit(limit, [&item] { return item->estimatedTimeLength(); })) {
                continue;
            }
            // Only a track the deck took leaves the queue: a refused one stays queued.
            const bool left = controller_->b_isLeftSide();
            // The side is read beforehand and captured by value, along with the item and the queue
            // flag. The callback runs after the worker is done and so depends on neither this view
            // nor its controller.
            return controller_->setActiveLOI(item, [item, fromQueue, left](bool loaded) {
                if (loaded && fromQueue) {
                    AutoDJ::sharedInstance().acceptedItem(item, left);
                }
            });
        }
        return false;
    }
    for (const QUrl& url : data.urls()) {
        const std::string path = url.toLocalFile().toStdString();
        if (!Utils::isSupportedAudioType(path)) {
            continue;
        }
        // The item is made from the path first because the limit check asks the item for its
        // length.
        const auto item = TWLibraryOutlineItem::itemWithPath(path);
        if (!item || !DeckLoad::isUnderMaxLimit(limit, [&item] { return item->estimatedTimeLength(); })) {
            continue;
        }
        return controller_->setActiveLOI(item);
    }
    return false;
}

void TWMiddleSidePanelView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && acceptsDrag(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TWMiddleSidePanelView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && acceptsDrag(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TWMiddleSidePanelView::dropEvent(QDropEvent* event) {
    if (event->mimeData() && performDrop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Adds half the pinch step to the deck's gain and holds the result within 0 to 1. A magnification
// of 0.2 at gain 0.95 adds 0.1, and the 1.05 is cut to 1. With no track on the deck the gain stays
// as it is.
void TWMiddleSidePanelView::magnify(double magnification) {
    if (!controller_ || !kPrefDoEnableGestures.get()) {
        return;
    }
    const auto deck = controller_->deckController();
    if (!deck || !deck->loi()) {
        return;
    }
    // Through the deck, so its gain law, the fader and the cross-fader all apply.
    const float m = float(magnification) * kPinchGainFactor;
    deck->setGain(std::clamp(deck->gain() + m, 0.0f, 1.0f));
    deck->notifyOfChange("gain", this);
}

// Matches exact unit steps only, horizontal before vertical; any other delta gives nullptr and no
// log line. The sign is opposite to the wording: a dx of -1 is "Swipe right".
const char* TWMiddleSidePanelView::swipeText(double dx, double dy) {
    if (dx == -1.0) {
        return "Swipe right";
    }
    if (dx == 1.0) {
        return "Swipe left";
    }
    if (dy == -1.0) {
        return "Swipe down";
    }
    if (dy == 1.0) {
        return "Swipe up";
    }
    return nullptr;
}

// Zoom and swipe gestures are consumed even when the gesture setting is off, so they do not go on
// to the base class. Other events and gestures do.
bool TWMiddleSidePanelView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(gesture->value());
            return true;
        }
        if (gesture->gestureType() == Qt::SwipeNativeGesture) {
            if (kPrefDoEnableGestures.get()) {
                const QPointF d = gesture->delta();
                if (const char* text = swipeText(d.x(), d.y())) {
                    QYLogLevel(kQYLogLevelStandardOutputOnly, "%s\n", text);
                }
            }
            return true;
        }
    }
    return PanelSurface::event(event);
}

// --- the controller ------------------------------------------------------------------------

TWMiddleSidePanelVC::TWMiddleSidePanelVC(std::shared_ptr<TWDeckController> deckController, bool isLeftTable,
                                         MonotonicClock clock)
    : deckController_(std::move(deckController)), isLeftSide_(isLeftTable), clock_(std::move(clock)) {
    vinylAndSpeed_ = std::make_unique<TWVinylAndSpeedPanelVC>(this, clock_);
    if (deckController_) {
        gainListener_ = deckController_->addValueChangeListener(this, [this] { updateFromDeckChanges(); },
                                                                TWDeckController::ValueNames{"gain"});
    }
}

TWMiddleSidePanelVC::~TWMiddleSidePanelVC() {
    // The view may stay in the window's tree after the controller has gone.
    if (panelView_) {
        panelView_->setVC(nullptr);
    }
}

std::shared_ptr<TWLibraryOutlineItem> TWMiddleSidePanelVC::activeLOI() const {
    return deckController_ ? deckController_->loi() : nullptr;
}

bool TWMiddleSidePanelVC::isSpinning() const { return deckController_ && deckController_->isPlayOn(); }

float TWMiddleSidePanelVC::playSpeed() const { return deckController_ ? deckController_->speed() : 1.0f; }

// Creates the widgets and places them by panelLayout, mirrored for the right deck. The contents of
// the pages, the actions and the deck's values follow in viewDidLoad.
QWidget* TWMiddleSidePanelVC::loadView() {
    auto* view = new TWMiddleSidePanelView;
    panelView_ = view;
    // Clear of the window's edge on the outer side and of the mixer on the inner.
    view->setMargins(isLeftSide_ ? QMarginsF(6, 5, 3, 6) : QMarginsF(3, 5, 6, 6));
    view->setObjectName(isLeftSide_ ? QStringLiteral("deckPanelLeft") : QStringLiteral("deckPanelRight"));
    const bool mirrored = !isLeftSide_;
    auto* layout = new FormulaLayout(view);
    tabView_ = new QStackedWidget;
    vinyl_ = new QWidget;
    soundFX_ = new QWidget;
    beatRemixer_ = new QWidget;
    vinyl_->setObjectName(QStringLiteral("v_vinyl"));
    soundFX_->setObjectName(QStringLiteral("v_soundFX"));
    beatRemixer_->setObjectName(QStringLiteral("v_beatRemixer"));
    // The order of these calls sets the page indices (0 vinyl, 1 sound effects, 2 beat remixer),
    // which segmentedCtrlPressed_TabSelection matches to the switcher's selection.
    tabView_->addWidget(vinyl_);
    tabView_->addWidget(soundFX_);
    tabView_->addWidget(beatRemixer_);
    loopsAndCues_ = new QWidget;
    loopsAndCues_->setObjectName(QStringLiteral("v_loopsAndCuesArea"));
    gainSlider_ = new TWVerticalSlider(nullptr, clock_);
    playButton_ = new TWPlaybutton;
    paneSwitcher_ = new TWPaneSwitcherButton;
    layout->addWidget(tabView_, FormulaLayout::placed(panelLayout, &PanelLayout::tab, mirrored));
    layout->addWidget(loopsAndCues_, FormulaLayout::placed(panelLayout, &PanelLayout::loops, mirrored));
    layout->addWidget(gainSlider_, FormulaLayout::placed(panelLayout, &PanelLayout::gain, mirrored));
    layout->addWidget(playButton_, FormulaLayout::placed(panelLayout, &PanelLayout::play, mirrored));
    layout->addWidget(paneSwitcher_, FormulaLayout::placed(panelLayout, &PanelLayout::switcher, mirrored));
    view->setSeparatorAreas(tabView_, loopsAndCues_);
    return view;
}

void TWMiddleSidePanelVC::viewDidLoad() {
    vinylAndSpeed_->embedIn(vinyl_);
    soundFXPanel_ = std::make_unique<TWTrackFXPanelVC>(deckController_, isLeftSide_);
    soundFXPanel_->embedIn(soundFX_);
    beatRemixerPanel_ = std::make_unique<TWBeatRemixerPanelVC>(deckController_, isLeftSide_);
    beatRemixerPanel_->embedIn(beatRemixer_);
    // The cue buttons and the loop strip make the deck's waveform draw its
    // flags and its loop bracket again.
    loopsAndCuesPanel_ = std::make_unique<TWLoopsAndCuesVC>(deckController_, isLeftSide_, [this] {
        // Both are looked up at each call and tested, since either can be null when a cue or loop
        // changes.
        if (TWTopSidePanelVC* top = topSidePanel()) {
            if (TWMainWaveform* waveform = top->wf_waveform()) {
                waveform->redisplay();
            }
        }
    });
    loopsAndCuesPanel_->embedIn(loopsAndCues_);
    gainSlider_->setIsPitch(false);
    gainSlider_->setAction([this](TWVerticalSlider*) { sliderValueDidChange(); });
    gainSlider_->setFloatValueWithoutUpdate(deckController_ ? deckController_->gain() : 1.0f);
    playButton_->setDeckController(deckController_);
    // An action already on the switcher is kept.
    if (!paneSwitcher_->action()) {
        paneSwitcher_->setAction([this](TWPaneSwitcherButton*) { segmentedCtrlPressed_TabSelection(); });
    }
    // Comes last, once the panels and controls are filled, because the view's drop and pinch
    // handling acts through its controller.
    panelView_->setVC(this);
}

void TWMiddleSidePanelVC::segmentedCtrlPressed_TabSelection() {
    if (tabView_ && paneSwitcher_) {
        // Clamped to the existing pages: with three pages a selection of -1 shows page 0 and one
        // of 5 shows page 2.
        tabView_->setCurrentIndex(std::clamp(paneSwitcher_->currentSelected(), 0, tabView_->count() - 1));
    }
}

// The deck-to-slider half of the gain link; sliderValueDidChange is the other half. The deck holds
// the value and the slider only shows it, so gain set elsewhere, such as by a pinch, can reach the
// slider through the listener.
void TWMiddleSidePanelVC::updateFromDeckChanges() {
    if (gainSlider_ && deckController_) {
        gainSlider_->setFloatValueWithoutUpdate(deckController_->gain());
    }
}

void TWMiddleSidePanelVC::sliderValueDidChange() {
    if (!gainSlider_ || !deckController_) {
        return;
    }
    deckController_->setGain(gainSlider_->floatValue());
    deckController_->notifyOfChange("gain", this);
}

// With a limit set, the length is estimated on the calling thread, which may read the file.
bool TWMiddleSidePanelVC::isLOIUnderMaxLimit(TWLibraryOutlineItem& item) const {
    return DeckLoad::isUnderMaxLimit(maxTrackLength(), [&item] { return item.estimatedTimeLength(); });
}

// True means the request was taken; the outcome comes later through done. On a false return done
// is not called. A null item unloads the deck at once and calls done(true) before returning.
bool TWMiddleSidePanelVC::setActiveLOI(std::shared_ptr<TWLibraryOutlineItem> item, LoadDone done) {
    if (!deckController_) {
        return false;
    }
    if (!item) {
        // Raising the generation makes a load still on the worker stale, so it cannot put its
        // track on the deck after this unload.
        ++loadGeneration_;
        latestLoadItem_.reset();
        deckController_->replaceLOI(nullptr, true);
        if (done) {
            done(true);
        }
        return true;
    }
    const auto current = deckController_->audioRef();
    const float fraction = current ? current->fractionLoaded() : 0.0f;
    // With no limit and no playability function, the still-loading check is the only one that can
    // refuse. A current track at 0.4 refuses the new one; 0 or 1 lets it through. The remaining
    // checks run on the worker.
    if (DeckLoad::check(fraction, 0.0f, 0.0f, {}) == DeckLoad::Decision::RefuseStillLoading) {
        return false;
    }
    const std::uint64_t generation = ++loadGeneration_;
    latestLoadItem_ = item;
    const float limit = maxTrackLength();
    // The worker holds only a weak reference, so the panel can be destroyed during the load. It is
    // locked on the main thread, just before finishLoad is called.
    std::weak_ptr<TWMiddleSidePanelVC*> panel = lifetime_;
    // Measuring, checking and opening the file each read it: none of that on
    // the main thread.
    TrackLoadWorker::shared().submit([item, limit, panel, generation, done = std::move(done)] {
        // Noted before loading, so that a discarded load removes only a handle it opened itself. A
        // handle the item already had may be in use on a deck.
        const bool hadHandle = item->pAudioRef() != nullptr;
        const float length = limit > 0.0f ? item->estimatedTimeLength() : 0.0f;
        int playable = 0;
        // The fraction is passed as 0 because loading was already checked on the main thread. The
        // lambda keeps the status code for the alert; it stays 0 when the length check refuses
        // first and the file is not probed.
        const auto decision = DeckLoad::check(0.0f, limit, length, [&item, &playable] {
            playable = DJAudioRef::checkIfFileIsPlayable(item->path());
            return playable;
        });
        if (decision == DeckLoad::Decision::Accept) {
            item->loadAudioRef(true);
        }
        const bool madeHandle = !hadHandle && item->pAudioRef() != nullptr;
        MainThread::post([item, panel, generation, done, decision, playable, madeHandle] {
            if (const auto alive = panel.lock()) {
                (*alive)->finishLoad(item, int(decision), playable, madeHandle, generation, done);
            } else if (madeHandle) {
                // The panel has gone, so the handle opened for it is released here, and done is
                // not called.
                item->setPAudioRef(nullptr);
            }
        });
    });
    return true;
}

// Runs on the main thread and settles one load. Each path through it calls done once, if there is
// one; only the path that puts the item on the deck answers true.
void TWMiddleSidePanelVC::finishLoad(const std::shared_ptr<TWLibraryOutlineItem>& item, int decision,
                                     int playableStatus, bool madeHandle, std::uint64_t generation,
                                     const LoadDone& done) {
    const auto answer = [&done](bool loaded) {
        if (done) {
            done(loaded);
        }
    };
    if (generation != loadGeneration_ || !deckController_) {
        // A later load (or an unload) took its place: the handle opened for
        // this one goes unless a deck took the item meanwhile.
        const auto other = deckController_ ? deckController_->otherDeckController() : nullptr;
        const bool onADeck = (deckController_ && deckController_->loi() == item) || (other && other->loi() == item);
        // The item may be wanted again although this load is stale. If it was requested twice in a
        // row, the first result arrives with an old generation, but latestLoadItem_ is the same
        // item and the newer load needs the handle.
        if (madeHandle && !onADeck && item != latestLoadItem_) {
            item->setPAudioRef(nullptr);
        }
        answer(false);
        return;
    }
    latestLoadItem_.reset();
    // On a refusal the deck keeps its current track. A track that is too long is refused without
    // an alert; only an unplayable one gets a message.
    switch (DeckLoad::Decision(decision)) {
    case DeckLoad::Decision::RefuseStillLoading:
    case DeckLoad::Decision::RefuseTooLong:
        answer(false);
        return;
    case DeckLoad::Decision::RefuseUnplayable: {
        const DeckLoad::UnplayableAlert text = DeckLoad::unplayableAlert(
            DJAudioRef::isProtectedStatus(playableStatus), DJAudioRef::describePlayableStatus(playableStatus));
        AlertOptions alert;
        alert.messageText = text.messageText;
        alert.informativeText = text.informativeText;
        UserDialogs::alert(alert);
        answer(false);
        return;
    }
    case DeckLoad::Decision::Accept:
        break;
    }
    // The deck must hold the item before trackFinishedLoading, which takes the handle from the
    // deck. done comes last, so a queued item is reported as accepted only once it is on the deck.
    deckController_->replaceLOI(item, true);
    if (const auto library = TWPlaylistAndQueueManagerVC::sharedInstance()) {
        library->addRecentItem(item);
    }
    trackFinishedLoading();
    answer(true);
}

// Opens the file on the calling thread and goes straight to the deck, without the length and
// playability checks of setActiveLOI. It does nothing while the current track is loading.
void TWMiddleSidePanelVC::setActiveLOIAndPlayAfter(std::shared_ptr<TWLibraryOutlineItem> item, float delaySeconds) {
    if (!item || !deckController_) {
        return;
    }
    const auto current = deckController_->audioRef();
    if (current && current->isLoading()) {
        return;
    }
    // Stops the deck before its track is exchanged; playing starts again below, at once for a
    // delay of 0 or less and otherwise through playAfterDelay.
    setPlay(false);
    item->loadAudioRef(true);
    deckController_->replaceLOI(item, true);
    if (delaySeconds <= 0.0f) {
        deckController_->setIsPlayOn(true);
    } else {
        deckController_->playAfterDelay(delaySeconds);
    }
    deckController_->notifyOfChange("isPlayOn");
    if (const auto library = TWPlaylistAndQueueManagerVC::sharedInstance()) {
        library->addRecentItem(item);
    }
    trackFinishedLoading();
}

void TWMiddleSidePanelVC::setPlay(bool on) {
    if (!deckController_) {
        return;
    }
    deckController_->setIsPlayOn(on);
    deckController_->notifyOfChange("isPlayOn");
}

// Shared last step of both ways of loading, to be called after replaceLOI. The port, the message
// and the deck's values all concern the new handle, so each has to be applied again for each
// track.
void TWMiddleSidePanelVC::trackFinishedLoading() {
    if (const auto ref = deckController_ ? deckController_->audioRef() : nullptr) {
        ref->setPortNumber(isLeftSide_ ? kLeftPort : kRightPort);
    }
    sendAudioAddedMessage();
    if (deckController_) {
        deckController_->updateAllValuesToAudioRef();
    }
}

// Announces the handle now on the deck, and sends nothing when there is none. An empty short name
// becomes "Unnamed", while artist and album are fixed texts.
void TWMiddleSidePanelVC::sendAudioAddedMessage() {
    const auto ref = deckController_ ? deckController_->audioRef() : nullptr;
    if (!ref) {
        return;
    }
    std::string title = ref->shortName();
    if (title.empty()) {
        title = "Unnamed";
    }
    DJMessage message = Value::dictionary();
    message.set("type", "DJMsg_soundAdded")
        .set("title", title)
        .set("artist", "Unknown Artist")
        .set("album", "Unknown Album")
        .set("id", Value(ref->UID()))
        .set("table", Value(isLeftSide_ ? 0 : 1))
        .set("length", Value(double(ref->timeLength())));
    DJController::broadcastDJMessage(message);
}

} // namespace tw
