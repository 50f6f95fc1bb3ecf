/*
 * Hands a library item to the panel's deck controller, then adds it to the recent items if a
 * library panel exists.
 */
#include "shell/LibraryDeckLoading.h"

#include "decks/TWMiddleSidePanelVC.h"
#include "model/TWDeckController.h"
#include "shell/TWPlaylistAndQueuePanel.h"

namespace tw {

void loadItemOntoDeck(TWMiddleSidePanelVC& panel, const std::shared_ptr<TWLibraryOutlineItem>& item) {
    // Without a deck controller the item is not recorded as recent either.
    if (!item || !panel.deckController()) {
        return;
    }
    panel.deckController()->setLoi(item);
    if (TWPlaylistAndQueuePanel* library = TWPlaylistAndQueuePanel::sharedPanel()) {
        library->addRecentItem(item);
    }
}

} // namespace tw
