#pragma once

// TWPaneSwitcherButton: the deck panel's three-segment switcher — jog wheel
// (0), effects (1), beat remixer (2). It draws one whole-strip image per
// selection ("JogWheelPressed", "FXPressed", "BeatRemixerPressed"), fitted
// into its bounds, and a press selects the segment under the pointer and
// sends the action at once (there is no tracking).
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tw {

class TWPaneSwitcherButton : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(TWPaneSwitcherButton*)>;

    static constexpr int kJogWheelPane = 0;
    static constexpr int kEffectsPane = 1;
    static constexpr int kBeatRemixerPane = 2;

    explicit TWPaneSwitcherButton(QWidget* parent = nullptr);

    int currentSelected() const { return currentSelected_; }
    // Neither redraws nor sends the action.
    void setCurrentSelected(int selected) { currentSelected_ = selected; }

    // Sent with the button after every press that found its image. Empty sends nothing.
    void setAction(Action action) { action_ = std::move(action); }
    const Action& action() const { return action_; }

    // The strip image's name for a selection; null outside 0-2.
    static const char* imageNameForSelection(int selected);
    // The segment under `x` on a strip drawn into `fitted`: left of the
    // first third (or of the strip) 0, then 1, then 2; a point on a boundary
    // belongs to the segment on its right.
    static int segmentAt(double x, const Rect& fitted);
    // Where the current strip is drawn, in y-up coordinates of the button;
    // nullopt when the selection has no image.
    std::optional<Rect> fittedStripRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int currentSelected_ = kJogWheelPane;
    Action action_;
};

} // namespace tw
