#pragma once

// loadItemOntoDeck: the one way the library browser puts a track on a deck.
//
// Threads: main thread.

#include <memory>

namespace tw {

class TWLibraryOutlineItem;
class TWMiddleSidePanelVC;

// Loads the item onto the deck panel's deck and records it as recent; a
// null item does nothing.
void loadItemOntoDeck(TWMiddleSidePanelVC& panel, const std::shared_ptr<TWLibraryOutlineItem>& item);

} // namespace tw
