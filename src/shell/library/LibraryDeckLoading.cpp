#include "shell/library/LibraryDeckLoading.h"

#include "decks/panel/TWMiddleSidePanelVC.h"
#include "model/TWDeckController.h"

namespace tw {

void loadItemOntoDeck(TWMiddleSidePanelVC& panel, const std::shared_ptr<TWLibraryOutlineItem>& item) {
    if (!item || !panel.deckController()) {
        return;
    }
    // The deck panel's checks (still loading, length limit, playability) and
    // its recent-items entry.
    panel.setActiveLOI(item);
}

} // namespace tw
