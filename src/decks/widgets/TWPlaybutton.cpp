/*
 * Keeps a checkable button and a deck's play flag in step, in both directions. A click flips the
 * button first, then stateChanged passes the new state to the deck and notifies its other
 * listeners; a change made elsewhere arrives through the registered listener, which copies the
 * deck's flag back. The deck is held weakly, so both paths lock it first and do nothing once it is
 * gone.
 */
#include "decks/widgets/TWPlaybutton.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"
#include "model/Utils.h"

#include <QPainter>

namespace tw {
namespace {

constexpr const char* kIsPlayOn = "isPlayOn";
constexpr int kDefaultSidePoints = 48;

} // namespace

const char* TWPlayButtonCell::imageNameFor(bool highlighted, int state) {
    const bool on = state == 1;
    if (highlighted) {
        return on ? "playbtnactivepressed" : "playbtnpressed";
    }
    return on ? "playbtnactive" : "playbtn";
}

void TWPlayButtonCell::drawWithFrame(QPainter& painter, const QRectF&, const TWPlaybutton& controlView) {
    const QImage image = imageNamed(imageNameFor(controlView.isHighlighted(), controlView.state()));
    const QSizeF imageSize = imagePointSize(image);
    if (imageSize.isEmpty() || controlView.width() <= 0 || controlView.height() <= 0) {
        return;
    }
    const double height = controlView.height();
    const Rect fitted = Utils::proportionallyFitSize(Size{imageSize.width(), imageSize.height()},
                                                     Rect{0.0, 0.0, double(controlView.width()), height});
    drawImageInRect(painter, image, toQtRect(fitted, height));
}

TWPlaybutton::TWPlaybutton(QWidget* parent) : QAbstractButton(parent) {
    // Makes a click flip the checked flag that state() reads.
    setCheckable(true);
    // Space belongs to the application's own shortcuts, not to a focused button.
    setFocusPolicy(Qt::NoFocus);
    // clicked, unlike toggled, is not emitted by setChecked, so a state copied from the deck does
    // not come back here as a command.
    connect(this, &QAbstractButton::clicked, this, [this] { stateChanged(); });
}

void TWPlaybutton::setDeckController(const std::shared_ptr<TWDeckController>& deck) {
    // The old registration is dropped before the deck is replaced; a null deck leaves the button
    // with none.
    listener_.reset();
    deck_ = deck;
    if (deck) {
        listener_ = deck->addValueChangeListener(
            this, [this] { setFromDeckController(); }, TWDeckController::ValueNames{kIsPlayOn});
    }
}

void TWPlaybutton::stateChanged() {
    const std::shared_ptr<TWDeckController> deck = deck_.lock();
    if (!deck) {
        return;
    }
    const bool on = state() == 1;
    if (deck->isPlayOn() == on) {
        return;
    }
    // Set before notifying, so that listeners reading the deck find the new value.
    deck->setIsPlayOn(on);
    // The deck skips listeners whose target is the sender: the button is not
    // told of its own change.
    deck->notifyOfChange(kIsPlayOn, this);
}

void TWPlaybutton::setFromDeckController() {
    const std::shared_ptr<TWDeckController> deck = deck_.lock();
    if (!deck) {
        return;
    }
    setState(deck->isPlayOn() ? 1 : 0);
    update();
}

// Measured on the released, off image, so the hint does not vary with the button's state.
QSize TWPlaybutton::sizeHint() const {
    const QSizeF size = imagePointSize(imageNamed(TWPlayButtonCell::imageNameFor(false, 0)));
    return size.isEmpty() ? QSize(kDefaultSidePoints, kDefaultSidePoints) : size.toSize();
}

void TWPlaybutton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TWPlayButtonCell::drawWithFrame(painter, QRectF(rect()), *this);
}

} // namespace tw
