#pragma once

// TWMiddlePanelVC: the middle of the main window — the left deck panel, the
// mixer centre and the right deck panel (the left one's layout mirrored),
// with one fixed aspect ratio 732 : 220. It also offers the timed
// cross-fader moves the auto-DJ uses, and picks the less active deck for the
// library's "load to a deck".
//
// Threads: main thread only.

#include "decks/support/TWViewController.h"

#include <memory>

namespace tw {

class TWDeckController;
class TWMiddleCenterPanelVC;
class TWMiddleSidePanelVC;
class TWMiddleBackgroundView;

class TWMiddlePanelVC : public TWViewController {
public:
    // The two decks its panels show.
    TWMiddlePanelVC(std::shared_ptr<TWDeckController> left, std::shared_ptr<TWDeckController> right);
    ~TWMiddlePanelVC() override;

    const std::shared_ptr<TWDeckController>& leftDeckController() const { return leftDeck_; }
    const std::shared_ptr<TWDeckController>& rightDeckController() const { return rightDeck_; }
    TWMiddleSidePanelVC& vc_panelLeft() const { return *left_; }
    TWMiddleSidePanelVC& vc_panelRight() const { return *right_; }
    TWMiddleCenterPanelVC& vc_panelCenter() const { return *center_; }

    static double heightForWidth(double width);
    static double widthForHeight(double height);
    static double minHeightForWidth(double width) { return heightForWidth(width); }
    static double maxHeightForWidth(double width) { return heightForWidth(width); }
    static double minWidthForHeight(double height) { return widthForHeight(height); }
    static double maxWidthForHeight(double height) { return widthForHeight(height); }

    // Move the cross-fader to 0 (left deck alone) or 1 (right deck alone)
    // over `seconds`; the delayed forms start the move after `delaySeconds`
    // on the main loop (each scheduled move runs; none is cancelled).
    void moveCrossFadeLeftOverTime(float seconds);
    void moveCrossFadeRightOverTime(float seconds);
    void moveCrossFadeLeftOverTime(float seconds, float delaySeconds);
    void moveCrossFadeRightOverTime(float seconds, float delaySeconds);

    // The deck a new track should go to (see the rule in the .cpp).
    TWMiddleSidePanelVC& lessActiveSidePanel() const;

    // The rule itself, on what the two decks and the cross-fader show.
    struct DeckActivity {
        bool loaded = false;
        bool spinning = false;
    };
    // True: the left deck is the less active one.
    static bool lessActiveIsLeft(DeckActivity left, DeckActivity right, float crossFaderValue);

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<TWDeckController> leftDeck_;
    std::shared_ptr<TWDeckController> rightDeck_;
    std::unique_ptr<TWMiddleCenterPanelVC> center_;
    std::unique_ptr<TWMiddleSidePanelVC> left_;
    std::unique_ptr<TWMiddleSidePanelVC> right_;
};

} // namespace tw
