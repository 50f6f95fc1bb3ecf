/*
 * Assembles the two deck panels and the mixer centre into one view, and answers which deck is less
 * busy. The constructor creates the three child controllers; loadView later places a host widget
 * for each by formula and embeds the controllers in them. Immediate cross-fader moves go to the
 * centre's slider, while delayed ones are handed to MainWindowService. The choice of deck is split
 * in two: lessActiveSidePanel gathers the current state, and the static lessActiveIsLeft decides
 * on those plain values alone.
 */
#include "shell/mainwindow/TWMiddlePanelVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"
#include "shell/mainwindow/TWStandards.h"
#include "shell/mainwindow/WindowBackgrounds.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QPointer>

namespace tw {
namespace {

constexpr float kCrossFaderLeft = 0.0f;
constexpr float kCrossFaderRight = 1.0f;
constexpr float kCrossFaderCentre = 0.5f;

constexpr int kDeckRow = 1;   // the left deck, 294 × 220
constexpr int kCenterRow = 2; // the mixer centre, 144 × 220

} // namespace

// The children are built from the members, because the parameters have been moved from. The centre
// receives *this while left_ and right_ are still null, so its constructor may store the reference
// but must not use the side panels through it.
TWMiddlePanelVC::TWMiddlePanelVC(std::shared_ptr<TWDeckController> left, std::shared_ptr<TWDeckController> right)
    : leftDeck_(std::move(left)), rightDeck_(std::move(right)) {
    center_ = std::make_unique<TWMiddleCenterPanelVC>(*this, leftDeck_, rightDeck_);
    left_ = std::make_unique<TWMiddleSidePanelVC>(leftDeck_, true);
    right_ = std::make_unique<TWMiddleSidePanelVC>(rightDeck_, false);
}

// Defined here, where the child controllers are complete types, as their unique_ptr members need
// for deletion.
TWMiddlePanelVC::~TWMiddlePanelVC() = default;

double TWMiddlePanelVC::heightForWidth(double width) {
    return MainWindowLayout::middlePanelHeightForWidth(width);
}

double TWMiddlePanelVC::widthForHeight(double height) {
    return MainWindowLayout::middlePanelWidthForHeight(height);
}

// The three slots are computed from the panel's width alone, so they fill its height only when the
// panel keeps the ratio given by heightForWidth. At width 732 the left deck covers x 0 to 294, the
// centre 294 to 438, and the mirrored right deck starts at 732 - 294 = 438.
QWidget* TWMiddlePanelVC::loadView() {
    auto* view = new TWTopAndMiddlePanelsDarkBackgroundView;
    view->setObjectName(QStringLiteral("middlePanel"));
    auto* lines = new TWMiddleBackgroundView(view);
    fillParent(lines);
    auto* layout = new FormulaLayout(lines);

    auto* leftPlaceholder = new QWidget;
    auto* centerPlaceholder = new QWidget;
    auto* rightPlaceholder = new QWidget;
    leftPlaceholder->setObjectName(QStringLiteral("panelLeft"));
    centerPlaceholder->setObjectName(QStringLiteral("panelCenter"));
    rightPlaceholder->setObjectName(QStringLiteral("panelRight"));
    layout->addWidget(leftPlaceholder, [](Size panel) {
        return TWMiddleStandards::frameForUI(kDeckRow, TWMiddleStandards::kPanelRow, panel);
    });
    layout->addWidget(centerPlaceholder, [](Size panel) {
        return TWMiddleStandards::frameForUI(kCenterRow, TWMiddleStandards::kPanelRow, panel);
    });
    // The right deck is the left deck's rectangle mirrored.
    layout->addWidget(rightPlaceholder, [](Size panel) {
        return TWMiddleStandards::frameForUI(kDeckRow, TWMiddleStandards::kPanelRow, panel, true);
    });
    lines->setCenterView(centerPlaceholder);
    // Background where the panels leave them bare; the panels themselves are
    // control surfaces and never move the window.
    for (QWidget* placeholder : {leftPlaceholder, centerPlaceholder, rightPlaceholder}) {
        WindowSystemGestures::markAsMoveArea(placeholder);
    }

    // The controllers are embedded last, into hosts that already have their layout formulas.
    center_->embedIn(centerPlaceholder);
    left_->embedIn(leftPlaceholder);
    right_->embedIn(rightPlaceholder);
    return view;
}

// Does nothing while the centre's view is not built, since the slider is null until then.
void TWMiddlePanelVC::moveCrossFadeLeftOverTime(float seconds) {
    if (auto* crossFader = center_->crossFadeSlider()) {
        crossFader->moveToValue(kCrossFaderLeft, seconds);
    }
}

void TWMiddlePanelVC::moveCrossFadeRightOverTime(float seconds) {
    if (auto* crossFader = center_->crossFadeSlider()) {
        crossFader->moveToValue(kCrossFaderRight, seconds);
    }
}

// Unlike the form without a delay, this one does not look at the slider here; it only passes
// target, duration and delay to the service.
void TWMiddlePanelVC::moveCrossFadeLeftOverTime(float seconds, float delaySeconds) {
    MainWindowService::scheduleCrossFadeMove(kCrossFaderLeft, seconds, delaySeconds);
}

void TWMiddlePanelVC::moveCrossFadeRightOverTime(float seconds, float delaySeconds) {
    MainWindowService::scheduleCrossFadeMove(kCrossFaderRight, seconds, delaySeconds);
}

// The tests run from strongest to weakest: an empty deck beats a loaded one, then among two loaded
// decks the one that is not spinning wins, and last comes the cross-fader. With both loaded and
// only the left spinning the answer is false, the right deck. With both empty, 0.3 gives the right
// deck and 0.7 the left; exactly 0.5 also gives the left, because the comparison is strict.
bool TWMiddlePanelVC::lessActiveIsLeft(DeckActivity left, DeckActivity right, float crossFaderValue) {
    if (right.loaded && !left.loaded) {
        return true;
    }
    if (left.loaded && !right.loaded) {
        return false;
    }
    if (left.loaded && right.loaded && left.spinning != right.spinning) {
        return !left.spinning;
    }
    // Neither loaded, or both equally busy: the side the cross-fader favours
    // less (below the centre it favours the left, so the right is free).
    return !(crossFaderValue < kCrossFaderCentre);
}

TWMiddleSidePanelVC& TWMiddlePanelVC::lessActiveSidePanel() const {
    // A load under way already counts as loaded, so a second track requested meanwhile goes to the
    // other deck if that one is empty.
    const DeckActivity left{left_->activeLOI() != nullptr || left_->isLoadUnderWay(), left_->isSpinning()};
    const DeckActivity right{right_->activeLOI() != nullptr || right_->isLoadUnderWay(), right_->isSpinning()};
    const auto* crossFader = center_->crossFadeSlider();
    // Without a slider the centre value stands in, which settles a tie in favour of the left deck.
    const float value = crossFader ? crossFader->floatValue() : kCrossFaderCentre;
    return lessActiveIsLeft(left, right, value) ? *left_ : *right_;
}

} // namespace tw
