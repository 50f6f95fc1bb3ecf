/*
 * Shows a deck's three EQ bands as captioned knobs and keeps knobs and deck in step both ways. A
 * turned knob reaches sldrValueChanged, which writes the band to the deck and announces it; a
 * change announced for one of the bands reaches updateToEQChanges, which reads all three back.
 * Frames are computed with y pointing up from the bottom edge and flipped for Qt only when a knob
 * is placed or the group painted. Without a deck the panel still shows its knobs, but they drive
 * nothing.
 */
#include "decks/mixer/TWEQPanelVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/support/YUpGeometry.h"

#include <QPainter>
#include <QRadialGradient>
#include <QResizeEvent>

namespace tw {
namespace {

// The knob covers this share of its background's width.
constexpr double kKnobShareOfBackground = 20.0 / 27.0;
// The knob's top sits this many knob sides below the background's top.
constexpr double kKnobDropInSides = 1.3;
// The caption's share of a band group's height.
constexpr double kCaptionShare = 0.22;

} // namespace

TWEQKnobView::TWEQKnobView(QString caption, QWidget* parent)
    : QWidget(parent), caption_(std::move(caption)), knob_(new QDJKnob(this)) {
    // Uses the member, since the parameter has been moved from by now.
    setObjectName(QStringLiteral("eqKnob") + caption_);
}

// No frame is given when the previous size had a zero side, and the knob then keeps its place. For
// a background 27 wide and high at y 0, the side is 20, x is 3.5 and y, the knob's lower edge, is
// 27 - 26 = 1.
std::optional<Rect> TWEQKnobView::knobFrame(Size previousFrameSize, Rect bg) {
    if (previousFrameSize.width == 0.0 || previousFrameSize.height == 0.0) {
        return std::nullopt;
    }
    const double side = bg.width * kKnobShareOfBackground;
    return Rect{(bg.width - side) / 2.0, bg.y + bg.height - kKnobDropInSides * side, side, side};
}

Rect TWEQKnobView::backgroundFrame(Size group) {
    // The largest square that leaves 22% of the height for the caption, and never negative. A
    // group 40 by 100 gives min(40, 78) = 40, placed at y 60 so that it touches the top.
    const double side = std::max(0.0, std::min(group.width, group.height * (1.0 - kCaptionShare)));
    return Rect{0.0, group.height - side, side, side};
}

void TWEQKnobView::resizeEvent(QResizeEvent* event) {
    const Size previous{double(event->oldSize().width()), double(event->oldSize().height())};
    const Size now{double(width()), double(height())};
    // A group that was never laid out has an invalid old size: treat it as
    // having had one, so that the first real size places the knob.
    const bool firstLayout = !event->oldSize().isValid();
    const Rect bg = backgroundFrame(now);
    if (const auto frame = knobFrame(firstLayout ? now : previous, bg)) {
        knob_->setGeometry(toQtRect(*frame, now.height).toRect());
    }
}

void TWEQKnobView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const Rect bgYUp = backgroundFrame(Size{double(width()), h});
    // Taken from the knob as placed, so the ring surrounds it even when a resize left it where it
    // was.
    const QRectF knobRect = knob_->geometry();
    // A recessed ring under the knob.
    const QRectF ring = knobRect.adjusted(-3, -3, 3, 3);
    QRadialGradient ringFill(ring.center(), ring.width() * 0.5);
    ringFill.setColorAt(0.75, QColor(0x10, 0x11, 0x13));
    ringFill.setColorAt(1.0, QColor(0x2a, 0x2d, 0x33));
    painter.setPen(QPen(QColor(0, 0, 0, 200), 1));
    painter.setBrush(ringFill);
    painter.drawEllipse(ring);
    // The caption under the background.
    const double captionTop = h - bgYUp.y;
    // The caption starts at the background's lower edge or 3 below the knob, whichever is higher
    // up.
    const QRectF captionRect(0, std::min(captionTop, knobRect.bottom() + 3), width(),
                             std::max(10.0, h * kCaptionShare));
    painter.setFont(applicationFontInViewPoints(std::max(7.0, captionRect.height() * 0.62), true));
    // Drawn twice: first a dark copy one pixel lower as a shadow, then the light text over it.
    painter.setPen(QColor(0, 0, 0, 180));
    painter.drawText(captionRect.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, caption_);
    painter.setPen(QColor(0xc8, 0xcc, 0xd2));
    painter.drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop, caption_);
}

TWEQPanelVC::TWEQPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeftSide)
    : deck_(std::move(deck)), isLeftSide_(isLeftSide) {
    // The listener is registered before any view exists, so updateToEQChanges has to check for the
    // view itself.
    if (deck_) {
        listener_ = deck_->addValueChangeListener(
            this, [this] { updateToEQChanges(); }, TWDeckController::ValueNames{"eqLow", "eqMid", "eqHigh"});
    }
}

TWEQPanelVC::~TWEQPanelVC() = default;

QWidget* TWEQPanelVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(isLeftSide_ ? QStringLiteral("eqPanelLeft") : QStringLiteral("eqPanelRight"));
    auto* layout = new FormulaLayout(view);
    const struct {
        const char* caption;
        QPointer<QDJKnob>* knob;
        int slot; // from the top
    } bands[] = {{"HI", &hi_, 0}, {"MID", &mid_, 1}, {"LOW", &low_, 2}};
    // Each pass also stores the group's knob in the matching member, which viewDidLoad relies on.
    for (const auto& band : bands) {
        auto* group = new TWEQKnobView(QString::fromLatin1(band.caption));
        *band.knob = group->knob();
        // Copied for the lambda, which the layout keeps after this loop ends. In a panel 300 high,
        // slot 0 gets y 200, the top third, and slot 2 gets y 0.
        const int slot = band.slot;
        layout->addWidget(group, [slot](Size p) {
            const double h = p.height / 3.0;
            return Rect{0.0, p.height - h * (slot + 1), p.width, h};
        });
    }
    return view;
}

void TWEQPanelVC::viewDidLoad() {
    for (QDJKnob* knob : {hi_.data(), mid_.data(), low_.data()}) {
        knob->setAction([this](QDJKnob* sender) { sldrValueChanged(sender); });
    }
    // Changes that arrived before the view was built were skipped, so the knobs take the deck's
    // present values here.
    updateToEQChanges();
}

void TWEQPanelVC::updateToEQChanges() {
    if (!deck_ || !isViewLoaded()) {
        return;
    }
    low_->setFloatValue(deck_->eqLow());
    hi_->setFloatValue(deck_->eqHigh());
    mid_->setFloatValue(deck_->eqMid());
}

void TWEQPanelVC::sldrValueChanged(QDJKnob* sender) {
    if (!deck_ || !sender) {
        return;
    }
    // The knob's identity selects the band. The deck is set before the change is announced, so a
    // listener that reads it back finds the new value.
    if (sender == hi_) {
        deck_->setEqHigh(sender->floatValue());
        deck_->notifyOfChange("eqHigh", this);
    } else if (sender == low_) {
        deck_->setEqLow(sender->floatValue());
        deck_->notifyOfChange("eqLow", this);
    } else if (sender == mid_) {
        deck_->setEqMid(sender->floatValue());
        deck_->notifyOfChange("eqMid", this);
    }
}

} // namespace tw
