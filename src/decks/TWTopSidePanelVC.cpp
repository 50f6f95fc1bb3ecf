/*
 * Builds a deck's title strip as a panel named for its side, and holds the paired deck panel by
 * plain pointer, without owning it.
 */
#include "decks/TWTopSidePanelVC.h"

#include "decks/PanelSurface.h"

namespace tw {

TWTopSidePanelVC::TWTopSidePanelVC(TWMiddleSidePanelVC* correspondingMiddleSidePanel, bool isLeftSide)
    : middleSidePanel_(correspondingMiddleSidePanel), isLeftSide_(isLeftSide) {}

QWidget* TWTopSidePanelVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(isLeftSide_ ? QStringLiteral("titleStripLeft") : QStringLiteral("titleStripRight"));
    return view;
}

} // namespace tw
