#pragma once

// TWRecordButton: the record control in one self-drawn view — the round
// button in the middle, the next file's name and the elapsed time beside it,
// and a click left of the button opening the recording chooser. It shows
// and changes the engine's real recording state: a click never claims a
// recording that another part of the program started, and a start the
// engine refuses leaves it off with the reason as its tooltip.
//
// Threads: main thread only.

#include "decks/mixer/RecordingRefreshTimer.h"
#include "model/Utils.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace tw {

class TWRecordChooseFileVC;

// The y-up square of the record button in bounds of this size.
Rect recordButtonRect(Size bounds);
// The image name for the state, e.g. "recordbtnactivepressed".
std::string recordButtonImageName(bool isOn, bool isPressed);

class TWRecordButton : public QWidget {
public:
    explicit TWRecordButton(QWidget* parent = nullptr);
    ~TWRecordButton() override;

    bool isOn() const { return isOn_; }
    bool isPressed() const { return isPressed_; }
    const std::string& currSavePath() const { return currSavePath_; }
    void setupFilePathFromPrefs();
    void timerUpdate();
    // Opens or closes the chooser (never while recording).
    void openContextMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool insideButton(QPointF point) const;

    bool isOn_ = false;
    bool isPressed_ = false;
    bool wasMouseDownOnButton_ = false;
    std::string currSavePath_;
    std::unique_ptr<TWRecordChooseFileVC> chooser_;
    QPointer<QWidget> popup_;
    RecordingRefreshTimer refreshTimer_; // runs timerUpdate
};

} // namespace tw
