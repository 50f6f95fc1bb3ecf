/*
 * Shows a deck's elapsed or remaining time and does layout work only when the displayed text or
 * the view's size changes. Move notices, a changed "loi" and the first turn of the main loop all
 * go through wake, which restarts the refresh and calls updateTime. That reads the handle, formats
 * the time and either leaves the view alone or has rebuildText measure the text and ask for a
 * repaint. Painting uses just the stored text, font and size.
 */
#include "decks/displays/TWTrackTimeView.h"

#include "decks/support/Fonts.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tw {
namespace {

const QColor kTimeColor = QColor::fromRgbF(0.577f, 0.745f, 1.0f, 0.5f);

// Whole seconds of a time, truncated; a time that is not a number counts as 0.
int wholeSeconds(float seconds) {
    // Infinities take this way too, because converting a non-finite float to int is undefined.
    if (!std::isfinite(seconds)) {
        return 0;
    }
    return int(std::trunc(seconds));
}

// Expects s to be zero or more, which timeText ensures by clamping. For 125 the minutes are 2 and
// the rest is 125 - 120 = 5, padded to give "2:05".
QString minutesAndSeconds(const char* sign, int s) {
    return QString::asprintf("%s%i:%.2i", sign, s / 60, s - 60 * (s / 60));
}

} // namespace

// Posted work holds this weakly instead of holding the view. The view owns the shared_ptr, so a
// hop that arrives after the view's destruction finds nothing to act on.
struct TWTrackTimeView::Waker {
    QPointer<TWTrackTimeView> view; // main thread only
};

TWTrackTimeView::TWTrackTimeView(bool isLeftSide, QWidget* parent)
    : QWidget(parent), isLeftSide_(isLeftSide),
      refresh_(this, kRefreshMilliseconds, [this] { updateTime(); }), waker_(std::make_shared<Waker>()) {
    setAttribute(Qt::WA_TranslucentBackground);
    waker_->view = this;
    // Any handle's move: the main thread looks whether it is this deck's.
    movedObservation_ = NotificationCenter::defaultCenter().addObserver(
        DJAudioRefMovedNotif, [weak = std::weak_ptr<Waker>(waker_)](const Notification& notice) {
            // The sender is kept as a bare address and is only compared, never dereferenced, so it
            // doesn't matter whether that handle still exists when the hop runs.
            const void* moved = notice.sender;
            MainThread::postTo(weak, [moved](Waker& waker) {
                if (!waker.view) {
                    return;
                }
                const std::shared_ptr<TWDeckController> deck =
                    waker.view->isLeftSide_ ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
                const std::shared_ptr<DJAudioRef> handle = deck ? deck->audioRef() : nullptr;
                if (handle && handle.get() == moved) {
                    waker.view->wake();
                }
            });
        });
    // The first refresh runs as soon as the main loop turns.
    MainThread::postTo(waker_, [](Waker& waker) {
        if (waker.view) {
            waker.view->wake();
        }
    });
}

TWTrackTimeView::~TWTrackTimeView() {
    // Waits for a notice being handled on another thread: none runs once the view is gone.
    movedObservation_.reset();
    deckListener_.reset();
}

void TWTrackTimeView::setDeckController(const std::shared_ptr<TWDeckController>& deck) {
    // The old deck's listener goes first, so a null deck leaves the view listening to none.
    deckListener_.reset();
    if (deck) {
        deckListener_ = deck->addValueChangeListener(
            this, [this] { wake(); }, TWDeckController::ValueNames{"loi"});
    }
    wake();
}

void TWTrackTimeView::wake() {
    // The wake comes before the reading because updateTime may report a standstill through
    // stood(), and that report has to be the later of the two.
    refresh_.wake();
    updateTime();
}

bool TWTrackTimeView::isRefreshRunning() const {
    return refresh_.isRunning();
}

// At 65.9 s of a 200 s track the forward form is "1:05", and the remaining 134.1 s give "-2:14". A
// position before the start or past the end is clamped to zero seconds.
QString TWTrackTimeView::timeText(std::optional<float> positionSeconds, float lengthSeconds, bool forward) {
    if (!positionSeconds) {
        return QStringLiteral("-:-");
    }
    if (forward) {
        return minutesAndSeconds("", std::max(0, wholeSeconds(*positionSeconds)));
    }
    return minutesAndSeconds("-", std::max(0, wholeSeconds(lengthSeconds - *positionSeconds)));
}

float TWTrackTimeView::fittedFontSize(float fontSize, double textWidth, double viewWidth) {
    const double room = viewWidth - kSideMargins;
    // The negated comparisons also send a NaN width down the unchanged path. Otherwise the font
    // shrinks in proportion: size 20 with text 100 wide and room for 80 gives 16, and negative
    // room gives 0.
    if (!(room < textWidth) || !(textWidth > 0.0)) {
        return fontSize;
    }
    return std::max(0.0f, float(fontSize * room / textWidth));
}

Rect TWTrackTimeView::textRect(Size view, double textHeight) {
    return Rect{kSideMargins / 2, std::floor((view.height - textHeight) * 0.5), view.width - kSideMargins,
                textHeight};
}

int TWTrackTimeView::refreshTimerCount() const {
    return int(findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size());
}

void TWTrackTimeView::updateTime() {
    // Without a main window (not shown yet) there is no deck and no handle.
    const std::shared_ptr<TWDeckController> deck =
        isLeftSide_ ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
    const std::shared_ptr<DJAudioRef> handle = deck ? deck->audioRef() : nullptr;
    std::optional<float> position;
    float length = 0.0f;
    if (handle) {
        position = handle->currentTimePos();
        length = handle->timeLength();
    }
    const bool moving = handle && handle->isPlaying();
    const QString text = timeText(position, length, showingForward_);
    // After a resize the text is rebuilt even if it reads the same, since its font depends on the
    // view's size. A changed text skips stood(), so a handle that has just stopped is looked at
    // once more before the refresh may rest.
    if (!didResizeRedraw_ && text == text_) {
        // Still, and nothing plays it on: the next move wakes the view.
        if (!moving) {
            refresh_.stood();
        }
        return;
    }
    didResizeRedraw_ = false;
    rebuildText(text);
}

void TWTrackTimeView::rebuildText(const QString& text) {
    ++rebuilds_;
    text_ = text;
    const float f = kFontHeightShare * float(height());
    font_ = applicationFontInViewPoints(f);
    QFontMetricsF metrics(font_);
    textSize_ = QSizeF(metrics.horizontalAdvance(text_), metrics.height());
    const float fitted = fittedFontSize(f, textSize_.width(), width());
    // An exact comparison works here because fittedFontSize returns its argument untouched when
    // the text fits. After shrinking, the text is measured again with the real font, as paintEvent
    // centres it by that height.
    if (fitted != f) {
        font_ = applicationFontInViewPoints(fitted);
        const QFontMetricsF shrunk(font_);
        textSize_ = QSizeF(shrunk.horizontalAdvance(text_), shrunk.height());
    }
    update();
}

void TWTrackTimeView::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    painter.setPen(kTimeColor);
    const QRectF rect =
        toQtRect(textRect(Size{double(width()), double(height())}, textSize_.height()), height());
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, text_);
}

void TWTrackTimeView::mousePressEvent(QMouseEvent*) {
    // The flag has to flip before the refresh is run, because updateTime reads it to choose
    // between elapsed and remaining time.
    showingForward_ = !showingForward_;
    refresh_.run();
}

void TWTrackTimeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The text is laid out again for the new size now; the refresh timer
    // goes on as it was.
    didResizeRedraw_ = true;
    updateTime();
}

} // namespace tw
