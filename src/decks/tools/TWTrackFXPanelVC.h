#pragma once

// A deck's effects pane: the X/Y pad (TWTrackFXGridVC / TWTrackFXGridView)
// with one token per effect (TWTrackFXItemToken) and, beside it, one row
// per effect (TWTrackFXItemControl) with its toggle and LED. A token's place
// on the pad is its effect's X and Y (0–1 each); clicking a token or its row
// switches the effect; dragging a token changes X and Y live. The rows are
// the one place that writes an effect's on/off, X and Y to the deck, in
// that order.
//
// Effect types: 0 flanger, 1 reverb, 2 wah-wah, 3 echo, 4 bit-crusher.
// Geometry is y-up in the pure functions; the views flip once.
//
// Threads: main thread; the pad's "isFXOn" listener hops there when called
// from elsewhere.

#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "model/Utils.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TWTrackFXGridVC;
class TWTrackFXGridView;
class TWTrackFXItemControl;
class TWTrackFXPanelVC;

inline constexpr int kFXTypeCount = 5;

// The type's names: token image base, axis names, deck value names; null
// for a type outside 0–4.
struct FXTypeInfo {
    const char* imageBase;
    const char* xAxisName;
    const char* yAxisName;
    const char* onValue;
    const char* xValue;
    const char* yValue;
    const char* itemName;
};
const FXTypeInfo* fxTypeInfo(int type);

// The area in which token centres may move, for a pad of this size (y-up).
Rect fxTokensContainerFrame(Size pad);
// A token's side for a container: 22/175 of its width.
double fxTokenSide(const Rect& container);
// The token's centre in pad coordinates for a 0–1 position.
Point fxTokenCentre(Point position, const Rect& container);
// The 0–1 position under a pad point, each coordinate clamped; nothing when
// the container is no larger than the token along an axis (a wide, short
// pad), so that the caller holds the last value.
std::optional<Point> fxPositionForPadPoint(Point padPoint, const Rect& container);

class TWTrackFXItemToken : public QWidget {
public:
    TWTrackFXItemToken(int type, TWTrackFXGridView& grid, TWTrackFXItemControl& row);

    int tokenType() const { return type_; }
    TWTrackFXItemControl& itemControl() const { return row_; }
    Point currentPosition() const { return position_; }
    bool isActivelyBeingDragged() const { return dragged_; }
    bool isMouseOver() const { return mouseOver_; }
    bool isActive() const;
    void setActive(bool active);
    // The image name of the current look, e.g. "FlangerOffPressed"; empty
    // for an unknown type.
    std::string currImageName() const;
    // Places the token for a 0–1 position (stored unchanged, not clamped).
    void setCoordinates(Point position);
    // Moves the token's centre to a pad point (y-up), clamped to 0–1; holds
    // the last position when the pad is too small to map.
    void dragTo(Point padPoint);
    bool shouldDisplayLabelsOnGrid() const { return dragged_ || mouseOver_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int type_;
    TWTrackFXGridView& grid_;
    TWTrackFXItemControl& row_;
    Point position_{0.5, 0.5};
    bool dragged_ = false;
    bool mouseOver_ = false;
    bool mouseDown_ = false;
    QPointF mouseDownStartPos_;
};

class TWTrackFXGridView : public QWidget {
public:
    explicit TWTrackFXGridView(TWTrackFXPanelVC& panel);

    TWTrackFXPanelVC& panel() const { return panel_; }
    const QImage& bgImage() const { return bgImage_; }
    Rect tokensContainerFrame() const;
    std::vector<TWTrackFXItemToken*> tokens() const;
    TWTrackFXItemToken* tokenForDisplayingAxisLabels() const;
    void moveTokenToTop(TWTrackFXItemToken* token);
    bool isTokenAtTop(const TWTrackFXItemToken* token) const;
    // The deck's effects were switched: the background is drawn again.
    void fxDidTurnOnOrOff();
    // Where the "INTENSITY" label goes on a pad of `pad` size (Qt
    // coordinates, the box of the turned text) for the text's unturned width
    // and height.
    static QRectF intensityLabelRect(QSizeF pad, double textWidth, double textHeight);
    // A drag step of the token being dragged, at a point in the pad (Qt coordinates).
    void dragActiveToken(QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redrawBGImage(QSize size);

    TWTrackFXPanelVC& panel_;
    QImage bgImage_;
};

class TWTrackFXGridVC {
public:
    explicit TWTrackFXGridVC(TWTrackFXPanelVC& parent);
    TWTrackFXGridView& gridView() const { return *view_; }
    Rect tokensContainerFrame() const;

private:
    QPointer<TWTrackFXGridView> view_;
};

class TWTrackFXItemControl : public QWidget {
public:
    explicit TWTrackFXItemControl(TWTrackFXPanelVC& parent);

    int fxControlType() const { return type_; }
    // Once per row: listens to the deck, makes the token at (0.5, 0.5).
    void setFxControlType(int type);
    TWTrackFXItemToken* token() const { return token_; }
    bool isActive() const { return isActive_; }
    void setToActive(bool active);
    void updateToDeckControllerChanges();
    void updateActiveAudioRefWithSettings();
    const char* fxItemName() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    TWTrackFXPanelVC& parent_;
    int type_ = -1;
    TWTrackFXItemToken* token_ = nullptr;
    bool isActive_ = false;
    TWDeckController::ListenerToken listener_;
};

class TWTrackFXPanelVC : public TWViewController {
public:
    // A null deck reads 0 and off and writes nowhere.
    TWTrackFXPanelVC(std::shared_ptr<TWDeckController> deck, bool isLeft);
    ~TWTrackFXPanelVC() override;

    TWDeckController* deckController() const { return deck_.get(); }
    // Null until the view is built.
    TWTrackFXGridVC* vc_fxGrid() const { return grid_.get(); }
    // The rows in the order bit-crusher, echo, flanger, reverb, wah-wah.
    const std::vector<TWTrackFXItemControl*>& allFXItemControls() const { return rows_; }
    TWTrackFXItemControl* rowOfType(int type) const;
    TWTrackFXItemToken* activeDragToken() const;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck_;
    bool isLeft_;
    std::unique_ptr<TWTrackFXGridVC> grid_;
    QPointer<QWidget> gridPlaceholder_;
    std::vector<TWTrackFXItemControl*> rows_;
    TWDeckController::ListenerToken fxOnListener_;
};

} // namespace tw
