#pragma once

// A deck's beat-remixer pane: the pad grid (TWBeatRemixerView, N columns of
// slots by N rows of pieces; the lit pad of a column is the piece played in
// that slot), the size selector (2x2, 4x4, 8x8, 16x16) and the power button
// (TWBeatRemixOnOff), disabled while the track is analysed (a spinner turns
// in it) and when no beats were found ("Could not detect beats"). The
// button's enable state is worked out again on every track change of the
// deck, so a track analysed before it reached the deck is not judged by the
// previous track's notice. Geometry is y-up in the pure functions.
//
// Threads: main thread; the engine's analysis notice and listeners called
// elsewhere hop there.

#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "model/Utils.h"
#include "platform/NotificationCenter.h"
#include "platform/MainThread.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tw {

class DJAudioRef;
class TWBeatRemixerPanelVC;

struct BeatRemixInsets {
    double bottomLeft;
    double topRight;
    double gap;
};
BeatRemixInsets beatRemixInsets(int size);
// Pad (column i, row j) of an N-grid in a view of this size (y-up).
Rect beatRemixPadRect(int column, int row, int size, Size view);
// The pad under a y-up point; nothing in margins, gaps, or for N < 1.
std::optional<std::pair<int, int>> beatRemixPadAt(Point point, int size, Size view);
// The size selector's index for the deck's size: 4 → 1, 8 → 2, 16 → 3, else 0.
int beatRemixSizeIndexForSize(int size);
// The index chosen by a y-up point in the selector's fitted image rect;
// nothing outside it. The choices are stacked 2x2 at the top to 16x16 at the
// bottom.
std::optional<int> beatRemixSizeIndexAt(Point point, const Rect& fitted);
// The power button's image name.
std::string beatRemixPowerImageName(bool loading, bool enabled, bool on, bool pressed);
inline constexpr const char* kCouldNotDetectBeats = "Could not detect beats";

class TWBeatRemixerView : public QWidget {
public:
    explicit TWBeatRemixerView(TWBeatRemixerPanelVC& pane);
    int size() const { return size_; }
    int valueAt(int slot) const { return values_[std::size_t(slot)]; }
    void brmValuesChanged();
    void turnOnButton(Point point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TWBeatRemixerPanelVC& pane_;
    int size_ = 8;
    std::array<int, 16> values_{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    bool isOn_ = false;
    TWDeckController::ListenerToken listener_;
};

class TWBeatRemixSizeSelector : public QWidget {
public:
    explicit TWBeatRemixSizeSelector(TWBeatRemixerPanelVC& pane);
    int sizeIndex() const { return sizeIndex_; }
    void sizeChanged();
    Rect fittedRect() const; // y-up

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TWBeatRemixerPanelVC& pane_;
    int sizeIndex_ = 2;
    TWDeckController::ListenerToken listener_;
};

class TWBeatRemixOnOff : public QAbstractButton {
public:
    explicit TWBeatRemixOnOff(TWBeatRemixerPanelVC& pane);
    bool isBRMEnabled() const { return enabled_; }
    void setBRMEnabled(bool enabled);
    bool trackLoading() const { return loading_; }
    void powerBRM(bool on);
    void setFromDeckController();
    void checkIfLoading();
    void finishedLoading();
    std::string imageName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateToolTip();

    TWBeatRemixerPanelVC& pane_;
    bool enabled_ = false;
    bool loading_ = false;
    double spinnerAngle_ = 0.0;
    QTimer spinner_;
    TWDeckController::ListenerToken listener_;
};

class TWBeatRemixerPanelVC : public TWViewController {
public:
    TWBeatRemixerPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeft);
    ~TWBeatRemixerPanelVC() override;

    TWDeckController* deckController() const { return deck_.get(); }
    // The analysis of `handle` finished: when it is the deck's track, loading
    // ends and the button is enabled exactly when beats were found.
    void updateBRMOnOffState(const std::shared_ptr<DJAudioRef>& handle);

    // Null until the view is built.
    TWBeatRemixerView* beatGrid() const { return grid_.data(); }
    TWBeatRemixSizeSelector* sizeSelector() const { return selector_.data(); }
    TWBeatRemixOnOff* onOffButton() const { return power_.data(); }

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<TWDeckController> deck_;
    bool isLeft_;
    QPointer<TWBeatRemixerView> grid_;
    QPointer<TWBeatRemixSizeSelector> selector_;
    QPointer<TWBeatRemixOnOff> power_;
    NotificationCenter::Token analysisObserver_;
    Lifeline lifeline_;
};

} // namespace tw
