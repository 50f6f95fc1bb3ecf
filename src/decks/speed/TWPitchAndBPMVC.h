#pragma once

// TWPitchAndBPMVC: the BPM sub-panel of a deck's turntable page. It shows
// the track's BPM at the deck's current speed (a spinner while the track is
// still being analysed and has no BPM yet) and holds the pitch-lock button.
// TWPitchAndBPMBGView is its view: it draws the BPM text, sized with the
// view's height.
//
// Threads: main thread; the engine's final-length notice and the deck's
// "audioFinishedLoad" arrive elsewhere and are moved to the main thread.

#include "decks/speed/TWTextToggleButton.h"
#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "platform/NotificationCenter.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tw {

class TWDeckPanel;

// A small turning activity indicator; hidden while stopped.
class TWSpinner : public QWidget {
public:
    explicit TWSpinner(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

class TWPitchAndBPMBGView : public QWidget {
public:
    explicit TWPitchAndBPMBGView(QWidget* parent = nullptr);
    // The BPM text's font size for a field of this height: height × 10 / 29.
    static float fontSizeForHeight(float height) { return height * 10.0f / 29.0f; }
    void setBpmText(const QString& text);
    const QString& bpmText() const { return bpmText_; }
    // Where the BPM text is drawn (the field), in the view.
    QRect bpmFieldRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString bpmText_;
    float fontSize_ = 12.0f;
};

class TWPitchAndBPMVC : public TWViewController {
public:
    // `panel` is the deck panel the speed page sits in.
    explicit TWPitchAndBPMVC(TWDeckPanel* panel);

    void btnPress_PitchLock(TWTextToggleButton* sender);
    void setStateFromController();
    void audioRefFinishedParsingNotif(const Notification& notice);
    void updateBPMDisplay();

    TWPitchAndBPMBGView* bgView() const { return bgView_; }
    TWTextToggleButton* btn_togglePitchLock() const { return pitchLock_; }
    TWSpinner* pi_loading() const { return spinner_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck() const;

    TWDeckPanel* panel_;
    QPointer<TWPitchAndBPMBGView> bgView_; // the pitch-lock button and the spinner are its children
    TWTextToggleButton* pitchLock_ = nullptr;
    TWSpinner* spinner_ = nullptr;
    TWDeckController::ListenerToken listener_;
    NotificationCenter::Token finalLengthObservation_;
    // Work posted to the main thread runs only while this controller lives.
    Lifeline lifeline_;
};

} // namespace tw
