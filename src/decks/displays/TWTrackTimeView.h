#pragma once

// TWTrackTimeView: a deck's time display in its title strip — the play
// position ("2:05") or the time left ("-0:54"), "-:-" without a track. It
// refreshes itself four times a second from one timer started when it is
// made, rebuilds its text only when the text changes (or after a resize),
// and a click flips between elapsed and remaining time (shown at the next
// refresh).
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QFont>
#include <QString>
#include <QWidget>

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
    // it changed or a resize is pending.
    void updateTime();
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
    QTimer* timer_ = nullptr;
};

} // namespace tw
