#pragma once

// TWVinylAndSpeedPanelVC: the first page of a deck panel: the turntable, the
// speed slider (±25 % around normal speed), the sync button, the bend knob
// and the BPM sub-panel with the pitch-lock button. The right deck's page is
// the left one's mirrored.
//
// Threads: main thread only.

#include "decks/speed/TWBendKnobView.h"
#include "decks/speed/TWPitchAndBPMVC.h"
#include "decks/speed/TWTextToggleButton.h"
#include "decks/speed/TWVerticalSlider.h"
#include "decks/support/TWViewController.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "model/DeckSpeedLimits.h"
#include "model/TWDeckController.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace tw {

class TWDeckPanel;

class TWVinylAndSpeedPanelVC : public TWViewController {
public:
    // `clock` (monotonic seconds) is handed to the turntable and the speed slider.
    explicit TWVinylAndSpeedPanelVC(TWDeckPanel* parent, std::function<double()> clock = {});
    ~TWVinylAndSpeedPanelVC() override;

    TWDeckPanel* vc_parentMiddleSidePanel() const { return parent_; }
    TWPitchAndBPMVC* vc_pitchAndBPM() const { return pitchAndBPM_.get(); }
    TWVinylPanelView* view_vinylPanel() const { return vinyl_; }
    TWVerticalSlider* sld_speedSlider() const { return speedSlider_; }
    TWTextToggleButton* btn_sync() const { return sync_; }
    QDJKnob* bendKnob() const { return bendView_ ? bendView_->knob() : nullptr; }

    void sliderValueDidChange(const void* sender);
    void controllerChanged();
    void btnPress_Sync(TWTextToggleButton* sender);
    void updateSyncStateFromController();
    void bendKnobChanged(QDJKnob* sender);

    static float max_speed() { return MAX_SPEED; }
    static float min_speed() { return MIN_SPEED; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck() const;

    TWDeckPanel* parent_;
    std::function<double()> clock_;
    std::unique_ptr<TWPitchAndBPMVC> pitchAndBPM_;
    QPointer<TWVinylPanelView> vinyl_;
    TWVerticalSlider* speedSlider_ = nullptr;
    TWTextToggleButton* sync_ = nullptr;
    TWBendKnobView* bendView_ = nullptr;
    QWidget* pitchAndBPMArea_ = nullptr;
    TWDeckController::ListenerToken speedListener_;
    TWDeckController::ListenerToken syncListener_;
};

} // namespace tw
