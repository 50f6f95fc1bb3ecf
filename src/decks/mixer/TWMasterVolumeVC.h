#pragma once

// The engine-wide levels beside the library: TWMasterVolumeVC (the master
// volume bar and a speaker icon following it) and TWMicrophonePanelVC (one
// shared instance: the microphone input's switch and its volume knob, on a
// logarithmic control scale). Both talk to the engine only through
// DJAudioEngine.
//
// Threads: main thread, except TWMicrophonePanelVC::volumeChanged (any
// thread; it moves itself to the main thread).

#include "decks/mixer/TWKnob2.h"
#include "decks/mixer/TWMasterVolumeSlider.h"
#include "decks/support/TWViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/MainThread.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <memory>

namespace tw {

// The speaker icon's image name for a master level.
const char* speakerIconNameForVolume(float volume);
// The microphone control's value s to the engine's input volume (2^s − 1),
// and back (log2(volume + 1)).
float inputVolumeForControl(float control);
float controlForInputVolume(float volume);

class SpeakerIconView : public QWidget {
public:
    explicit SpeakerIconView(QWidget* parent = nullptr);
    void setImageName(const char* name);
    const char* imageName() const { return imageName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const char* imageName_ = nullptr;
};

class TWMasterVolumeVC : public TWViewController {
public:
    // The bar's integer steps across 0–1.
    static constexpr int kSliderSteps = 1000;

    TWMasterVolumeVC() = default;

    // Null until the view is built.
    TWMasterVolumeSlider* sld_volume() const { return volume_.data(); }
    SpeakerIconView* iv_speakerIcon() const { return icon_.data(); }

    void sliderChanged();
    void updateSpeakerIcon(float volume);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QPointer<TWMasterVolumeSlider> volume_;
    QPointer<SpeakerIconView> icon_;
};

class TWMicrophonePanelVC : public TWViewController {
public:
    static TWMicrophonePanelVC& sharedInstance();
    static void releaseSharedInstance();
    ~TWMicrophonePanelVC() override;

    // Null until the view is built.
    QAbstractButton* btn_onOff() const { return onOff_.data(); }
    TWKnob2* sld_volumeControl() const { return volume_.data(); }

    void btnPress_OnOff();
    void sldrValueChanged();
    // The engine's input volume changed: the knob follows.
    void volumeChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    TWMicrophonePanelVC();

    QPointer<QAbstractButton> onOff_;
    QPointer<TWKnob2> volume_;
    NotificationCenter::Token volumeObserver_;
    Lifeline lifeline_;
};

} // namespace tw
