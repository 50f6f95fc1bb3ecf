#pragma once

// TWTopSidePanelVC: one deck's title strip in the top panel, paired with the
// deck panel of the same side: the time display and the title line above the
// deck's overview waveform. The right deck's strip is the left one mirrored
// (the time display keeps to the window's outer edge).
//
// Threads: main thread only.

#include "decks/displays/TWMainWaveform.h"
#include "decks/displays/TWTrackTimeView.h"
#include "decks/support/TWViewController.h"
#include "model/Utils.h"

#include <QPointer>

#include <memory>

namespace tw {

class TWDeckPanel;
class TWTitleBarPanelVC;

class TWTopSidePanelVC : public TWViewController {
public:
    TWTopSidePanelVC(TWDeckPanel* correspondingMiddleSidePanel, bool isLeftSide);
    ~TWTopSidePanelVC() override;

    TWDeckPanel* correspondingMiddleSidePanel() const { return middleSidePanel_; }
    TWDeckPanel* vc_middleSidePanel() const { return middleSidePanel_; }
    bool isLeftSide() const { return isLeftSide_; }
    bool b_isLeftSide() const { return isLeftSide_; }
    TWTitleBarPanelVC& vc_titleBarPanel() const { return *titleBar_; }
    // Null until the view is built.
    TWMainWaveform* wf_waveform() const { return waveform_.data(); }
    TWTrackTimeView* timeView() const { return timeView_.data(); }

    // The y-up frames of the strip's three parts in a strip of this size
    // (the left deck's; the right deck's are mirrored).
    struct StripLayout {
        Rect timeView;
        Rect titleArea;
        Rect waveform;
    };
    static StripLayout stripLayoutFor(Size strip, bool isLeftSide);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    TWDeckPanel* middleSidePanel_;
    bool isLeftSide_;
    std::unique_ptr<TWTitleBarPanelVC> titleBar_;
    QPointer<QWidget> titleArea_;
    QPointer<TWMainWaveform> waveform_;
    QPointer<TWTrackTimeView> timeView_;
};

} // namespace tw
