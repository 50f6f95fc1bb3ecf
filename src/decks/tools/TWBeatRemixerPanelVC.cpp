/*
 * Draws and edits a beat grid in which each column has one chosen row, next to a grid-size
 * selector and a power button. The deck controller holds the shared state: the widgets write
 * clicks to it and reread it when their value listeners fire, which may happen off the main
 * thread. The pane builds the three widgets in loadView and watches for the end of a track's
 * analysis, which it passes on to the power button. Pad and selector geometry is y-up and is
 * turned over only for painting and mouse input, so row 0 is at the bottom.
 */
#include "decks/tools/TWBeatRemixerPanelVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "decks/support/MainThreadQt.h"
#include "platform/MainThread.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr const char* kSizeNames[4] = {"2x2", "4x4", "8x8", "16x16"};
// The selector's artwork proportions: four choices stacked.
constexpr double kSelectorImageWidth = 44.0;
constexpr double kSelectorImageHeight = 88.0;
constexpr int kSpinnerIntervalMs = 50;

} // namespace

BeatRemixInsets beatRemixInsets(int size) {
    // Spacing shrinks as the grid grows: size 2 gives a = 1 and insets of 4, 2 and 2, while size 8
    // gives a = 0.25 and insets of 1, 0.5 and 0.5. The max avoids a division by zero.
    const double a = float(2.0 / std::max(1, size));
    return BeatRemixInsets{4 * a, 2 * a, 2 * a};
}

Rect beatRemixPadRect(int column, int row, int size, Size view) {
    const BeatRemixInsets in = beatRemixInsets(size);
    // What is left after both edges and the size - 1 gaps is shared equally. At size 2 a view 108
    // wide loses 8 and gets two pads of 50. Size must be at least 1 here, since it is the divisor.
    const double pw = (view.width - in.bottomLeft - in.topRight - in.gap * (size - 1)) / size;
    const double ph = (view.height - in.bottomLeft - in.topRight - in.gap * (size - 1)) / size;
    return Rect{in.bottomLeft + column * (pw + in.gap), in.bottomLeft + row * (ph + in.gap), pw, ph};
}

std::optional<std::pair<int, int>> beatRemixPadAt(Point p, int size, Size view) {
    if (size < 1) {
        return std::nullopt;
    }
    const BeatRemixInsets in = beatRemixInsets(size);
    // Rejects the border before the scan. A point in a gap between pads passes this test but
    // matches no pad below, so it also gives nothing.
    if (p.x < in.bottomLeft || p.y < in.bottomLeft || p.x >= view.width - in.topRight ||
        p.y >= view.height - in.topRight) {
        return std::nullopt;
    }
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const Rect r = beatRemixPadRect(i, j, size, view);
            // Left and bottom edges belong to the pad, right and top edges do not, so a point can
            // never match two pads.
            if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) {
                return std::pair{i, j};
            }
        }
    }
    return std::nullopt;
}

// The inverse of 2 << index, which the selector uses to set the size. Any size other than 4, 8 or
// 16 counts as index 0, the 2x2 choice.
int beatRemixSizeIndexForSize(int size) {
    switch (size) {
    case 4:
        return 1;
    case 8:
        return 2;
    case 16:
        return 3;
    default:
        return 0;
    }
}

std::optional<int> beatRemixSizeIndexAt(Point p, const Rect& r) {
    if (!(p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) || !(r.height > 0)) {
        return std::nullopt;
    }
    // Bands count up from the bottom but 2x2 is drawn at the top, hence the 3 - band. In a rect 88
    // high, a point 70 above the bottom falls in band 3 and gives index 0. The clamp covers
    // rounding at the upper edge.
    const int band = std::clamp(int((p.y - r.y) * 4 / r.height), 0, 3);
    return 3 - band;
}

std::string beatRemixPowerImageName(bool loading, bool enabled, bool on, bool pressed) {
    std::string name;
    // Loading takes precedence over disabled, and both ignore the on state. The suffix differs in
    // case between the two groups: "fxonpressed" but "BlankBtnPressed".
    if (loading) {
        name = "BlankBtn";
    } else if (!enabled) {
        name = "PwrBtnDisabled";
    } else {
        name = on ? "fxon" : "fxoff";
        return pressed ? name + "pressed" : name;
    }
    return pressed ? name + "Pressed" : name;
}

// --- grid --------------------------------------------------------------------------

TWBeatRemixerView::TWBeatRemixerView(TWBeatRemixerPanelVC& pane) : pane_(pane) {
    setObjectName(QStringLiteral("beatGrid"));
    if (TWDeckController* deck = pane_.deckController()) {
        listener_ = deck->addValueChangeListener(
            this, [this] { brmValuesChanged(); },
            TWDeckController::ValueNames{"brmSize", "isBRMOn", "brmValue"});
        brmValuesChanged();
    }
}

void TWBeatRemixerView::brmValuesChanged() {
    TWDeckController* deck = pane_.deckController();
    if (!deck) {
        return;
    }
    // The clamp keeps size_ usable as a divisor in the pad geometry and limits column indexes to 0
    // to 15. Columns past size_ keep their old values, which are not read until the grid grows and
    // this method refills them.
    size_ = std::clamp(deck->brmSize(), 1, 16);
    isOn_ = deck->isBRMOn();
    for (int i = 0; i < size_; ++i) {
        values_[std::size_t(i)] = deck->brmValueAtTime(i);
    }
    // Widgets may be repainted only from the main thread, so a change reported on another thread
    // posts the update.
    if (MainThread::isMainThread()) {
        update();
    } else {
        MainThread::postTo(this, [](TWBeatRemixerView& self) { self.update(); });
    }
}

void TWBeatRemixerView::turnOnButton(Point point) {
    const auto hit = beatRemixPadAt(point, size_, Size{double(width()), double(height())});
    if (!hit) {
        return;
    }
    const auto [column, row] = *hit;
    // Choosing a pad replaces the column's previous row; pressing the same pad again does not
    // clear it. The local copy is set first so that the repaint shows the choice at once.
    values_[std::size_t(column)] = row;
    if (TWDeckController* deck = pane_.deckController()) {
        // The row is the value and comes first, the reverse of the (column, row) order of the hit.
        deck->setBRMValue(row, column);
    }
    update();
}

void TWBeatRemixerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        turnOnButton(toYUpPoint(event->position(), height()));
    }
}

void TWBeatRemixerView::mouseMoveEvent(QMouseEvent* event) {
    // During a move, button() reports no button, so the held buttons are tested instead. This lets
    // a drag paint a row into each column it crosses.
    if (event->buttons() & Qt::LeftButton) {
        turnOnButton(toYUpPoint(event->position(), height()));
    }
}

void TWBeatRemixerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    painter.setPen(QPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.5f), 1));
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(1, 1, w - 3, h - 3), 5, 5);
    const bool on = pane_.deckController() && pane_.deckController()->isBRMOn();
    const Size view{w, h};
    // Keeps corners in proportion on small pads: 3 up to size 4, then 1.5 at size 8 and 0.75 at
    // size 16.
    const double radius = std::min(3.0, 12.0 / size_);
    for (int i = 0; i < size_; ++i) {
        for (int j = 0; j < size_; ++j) {
            const QRectF r = toQtRect(beatRemixPadRect(i, j, size_, view), h);
            QColor fill(0x3a, 0x3d, 0x44);
            if (j == values_[std::size_t(i)]) {
                fill = on ? QColor(0x3f, 0xa9, 0xf5) : QColor(0x1f, 0x4f, 0x78);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(r, radius, radius);
        }
    }
}

// --- size selector -----------------------------------------------------------------

TWBeatRemixSizeSelector::TWBeatRemixSizeSelector(TWBeatRemixerPanelVC& pane) : pane_(pane) {
    setObjectName(QStringLiteral("brmSizeSelector"));
    setCursor(Qt::PointingHandCursor);
    if (TWDeckController* deck = pane_.deckController()) {
        listener_ = deck->addValueChangeListener(
            this, [this] { sizeChanged(); }, TWDeckController::ValueNames{"brmSize"});
        sizeIndex_ = beatRemixSizeIndexForSize(deck->brmSize());
    }
}

void TWBeatRemixSizeSelector::sizeChanged() {
    if (TWDeckController* deck = pane_.deckController()) {
        sizeIndex_ = beatRemixSizeIndexForSize(deck->brmSize());
    }
    // Posted even when already on the main thread, so the listener can be called from any thread.
    MainThread::postTo(this, [](TWBeatRemixSizeSelector& self) { self.update(); });
}

// Both painting and hit-testing start from this rect, so the bands that are drawn and the bands
// that react stay the same when the widget is resized.
Rect TWBeatRemixSizeSelector::fittedRect() const {
    return Utils::proportionallyFitSize(Size{kSelectorImageWidth, kSelectorImageHeight},
                                        Rect{0, 0, double(width()), double(height())});
}

void TWBeatRemixSizeSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = toQtRect(fittedRect(), height());
    const double band = r.height() / 4;
    painter.setFont(applicationFontInViewPoints(std::max(7.0, band * 0.38), true));
    for (int index = 0; index < 4; ++index) {
        const QRectF cell(r.left(), r.top() + band * index, r.width(), band); // 2x2 at the top
        const bool chosen = index == sizeIndex_;
        painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
        painter.setBrush(chosen ? QColor(0x3f, 0xa9, 0xf5) : QColor(0x30, 0x33, 0x39));
        painter.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 3, 3);
        painter.setPen(chosen ? QColor(0x10, 0x10, 0x12) : QColor(0xc8, 0xcc, 0xd2));
        painter.drawText(cell, Qt::AlignCenter, QString::fromLatin1(kSizeNames[index]));
    }
}

void TWBeatRemixSizeSelector::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const auto index = beatRemixSizeIndexAt(toYUpPoint(event->position(), height()), fittedRect());
    // Pressing the current choice is ignored, so the deck is not notified of a size that did not
    // change.
    if (!index || *index == sizeIndex_) {
        return;
    }
    sizeIndex_ = *index;
    if (TWDeckController* deck = pane_.deckController()) {
        // Index 0 to 3 gives 2, 4, 8 or 16. The size is stored before the notification because
        // listeners reread it from the deck, as the grid does to reload its values.
        deck->setBrmSize(2 << *index);
        deck->notifyOfChange("brmSize", this);
    }
    update();
}

// --- power button ------------------------------------------------------------------

TWBeatRemixOnOff::TWBeatRemixOnOff(TWBeatRemixerPanelVC& pane) : pane_(pane) {
    setObjectName(QStringLiteral("brmOnOff"));
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    spinner_.setInterval(kSpinnerIntervalMs);
    QObject::connect(&spinner_, &QTimer::timeout, [this] {
        // Each step turns by the angle between two of the twelve spokes, so a full turn takes 12
        // steps of 50 ms, or 600 ms.
        spinnerAngle_ = std::fmod(spinnerAngle_ + 30.0, 360.0);
        update();
    });
    // Qt has already toggled the button when clicked arrives, so isChecked() is the requested
    // state. The setChecked calls in powerBRM do not emit clicked and cannot come back here.
    QObject::connect(this, &QAbstractButton::clicked, [this] { powerBRM(isChecked()); });
    if (TWDeckController* deck = pane_.deckController()) {
        listener_ = deck->addValueChangeListener(
            this, [this] { setFromDeckController(); }, TWDeckController::ValueNames{"isBRMOn"});
    }
    updateToolTip();
}

std::string TWBeatRemixOnOff::imageName() const {
    return beatRemixPowerImageName(loading_, enabled_, isChecked(), isDown());
}

void TWBeatRemixOnOff::updateToolTip() {
    setToolTip(loading_ || enabled_ ? QString() : QString::fromLatin1(kCouldNotDetectBeats));
}

void TWBeatRemixOnOff::setBRMEnabled(bool enabled) {
    if (enabled != enabled_) {
        // Losing the enabled state also switches the remixer off on the deck, so it cannot stay on
        // for a track without beats.
        enabled_ = enabled;
        if (!enabled) {
            powerBRM(false);
        }
        update();
    }
    // Runs even when enabled_ is unchanged, because the tooltip also depends on loading_.
    updateToolTip();
}

void TWBeatRemixOnOff::powerBRM(bool on) {
    setChecked(on);
    TWDeckController* deck = pane_.deckController();
    // Stops when the deck already agrees, which avoids a needless notification and ends any round
    // trip through the listeners.
    if (!deck || on == deck->isBRMOn()) {
        return;
    }
    // The widget still accepts clicks while enabled_ is false, so the request is refused here and
    // the check mark Qt set is taken back.
    if (on && !enabled_) {
        setChecked(false);
        return;
    }
    deck->setIsBRMOn(on);
    deck->notifyOfChange("isBRMOn", this);
}

void TWBeatRemixOnOff::setFromDeckController() {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(this, [](TWBeatRemixOnOff& self) { self.setFromDeckController(); });
        return;
    }
    TWDeckController* deck = pane_.deckController();
    setChecked(deck && deck->isBRMOn());
    // Must come before the beat test below: it may set loading_, and an unfinished analysis would
    // otherwise be judged by a beat list that is not ready.
    checkIfLoading();
    // Called also for every track change (the deck notifies all listeners):
    // a track that is not being analysed is judged by its own beat list.
    const auto handle = deck ? deck->audioRef() : nullptr;
    if (!handle) {
        finishedLoading();
        setBRMEnabled(false);
    } else if (!loading_) {
        const auto beats = handle->beatTimes();
        setBRMEnabled(beats && !beats->empty());
    }
}

void TWBeatRemixOnOff::checkIfLoading() {
    TWDeckController* deck = pane_.deckController();
    const auto handle = deck ? deck->audioRef() : nullptr;
    const float f = handle ? handle->fractionLoaded() : 0.0f;
    // Only a fraction strictly between 0 and 1 counts as analysis in progress. A spinner that is
    // already running is left alone.
    if (loading_ || !(f > 0.0f && f < 1.0f)) {
        return;
    }
    // Set before setBRMEnabled(false), whose tooltip update would otherwise show the message about
    // missing beats during analysis.
    loading_ = true;
    spinner_.start();
    setBRMEnabled(false);
    update();
}

// Leaves enabled_ as it was, so callers follow it with setBRMEnabled to settle the state.
void TWBeatRemixOnOff::finishedLoading() {
    loading_ = false;
    spinner_.stop();
    updateToolTip();
    update();
}

void TWBeatRemixOnOff::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - 2.0;
    const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setPen(QPen(QColor(0, 0, 0, 230), 1));
    painter.setBrush(isDown() ? QColor(0x26, 0x28, 0x2d) : QColor(0x34, 0x37, 0x3d));
    painter.drawEllipse(disc);
    if (loading_) {
        // The spinner: twelve spokes fading round.
        const QPointF c = disc.center();
        const double r = side * 0.25;
        for (int k = 0; k < 12; ++k) {
            const double angle = (spinnerAngle_ + k * 30.0) * M_PI / 180.0;
            // Opacity climbs from 40 for the first spoke to 238 for the last. Angles grow
            // clockwise in Qt's y-down space, so the brightest spoke leads the rotation.
            painter.setPen(QPen(QColor(255, 255, 255, 40 + k * 18), std::max(1.0, side * 0.05), Qt::SolidLine,
                                Qt::RoundCap));
            painter.drawLine(c + QPointF(std::cos(angle), std::sin(angle)) * r * 0.5,
                             c + QPointF(std::cos(angle), std::sin(angle)) * r);
        }
        return;
    }
    const QColor ink = !enabled_ ? QColor(0x55, 0x58, 0x5e)
                                 : (isChecked() ? QColor(0x3f, 0xa9, 0xf5) : QColor(0xb8, 0xbe, 0xc6));
    painter.setPen(QPen(ink, std::max(1.5, side * 0.08), Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = disc.adjusted(side * 0.28, side * 0.28, -side * 0.28, -side * 0.28);
    // Qt takes arc angles in sixteenths of a degree. Starting at 120 and sweeping 300
    // counterclockwise ends at 60, leaving a gap at the top for the power symbol's vertical
    // stroke.
    painter.drawArc(ring, 120 * 16, 300 * 16);
    painter.drawLine(QPointF(ring.center().x(), ring.top() - side * 0.05),
                     QPointF(ring.center().x(), ring.center().y()));
}

// --- pane --------------------------------------------------------------------------

TWBeatRemixerPanelVC::TWBeatRemixerPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeft)
    : deck_(std::move(deck)), isLeft_(isLeft) {
    analysisObserver_ = NotificationCenter::defaultCenter().addObserver(
        DJCore_AudioSizeFinalNotif, [this, watch = lifeline_.watch()](const Notification& notice) {
            std::shared_ptr<DJAudioRef> handle;
            if (const auto* h = std::any_cast<std::shared_ptr<DJAudioRef>>(&notice.object)) {
                handle = *h;
            }
            // Held weakly so that a queued notice does not keep an unloaded track alive.
            std::weak_ptr<DJAudioRef> weak = handle;
            const void* sender = notice.sender;
            MainThread::postTo(watch, [this, weak, sender] {
                auto mine = deck_ ? deck_->audioRef() : nullptr;
                auto sent = weak.lock();
                // Compared again on the main thread, since the deck may have changed tracks
                // meanwhile. When no handle can be locked, the sender's address decides; it is
                // only compared, never dereferenced.
                if (mine && (sent == mine || (!sent && sender == mine.get()))) {
                    updateBRMOnOffState(mine);
                }
            });
        });
}

TWBeatRemixerPanelVC::~TWBeatRemixerPanelVC() {
    // The observer is released before the lifeline is cut, because its callback posts work through
    // that lifeline.
    analysisObserver_ = NotificationCenter::Token();
    lifeline_.cut();
}

void TWBeatRemixerPanelVC::updateBRMOnOffState(const std::shared_ptr<DJAudioRef>& handle) {
    // A notice for another track, or one that comes before loadView has made the button, is
    // dropped. The call at the end of loadView then reads the current state.
    if (!deck_ || !handle || handle != deck_->audioRef() || !power_) {
        return;
    }
    power_->finishedLoading();
    const auto beats = handle->beatTimes();
    power_->setBRMEnabled(beats && !beats->empty());
}

QWidget* TWBeatRemixerPanelVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(isLeft_ ? QStringLiteral("beatRemixerLeft") : QStringLiteral("beatRemixerRight"));
    auto* layout = new FormulaLayout(view);
    const bool left = isLeft_;
    grid_ = new TWBeatRemixerView(*this);
    layout->addWidget(grid_, [left](Size p) {
        // A 200 by 100 panel gives a grid side of min(100, 150) = 100, at x = 0 on the left deck
        // and x = 100 on the right. The other two formulas repeat this side and must change with
        // it.
        const double side = std::min(p.height, p.width * 0.75);
        return Rect{left ? 0.0 : p.width - side, (p.height - side) / 2, side, side};
    });
    selector_ = new TWBeatRemixSizeSelector(*this);
    power_ = new TWBeatRemixOnOff(*this);
    layout->addWidget(power_, [left](Size p) {
        const double gridSide = std::min(p.height, p.width * 0.75);
        const double w = std::max(0.0, p.width - gridSide - 6);
        const double side = std::min(w, p.height * 0.3);
        // In the same 200 by 100 panel the side column is 94 wide and the button 30 square, at x =
        // 138 on the left deck or 32 on the right. Its y of 70 is measured from the bottom, which
        // puts it at the top.
        return Rect{left ? gridSide + 6 + (w - side) / 2 : (w - side) / 2, p.height - side, side, side};
    });
    layout->addWidget(selector_, [left](Size p) {
        const double gridSide = std::min(p.height, p.width * 0.75);
        const double w = std::max(0.0, p.width - gridSide - 6);
        const double powerSide = std::min(w, p.height * 0.3);
        // Fills the column below the button with a gap of 4: 100 - 30 - 4 = 66 high. The max keeps
        // a very low panel from giving a negative height.
        return Rect{left ? gridSide + 6 : 0.0, 0, w, std::max(0.0, p.height - powerSide - 4)};
    });
    // The button's constructor only registers its listener, so its first state is read here.
    power_->setFromDeckController();
    return view;
}

} // namespace tw
