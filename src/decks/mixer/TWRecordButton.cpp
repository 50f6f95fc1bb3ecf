/*
 * Draws the round record control and turns mouse gestures into engine calls. Painting and hit
 * testing share the square from recordButtonRect, so they have to change together. A press only
 * arms the button; a release still inside it stops or starts a take and then calls timerUpdate,
 * which repaints and keeps the refresh timer going while the engine records. The save path is
 * worked out again from the prefs around a take, and the painted name comes from it.
 */
#include "decks/mixer/TWRecordButton.h"

#include "decks/support/Fonts.h"
#include "decks/mixer/RecordingSettings.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioEngine.h"
#include "platform/Paths.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace tw {
namespace {

// Bounds at least this many times wider than high give the button their full height.
constexpr float kWideRatio = 4.67f;
constexpr double kRecordingSampleRate = 44100.0;

} // namespace

// In narrower bounds the side is the width divided by kWideRatio, centred vertically: 200 by 100
// gives a ratio of 2, a side of about 42.8 and a y of about 28.6. From about 467 by 100 upwards
// the side is the full 100.
Rect recordButtonRect(Size bounds) {
    // Written as a negation so that a NaN height is caught along with zero and negative ones,
    // before the division below.
    if (!(bounds.height > 0.0)) {
        return Rect{bounds.width / 2, 0, 0, 0};
    }
    const double ratio = bounds.width / bounds.height;
    double side = bounds.height;
    double y = 0.0;
    if (ratio < kWideRatio) {
        side = float(ratio / kWideRatio) * bounds.height;
        y = (bounds.height - side) / 2;
    }
    return Rect{(bounds.width - side) / 2, y, side, side};
}

std::string recordButtonImageName(bool isOn, bool isPressed) {
    return std::string(isOn ? "recordbtnactive" : "recordbtnoff") + (isPressed ? "pressed" : "");
}

TWRecordButton::TWRecordButton(QWidget* parent) : QWidget(parent), refreshTimer_([this] { timerUpdate(); }) {
    setObjectName(QStringLiteral("recordButton"));
    ensureRecordPrefs(UserDefaults::standard(), Paths::musicDir());
    setupFilePathFromPrefs();
    isOn_ = DJAudioEngine::isRecording();
}

TWRecordButton::~TWRecordButton() {
    // The popup has no parent widget to delete it. The QPointer reads null if it was never made or
    // is already gone, and deleting null does nothing.
    delete popup_.data();
}

void TWRecordButton::setupFilePathFromPrefs() {
    currSavePath_ = nextRecordingPathFromPrefs(UserDefaults::standard(), Paths::musicDir());
}

bool TWRecordButton::insideButton(QPointF point) const {
    // The square is y-up, so it is flipped with the widget's height before it is compared with
    // Qt's y-down mouse position. Its corners outside the drawn circle count as inside.
    const QRectF r = toQtRect(recordButtonRect(Size{double(width()), double(height())}), height());
    return r.contains(point);
}

void TWRecordButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (insideButton(event->position())) {
        isPressed_ = true;
        wasMouseDownOnButton_ = true;
    } else {
        // A press beside the button clears both flags, so the release that follows starts or stops
        // nothing.
        isPressed_ = false;
        wasMouseDownOnButton_ = false;
        const Rect r = recordButtonRect(Size{double(width()), double(height())});
        if (event->position().x() < r.x) {
            openContextMenu();
        }
    }
    update();
}

void TWRecordButton::mouseMoveEvent(QMouseEvent* event) {
    if (!wasMouseDownOnButton_) {
        return;
    }
    const bool inside = insideButton(event->position());
    // Dragging off the button shows it released and dragging back shows it pressed again; the
    // repaint is asked for only when that changes.
    if (inside != isPressed_) {
        isPressed_ = inside;
        update();
    }
}

void TWRecordButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (wasMouseDownOnButton_ && insideButton(event->position())) {
        if (isOn_) {
            DJAudioEngine::stopRecording();
            setupFilePathFromPrefs();
            isOn_ = false;
        } else if (!DJAudioEngine::isRecording()) {
            // Worked out right before the start, so settings changed since the last take count for
            // this one.
            setupFilePathFromPrefs();
            const int result =
                DJAudioEngine::startRecordingToPath(currSavePath_, 0.0f, false, float(kRecordingSampleRate));
            // A zero result alone is not enough: the engine must also say it is recording. When it
            // does not, the problem text is asked for with code 1 instead of the zero.
            isOn_ = result == 0 && DJAudioEngine::isRecording();
            setToolTip(isOn_ ? QString()
                             : QString::fromStdString(recordingStartProblem(result == 0 ? 1 : result)));
        }
        // A recording started elsewhere is left to whoever started it.
        timerUpdate();
    }
    isPressed_ = false;
    wasMouseDownOnButton_ = false;
    update();
}

void TWRecordButton::timerUpdate() {
    // The repaint comes before the check, so a call that finds the recording over still draws the
    // idle state.
    update();
    refreshTimer_.continueWhile(DJAudioEngine::isRecording());
}

void TWRecordButton::openContextMenu() {
    // Closing is handled before the recording check, so an open chooser can still be closed during
    // a take.
    if (popup_ && popup_->isVisible()) {
        popup_->hide();
        return;
    }
    if (DJAudioEngine::isRecording()) {
        return;
    }
    if (!popup_) {
        chooser_ = std::make_unique<TWRecordChooseFileVC>();
        auto* popup = new QWidget(nullptr, Qt::Popup);
        auto* box = new QGridLayout(popup);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(chooser_->view(), 0, 0);
        popup_ = popup;
    }
    // The popup is built once and kept, so its fields are filled again from the prefs at each
    // opening.
    chooser_->setupUIFromPrefs();
    popup_->adjustSize();
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
}

void TWRecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Size bounds{double(width()), double(height())};
    const QRectF button = toQtRect(recordButtonRect(bounds), bounds.height);
    painter.setPen(QPen(QColor(0, 0, 0, 230), 1));
    painter.setBrush(isPressed_ ? QColor(0x26, 0x28, 0x2d) : QColor(0x34, 0x37, 0x3d));
    painter.drawEllipse(button.adjusted(1, 1, -1, -1));
    // An inset of 27% on each side leaves a dot 46% as wide as the button: 46 for a button of 100.
    const QRectF dot = button.adjusted(button.width() * 0.27, button.height() * 0.27, -button.width() * 0.27,
                                       -button.height() * 0.27);
    painter.setBrush(isOn_ ? QColor(0xe8, 0x2c, 0x1e) : QColor(0x5a, 0x24, 0x20));
    painter.drawEllipse(dot);
    // The name at the left of the button, the time at its right.
    const double f = std::max(7.0, bounds.height * 0.3);
    painter.setFont(applicationFontInViewPoints(f));
    painter.setPen(QColor::fromRgbF(0.894f, 0.95f, 1.0f));
    const QRectF left(0, 0, button.left() - 4, bounds.height);
    const QRectF right(button.right() + 4, 0, bounds.width - button.right() - 4, bounds.height);
    const QString name = QString::fromStdString(std::filesystem::path(currSavePath_).filename().string());
    painter.drawText(left, Qt::AlignCenter,
                     painter.fontMetrics().elidedText(name, Qt::ElideMiddle, int(left.width())));
    const QString time = QString::fromStdString(
        recordingNowText(DJAudioEngine::isRecording(), DJAudioEngine::recordingTimeElapsed()));
    painter.drawText(right, Qt::AlignCenter,
                     painter.fontMetrics().elidedText(time, Qt::ElideMiddle, int(right.width())));
}

} // namespace tw
