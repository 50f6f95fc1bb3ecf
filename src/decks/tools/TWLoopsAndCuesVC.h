#pragma once

// A deck's loops-and-cues pane: a two-position switch shows either the four
// cue buttons (at start) or the loop strip of seven lengths (off, 1/4, 1/2,
// 1, 2, 4 and 8 beats). The strip always shows the deck's loop length, and a
// choice is compared with the deck's actual loop, so "off" ends any loop,
// also one of a length the strip has no segment for. Each cue button sets
// its cue at the play position (nothing on an empty deck), jumps to it, or
// clears it from its menu, and lights while its cue is set.
//
// Threads: main thread; the deck's listeners hop there when called from
// elsewhere.

#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tw {

class TWLoopsAndCuesVC;

inline constexpr int kLoopSegmentCount = 7;
inline constexpr std::array<float, kLoopSegmentCount> kLoopSegmentBeats = {0.0f, 0.25f, 0.5f, 1.0f,
                                                                           2.0f, 4.0f,  8.0f};

// The segment under x in a strip of this width (boundaries go right, the far
// edge to the last segment).
int loopSegmentForX(double x, double width);
// The segment that shows the deck's loop fraction (0 while no loop): the
// segment of that length, else 0 ("off").
int loopSegmentForDeck(float loopFraction);
// Whether choosing segment i changes the deck's loop fraction.
bool loopChoiceChangesDeck(int segment, float loopFraction);
// The cue button's image name, e.g. "cueBtn1" or "cueBtn1ActiveColor".
std::string cueButtonImageName(int cueIndex, float cueTime);

class TWLoopCueToggleButton : public QWidget {
public:
    explicit TWLoopCueToggleButton(QWidget* parent = nullptr);
    bool isCueSelected() const { return isCueSelected_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool isCueSelected_ = true;
    std::function<void()> action_;
};

class TWLoopsSegment : public QWidget {
public:
    TWLoopsSegment(TWLoopsAndCuesVC& parent, QWidget* widgetParent = nullptr);
    int selectedSegment() const { return selected_; }
    void handleSelectingIndex(int index);
    void updateFromDeckChanges();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TWLoopsAndCuesVC& parent_;
    int selected_ = 0;
    TWDeckController::ListenerToken listener_;
};

class TWCueButtonVC : public QWidget {
public:
    TWCueButtonVC(int cueIndex, TWLoopsAndCuesVC& parent);
    int cueIndex() const { return cueIndex_; }
    const std::string& imageName() const { return imageName_; }

    void updateCueImageDisplay();
    void btnPress_setCue();
    void btnPress_gotoCue();
    void menuItemPressed_ClearCuePoint();
    // The set button's and the jump button's areas (Qt coordinates).
    QRectF setCueRect() const;
    QRectF gotoCueRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int cueIndex_;
    TWLoopsAndCuesVC& parent_;
    std::string imageName_;
    TWDeckController::ListenerToken listener_;
};

class TWLoopsAndCuesVC : public TWViewController {
public:
    // `redrawWaveform` asks the deck's waveform to draw again (cue flags, the
    // loop bracket); empty: nothing to redraw.
    TWLoopsAndCuesVC(std::shared_ptr<TWDeckController> deck, bool isLeft,
                     std::function<void()> redrawWaveform);
    ~TWLoopsAndCuesVC() override;

    TWDeckController* deckController() const { return deck_.get(); }
    void redrawWaveform() const;
    void toggleButtonPressed();

    // Null until the view is built.
    TWLoopCueToggleButton* toggleButton() const { return toggle_.data(); }
    TWLoopsSegment* loopSegment() const { return segment_.data(); }
    TWCueButtonVC* cueButton(int index) const;
    QWidget* loopsContainer() const { return loops_.data(); }
    QWidget* cuesContainer() const { return cues_.data(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck_;
    bool isLeft_;
    std::function<void()> redrawWaveform_;
    QPointer<TWLoopCueToggleButton> toggle_;
    QPointer<TWLoopsSegment> segment_;
    QPointer<QWidget> loops_;
    QPointer<QWidget> cues_;
    std::array<QPointer<TWCueButtonVC>, 4> cueButtons_;
};

} // namespace tw
