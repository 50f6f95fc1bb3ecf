#pragma once

// TWMiddleCenterPanelVC: the mixer between the two deck panels — the
// recording panel at the top, the switch between the EQ block and the sample
// pads, the two as tabs, and the cross-fader at the bottom. Every cross-fader
// move makes both decks recompute their audible gain.
//
// Threads: main thread only.

#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/support/TWViewController.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStackedWidget>

#include <memory>

namespace tw {

class TWCenterControlsVC;
class TWDeckController;
class TWMiddlePanelVC;

// The on/off switch drawn from its current image, fitted into its bounds.
class ImageSwitchButton : public QAbstractButton {
public:
    explicit ImageSwitchButton(QWidget* parent = nullptr);
    void setImageName(std::string name);
    const std::string& imageName() const { return imageName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string imageName_;
};

class TWMiddleCenterPanelVC : public TWViewController {
public:
    static constexpr int kEqTab = 0;
    static constexpr int kSamplePadTab = 1;

    TWMiddleCenterPanelVC(TWMiddlePanelVC& parent, std::shared_ptr<TWDeckController> left,
                          std::shared_ptr<TWDeckController> right);
    ~TWMiddleCenterPanelVC() override;

    TWMiddlePanelVC& vc_parentMiddlePanel() const { return parent_; }
    TWCenterControlsVC& vc_centerControls() const { return *centerControls_; }
    // Null until the view is built.
    TWCrossFadeSliderView* crossFadeSlider() const { return crossFader_.data(); }
    ImageSwitchButton* btn_sampleVolumeEQSwitch() const { return switch_.data(); }
    QStackedWidget* tabv_volumeOrBeats() const { return tabs_.data(); }

    // The cross-fader's action: both decks recompute their gain.
    void sliderValueDidChange();
    // The switch's action: on shows the EQ tab, off the sample pads.
    void btnPress_SampleVolumeEQ();

protected:
    QWidget* loadView() override;

private:
    TWMiddlePanelVC& parent_;
    std::shared_ptr<TWDeckController> left_;
    std::shared_ptr<TWDeckController> right_;
    std::unique_ptr<TWCenterControlsVC> centerControls_;
    QPointer<TWCrossFadeSliderView> crossFader_;
    QPointer<ImageSwitchButton> switch_;
    QPointer<QStackedWidget> tabs_;
};

} // namespace tw
