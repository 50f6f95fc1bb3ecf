/*
 * Maps on-screen controls onto engine levels. The master bar's integer position is divided by its
 * step count, and that one float both goes to the engine and picks the speaker image. The
 * microphone knob works in two directions: turning it writes the input volume through an
 * exponential curve, and a notification brings engine changes back through the inverse curve. Each
 * view builder creates the controls that its load hook then wires, so that order has to be kept.
 */
#include "decks/mixer/TWMasterVolumeVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/support/ImageNamed.h"
#include "engine/api/DJAudioEngine.h"
#include "platform/MainThread.h"

#include <QPainter>

#include <cmath>

namespace tw {
namespace {

// Empty until the first request and again after a release; a later request then builds a new
// panel.
std::unique_ptr<TWMicrophonePanelVC>& micInstance() {
    static std::unique_ptr<TWMicrophonePanelVC> shared;
    return shared;
}

// The microphone switch: "MIC" lit when on.
class MicSwitch : public QAbstractButton {
public:
    MicSwitch() {
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("micOnOff"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
        painter.setBrush(isDown() ? QColor(0x26, 0x28, 0x2d) : QColor(0x32, 0x35, 0x3b));
        painter.drawRoundedRect(box, 3, 3);
        painter.setFont(applicationFontInViewPoints(std::max(7.0, box.height() * 0.5), true));
        painter.setPen(isChecked() ? QColor(0xf2, 0x9a, 0x2e) : QColor(0x8a, 0x8f, 0x98));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("MIC"));
    }
};

} // namespace

// Both limits are strict: 0.5 still gives the "Down" image, 0.501 the "Up" one. Zero and anything
// below it give "Mute".
const char* speakerIconNameForVolume(float volume) {
    if (volume > 0.5f) {
        return "IconMaskVolumeUp";
    }
    if (volume > 0.0f) {
        return "IconMaskVolumeDown";
    }
    return "IconMaskVolumeMute";
}

// Control 0 gives volume 0, 0.5 gives about 0.414 and 1 gives 1, so the ends match a linear scale
// while the lower half moves in finer steps.
float inputVolumeForControl(float control) {
    return std::exp2(control) - 1.0f;
}

// Undoes inputVolumeForControl: 0.414 comes back as about 0.5. The volume must be above -1, where
// the logarithm ends.
float controlForInputVolume(float volume) {
    return std::log2(volume + 1.0f);
}

SpeakerIconView::SpeakerIconView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("speakerIcon"));
}

// Keeps the pointer and not a copy, so the name must outlive the view; string literals do.
void SpeakerIconView::setImageName(const char* name) {
    imageName_ = name;
    update();
}

void SpeakerIconView::paintEvent(QPaintEvent*) {
    if (!imageName_) {
        return;
    }
    QPainter painter(this);
    drawImageFitted(painter, imageNamed(imageName_), QRectF(rect()));
}

// --- master volume -----------------------------------------------------------------

QWidget* TWMasterVolumeVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("masterVolume"));
    auto* layout = new FormulaLayout(view);
    icon_ = new SpeakerIconView;
    layout->addWidget(icon_, [](Size p) { return Rect{0, 0, p.height, p.height}; });
    volume_ = new TWMasterVolumeSlider;
    volume_->setObjectName(QStringLiteral("masterVolumeSlider"));
    volume_->setRange(0, kSliderSteps);
    volume_->setValue(kSliderSteps); // the engine's master volume starts at 1
    // The bar starts 2 after the square icon: a 200 by 20 panel gives x 22 and width 178. The
    // clamp keeps the width from going negative in a very narrow panel.
    layout->addWidget(volume_, [](Size p) {
        return Rect{p.height + 2, 0, std::max(0.0, p.width - p.height - 2), p.height};
    });
    return view;
}

void TWMasterVolumeVC::viewDidLoad() {
    // Connected after loadView has set the start value, so building the view sends no volume to
    // the engine. The icon therefore needs its first image set by hand.
    QObject::connect(volume_.data(), &QSlider::valueChanged, [this](int) { sliderChanged(); });
    updateSpeakerIcon(float(volume_->value()) / kSliderSteps);
}

void TWMasterVolumeVC::sliderChanged() {
    const float value = float(volume_->value()) / kSliderSteps;
    DJAudioEngine::setGlobalVolume(value);
    updateSpeakerIcon(value);
}

void TWMasterVolumeVC::updateSpeakerIcon(float volume) {
    if (icon_) {
        icon_->setImageName(speakerIconNameForVolume(volume));
    }
}

// --- microphone ----------------------------------------------------------------------

TWMicrophonePanelVC& TWMicrophonePanelVC::sharedInstance() {
    if (!micInstance()) {
        micInstance().reset(new TWMicrophonePanelVC);
    }
    return *micInstance();
}

void TWMicrophonePanelVC::releaseSharedInstance() {
    micInstance().reset();
}

TWMicrophonePanelVC::TWMicrophonePanelVC() {
    volumeObserver_ = NotificationCenter::defaultCenter().addObserver(
        notif_feedbackDetectorChangedInputVolume, [this](const Notification&) { volumeChanged(); });
}

TWMicrophonePanelVC::~TWMicrophonePanelVC() {
    // Both the observer and the calls it posts capture this, so the subscription and the lifeline
    // are given up before the members go.
    volumeObserver_ = NotificationCenter::Token();
    lifeline_.cut();
}

QWidget* TWMicrophonePanelVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("microphonePanel"));
    auto* layout = new FormulaLayout(view);
    onOff_ = new MicSwitch;
    layout->addWidget(onOff_, [](Size p) {
        return Rect{0, p.height * 0.2, std::max(0.0, p.width - p.height - 2), p.height * 0.6};
    });
    volume_ = new TWKnob2;
    volume_->setObjectName(QStringLiteral("micVolume"));
    layout->addWidget(volume_, [](Size p) { return Rect{p.width - p.height, 0, p.height, p.height}; });
    return view;
}

void TWMicrophonePanelVC::viewDidLoad() {
    QObject::connect(onOff_.data(), &QAbstractButton::clicked, [this] { btnPress_OnOff(); });
    volume_->setAction([this](TWKnob2*) { sldrValueChanged(); });
    volume_->setFloatValue(controlForInputVolume(DJAudioEngine::inputVolume()));
}

void TWMicrophonePanelVC::btnPress_OnOff() {
    if (!onOff_) {
        return;
    }
    // The click has already flipped the switch, so isChecked is the state being asked for. With no
    // input device it is turned back off; setChecked does not emit clicked, so this handler is not
    // entered again.
    if (DJAudioEngine::inputDeviceList(false).empty() && onOff_->isChecked()) {
        onOff_->setChecked(false);
    }
    DJAudioEngine::setInputOnOffState(onOff_->isChecked());
}

void TWMicrophonePanelVC::sldrValueChanged() {
    DJAudioEngine::setInputVolume(inputVolumeForControl(volume_->floatValue()));
}

void TWMicrophonePanelVC::volumeChanged() {
    if (!MainThread::isMainThread()) {
        // The posted call reads the volume afresh on the main thread instead of carrying a value,
        // so several quick changes end on the latest one.
        MainThread::postTo(lifeline_, [this] { volumeChanged(); });
        return;
    }
    // The observer is registered in the constructor, so a change can arrive before the knob
    // exists.
    if (volume_) {
        volume_->setFloatValue(controlForInputVolume(DJAudioEngine::inputVolume()));
    }
}

} // namespace tw
