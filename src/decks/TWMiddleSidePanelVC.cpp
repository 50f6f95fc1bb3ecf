#include "decks/TWMiddleSidePanelVC.h"

#include "decks/PanelSurface.h"
#include "model/TWDeckController.h"

namespace tw {

TWMiddleSidePanelVC::TWMiddleSidePanelVC(std::shared_ptr<TWDeckController> deckController, bool isLeftTable)
    : deckController_(std::move(deckController)), isLeftSide_(isLeftTable) {}

std::shared_ptr<TWLibraryOutlineItem> TWMiddleSidePanelVC::activeLOI() const {
    return deckController_ ? deckController_->loi() : nullptr;
}

bool TWMiddleSidePanelVC::isSpinning() const {
    return deckController_ && deckController_->isPlayOn();
}

QWidget* TWMiddleSidePanelVC::loadView() {
    auto* view = new PanelSurface;
    // Clear of the window's edge on the outer side and of the mixer on the inner.
    view->setMargins(isLeftSide_ ? QMarginsF(6, 5, 3, 6) : QMarginsF(3, 5, 6, 6));
    view->setObjectName(isLeftSide_ ? QStringLiteral("deckPanelLeft") : QStringLiteral("deckPanelRight"));
    return view;
}

} // namespace tw
