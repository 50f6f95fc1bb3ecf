/*
 * Draws and operates the loop strip, the four cue buttons and the switch that shows one of the two
 * panels. A click goes from a widget through the pane to the deck controller, and the deck's value
 * listeners bring changes back, so the deck holds the state and the widgets keep a copy for
 * painting. Editing a cue or a loop also asks the waveform to redraw through the pane. loadView
 * builds both panels and leaves them without a parent; viewDidLoad then relies on them to place
 * the first one.
 */
#include "decks/tools/TWLoopsAndCuesVC.h"

#include "decks/support/CueColours.h"
#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "engine/api/DJAudioRef.h"
#include "decks/support/MainThreadQt.h"
#include "platform/MainThread.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// Matched by index with kLoopSegmentBeats, so both must change together: index 0 is "OFF" (0
// beats) and index 3 is "1" (1.0f).
const char* const kSegmentLabels[kLoopSegmentCount] = {"OFF", "1/4", "1/2", "1", "2", "4", "8"};

// The half-pixel inset puts the one-pixel outline on pixel centres, inside r. An unlit key ignores
// the colour and is painted grey.
void paintKey(QPainter& painter, const QRectF& r, bool lit, const QColor& colour) {
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
    painter.setBrush(lit ? colour.darker(115) : QColor(0x30, 0x33, 0x39));
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// Holds the shown panel over its whole area.
class SwapContainer : public QWidget {
protected:
    // Direct children only: the panel takes the whole area, while the widgets inside it are placed
    // by the panel's own layout. A detached panel is no child and misses this; it gets its size
    // when it is swapped in.
    void resizeEvent(QResizeEvent*) override {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setGeometry(rect());
        }
    }
};

} // namespace

int loopSegmentForX(double x, double width) {
    const double segment = float(width / kLoopSegmentCount);
    // Written as a negation so that a NaN width is caught too, along with zero and negative ones,
    // before the division below.
    if (!(segment > 0.0) || !std::isfinite(x)) {
        return 0;
    }
    // In a strip 210 wide a segment is 30, so x = 60 gives 2 ("1/2"). The far edge, x = 210, gives
    // 7 and is clamped to 6; x = -40 gives -1 and is clamped to 0.
    return std::clamp(int(x / segment), 0, kLoopSegmentCount - 1);
}

int loopSegmentForDeck(float loopFraction) {
    // Exact comparison works because each length is a power of two, which a float holds exactly.
    // Starting at 1 lets zero and unlisted lengths, such as 16, fall through to "off".
    for (int i = 1; i < kLoopSegmentCount; ++i) {
        if (loopFraction == kLoopSegmentBeats[std::size_t(i)]) {
            return i;
        }
    }
    return 0;
}

// The segment is clamped before it indexes the table. With the deck at 1.0, segment 3 changes
// nothing, but with the deck at 16 segment 0 does, although the strip already shows "off".
bool loopChoiceChangesDeck(int segment, float loopFraction) {
    return loopFraction != kLoopSegmentBeats[std::size_t(std::clamp(segment, 0, kLoopSegmentCount - 1))];
}

std::string cueButtonImageName(int cueIndex, float cueTime) {
    return "cueBtn" + std::to_string(cueIndex + 1) + (cueTime >= 0.0f ? "ActiveColor" : "");
}

// --- switch ------------------------------------------------------------------------

TWLoopCueToggleButton::TWLoopCueToggleButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loopCueToggle"));
    setCursor(Qt::PointingHandCursor);
}

void TWLoopCueToggleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
    painter.setBrush(QColor(0x16, 0x18, 0x1b));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // The raised half marks the shown panel: left for cues, right for loops.
    const QRectF half(isCueSelected_ ? box.left() : box.center().x(), box.top(), box.width() / 2,
                      box.height());
    painter.setBrush(QColor(0x4a, 0x4e, 0x56));
    painter.drawRoundedRect(half.adjusted(1, 1, -1, -1), half.height() / 2, half.height() / 2);
    painter.setFont(applicationFontInViewPoints(std::max(7.0, box.height() * 0.55), true));
    painter.setPen(isCueSelected_ ? QColor(0xf2, 0x9a, 0x2e) : QColor(0x8a, 0x8f, 0x98));
    painter.drawText(QRectF(box.left(), box.top(), box.width() / 2, box.height()), Qt::AlignCenter,
                     QStringLiteral("CUES"));
    painter.setPen(!isCueSelected_ ? QColor(0xf2, 0x9a, 0x2e) : QColor(0x8a, 0x8f, 0x98));
    painter.drawText(QRectF(box.center().x(), box.top(), box.width() / 2, box.height()), Qt::AlignCenter,
                     QStringLiteral("LOOPS"));
}

void TWLoopCueToggleButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Flipped before the action runs, because toggleButtonPressed reads the new state to decide
    // which panel to show.
    isCueSelected_ = !isCueSelected_;
    update();
    if (action_) {
        action_();
    }
}

// --- loop strip --------------------------------------------------------------------

TWLoopsSegment::TWLoopsSegment(TWLoopsAndCuesVC& parent, QWidget* widgetParent)
    : QWidget(widgetParent), parent_(parent) {
    setObjectName(QStringLiteral("loopSegment"));
    setCursor(Qt::PointingHandCursor);
    if (TWDeckController* deck = parent_.deckController()) {
        listener_ = deck->addValueChangeListener(
            this, [this] { updateFromDeckChanges(); },
            TWDeckController::ValueNames{"isLoopActive", "loopTime1", "loopTime2", "loopFraction"});
        // Read at once, so the strip shows the current loop before the deck has reported any
        // change.
        selected_ = loopSegmentForDeck(deck->loopFraction());
    }
}

void TWLoopsSegment::handleSelectingIndex(int index) {
    index = std::clamp(index, 0, kLoopSegmentCount - 1);
    TWDeckController* deck = parent_.deckController();
    // Compared with the deck's own loop, not the strip's last choice: "off"
    // ends a loop of any length, also one set elsewhere.
    if (deck && loopChoiceChangesDeck(index, deck->loopFraction())) {
        deck->setLoopFraction(kLoopSegmentBeats[std::size_t(index)]);
        // Ending a loop is announced by nobody: the waveform is asked to
        // take its loop bracket away here.
        parent_.redrawWaveform();
    }
    // Read back from the deck, so the strip shows the length the deck now has and not merely the
    // one asked for. Without a deck the choice itself is lit.
    selected_ = deck ? loopSegmentForDeck(deck->loopFraction()) : index;
    update();
}

void TWLoopsSegment::updateFromDeckChanges() {
    TWDeckController* deck = parent_.deckController();
    if (!deck) {
        return;
    }
    selected_ = loopSegmentForDeck(deck->loopFraction());
    // Repainting a widget belongs to the main thread, and the deck may call this listener from
    // another one.
    MainThread::postTo(this, [](TWLoopsSegment& self) { self.update(); });
}

void TWLoopsSegment::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same seventh of the width that loopSegmentForX divides by, so the segment painted under
    // the pointer is the one a click selects.
    const double w = width() / double(kLoopSegmentCount);
    painter.setFont(applicationFontInViewPoints(std::max(7.0, height() * 0.42), true));
    for (int i = 0; i < kLoopSegmentCount; ++i) {
        const QRectF r(i * w, 0, w, height());
        paintKey(painter, r.adjusted(1, 1, -1, -1), i == selected_, QColor(0x7b, 0xd8, 0x6a));
        painter.setPen(i == selected_ ? QColor(0x10, 0x10, 0x12) : QColor(0xc8, 0xcc, 0xd2));
        painter.drawText(r, Qt::AlignCenter, QString::fromLatin1(kSegmentLabels[i]));
    }
}

void TWLoopsSegment::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    handleSelectingIndex(loopSegmentForX(event->position().x(), width()));
    update();
}

// --- cue buttons -------------------------------------------------------------------

TWCueButtonVC::TWCueButtonVC(int cueIndex, TWLoopsAndCuesVC& parent) : cueIndex_(cueIndex), parent_(parent) {
    // Indices count from 0 but names from 1: index 0 is "cueButton1" and listens to "cueTime1".
    setObjectName(QStringLiteral("cueButton%1").arg(cueIndex + 1));
    setCursor(Qt::PointingHandCursor);
    updateCueImageDisplay();
    if (TWDeckController* deck = parent_.deckController()) {
        listener_ = deck->addValueChangeListener(
            this, [this] { updateCueImageDisplay(); },
            TWDeckController::ValueNames{"cueTime" + std::to_string(cueIndex_ + 1)});
    }
}

// Rebuilds the image name from the deck's cue time, taking a missing deck as unset. paintEvent
// derives its lit state from this name, so this must run after a change of the cue.
void TWCueButtonVC::updateCueImageDisplay() {
    TWDeckController* deck = parent_.deckController();
    imageName_ = cueButtonImageName(cueIndex_, deck ? deck->cueTimeForNum(cueIndex_) : -1.0f);
    update();
}

void TWCueButtonVC::btnPress_setCue() {
    TWDeckController* deck = parent_.deckController();
    const auto handle = deck ? deck->audioRef() : nullptr;
    if (!handle) {
        return; // an empty deck has no play position to mark
    }
    deck->setCueTime(cueIndex_, handle->currentTimePos());
    // Sent after the time is stored, so a listener that reads the cue back gets the new value. The
    // button then refreshes itself directly and does not depend on hearing its own notice.
    deck->notifyOfChange("cueTime" + std::to_string(cueIndex_ + 1), this);
    parent_.redrawWaveform();
    updateCueImageDisplay();
}

// Hands the jump to the deck without looking at whether the cue is set; without a deck it does
// nothing.
void TWCueButtonVC::btnPress_gotoCue() {
    if (TWDeckController* deck = parent_.deckController()) {
        deck->gotoCue(cueIndex_);
    }
}

void TWCueButtonVC::menuItemPressed_ClearCuePoint() {
    TWDeckController* deck = parent_.deckController();
    if (!deck) {
        return;
    }
    // Any negative time reads as unset in cueButtonImageName. Unlike setting a cue, clearing needs
    // no loaded track.
    deck->setCueTime(cueIndex_, -1.0f);
    deck->notifyOfChange("cueTime" + std::to_string(cueIndex_ + 1), this);
    parent_.redrawWaveform();
    updateCueImageDisplay();
}

// The left 62% sets the cue and gotoCueRect takes the rest, so a button 100 wide splits at x = 62.
// Both the painting and the click test use these two areas.
QRectF TWCueButtonVC::setCueRect() const {
    return QRectF(0, 0, width() * 0.62, height());
}

QRectF TWCueButtonVC::gotoCueRect() const {
    return QRectF(width() * 0.62, 0, width() * 0.38, height());
}

void TWCueButtonVC::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = imageName_.ends_with("ActiveColor");
    const QColor colour = cueColour(cueIndex_);
    const QRectF set = setCueRect().adjusted(1, 1, -1, -1);
    paintKey(painter, set, lit, colour);
    painter.setFont(applicationFontInViewPoints(std::max(7.0, height() * 0.4), true));
    painter.setPen(lit ? QColor(0x10, 0x10, 0x12) : colour);
    painter.drawText(set, Qt::AlignCenter, QString::number(cueIndex_ + 1));
    const QRectF go = gotoCueRect().adjusted(1, 1, -1, -1);
    paintKey(painter, go, false, colour);
    // The arrow scales with the shorter side of its key: a 36 by 18 key gives s = 5.4. It is
    // bright while the cue is set, though the key behind it stays unlit.
    const double s = std::min(go.width(), go.height()) * 0.3;
    const QPointF c = go.center();
    painter.setBrush(lit ? colour : QColor(0x6a, 0x6e, 0x76));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(QPolygonF({c + QPointF(-s * 0.7, -s), c + QPointF(s, 0), c + QPointF(-s * 0.7, s)}));
}

void TWCueButtonVC::mousePressEvent(QMouseEvent* event) {
    // A right press must not set or jump to a cue, as it may be opening the context menu.
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // QRectF counts its edges as inside, so a click exactly on the shared border sets the cue
    // because this area is tested first.
    if (setCueRect().contains(event->position())) {
        btnPress_setCue();
    } else if (gotoCueRect().contains(event->position())) {
        btnPress_gotoCue();
    }
}

void TWCueButtonVC::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Clear cue point"), [this] { menuItemPressed_ClearCuePoint(); });
    // Blocks until the menu closes, so the menu can live on the stack while the chosen action
    // runs.
    menu.exec(event->globalPos());
}

// --- pane --------------------------------------------------------------------------

TWLoopsAndCuesVC::TWLoopsAndCuesVC(std::shared_ptr<TWDeckController> deck, bool isLeft,
                                   std::function<void()> redrawWaveform)
    : deck_(std::move(deck)), isLeft_(isLeft), redrawWaveform_(std::move(redrawWaveform)) {
}

// The panel on show is a child of the container and is left to its parent. A QPointer turns null
// once its widget is gone, so a panel is not deleted twice.
TWLoopsAndCuesVC::~TWLoopsAndCuesVC() {
    // The detached container is ours to delete.
    if (loops_ && !loops_->parent()) {
        delete loops_.data();
    }
    if (cues_ && !cues_->parent()) {
        delete cues_.data();
    }
}

void TWLoopsAndCuesVC::redrawWaveform() const {
    if (redrawWaveform_) {
        redrawWaveform_();
    }
}

TWCueButtonVC* TWLoopsAndCuesVC::cueButton(int index) const {
    // An index outside 0 to 3 gives null instead of reading beyond the array.
    return index >= 0 && index < 4 ? cueButtons_[std::size_t(index)].data() : nullptr;
}

QWidget* TWLoopsAndCuesVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(isLeft_ ? QStringLiteral("loopsAndCuesLeft") : QStringLiteral("loopsAndCuesRight"));
    auto* layout = new FormulaLayout(view);
    // The switch at the outer end, the shown panel beside it.
    const bool left = isLeft_;
    toggle_ = new TWLoopCueToggleButton;
    layout->addWidget(toggle_, [left](Size p) {
        // A pane 300 wide gives the switch 66; from about 409 wide it stays at 90. On the right
        // deck it starts at 300 - 66 = 234.
        const double w = std::min(90.0, p.width * 0.22);
        const double h = std::min(18.0, p.height);
        return Rect{left ? 0.0 : p.width - w, (p.height - h) / 2, w, h};
    });
    auto* shown = new SwapContainer;
    shown->setObjectName(QStringLiteral("loopsOrCuesContainer"));
    layout->addWidget(shown, [left](Size p) {
        // Repeats the switch's width formula plus a gap of 6, so the two must stay in step: at 300
        // wide the panel gets 228.
        const double w = std::min(90.0, p.width * 0.22) + 6;
        return Rect{left ? w : 0.0, 0, std::max(0.0, p.width - w), p.height};
    });
    loops_ = new QWidget;
    loops_->setObjectName(QStringLiteral("loopsContainer"));
    segment_ = new TWLoopsSegment(*this, loops_);
    fillParent(segment_);
    cues_ = new QWidget;
    cues_->setObjectName(QStringLiteral("cuesContainer"));
    auto* cueLayout = new FormulaLayout(cues_);
    for (int i = 0; i < 4; ++i) {
        cueButtons_[std::size_t(i)] = new TWCueButtonVC(i, *this);
        cueLayout->addWidget(cueButtons_[std::size_t(i)], [i](Size p) {
            // Four equal columns with one pixel free on each side: at 200 wide, button 1 starts at
            // 51 and is 48 wide.
            const double w = p.width / 4;
            return Rect{i * w + 1, 0, w - 2, p.height};
        });
    }
    // Both panels wait unparented; the switch places one of them.
    loops_->setParent(nullptr);
    cues_->setParent(nullptr);
    return view;
}

void TWLoopsAndCuesVC::viewDidLoad() {
    // Flips nothing: it places the panel for the switch's starting state. The action is attached
    // only afterwards, for later clicks.
    toggleButtonPressed();
    toggle_->setAction([this] { toggleButtonPressed(); });
}

void TWLoopsAndCuesVC::toggleButtonPressed() {
    // Found by the object name given in loadView, so renaming it there would make this return
    // without swapping.
    QWidget* container = view()->findChild<QWidget*>(QStringLiteral("loopsOrCuesContainer"));
    if (!container || !loops_ || !cues_) {
        return;
    }
    QWidget* in = toggle_->isCueSelected() ? cues_.data() : loops_.data();
    QWidget* out = toggle_->isCueSelected() ? loops_.data() : cues_.data();
    // The outgoing panel is detached first, so the container holds one panel at a time and both
    // can share the same area.
    out->hide();
    out->setParent(nullptr);
    in->setParent(container);
    // A swap does not resize the container, so the size is set here. The show that follows is
    // needed because Qt hides a widget when its parent changes.
    in->setGeometry(container->rect());
    in->show();
}

} // namespace tw
