#pragma once

// loadItemOntoDeck: the one way the library browser puts a track on a deck.
//
// Threads: main thread.

#include <memory>

namespace tw {

class TWLibraryOutlineItem;
class TWMiddleSidePanelVC;

// Loads the item through the deck panel's one load path (its checks, the
// recent items); a null item does nothing.
void loadItemOntoDeck(TWMiddleSidePanelVC& panel, const std::shared_ptr<TWLibraryOutlineItem>& item);

} // namespace tw
