#pragma once

// TWDeckPanel: what a deck's own views (the turntable, the speed controls,
// the title strip, the meters) need from the panel that holds them — the
// deck, which side it sits on, and the item loaded on it. The deck panel
// implements it; the views below the panel see only this, so nothing under
// the panel includes the panel.
//
// Threads: main thread, except activeLOI, which the turntable's animation
// step also reads from the animation thread.

#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include <memory>

namespace tw {

class TWDeckPanel {
public:
    virtual ~TWDeckPanel() = default;

    virtual const std::shared_ptr<TWDeckController>& deckController() const = 0;
    virtual bool b_isLeftSide() const = 0;
    // The item loaded on the deck, or null (any thread).
    virtual std::shared_ptr<TWLibraryOutlineItem> activeLOI() const = 0;
    // Loads the item (null empties the deck); false when refused.
    virtual bool setActiveLOI(std::shared_ptr<TWLibraryOutlineItem> item) = 0;

protected:
    TWDeckPanel() = default;
    TWDeckPanel(const TWDeckPanel&) = default;
    TWDeckPanel& operator=(const TWDeckPanel&) = default;
};

} // namespace tw
