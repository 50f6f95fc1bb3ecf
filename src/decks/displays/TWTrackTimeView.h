#pragma once

// TWTrackTimeView: a deck's time display in its title strip — the play
// position ("2:05") or the time left ("-0:54"), "-:-" without a track. It
// refreshes itself four times a second from one timer while the deck's
// track plays (or is scratched); once a refresh finds the track not playing
// and the text unchanged, the timer stops until something may move the
// position: the handle's move notice (a seek, a cue, play, stop, a
// scratch...), a new track on the deck, a resize. It rebuilds its text only
// when the text changes (or after a resize), and a click flips between
// elapsed and remaining time (shown at the next refresh).
//
// Threads: the widget belongs to the main thread. The handles' move notices
// arrive on the thread of the handle operation; the observer only posts a
// wake to the main thread.

#include "decks/support/RestingRefresh.h"
#include "model/TWDeckController.h"
#include "model/Utils.h"
#include "platform/NotificationCenter.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QTimer;

namespace tw {

class TWTrackTimeView : public QWidget {
public:
    static constexpr int kRefreshMilliseconds = 250;
    // The text's height as a share of the view's, and the room kept free on
    // the left and right.
    static constexpr float kFontHeightShare = 0.8f;
    static constexpr double kSideMargins = 10.0;

    explicit TWTrackTimeView(bool isLeftSide, QWidget* parent = nullptr);
    ~TWTrackTimeView() override;

    // Follows the deck's "loi": a new track wakes the refresh.
    void setDeckController(const std::shared_ptr<TWDeckController>& deck);

    // The text for a play position and track length in seconds; no position
    // (no track handle) gives "-:-". Remaining time below 0 shows "-0:00".
    static QString timeText(std::optional<float> positionSeconds, float lengthSeconds, bool forward);
    // The font size for a text `textWidth` wide at `fontSize` in a view
    // `viewWidth` wide: unchanged when it fits between the margins, else
    // shrunk in proportion so that it does.
    static float fittedFontSize(float fontSize, double textWidth, double viewWidth);
    // The y-up rectangle the text is drawn in.
    static Rect textRect(Size view, double textHeight);

    // One refresh: reads the deck's track handle and rebuilds the text when
    // it changed or a resize is pending; stops the timer when the track does
    // not play and the text stayed.
    void updateTime();
    // Refreshes now and runs the timer until the position is still again.
    void wake();
    bool isRefreshRunning() const;
    bool isShowingTimeForward() const { return showingForward_; }
    // The text shown (empty before the first refresh).
    const QString& text() const { return text_; }
    const QFont& textFont() const { return font_; }
    // How many refresh timers the view runs (always one).
    int refreshTimerCount() const;
    // How many times the text was rebuilt.
    int rebuildCount() const { return rebuilds_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildText(const QString& text);

    bool isLeftSide_;
    bool showingForward_ = true;
    QString text_;
    QFont font_;
    QSizeF textSize_{20, 20};
    bool didResizeRedraw_ = false;
    int rebuilds_ = 0;
    RestingRefresh refresh_;
    // What the move notices' observer reaches, from any thread: a post to
    // the main thread, which finds the view through it while it lives.
    struct Waker;
    std::shared_ptr<Waker> waker_;
    NotificationCenter::Token movedObservation_;
    TWDeckController::ListenerToken deckListener_;
};

} // namespace tw
