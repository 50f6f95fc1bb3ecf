#pragma once

// TWCenterControlsVC: the mixer's EQ and level-meter block, in the middle of
// the mixer centre: the two decks' LED level meters side by side in the
// middle of the block.
//
// Threads: main thread only.

#include "decks/TWViewController.h"
#include "decks/TWVolumeLevel.h"

#include <QPointer>

namespace tw {

class TWCenterControlsVC : public TWViewController {
public:
    TWCenterControlsVC() = default;

    // Null until the view is built.
    TWVolumeLevel* volumeLevelLeft() const { return volumeLevelLeft_.data(); }
    TWVolumeLevel* volumeLevelRight() const { return volumeLevelRight_.data(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QPointer<TWVolumeLevel> volumeLevelLeft_;
    QPointer<TWVolumeLevel> volumeLevelRight_;
};

} // namespace tw
