#pragma once

// TWCenterControlsVC: the mixer's EQ and level-meter block, in the middle of
// the mixer centre.
//
// Threads: main thread only.

#include "decks/TWViewController.h"

namespace tw {

class TWCenterControlsVC : public TWViewController {
public:
    TWCenterControlsVC() = default;

protected:
    QWidget* loadView() override;
};

} // namespace tw
