#pragma once

// TWMiddleSidePanelVC: one deck's panel in the middle of the main window, and
// the way to that deck for its views, the library and the queue. The right
// deck's panel is the left one's layout mirrored.
//
// Threads: main thread only.

#include "decks/TWViewController.h"
#include "model/TWLibraryOutlineItem.h"

#include <memory>

namespace tw {

class TWDeckController;
class TWTopSidePanelVC;

class TWMiddleSidePanelVC : public TWViewController {
public:
    TWMiddleSidePanelVC(std::shared_ptr<TWDeckController> deckController, bool isLeftTable);

    const std::shared_ptr<TWDeckController>& deckController() const { return deckController_; }
    bool b_isLeftSide() const { return isLeftSide_; }

    // The item loaded on the deck, or null.
    std::shared_ptr<TWLibraryOutlineItem> activeLOI() const;
    // The deck's play switch is on.
    bool isSpinning() const;

    void setTopSidePanel(TWTopSidePanelVC* panel) { topSidePanel_ = panel; }
    TWTopSidePanelVC* topSidePanel() const { return topSidePanel_; }

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<TWDeckController> deckController_;
    bool isLeftSide_;
    TWTopSidePanelVC* topSidePanel_ = nullptr;
};

} // namespace tw
