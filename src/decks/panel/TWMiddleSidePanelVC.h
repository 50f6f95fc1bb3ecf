#pragma once

// TWMiddleSidePanelVC: one deck's panel in the middle of the main window, and
// the way to that deck for its views, the library and the queue. It shows, in
// three pages, the turntable with the speed controls, the effects pad and the
// beat remixer, with the play button, the gain fader, the page switcher and
// the loops-and-cues strip. Every load onto the deck from the user interface
// goes through setActiveLOI, which applies the length limit and the
// playability check, records the track as recent, tags its handle with the
// deck's output port and announces it to the control surfaces.
// The right deck's panel is the left one's layout mirrored.
//
// TWMiddleSidePanelView is the panel's own view: the drop target for library
// items and audio files, the pinch-to-gain gesture, and the separator above
// the loops-and-cues strip.
//
// Threads: main thread; the turntable's animation step reads activeLOI,
// isSpinning and playSpeed from the animation thread (snapshots and atomics
// of the deck). A load's file work runs on the track-loading thread
// (TrackLoadWorker) with its own copies of the item and the limit; its answer
// comes back to the main thread through MainThread::post.

#include "decks/support/PanelSurface.h"
#include "decks/support/TWDeckPanel.h"
#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include <QPointer>
#include <QStackedWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QMimeData;

namespace tw {

class TWBeatRemixerPanelVC;
class TWLoopsAndCuesVC;
class TWTopSidePanelVC;
class TWTrackFXPanelVC;
class TWVinylAndSpeedPanelVC;
class TWVerticalSlider;
class TWPlaybutton;
class TWPaneSwitcherButton;
class TWMiddleSidePanelVC;

class TWMiddleSidePanelView : public PanelSurface {
public:
    explicit TWMiddleSidePanelView(QWidget* parent = nullptr);
    void setVC(TWMiddleSidePanelVC* controller) { controller_ = controller; }
    // The areas the separator is drawn between.
    void setSeparatorAreas(QWidget* controlsTab, QWidget* loopsCues) {
        controlsTab_ = controlsTab;
        loopsCues_ = loopsCues;
    }
    // The separator's y (y-up) in the gap between the tab area's top edge and
    // the loops-and-cues strip's bottom edge: the gap's middle, rounded, on a
    // pixel centre.
    static float separatorY(float tabTopYUp, float stripBottomYUp);

    // The drop target: whether a drag with this data would be taken, and the drop.
    bool acceptsDrag(const QMimeData& data) const;
    bool performDrop(const QMimeData& data);
    // A pinch: the deck's gain moves by magnification × 0.5 (with gestures enabled).
    void magnify(double magnification);
    // A swipe: logged only.
    static const char* swipeText(double dx, double dy);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    TWMiddleSidePanelVC* controller_ = nullptr;
    QWidget* controlsTab_ = nullptr;
    QWidget* loopsCues_ = nullptr;
};

class TWMiddleSidePanelVC : public TWViewController, public TWDeckPanel {
public:
    using MonotonicClock = std::function<double()>;
    // `clock` (monotonic seconds) drives the turntable and the speed slider;
    // the platform clock unless given.
    TWMiddleSidePanelVC(std::shared_ptr<TWDeckController> deckController, bool isLeftTable, MonotonicClock clock = {});
    ~TWMiddleSidePanelVC() override;

    const std::shared_ptr<TWDeckController>& deckController() const override { return deckController_; }
    bool b_isLeftSide() const override { return isLeftSide_; }

    // The item loaded on the deck, or null (any thread).
    std::shared_ptr<TWLibraryOutlineItem> activeLOI() const override;
    // True from a load's start until the deck took its track or refused it:
    // the deck counts as taken meanwhile, so a second track asked for at once
    // goes to the other deck.
    bool isLoadUnderWay() const { return latestLoadItem_ != nullptr; }
    // The deck's play switch is on (any thread): the play button follows it.
    bool isSpinning() const;
    // The deck's speed (any thread).
    float playSpeed() const;

    void setTopSidePanel(TWTopSidePanelVC* panel) { topSidePanel_ = panel; }
    TWTopSidePanelVC* topSidePanel() const { return topSidePanel_; }
    TWTopSidePanelVC* vc_topSidePanel() const { return topSidePanel_; }

    // Told on the main thread whether the deck took the track.
    using LoadDone = std::function<void(bool loaded)>;
    // Loads the item; null empties the deck at once (and drops a load still
    // under way). While the deck's track is still being analysed the load is
    // refused at once: false. Otherwise the file work — the length limit's
    // measure, the playability check, opening the track in the engine — runs
    // on the track-loading thread, and the deck takes the track afterwards on
    // the main thread (or shows the refusal), then `done` is told; the answer
    // is true. A refusal answered at once is not told to `done`. A later load
    // onto this deck replaces one still under way.
    bool setActiveLOI(std::shared_ptr<TWLibraryOutlineItem> item, LoadDone done);
    bool setActiveLOI(std::shared_ptr<TWLibraryOutlineItem> item) override {
        return setActiveLOI(std::move(item), LoadDone{});
    }
    // Loads without the checks and starts playing after `delaySeconds`.
    void setActiveLOIAndPlayAfter(std::shared_ptr<TWLibraryOutlineItem> item, float delaySeconds);
    void setPlay(bool on);
    void trackFinishedLoading();
    void sendAudioAddedMessage();
    void updateFromDeckChanges();
    void sliderValueDidChange();
    void segmentedCtrlPressed_TabSelection();
    bool isLOIUnderMaxLimit(TWLibraryOutlineItem& item) const;

    TWVinylAndSpeedPanelVC* vc_vinylPanelAndSpeed() const { return vinylAndSpeed_.get(); }
    TWVerticalSlider* gainSlider() const { return gainSlider_; }
    TWPlaybutton* btn_playPause() const { return playButton_; }
    TWPaneSwitcherButton* btn_paneSwitcher() const { return paneSwitcher_; }
    QStackedWidget* tv_tabView() const { return tabView_; }
    // Placeholders of the pages and strip built elsewhere: the effects page,
    // the beat-remixer page and the loops-and-cues strip.
    QWidget* v_soundFX() const { return soundFX_; }
    QWidget* v_beatRemixer() const { return beatRemixer_; }
    QWidget* v_loopsAndCuesArea() const { return loopsAndCues_; }
    // The effects page, the beat remixer page and the loops-and-cues strip.
    TWTrackFXPanelVC* vc_soundFX() const { return soundFXPanel_.get(); }
    TWBeatRemixerPanelVC* vc_beatRemixer() const { return beatRemixerPanel_.get(); }
    TWLoopsAndCuesVC* vc_loopsAndCues() const { return loopsAndCuesPanel_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    // The file work's answer for a load, taken on the main thread.
    // `playableStatus` is the decoder's answer when the file was refused.
    void finishLoad(const std::shared_ptr<TWLibraryOutlineItem>& item, int decision, int playableStatus,
                    bool madeHandle, std::uint64_t generation, const LoadDone& done);

    std::shared_ptr<TWDeckController> deckController_;
    bool isLeftSide_;
    MonotonicClock clock_;
    TWTopSidePanelVC* topSidePanel_ = nullptr;
    std::unique_ptr<TWVinylAndSpeedPanelVC> vinylAndSpeed_;
    std::unique_ptr<TWTrackFXPanelVC> soundFXPanel_;
    std::unique_ptr<TWBeatRemixerPanelVC> beatRemixerPanel_;
    std::unique_ptr<TWLoopsAndCuesVC> loopsAndCuesPanel_;
    QPointer<TWMiddleSidePanelView> panelView_;
    QStackedWidget* tabView_ = nullptr;
    QWidget* vinyl_ = nullptr;
    QWidget* soundFX_ = nullptr;
    QWidget* beatRemixer_ = nullptr;
    QWidget* loopsAndCues_ = nullptr;
    TWVerticalSlider* gainSlider_ = nullptr;
    TWPlaybutton* playButton_ = nullptr;
    TWPaneSwitcherButton* paneSwitcher_ = nullptr;
    TWDeckController::ListenerToken gainListener_;
    // Counts the loads asked of this panel; a load finishes only while it is
    // still the latest one (main thread).
    std::uint64_t loadGeneration_ = 0;
    // The item of the latest load while its file work is under way: a
    // replaced load of the same item leaves the item's handle to it.
    std::shared_ptr<TWLibraryOutlineItem> latestLoadItem_;
    // Reached by the file work's answers only while the panel exists.
    std::shared_ptr<TWMiddleSidePanelVC*> lifetime_ = std::make_shared<TWMiddleSidePanelVC*>(this);
};

} // namespace tw
