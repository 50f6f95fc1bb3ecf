/*
 * Lets a deck's five effects be switched and steered by rows and by tokens dragged over a pad. The
 * row keeps an effect's on state and writes it to the deck with the token's position; the token
 * asks its row for that state and keeps the position as 0 to 1 on each axis, y-up. A drag runs
 * from the token to the pad, which finds the dragged token through the panel, moves it and has its
 * row store the values. Deck changes return through each row's listener. loadView must create the
 * rows and the grid before viewDidLoad gives the rows their types, which creates the tokens.
 */
#include "decks/tools/TWTrackFXPanelVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/support/YUpGeometry.h"
#include "platform/MainThread.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// A token's side as a share of the container's width, so tokens scale with the pad: a container
// 175 wide gives 22.
constexpr double kTokenShareOfContainer = 22.0 / 175.0;
constexpr const char* kIntensityLabel = "INTENSITY";

// One effect's getters and setters on the deck as member pointers, so a single row class serves
// all five effects without a switch on the type.
struct FXDeckAccess {
    bool (TWDeckController::*isOn)() const;
    float (TWDeckController::*x)() const;
    float (TWDeckController::*y)() const;
    void (TWDeckController::*setOn)(bool);
    void (TWDeckController::*setX)(float);
    void (TWDeckController::*setY)(float);
};

// The index is the effect's type, shared with kAccess, kTokenColours and kTokenLetters. The
// "isFX..." and "fx..." strings are the names under which deck changes are listened for and
// announced.
const FXTypeInfo kInfo[kFXTypeCount] = {
    {"Flanger", "LFO", "Depth", "isFXFlangerOn", "fxFlangerX", "fxFlangerY", "Flanger"},
    {"Reverb", "DECAY", "Wetness", "isFXReverbOn", "fxReverbX", "fxReverbY", "Reverb"},
    {"Wah", "FREQUENCY", "Intensity", "isFXWahwahOn", "fxWahwahX", "fxWahwahY", "WahWah"},
    {"Echo", "DELAY", "Thickness", "isFXEchoOn", "fxEchoX", "fxEchoY", "Echo"},
    {"BitCrush", "BIT", "Resolution", "isFXBitcrushOn", "fxBitcrushX", "fxBitcrushY", "BitCrusher"},
};

// Must keep the order of kInfo; otherwise a row would listen for one effect and write its settings
// to another.
const FXDeckAccess kAccess[kFXTypeCount] = {
    {&TWDeckController::isFXFlangerOn, &TWDeckController::fxFlangerX, &TWDeckController::fxFlangerY,
     &TWDeckController::setIsFXFlangerOn, &TWDeckController::setFxFlangerX, &TWDeckController::setFxFlangerY},
    {&TWDeckController::isFXReverbOn, &TWDeckController::fxReverbX, &TWDeckController::fxReverbY,
     &TWDeckController::setIsFXReverbOn, &TWDeckController::setFxReverbX, &TWDeckController::setFxReverbY},
    {&TWDeckController::isFXWahwahOn, &TWDeckController::fxWahwahX, &TWDeckController::fxWahwahY,
     &TWDeckController::setIsFXWahwahOn, &TWDeckController::setFxWahwahX, &TWDeckController::setFxWahwahY},
    {&TWDeckController::isFXEchoOn, &TWDeckController::fxEchoX, &TWDeckController::fxEchoY,
     &TWDeckController::setIsFXEchoOn, &TWDeckController::setFxEchoX, &TWDeckController::setFxEchoY},
    {&TWDeckController::isFXBitcrushOn, &TWDeckController::fxBitcrushX, &TWDeckController::fxBitcrushY,
     &TWDeckController::setIsFXBitcrushOn, &TWDeckController::setFxBitcrushX,
     &TWDeckController::setFxBitcrushY},
};

// Each effect's colour on the pad and its row.
const QColor kTokenColours[kFXTypeCount] = {QColor(0x4f, 0xc3, 0xf7), QColor(0x9c, 0x7c, 0xf4),
                                            QColor(0x7b, 0xd8, 0x6a), QColor(0xf2, 0x9a, 0x2e),
                                            QColor(0xf0, 0x5a, 0x6e)};
// Indexed without a check of its own; the token's paintEvent tests the type first.
const char* const kTokenLetters[kFXTypeCount] = {"FL", "RV", "WW", "EC", "BC"};

// Null for a type outside the table, which callers test before they touch the deck.
const FXDeckAccess* accessFor(int type) {
    return type >= 0 && type < kFXTypeCount ? &kAccess[type] : nullptr;
}

} // namespace

const FXTypeInfo* fxTypeInfo(int type) {
    return type >= 0 && type < kFXTypeCount ? &kInfo[type] : nullptr;
}

// The y-up area tokens may occupy. A pad of 650 by 875 gives insets of 10 at each side, 25 at the
// bottom and 9 at the top, leaving 630 by 841.
Rect fxTokensContainerFrame(Size pad) {
    const double x = float(pad.width * (1.0 / 65.0));
    const double y = float(pad.height * (1.0 / 35.0));
    return Rect{x, y, pad.width - 2 * x, pad.height - float(pad.height * (9.0 / 875.0)) - y};
}

// Taken from the width alone, so a token stays square in a container that is not.
double fxTokenSide(const Rect& container) {
    return float(container.width * kTokenShareOfContainer);
}

// Maps 0 to 1 onto the span left after half a token is kept free at each end, so a token stays
// inside at the extremes. In a container 175 wide starting at 0 the token is 22 wide and the
// centre runs from 11 to 164, with 0.5 at 87.5.
Point fxTokenCentre(Point position, const Rect& container) {
    const double t = fxTokenSide(container);
    return Point{container.x + t / 2 + (container.width - t) * position.x,
                 container.y + t / 2 + (container.height - t) * position.y};
}

// The inverse of fxTokenCentre, clamped so that a pointer outside the pad holds the token at the
// edge. In the same 175-wide container x = 87.5 gives 0.5, and x = 200 gives about 1.24, which
// becomes 1.
std::optional<Point> fxPositionForPadPoint(Point g, const Rect& container) {
    const double t = fxTokenSide(container);
    const double spanX = container.width - t;
    const double spanY = container.height - t;
    // A container no larger than a token leaves no span to divide by, and a non-finite point has
    // no place on the pad. Returning nothing keeps such values from reaching the deck.
    if (!(spanX > 0.0) || !(spanY > 0.0) || !std::isfinite(g.x) || !std::isfinite(g.y)) {
        return std::nullopt;
    }
    return Point{std::clamp((g.x - container.x - t / 2) / spanX, 0.0, 1.0),
                 std::clamp((g.y - container.y - t / 2) / spanY, 0.0, 1.0)};
}

// --- token -------------------------------------------------------------------------

TWTrackFXItemToken::TWTrackFXItemToken(int type, TWTrackFXGridView& grid, TWTrackFXItemControl& row)
    : QWidget(&grid), type_(type), grid_(grid), row_(row) {
    setObjectName(QStringLiteral("fxToken%1").arg(type));
    setCursor(Qt::OpenHandCursor);
    // A provisional size; setCoordinates replaces it with one taken from the pad.
    resize(30, 30);
}

// The row holds the state, so token and row cannot disagree.
bool TWTrackFXItemToken::isActive() const {
    return row_.isActive();
}

// More than a repaint: this goes through the row's setToActive, which also writes the settings to
// the deck and may raise the token.
void TWTrackFXItemToken::setActive(bool active) {
    row_.setToActive(active);
}

// For example, the echo token while on and held down gives "EchoOnPressed"; an unknown type gives
// an empty name.
std::string TWTrackFXItemToken::currImageName() const {
    const FXTypeInfo* info = fxTypeInfo(type_);
    if (!info) {
        return {};
    }
    return std::string(info->imageBase) + (isActive() ? "On" : "Off") + (mouseDown_ ? "Pressed" : "");
}

void TWTrackFXItemToken::setCoordinates(Point position) {
    const Rect container = grid_.tokensContainerFrame();
    const double t = fxTokenSide(container);
    const Point centre = fxTokenCentre(position, container);
    // Kept apart from the geometry, which is rounded to whole pixels. A resize places the token
    // again from this exact value, so rounding does not add up.
    position_ = position;
    const Rect frame{centre.x - t / 2, centre.y - t / 2, t, t};
    // Qt's y runs downwards, so the y-up frame is turned over using the pad's height.
    setGeometry(toQtRect(frame, grid_.height()).toRect());
}

void TWTrackFXItemToken::dragTo(Point padPoint) {
    // A point that has no position leaves the token where it is.
    if (const auto position = fxPositionForPadPoint(padPoint, grid_.tokensContainerFrame())) {
        setCoordinates(*position);
    }
}

void TWTrackFXItemToken::paintEvent(QPaintEvent*) {
    if (type_ < 0 || type_ >= kFXTypeCount) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor colour = kTokenColours[type_];
    QRadialGradient fill(disc.center() - QPointF(disc.width() * 0.15, disc.height() * 0.15),
                         disc.width() * 0.7);
    if (isActive()) {
        fill.setColorAt(0.0, colour.lighter(140));
        fill.setColorAt(1.0, colour.darker(mouseDown_ ? 180 : 130));
    } else {
        fill.setColorAt(0.0, QColor(0x55, 0x59, 0x61));
        fill.setColorAt(1.0, QColor(0x2a, 0x2c, 0x31).darker(mouseDown_ ? 140 : 100));
    }
    painter.setPen(QPen(isActive() ? colour.lighter(160) : colour.darker(150), 1.5));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    painter.setFont(applicationFontInViewPoints(std::max(6.0, disc.height() * 0.36), true));
    painter.setPen(isActive() ? QColor(0x10, 0x10, 0x12) : colour);
    painter.drawText(disc, Qt::AlignCenter, QString::fromLatin1(kTokenLetters[type_]));
}

void TWTrackFXItemToken::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    mouseDown_ = true;
    // Stored in global coordinates because the token moves under the pointer, which would make its
    // own coordinates useless for comparing press and release.
    mouseDownStartPos_ = event->globalPosition();
    // Set at the press, before any movement. Whether it was a click is decided at the release.
    dragged_ = true;
    update();
}

void TWTrackFXItemToken::mouseMoveEvent(QMouseEvent* event) {
    // Qt sends the drag to the pressed token; the pad moves it.
    if (dragged_) {
        // Converted through global coordinates for the same reason: the token shifts during the
        // drag, the pad does not.
        grid_.dragActiveToken(grid_.mapFromGlobal(event->globalPosition()));
    }
}

void TWTrackFXItemToken::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragged_ = false;
    mouseDown_ = false;
    // A release exactly where the press was counts as a click and switches the effect. Ending a
    // drag anywhere else leaves the on state as it was.
    if (event->globalPosition() == mouseDownStartPos_) {
        row_.setToActive(!row_.isActive());
        TWDeckController* deck = grid_.panel().deckController();
        const FXTypeInfo* info = fxTypeInfo(type_);
        if (deck && info) {
            // Sent after setToActive has written the new state, so a listener that reads the deck
            // sees the new value.
            deck->notifyOfChange(info->onValue, this);
        }
    }
    update();
    grid_.update();
}

void TWTrackFXItemToken::enterEvent(QEnterEvent*) {
    mouseOver_ = true;
    // The axis label is painted by the pad and not by the token, so the pad is what must be
    // repainted when the pointer enters or leaves.
    grid_.update();
}

void TWTrackFXItemToken::leaveEvent(QEvent*) {
    mouseOver_ = false;
    grid_.update();
}

// --- pad ---------------------------------------------------------------------------

TWTrackFXGridView::TWTrackFXGridView(TWTrackFXPanelVC& panel) : panel_(panel) {
    setObjectName(QStringLiteral("fxGrid"));
}

Rect TWTrackFXGridView::tokensContainerFrame() const {
    return fxTokensContainerFrame(Size{double(width()), double(height())});
}

// Qt keeps child widgets in stacking order, so the result runs from the bottom token to the top
// one. The two methods below depend on that order.
std::vector<TWTrackFXItemToken*> TWTrackFXGridView::tokens() const {
    std::vector<TWTrackFXItemToken*> out;
    for (QObject* child : children()) {
        if (auto* token = dynamic_cast<TWTrackFXItemToken*>(child)) {
            out.push_back(token);
        }
    }
    return out;
}

TWTrackFXItemToken* TWTrackFXGridView::tokenForDisplayingAxisLabels() const {
    const auto all = tokens();
    // Searched from the top down, so where several tokens qualify the uppermost supplies the
    // label.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if ((*it)->shouldDisplayLabelsOnGrid()) {
            return *it;
        }
    }
    return nullptr;
}

void TWTrackFXGridView::moveTokenToTop(TWTrackFXItemToken* token) {
    if (token) {
        token->raise(); // the last child draws on top
    }
}

bool TWTrackFXGridView::isTokenAtTop(const TWTrackFXItemToken* token) const {
    const auto all = tokens();
    return !all.empty() && all.back() == token;
}

// The face is a cached image whose colours depend on the effects being on, so a repaint alone
// would show the old one.
void TWTrackFXGridView::fxDidTurnOnOrOff() {
    redrawBGImage(size());
    update();
}

void TWTrackFXGridView::dragActiveToken(QPointF point) {
    // The pad does not remember which token was pressed; the panel looks through its rows for it.
    // A move with no such token is ignored.
    TWTrackFXItemToken* token = panel_.activeDragToken();
    if (!token) {
        return;
    }
    token->dragTo(toYUpPoint(point, height()));
    // Stores the position in the deck at each move, not just at the release.
    token->itemControl().updateActiveAudioRefWithSettings();
    update();
}

void TWTrackFXGridView::resizeEvent(QResizeEvent*) {
    redrawBGImage(size());
}

void TWTrackFXGridView::redrawBGImage(QSize size) {
    // An empty pad drops the image, and paintEvent tests for that before drawing. The tokens keep
    // their stored positions for the next real size.
    if (size.width() <= 0 || size.height() <= 0) {
        bgImage_ = QImage();
        return;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the finished image is handed to bgImage_.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const double w = size.width();
        const double h = size.height();
        const double sx = float(w / 1427.0);
        const double sy = float(h / 1186.0);
        // Measured on a face of 1427 by 1186 and scaled separately per axis. At that size the
        // margins are 16 left and right, 40 below and, as 1186 - 40 - 1134, 12 above.
        const Rect inner{16 * sx, 40 * sy, 1395 * sx, 1134 * sy};
        const QRectF r = toQtRect(inner, h);
        // The pad's face, brighter while any effect is on.
        const bool anyOn =
            panel_.deckController() &&
            (panel_.deckController()->isFXFlangerOn() || panel_.deckController()->isFXReverbOn() ||
             panel_.deckController()->isFXWahwahOn() || panel_.deckController()->isFXEchoOn() ||
             panel_.deckController()->isFXBitcrushOn());
        QLinearGradient face(r.topLeft(), r.bottomLeft());
        face.setColorAt(0.0, anyOn ? QColor(0x14, 0x22, 0x3a) : QColor(0x12, 0x15, 0x1c));
        face.setColorAt(1.0, anyOn ? QColor(0x0a, 0x12, 0x22) : QColor(0x0b, 0x0d, 0x11));
        painter.setPen(QPen(QColor(0, 0, 0), 1));
        painter.setBrush(face);
        // Both radii use the horizontal scale, so the corners stay circular when the pad is
        // stretched.
        painter.drawRoundedRect(r, 31.66 * sx, 31.66 * sx);
        // Axis cross and grid: 10 columns, 8 rows, centre lines twice as thick.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor line = QColor::fromRgbF(0.13f, 0.22f, 0.66f, 0.8f);
        // A face 600 wide gives grid lines of 3 and centre lines of 6; below 200 wide the
        // thickness stays at 1 so that lines do not vanish.
        const double lw = std::max(1.0, double(float(r.width() / 200.0)));
        painter.setPen(QPen(line, 2 * lw));
        painter.drawLine(QPointF(std::floor(r.left() + r.width() * 0.5), r.top()),
                         QPointF(std::floor(r.left() + r.width() * 0.5), r.bottom()));
        painter.drawLine(QPointF(r.left(), std::floor(r.top() + r.height() * 0.5)),
                         QPointF(r.right(), std::floor(r.top() + r.height() * 0.5)));
        painter.setPen(QPen(line, lw));
        for (int i = 1; i <= 9; ++i) {
            if (i != 5) {
                const double x = std::floor(r.left() + i * r.width() / 10);
                painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
            }
        }
        for (int i = 1; i <= 7; ++i) {
            if (i != 4) {
                const double y = std::floor(r.top() + i * r.height() * 0.125);
                painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
            }
        }
    }
    bgImage_ = image;
    // A token's pixel place and size follow from the pad's size, so each is set again from its
    // stored position.
    for (TWTrackFXItemToken* token : tokens()) {
        token->setCoordinates(token->currentPosition());
    }
}

QRectF TWTrackFXGridView::intensityLabelRect(QSizeF pad, double textWidth, double textHeight) {
    // y-up, the text's start (its top, as it runs downwards) lies at
    // (W − 5 − text height, (H − text width − 5) × 0.8).
    const double x = std::floor(float(pad.width() - 5 - textHeight));
    const double topYUp = std::floor(float((pad.height() - textWidth - 5) * 0.8));
    // Width and height change places because the text is turned. A pad of 400 by 300 with text 60
    // long and 12 high gives x = 383 and a y-up top of 188, so the box starts at y = 112 and is 12
    // wide and 60 tall.
    return QRectF(x, pad.height() - topYUp, textHeight, textWidth);
}

void TWTrackFXGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!bgImage_.isNull()) {
        // The image has the widget's size, so the same rectangle serves as source and target and
        // just the exposed part is copied.
        painter.drawImage(event->rect(), bgImage_, event->rect());
    }
    const double w = width();
    const double h = height();
    painter.setFont(applicationFontInViewPoints(std::max(6.0, double(float(w * 0.037))), true));
    painter.setPen(QColor::fromRgbF(0.56f, 0.83f, 0.94f, 0.7f));
    const QFontMetricsF metrics(painter.font());
    if (const TWTrackFXItemToken* token = tokenForDisplayingAxisLabels()) {
        if (const FXTypeInfo* info = fxTypeInfo(token->tokenType())) {
            const QString text = QString::fromLatin1(info->xAxisName);
            const double x = std::floor((w - metrics.horizontalAdvance(text) - 5) * 0.5);
            // Sits slightly above the horizontal centre line: at a height of 300 this is 153 from
            // the bottom, so the baseline is at y = 147 and the line at 150.
            const double yUp = std::floor(h * 1.02 * 0.5);
            painter.drawText(QPointF(x, h - yUp), text);
        }
    }
    // "INTENSITY" runs downwards along the right edge.
    const QString intensity = QString::fromLatin1(kIntensityLabel);
    const QRectF box = intensityLabelRect(QSizeF(w, h), metrics.horizontalAdvance(intensity), metrics.height());
    painter.save();
    // Turned a quarter clockwise the glyphs' tops face right: the baseline
    // lies the descent in from the box's left side.
    painter.translate(box.left() + metrics.descent(), box.top());
    painter.rotate(90);
    painter.drawText(QPointF(0, 0), intensity);
    painter.restore();
}

// The view starts without a parent; the panel's viewDidLoad puts it into its placeholder.
TWTrackFXGridVC::TWTrackFXGridVC(TWTrackFXPanelVC& parent) : view_(new TWTrackFXGridView(parent)) {
}

Rect TWTrackFXGridVC::tokensContainerFrame() const {
    return view_ ? view_->tokensContainerFrame() : Rect{};
}

// --- row ---------------------------------------------------------------------------

TWTrackFXItemControl::TWTrackFXItemControl(TWTrackFXPanelVC& parent) : parent_(parent) {
    setCursor(Qt::PointingHandCursor);
}

// Gives the row its effect and creates the matching token on the pad, so the grid must exist
// already. Each call adds a listener and a token, so it is meant to run once per row.
void TWTrackFXItemControl::setFxControlType(int type) {
    type_ = type;
    setObjectName(QStringLiteral("fxRow%1").arg(type));
    TWDeckController* deck = parent_.deckController();
    const FXTypeInfo* info = fxTypeInfo(type);
    if (deck && info) {
        listener_ = deck->addValueChangeListener(
            this, [this] { updateToDeckControllerChanges(); },
            TWDeckController::ValueNames{"isFXOn", info->onValue, info->xValue, info->yValue});
    }
    TWTrackFXGridView& grid = parent_.vc_fxGrid()->gridView();
    token_ = new TWTrackFXItemToken(type, grid, *this);
    token_->show();
    token_->raise();
    // A middle position to start from, until updateToDeckControllerChanges brings the deck's
    // values.
    token_->setCoordinates(Point{0.5, 0.5});
}

const char* TWTrackFXItemControl::fxItemName() const {
    const FXTypeInfo* info = fxTypeInfo(type_);
    return info ? info->itemName : nullptr;
}

void TWTrackFXItemControl::updateToDeckControllerChanges() {
    const FXDeckAccess* access = accessFor(type_);
    TWDeckController* deck = parent_.deckController();
    if (access && token_) {
        if (deck) {
            // The position must be taken over before setActive below, because that call writes the
            // token's position back to the deck; in the other order the old position would
            // overwrite the new one.
            token_->setCoordinates(Point{double((deck->*access->x)()), double((deck->*access->y)())});
            isActive_ = (deck->*access->isOn)();
        } else {
            isActive_ = false;
        }
        // isActive_ already equals the argument, so setToActive sees no switch and leaves the
        // pad's face alone. It stores the same values again and raises the token if the effect is
        // on.
        token_->setActive(isActive_);
    }
    update();
}

// Writes the on state and both axes together and announces nothing; a caller that wants listeners
// told must do so itself. Without a deck, a token or a known type nothing is written.
void TWTrackFXItemControl::updateActiveAudioRefWithSettings() {
    const FXDeckAccess* access = accessFor(type_);
    TWDeckController* deck = parent_.deckController();
    if (!access || !deck || !token_) {
        return;
    }
    (deck->*access->setOn)(isActive_);
    (deck->*access->setX)(float(token_->currentPosition().x));
    (deck->*access->setY)(float(token_->currentPosition().y));
}

void TWTrackFXItemControl::setToActive(bool active) {
    // Compared before isActive_ is overwritten, since the face needs a rebuild just when the state
    // really changes.
    const bool switched = active != isActive_;
    isActive_ = active;
    // Comes before the pad is told, because redrawBGImage reads the on flags from the deck to
    // choose the face's colours.
    updateActiveAudioRefWithSettings();
    if (switched) {
        // The pad's face shows whether any effect is on; a row's switch is
        // announced to no deck listener, so the pad is told here.
        parent_.vc_fxGrid()->gridView().fxDidTurnOnOrOff();
    }
    // An effect that is on should not have its token hidden beneath others. Switching off leaves
    // the stacking order as it is.
    if (active && token_) {
        parent_.vc_fxGrid()->gridView().moveTokenToTop(token_);
    }
    if (token_) {
        token_->update();
    }
    update();
}

void TWTrackFXItemControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setToActive(!isActive_);
    }
}

void TWTrackFXItemControl::enterEvent(QEnterEvent*) {
    TWTrackFXGridView& grid = parent_.vc_fxGrid()->gridView();
    // Pointing at a row brings its token out from under the others, so it can be found and
    // grabbed; the test spares a needless restack.
    if (token_ && !grid.isTokenAtTop(token_)) {
        grid.moveTokenToTop(token_);
    }
}

void TWTrackFXItemControl::paintEvent(QPaintEvent*) {
    const FXTypeInfo* info = fxTypeInfo(type_);
    // Also guards the lookup in kTokenColours further down, which has no bounds check.
    if (!info) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Toggle at the left, LED beside it, the effect's name after them.
    const double h = box.height();
    // All parts scale with the row's height: h = 20 gives a toggle of 26 by 12 with a knob of 10,
    // which leaves one pixel free around it.
    const QRectF toggle(box.left(), box.top() + h * 0.2, h * 1.3, h * 0.6);
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
    painter.setBrush(QColor(0x16, 0x18, 0x1b));
    painter.drawRoundedRect(toggle, toggle.height() / 2, toggle.height() / 2);
    const double knob = toggle.height() - 2;
    const QRectF knobRect(isActive_ ? toggle.right() - knob - 1 : toggle.left() + 1, toggle.top() + 1, knob,
                          knob);
    painter.setBrush(isActive_ ? QColor(0xc8, 0xcc, 0xd2) : QColor(0x6a, 0x6e, 0x76));
    painter.drawEllipse(knobRect);
    const double ledSide = h * 0.42;
    const QRectF led(toggle.right() + 4, box.top() + (h - ledSide) / 2, ledSide, ledSide);
    const QColor colour = kTokenColours[type_];
    painter.setBrush(isActive_ ? colour : colour.darker(400));
    painter.drawEllipse(led);
    painter.setFont(applicationFontInViewPoints(std::max(7.0, h * 0.42), true));
    painter.setPen(isActive_ ? QColor(0xe4, 0xe8, 0xee) : QColor(0x8a, 0x8f, 0x98));
    painter.drawText(QRectF(led.right() + 5, box.top(), box.right() - led.right() - 5, h),
                     Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(info->itemName).toUpper());
}

// --- pane --------------------------------------------------------------------------

TWTrackFXPanelVC::TWTrackFXPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeft)
    : deck_(std::move(deck)), isLeft_(isLeft) {
}

TWTrackFXPanelVC::~TWTrackFXPanelVC() = default;

QWidget* TWTrackFXPanelVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(isLeft_ ? QStringLiteral("fxPanelLeft") : QStringLiteral("fxPanelRight"));
    auto* layout = new FormulaLayout(view);
    const bool left = isLeft_;
    // The pad on the outer side, the rows on the side towards the mixer.
    gridPlaceholder_ = new QWidget;
    // Holds the place in the layout; the pad itself is put inside by viewDidLoad.
    gridPlaceholder_->setObjectName(QStringLiteral("fxGridArea"));
    layout->addWidget(gridPlaceholder_, [left](Size p) {
        // The pad is a square limited by the height or by 62% of the width: 400 by 200 gives 200,
        // while 300 by 200 gives 186, centred vertically.
        const double side = std::min(p.height, p.width * 0.62);
        return Rect{left ? 0.0 : p.width - side, (p.height - side) / 2, side, side};
    });
    // Rows in top-to-bottom order: flanger, reverb, wah-wah, echo, bit-crusher.
    const int order[] = {4, 3, 0, 1, 2}; // bit-crusher, echo, flanger, reverb, wah-wah
    for (int type : order) {
        auto* row = new TWTrackFXItemControl(*this);
        rows_.push_back(row);
        layout->addWidget(row, [left, type](Size p) {
            // Repeats the pad's side formula, so both must change together. At 400 by 200 the rows
            // get 400 - 200 - 6 = 194.
            const double side = std::min(p.height, p.width * 0.62);
            const double x = left ? side + 6 : 0.0;
            const double width = std::max(0.0, p.width - side - 6);
            const double rowHeight = std::min(24.0, p.height / kFXTypeCount);
            // The upper edge of the centred block of rows, y-up. At a height of 200 rows are 24
            // high and the block spans 40 to 160, so type 0 lies at 136, the top, and type 4 at
            // 40.
            const double top = (p.height + rowHeight * kFXTypeCount) / 2;
            return Rect{x, top - rowHeight * (type + 1), width, rowHeight};
        });
    }
    grid_ = std::make_unique<TWTrackFXGridVC>(*this);
    return view;
}

void TWTrackFXPanelVC::viewDidLoad() {
    TWTrackFXGridView& grid = grid_->gridView();
    grid.setParent(gridPlaceholder_);
    fillParent(&grid);
    // Needed because Qt hides a widget when its parent changes.
    grid.show();
    if (deck_) {
        // Rows that take over a change from the deck do not rebuild the pad's face, so the pad
        // listens for "isFXOn" itself.
        fxOnListener_ = deck_->addValueChangeListener(
            &grid,
            [this] {
                if (grid_) {
                    grid_->gridView().fxDidTurnOnOrOff();
                }
            },
            TWDeckController::ValueNames{"isFXOn"});
    }
    // Must match the order in loadView, where the layout fixed each row's place by type; otherwise
    // an effect would appear in another's place. The order also sets the first stacking of the
    // tokens, the last one on top.
    const int types[] = {4, 3, 0, 1, 2};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setFxControlType(types[i]);
    }
    // Brings in the deck's current positions and on states without waiting for a change. Rows
    // whose effect is on raise their tokens here, so those end up above the ones that are off.
    for (TWTrackFXItemControl* row : rows_) {
        row->updateToDeckControllerChanges();
    }
}

TWTrackFXItemControl* TWTrackFXPanelVC::rowOfType(int type) const {
    for (TWTrackFXItemControl* row : rows_) {
        if (row->fxControlType() == type) {
            return row;
        }
    }
    return nullptr;
}

// A row has no token until its type is set, hence the test before asking it. Null means that no
// token is held, and dragActiveToken then does nothing.
TWTrackFXItemToken* TWTrackFXPanelVC::activeDragToken() const {
    for (TWTrackFXItemControl* row : rows_) {
        if (row->token() && row->token()->isActivelyBeingDragged()) {
            return row->token();
        }
    }
    return nullptr;
}

} // namespace tw
