#pragma once

// TWTopSidePanelVC: one deck's title strip in the top panel, paired with the
// deck panel of the same side.
//
// Threads: main thread only.

#include "decks/TWViewController.h"

namespace tw {

class TWMiddleSidePanelVC;

class TWTopSidePanelVC : public TWViewController {
public:
    TWTopSidePanelVC(TWMiddleSidePanelVC* correspondingMiddleSidePanel, bool isLeftSide);

    TWMiddleSidePanelVC* correspondingMiddleSidePanel() const { return middleSidePanel_; }
    bool isLeftSide() const { return isLeftSide_; }

protected:
    QWidget* loadView() override;

private:
    TWMiddleSidePanelVC* middleSidePanel_;
    bool isLeftSide_;
};

} // namespace tw
