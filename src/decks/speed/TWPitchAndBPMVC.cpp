/*
 * Shows the track's tempo at the deck's speed, or a spinner while the tempo is missing and the
 * audio is partly loaded, next to a pitch-lock toggle. Deck value changes and the engine's
 * final-length notice both lead to updateBPMDisplay, which reads deck, item and audio afresh
 * instead of relying on what the event carried. The view owns the button and the spinner, so its
 * guarded pointer tells whether they still exist.
 */
#include "decks/speed/TWPitchAndBPMVC.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/speed/SpeedFormulas.h"
#include "decks/support/TWDeckPanel.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "platform/MainThread.h"

#include <QPainter>
#include <QPointer>

#include <cmath>
#include <cstdlib>

namespace tw {

// --- spinner ------------------------------------------------------------------------

TWSpinner::TWSpinner(QWidget* parent) : QWidget(parent) {
    // Twelve steps of 80 ms make one turn in 0.96 s.
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    hide();
}

void TWSpinner::startAnimation() {
    show();
    // Restarting a running timer would begin its interval anew, so frequent display updates could
    // hold the animation still.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void TWSpinner::stopAnimation() {
    timer_.stop();
    hide();
}

void TWSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        // The spoke at step_ has age 0 and full opacity. With step_ at 0, spoke 11 has age 1 and
        // alpha 237, and the oldest fades to 57.
        const int age = (step_ - i + 12) % 12;
        p.setPen(QPen(QColor(255, 255, 255, 255 - age * 18), std::max(1.0, side / 10), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        p.rotate(30);
    }
}

// --- the BPM view ---------------------------------------------------------------------

TWPitchAndBPMBGView::TWPitchAndBPMBGView(QWidget* parent) : QWidget(parent) {}

void TWPitchAndBPMBGView::setBpmText(const QString& text) {
    bpmText_ = text;
    update();
}

QRect TWPitchAndBPMBGView::bpmFieldRect() const {
    // The upper part of the view; the pitch-lock button sits below it.
    return QRect(0, 0, width(), int(std::lround(height() * 0.55)));
}

void TWPitchAndBPMBGView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // paintEvent reuses this size. A view 100 high has a field 55 high and gets a font size of
    // about 19.
    fontSize_ = fontSizeForHeight(float(bpmFieldRect().height()));
    QYLogLevel(kQYLogLevelStandardOutputOnly, "DEBUG - new height %.3f, fontSize %.3f\n", double(height()),
               double(fontSize_));
}

void TWPitchAndBPMBGView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF field = QRectF(bpmFieldRect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(QColor(0, 0, 0, 180), 1));
    p.setBrush(QColor(14, 16, 18));
    p.drawRoundedRect(field, 3, 3);
    p.setFont(applicationFontInViewPoints(fontSize_, true));
    p.setPen(QColor(120, 220, 255));
    p.drawText(field.adjusted(0, 0, 0, -field.height() * 0.3), Qt::AlignCenter, bpmText_);
    p.setFont(applicationFontInViewPoints(std::floor(field.height() * 0.22)));
    p.setPen(QColor(150, 150, 155));
    p.drawText(field.adjusted(0, field.height() * 0.62, 0, 0), Qt::AlignCenter, QStringLiteral("BPM"));
}

// --- the controller -----------------------------------------------------------------------

TWPitchAndBPMVC::TWPitchAndBPMVC(TWDeckPanel* panel) : panel_(panel) {}

std::shared_ptr<TWDeckController> TWPitchAndBPMVC::deck() const {
    return panel_ ? panel_->deckController() : nullptr;
}

QWidget* TWPitchAndBPMVC::loadView() {
    bgView_ = new TWPitchAndBPMBGView;
    auto* layout = new FormulaLayout(bgView_);
    pitchLock_ = new TWTextToggleButton(QStringLiteral("LOCK"));
    spinner_ = new TWSpinner;
    layout->addWidget(pitchLock_, [](Size s) { return Rect{1, 1, s.width - 2, s.height * 0.38}; });
    layout->addWidget(spinner_, [](Size s) {
        // Centres the spinner in the upper 55 percent, with y counted from the bottom: at height
        // 100 the side is 30 and y is 57.5.
        const double side = s.height * 0.3;
        return Rect{s.width - side - 3, s.height * 0.45 + (s.height * 0.55 - side) / 2, side, side};
    });
    return bgView_;
}

void TWPitchAndBPMVC::viewDidLoad() {
    bgView_->setBpmText(QString());
    pitchLock_->setAction([this](TWTextToggleButton* b) { btnPress_PitchLock(b); });
    if (const auto d = deck()) {
        listener_ = d->addValueChangeListener(this, [this] { setStateFromController(); },
                                              TWDeckController::ValueNames{"isPitchLockOn", "speed", "audioFinishedLoad", "loi"});
    }
    finalLengthObservation_ = NotificationCenter::defaultCenter().addObserver(
        DJCore_AudioSizeFinalNotif, [this, watch = lifeline_.watch()](const Notification& notice) {
            // The notice is only borrowed for this call, so just the sender's address is carried
            // over. It is compared and never dereferenced, so the audio need not outlive the post.
            const void* ref = notice.sender;
            MainThread::postTo(watch, [this, ref] {
                audioRefFinishedParsingNotif(Notification{DJCore_AudioSizeFinalNotif, ref, {}, {}});
            });
        });
    // Subscribing first and reading the state afterwards leaves no gap in which a change could be
    // missed.
    setStateFromController();
}

void TWPitchAndBPMVC::btnPress_PitchLock(TWTextToggleButton* sender) {
    if (const auto d = deck()) {
        // The button has already toggled itself when it sends its action, so its state is the one
        // wanted.
        d->setIsPitchLockOn(sender->state() == 1);
    }
    updateBPMDisplay();
}

void TWPitchAndBPMVC::setStateFromController() {
    if (const auto d = deck(); d && bgView_) {
        pitchLock_->setState(d->isPitchLockOn() ? 1 : 0);
    }
    updateBPMDisplay();
}

void TWPitchAndBPMVC::audioRefFinishedParsingNotif(const Notification& notice) {
    const auto d = deck();
    const auto item = d ? d->loi() : nullptr;
    const auto ref = item ? item->pAudioRef() : nullptr;
    // The observer isn't bound to one sender, so notices about other audio are dropped by
    // comparing addresses.
    if (ref && notice.sender == ref.get()) {
        updateBPMDisplay();
    }
}

void TWPitchAndBPMVC::updateBPMDisplay() {
    if (!MainThread::isMainThread()) {
        // The deck is read again when the posted call runs, so the display shows it as it is then.
        MainThread::postTo(lifeline_, [this] { updateBPMDisplay(); });
        return;
    }
    const auto d = deck();
    const auto item = d ? d->loi() : nullptr;
    const auto ref = item ? item->pAudioRef() : nullptr;
    if (!bgView_) {
        return;
    }
    if (!ref) {
        // An empty deck (emptied, or its load refused) shows no tempo.
        bgView_->setBpmText(QString());
        spinner_->stopAnimation();
        return;
    }
    const auto bpmString = item->bpm();
    // Missing or unparsable text counts as 0, meaning no tempo.
    const float bpm = bpmString ? std::strtof(bpmString->c_str(), nullptr) : 0.0f;
    const float loaded = ref->fractionLoaded();
    // A known tempo is shown even during loading; 120 at speed 1.05 reads 126.0. Without one, a
    // fraction of 0, or of 1 and above, gives the dashes, while 0.5 starts the spinner.
    if (bpm > 0.0f || loaded <= 0.0f || loaded >= 1.0f) {
        // The deck's own speed: a sync, MIDI or remote change shows at once.
        bgView_->setBpmText(QString::fromStdString(Speed::bpmText(bpm, d->speed())));
        spinner_->stopAnimation();
    } else {
        // No tempo yet: the previous track's must not stand for this one.
        bgView_->setBpmText(QString());
        spinner_->startAnimation();
    }
}

} // namespace tw
