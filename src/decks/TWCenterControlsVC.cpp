/*
 * Builds the block that holds the two level meters. loadView makes the meters and gives the layout
 * a function for each frame, and viewDidLoad then tells each meter its side, so it needs the
 * pointers loadView has set.
 */
#include "decks/TWCenterControlsVC.h"

#include "decks/FormulaLayout.h"
#include "decks/PanelSurface.h"
#include "decks/TWLevelMeterPlacement.h"

namespace tw {

QWidget* TWCenterControlsVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(QStringLiteral("centerControls"));
    auto* layout = new FormulaLayout(view);
    volumeLevelLeft_ = new TWVolumeLevel;
    volumeLevelLeft_->setObjectName(QStringLiteral("volumeLevelLeft"));
    // Worked out from the block's size: a block 288 wide has scale 2, so this meter starts at 68
    // and is 62 wide.
    layout->addWidget(volumeLevelLeft_, [](Size block) { return levelMeterFrame(block, true); });
    volumeLevelRight_ = new TWVolumeLevel;
    volumeLevelRight_->setObjectName(QStringLiteral("volumeLevelRight"));
    layout->addWidget(volumeLevelRight_, [](Size block) { return levelMeterFrame(block, false); });
    return view;
}

void TWCenterControlsVC::viewDidLoad() {
    volumeLevelLeft_->setIsLeft(true);
    volumeLevelRight_->setIsLeft(false);
}

} // namespace tw
