/*
 * Builds the turntable page of a deck and keeps its controls in step with the deck controller.
 * loadView creates the widgets and places them by the rectangles of pageLayout; viewDidLoad then
 * wires actions and listeners, so it needs the pointers that loadView has set. A user's move runs
 * from the widget's action to the deck and, for the speed slider, on to the other listeners
 * through notifyOfChanges. Changes made elsewhere come back through the two listeners, which
 * refresh the slider, the BPM display and the sync button.
 */
#include "decks/speed/TWVinylAndSpeedPanelVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/speed/SpeedFormulas.h"
#include "decks/support/TWDeckPanel.h"
#include "engine/api/DJAudioRef.h"

#include <algorithm>

namespace tw {

namespace {

// The page's layout (y-up, for the left deck; the right deck's is mirrored).
struct PageLayout {
    Rect turntable, pitchAndBPM, sync, slider, bend;
};

// The turntable's square takes the left, and the rest stacks from the top down in the column
// beside it. At 400 x 200 the square is 196 wide, the column starts at x 204 and is 194 wide, the
// BPM area covers y 144 to 198, the sync button starts at y 125, and the slider and bend knob both
// rise 119 from y 2.
PageLayout pageLayout(Size s) {
    PageLayout l;
    // Height or 64 % of the width sets the side, whichever is smaller; the floor of 0 keeps a tiny
    // page from producing a negative size.
    const double t = std::max(0.0, std::min(s.height - 4.0, s.width * 0.64));
    l.turntable = Rect{2, (s.height - t) / 2, t, t};
    const double x0 = t + 8;
    const double cw = std::max(0.0, s.width - x0 - 2);
    const double bpmH = s.height * 0.27;
    l.pitchAndBPM = Rect{x0, s.height - 2 - bpmH, cw, bpmH};
    const double syncH = std::clamp(s.height * 0.07, 12.0, 20.0);
    l.sync = Rect{x0, l.pitchAndBPM.y - 5 - syncH, cw, syncH};
    // Below: the speed slider on the turntable's side, the bend knob beside it.
    const double sw = std::clamp(cw * 0.2, 16.0, 30.0);
    l.slider = Rect{x0 + 2, 2, sw, std::max(0.0, l.sync.y - 6)};
    const double bx = l.slider.x + sw + 6;
    const double bw = std::max(0.0, x0 + cw - bx);
    const double bh = std::min(bw * 1.25, std::max(0.0, l.sync.y - 6));
    l.bend = Rect{bx, 2, bw, bh};
    return l;
}

} // namespace

TWVinylAndSpeedPanelVC::TWVinylAndSpeedPanelVC(TWDeckPanel* parent, std::function<double()> clock)
    : parent_(parent), clock_(std::move(clock)), pitchAndBPM_(std::make_unique<TWPitchAndBPMVC>(parent)) {}

TWVinylAndSpeedPanelVC::~TWVinylAndSpeedPanelVC() {
    // The turntable lives in the view tree, which may outlive this page.
    if (vinyl_) {
        vinyl_->detachFromPanel();
    }
}

std::shared_ptr<TWDeckController> TWVinylAndSpeedPanelVC::deck() const {
    return parent_ ? parent_->deckController() : nullptr;
}

QWidget* TWVinylAndSpeedPanelVC::loadView() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("vinylAndSpeedPage"));
    // Without a parent panel the page takes the left deck's layout.
    const bool mirrored = parent_ && !parent_->b_isLeftSide();
    auto* layout = new FormulaLayout(page);
    // The widgets start without a parent. Adding them to the layout hands them to the page, so the
    // plain pointers kept here hold good only while the page exists.
    vinyl_ = new TWVinylPanelView(parent_, nullptr, clock_);
    speedSlider_ = new TWVerticalSlider(nullptr, clock_);
    sync_ = new TWTextToggleButton(QStringLiteral("SYNC"));
    bendView_ = new TWBendKnobView;
    pitchAndBPMArea_ = new QWidget;
    layout->addWidget(vinyl_, FormulaLayout::placed(pageLayout, &PageLayout::turntable, mirrored));
    layout->addWidget(pitchAndBPMArea_,
                      FormulaLayout::placed(pageLayout, &PageLayout::pitchAndBPM, mirrored));
    layout->addWidget(sync_, FormulaLayout::placed(pageLayout, &PageLayout::sync, mirrored));
    layout->addWidget(speedSlider_, FormulaLayout::placed(pageLayout, &PageLayout::slider, mirrored));
    layout->addWidget(bendView_, FormulaLayout::placed(pageLayout, &PageLayout::bend, mirrored));
    return page;
}

void TWVinylAndSpeedPanelVC::viewDidLoad() {
    pitchAndBPM_->embedIn(pitchAndBPMArea_);
    speedSlider_->setIsPitch(true);
    speedSlider_->setAction([this](TWVerticalSlider* s) { sliderValueDidChange(s); });
    speedSlider_->setValueShownCallback([this] { pitchAndBPM_->updateBPMDisplay(); });
    sync_->setAction([this](TWTextToggleButton* b) { btnPress_Sync(b); });
    bendView_->knob()->setIsIndefinite(true);
    bendView_->knob()->setAction([this](QDJKnob* k) { bendKnobChanged(k); });
    if (const auto d = deck()) {
        speedListener_ = d->addValueChangeListener(this, [this] { controllerChanged(); }, TWDeckController::ValueNames{"speed"});
        syncListener_ = d->addValueChangeListener(this, [this] { updateSyncStateFromController(); },
                                                  TWDeckController::ValueNames{"isSpeedSyncOn"});
        // Shows the deck's present speed and sync state at once instead of waiting for the first
        // change.
        controllerChanged();
        updateSyncStateFromController();
    }
}

void TWVinylAndSpeedPanelVC::sliderValueDidChange(const void* sender) {
    if (sender == this) {
        return;
    }
    const auto d = deck();
    if (!d || !speedSlider_) {
        return;
    }
    d->setSpeed(Speed::forSliderValue(speedSlider_->floatValue()));
    // A speed chosen by hand ends the sync. Both values are set before the one notification goes
    // out, so listeners see the finished state, and the button is then refreshed directly.
    d->setIsSpeedSyncOn(false);
    d->notifyOfChanges({"isSpeedSyncOn", "speed"}, this);
    updateSyncStateFromController();
}

void TWVinylAndSpeedPanelVC::controllerChanged() {
    if (const auto d = deck(); d && speedSlider_) {
        // Stored without posting: a posted change would run sliderValueDidChange, which sends the
        // speed back to the deck and switches its sync off.
        speedSlider_->setFloatValueWithoutUpdate(Speed::sliderValueFor(d->speed()));
    }
    pitchAndBPM_->updateBPMDisplay();
}

void TWVinylAndSpeedPanelVC::btnPress_Sync(TWTextToggleButton* sender) {
    const auto d = deck();
    if (!d) {
        return;
    }
    const bool on = sender->state() == 1;
    d->setIsSpeedSyncOn(on);
    // Turning sync on takes it off the other deck, so the two are not left following each other;
    // turning it off leaves the other deck as it is.
    if (on) {
        if (const auto other = d->otherDeckController()) {
            other->setIsSpeedSyncOn(false);
            other->notifyOfChanges({"isSpeedSyncOn", "speed"}, this);
        }
    }
}

void TWVinylAndSpeedPanelVC::updateSyncStateFromController() {
    if (const auto d = deck(); d && sync_) {
        sync_->setState(d->isSpeedSyncOn() ? 1 : 0);
    }
}

void TWVinylAndSpeedPanelVC::bendKnobChanged(QDJKnob* sender) {
    // The knob turns without end stops, so the movement counts and not a position.
    const float delta = sender->indefiniteDelta();
    if (delta == 0.0f) {
        return;
    }
    const auto d = deck();
    // With no deck, no item or no audio, a null runs down this chain and the turn has no effect.
    const auto item = d ? d->loi() : nullptr;
    if (const auto ref = item ? item->pAudioRef() : nullptr) {
        ref->bendPositionBy(delta);
    }
}

} // namespace tw
