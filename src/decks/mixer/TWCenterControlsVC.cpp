/*
 * Builds the mixer's centre block out of two EQ panels and two level meters. The constructor
 * creates both EQ panels with their decks before any widget exists; loadView then lays out an
 * empty area for each panel beside the meters, and viewDidLoad puts the panels into those areas.
 * viewDidLoad therefore needs loadView to have run first.
 */
#include "decks/mixer/TWCenterControlsVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/support/PanelSurface.h"
#include "decks/displays/TWLevelMeterPlacement.h"

namespace tw {

TWCenterControlsVC::TWCenterControlsVC(std::shared_ptr<TWDeckController> leftDeck,
                                       std::shared_ptr<TWDeckController> rightDeck)
    : eqPanelLeft_(std::make_unique<TWEQPanelVC>(std::move(leftDeck), true)),
      eqPanelRight_(std::make_unique<TWEQPanelVC>(std::move(rightDeck), false)) {
}

TWCenterControlsVC::~TWCenterControlsVC() = default;

QWidget* TWCenterControlsVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(QStringLiteral("centerControls"));
    auto* layout = new FormulaLayout(view);
    eqPlaceholderLeft_ = new QWidget;
    eqPlaceholderLeft_->setObjectName(QStringLiteral("eqPanelLeftArea"));
    // The layout takes a function from the block's size to a frame; the flag picks the left or the
    // right side.
    layout->addWidget(eqPlaceholderLeft_, [](Size block) { return eqPanelFrame(block, true); });
    volumeLevelLeft_ = new TWVolumeLevel;
    volumeLevelLeft_->setObjectName(QStringLiteral("volumeLevelLeft"));
    layout->addWidget(volumeLevelLeft_, [](Size block) { return levelMeterFrame(block, true); });
    volumeLevelRight_ = new TWVolumeLevel;
    volumeLevelRight_->setObjectName(QStringLiteral("volumeLevelRight"));
    layout->addWidget(volumeLevelRight_, [](Size block) { return levelMeterFrame(block, false); });
    eqPlaceholderRight_ = new QWidget;
    eqPlaceholderRight_->setObjectName(QStringLiteral("eqPanelRightArea"));
    layout->addWidget(eqPlaceholderRight_, [](Size block) { return eqPanelFrame(block, false); });
    return view;
}

void TWCenterControlsVC::viewDidLoad() {
    // The panels are owned by this controller, while the areas they are embedded in belong to the
    // view.
    eqPanelLeft_->embedIn(eqPlaceholderLeft_);
    eqPanelRight_->embedIn(eqPlaceholderRight_);
    volumeLevelLeft_->setIsLeft(true);
    volumeLevelRight_->setIsLeft(false);
}

} // namespace tw
