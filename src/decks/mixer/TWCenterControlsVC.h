#pragma once

// TWCenterControlsVC: the mixer's EQ and level-meter block, in the middle of
// the mixer centre: the left deck's EQ panel, the two decks' LED level meters
// side by side, and the right deck's EQ panel.
//
// Threads: main thread only.

#include "decks/mixer/TWEQPanelVC.h"
#include "decks/support/TWViewController.h"
#include "decks/displays/TWVolumeLevel.h"

#include <QPointer>

#include <memory>

namespace tw {

class TWDeckController;

class TWCenterControlsVC : public TWViewController {
public:
    // Null decks leave the EQ knobs unconnected.
    explicit TWCenterControlsVC(std::shared_ptr<TWDeckController> leftDeck = nullptr,
                                std::shared_ptr<TWDeckController> rightDeck = nullptr);
    ~TWCenterControlsVC() override;

    TWEQPanelVC& vc_eqPanel_Left() const { return *eqPanelLeft_; }
    TWEQPanelVC& vc_eqPanel_Right() const { return *eqPanelRight_; }
    // Null until the view is built.
    TWVolumeLevel* volumeLevelLeft() const { return volumeLevelLeft_.data(); }
    TWVolumeLevel* volumeLevelRight() const { return volumeLevelRight_.data(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<TWEQPanelVC> eqPanelLeft_;
    std::unique_ptr<TWEQPanelVC> eqPanelRight_;
    QPointer<QWidget> eqPlaceholderLeft_;
    QPointer<QWidget> eqPlaceholderRight_;
    QPointer<TWVolumeLevel> volumeLevelLeft_;
    QPointer<TWVolumeLevel> volumeLevelRight_;
};

} // namespace tw
