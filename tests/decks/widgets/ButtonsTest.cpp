// The image-drawn buttons: the four-image push/toggle button, the deck's
// three-segment pane switcher and the play button that follows its deck.

#include "decks/support/ImageNamed.h"
#include "decks/widgets/QYCustomButton.h"
#include "decks/widgets/TWPaneSwitcherButton.h"
#include "decks/widgets/TWPlaybutton.h"
#include "model/DeckTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <string>
#include <vector>

namespace tw {
namespace {

// Builds the event as Qt would report it for the left button: a release no longer lists the button
// as held, and a move names no button of its own but still has the left one down. The event goes
// straight to the widget, so a point outside its bounds arrives too, as in a drag that began
// inside. Points count from the top left, with y downwards.
void sendMouseAt(QWidget& widget, QEvent::Type type, QPointF local) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton)
                                                                     : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, widget.mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void clickAt(QWidget& widget, QPointF local) {
    sendMouseAt(widget, QEvent::MouseButtonPress, local);
    sendMouseAt(widget, QEvent::MouseButtonRelease, local);
}

// The widget painted onto a transparent image at one pixel per point.
QImage renderOf(QWidget& widget) {
    // Starting from a transparent image and leaving the window background out of the render flags
    // means that a pixel the widget does not paint keeps alpha 0, which many tests below rely on.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Expected pictures are converted to this same format, so whole images can be compared with
    // ==.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The default of 10 × 10 is smaller than the 30 × 30 buttons it is used in, so the image covers
// only their middle, columns and rows 10 to 19.
QImage solid(QColor colour, QSize size = QSize(10, 10)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Loose ranges, so shading and smoothing in the artwork do not matter. White fails on its blue,
// pure red on its green.
bool isAmber(QRgb pixel) {
    return qAlpha(pixel) > 200 && qRed(pixel) > 180 && qGreen(pixel) > 100 && qGreen(pixel) < 200 &&
           qBlue(pixel) < 110;
}

// ---------------------------------------------------------------------------
// QYCustomButton

using Face = QYCustomButton::Face;

// A toggle takes its face from isOn and isPressed, whether or not it has a released-off image. A
// push button ignores isOn: it uses the off faces if it has a released-off image and the on faces
// if not. So {false, true, true, true} gives PressedOff although the button is on.
TEST(QYCustomButtonTest, FaceComesFromKindStateAndPress) {
    struct Case {
        bool canBeOnOff, isOn, isPressed, hasUpOffImg;
        Face expected;
    };
    const Case cases[] = {
        {true, false, false, true, Face::UpOff},  {true, false, true, true, Face::PressedOff},
        {true, true, false, true, Face::UpOn},    {true, true, true, true, Face::PressedOn},
        {true, false, false, false, Face::UpOff}, {true, true, false, false, Face::UpOn},
        {false, false, false, true, Face::UpOff}, {false, true, true, true, Face::PressedOff},
        {false, false, false, false, Face::UpOn}, {false, false, true, false, Face::PressedOn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QYCustomButton::faceFor(c.canBeOnOff, c.isOn, c.isPressed, c.hasUpOffImg), c.expected)
            << c.canBeOnOff << c.isOn << c.isPressed << c.hasUpOffImg;
    }
}

// A 30 × 30 button with four solid images, each its own colour.
struct ColouredButton {
    // The action captures this, so a ColouredButton must not be copied or moved after
    // construction.
    ColouredButton() {
        button.resize(30, 30);
        button.setUpOffImg(solid(Qt::red));
        button.setUpOnImg(solid(Qt::green));
        button.setPressedOffImg(solid(Qt::blue));
        button.setPressedOnImg(solid(Qt::yellow));
        button.setAction([this](QYCustomButton* sender) {
            EXPECT_EQ(sender, &button);
            ++actions;
        });
    }
    // The centre lies inside the 10 × 10 image, so its colour tells which of the four faces was
    // drawn.
    QRgb centre() { return renderOf(button).pixel(15, 15); }

    QYCustomButton button;
    int actions = 0;
};

TEST(QYCustomButtonTest, NewButtonIsAToggleThatFlipsOnEveryClickInside) {
    ColouredButton b;
    EXPECT_TRUE(b.button.canBeOnOff());
    // States after the first, second and third click, from a new button that starts off.
    const int expected[] = {1, 0, 1};
    for (int state : expected) {
        clickAt(b.button, QPointF(15, 15));
        EXPECT_EQ(b.button.state(), state);
    }
    EXPECT_EQ(b.actions, 3);
}

TEST(QYCustomButtonTest, PushButtonIsOffAfterEveryClick) {
    QYCustomButton button;
    button.resize(30, 30);
    button.setCanBeOnOff(false);
    button.setUpOnImg(solid(Qt::green));
    button.setPressedOnImg(solid(Qt::yellow));
    int actions = 0;
    button.setAction([&](QYCustomButton*) { ++actions; });
    // With no released-off image a push button shows its on images.
    EXPECT_EQ(button.currentFace(), Face::UpOn);
    EXPECT_EQ(renderOf(button).pixel(15, 15), QColor(Qt::green).rgb());
    for (int round = 0; round < 2; ++round) {
        // Turning the button on first makes the 0 after the release meaningful: the click itself
        // has to switch it off.
        button.setState(1);
        sendMouseAt(button, QEvent::MouseButtonPress, QPointF(15, 15));
        EXPECT_EQ(renderOf(button).pixel(15, 15), QColor(Qt::yellow).rgb());
        sendMouseAt(button, QEvent::MouseButtonRelease, QPointF(15, 15));
        EXPECT_EQ(button.state(), 0);
    }
    EXPECT_EQ(actions, 2);
}

TEST(QYCustomButtonTest, DrawsTheImageForItsStateCentredAtItsOwnSize) {
    ColouredButton b;
    EXPECT_EQ(b.centre(), QColor(Qt::red).rgb());
    b.button.setState(1);
    EXPECT_EQ(b.centre(), QColor(Qt::green).rgb());
    // The press changes only the face, to the pressed-on image. The release then flips the state
    // from 1 to 0, so the next press shows the pressed-off image instead.
    sendMouseAt(b.button, QEvent::MouseButtonPress, QPointF(15, 15));
    EXPECT_EQ(b.centre(), QColor(Qt::yellow).rgb());
    sendMouseAt(b.button, QEvent::MouseButtonRelease, QPointF(15, 15));
    EXPECT_EQ(b.centre(), QColor(Qt::red).rgb());
    sendMouseAt(b.button, QEvent::MouseButtonPress, QPointF(15, 15));
    EXPECT_EQ(b.centre(), QColor(Qt::blue).rgb());

    // In a 31-point square the 10-point image starts 10 points from the left
    // and from the bottom: rows 11 to 20 from the top.
    QYCustomButton odd;
    odd.resize(31, 31);
    odd.setUpOffImg(solid(Qt::red));
    const QImage image = renderOf(odd);
    // Half the spare room is 10.5 points, rounded down to 10. The image therefore covers columns
    // 10 to 19 and rows 11 to 20: the two red pixels are its opposite corners, and the three clear
    // ones lie just outside it.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    EXPECT_EQ(image.pixel(10, 11), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixel(19, 20), QColor(Qt::red).rgb());
    EXPECT_EQ(qAlpha(image.pixel(20, 21)), 0);
    EXPECT_EQ(qAlpha(image.pixel(9, 15)), 0);
}

TEST(QYCustomButtonTest, MissingImageDrawsNothing) {
    QYCustomButton button;
    button.resize(30, 30);
    button.setUpOffImg(solid(Qt::red));
    // The button is now on but holds only a released-off image. It must not fall back on that one.
    button.setState(1);
    const QImage image = renderOf(button);
    EXPECT_EQ(image, [&] {
        QImage empty(image.size(), QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        return empty;
    }());
}

// A press that begins in the button follows the pointer: isPressed drops when the pointer leaves
// and returns when it comes back. Only the place of the release decides whether it counts as a
// click.
TEST(QYCustomButtonTest, ReleaseOutsideChangesNothingAndDraggingBackInPressesAgain) {
    ColouredButton b;
    sendMouseAt(b.button, QEvent::MouseButtonPress, QPointF(15, 15));
    EXPECT_TRUE(b.button.isPressed());
    sendMouseAt(b.button, QEvent::MouseMove, QPointF(45, 15));
    EXPECT_FALSE(b.button.isPressed());
    EXPECT_EQ(b.centre(), QColor(Qt::red).rgb()) << "shown released while outside";
    // The last point inside: a 30-point button covers 0 up to, but not including, 30 on each axis.
    sendMouseAt(b.button, QEvent::MouseMove, QPointF(29, 29));
    EXPECT_TRUE(b.button.isPressed());
    EXPECT_EQ(b.centre(), QColor(Qt::blue).rgb()) << "pressed again inside";
    sendMouseAt(b.button, QEvent::MouseMove, QPointF(15, 30));
    EXPECT_FALSE(b.button.isPressed()) << "the bottom edge lies outside";
    // Released above the top edge, so neither the state nor the action count moves.
    sendMouseAt(b.button, QEvent::MouseButtonRelease, QPointF(15, -1));
    EXPECT_FALSE(b.button.isPressed());
    EXPECT_EQ(b.button.state(), 0);
    EXPECT_EQ(b.actions, 0);
}

TEST(QYCustomButtonTest, DragWithoutAPressInTheButtonShowsNothingPressed) {
    ColouredButton b;
    // The move reports the left button as held, as when a drag that started elsewhere passes over.
    // Without its own press the button must not react.
    sendMouseAt(b.button, QEvent::MouseMove, QPointF(15, 15));
    EXPECT_FALSE(b.button.isPressed());
    EXPECT_EQ(b.centre(), QColor(Qt::red).rgb());
}

TEST(QYCustomButtonTest, WithoutAnActionItStillToggles) {
    QYCustomButton button;
    button.resize(30, 30);
    // No action is set, so the release must cope with having nothing to call and still change the
    // state.
    clickAt(button, QPointF(3, 3));
    EXPECT_EQ(button.state(), 1);
}

TEST(QYCustomButtonTest, SetStateTurnsOnExactlyForOne) {
    struct Case {
        int given;
        int expected;
    };
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{2, 0}, Case{-1, 0}}) {
        QYCustomButton button;
        // The button is turned on first, so a result of 0 shows that the given value switched it
        // off. Values such as 2 and -1 count as off, not as "non-zero is on".
        button.setState(1);
        button.setState(c.given);
        EXPECT_EQ(button.state(), c.expected) << c.given;
    }
}

TEST(QYCustomButtonTest, ImageSettersKeepTheHeldImageWhenGivenTheSameOne) {
    QYCustomButton button;
    const QImage first = solid(Qt::red);
    button.setUpOffImg(first);
    // A cache key belongs to an image's data and is shared by its copies, so equal keys mean that
    // the button holds this very image and not one that merely looks like it.
    EXPECT_EQ(button.upOffImg().cacheKey(), first.cacheKey());
    button.setUpOffImg(first);
    EXPECT_EQ(button.upOffImg().cacheKey(), first.cacheKey());
    // Same pixels as the first image but a key of its own. The setter has to take it, so it may
    // not decide by comparing contents.
    const QImage second = solid(Qt::red);
    button.setUpOffImg(second);
    EXPECT_EQ(button.upOffImg().cacheKey(), second.cacheKey());
    button.setUpOnImg(first);
    button.setPressedOffImg(second);
    button.setPressedOnImg(QImage());
    EXPECT_EQ(button.upOnImg().cacheKey(), first.cacheKey());
    EXPECT_EQ(button.pressedOffImg().cacheKey(), second.cacheKey());
    EXPECT_TRUE(button.pressedOnImg().isNull());
}

// ---------------------------------------------------------------------------
// TWPaneSwitcherButton

TEST(TWPaneSwitcherButtonTest, EachSelectionHasItsStripImage) {
    struct Case {
        int selected;
        const char* name;
    };
    // Only 0, 1 and 2 name a strip; a selection on either side of that range gives a null name.
    const Case cases[] = {
        {0, "JogWheelPressed"}, {1, "FXPressed"}, {2, "BeatRemixerPressed"}, {3, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        const char* name = TWPaneSwitcherButton::imageNameForSelection(c.selected);
        // A std::string cannot be built from a null pointer, so on both sides a null name is
        // replaced by a default-constructed string before comparing.
        EXPECT_EQ(name ? std::string(name) : std::string(), c.name ? std::string(c.name) : std::string());
        if (c.name) {
            EXPECT_FALSE(imageNamed(c.name).isNull()) << c.name << " has artwork";
        }
    }
}

TEST(TWPaneSwitcherButtonTest, SegmentBoundariesBelongToTheRight) {
    struct Case {
        double x;
        Rect fitted;
        int expected;
    };
    // Each rect splits into three equal segments. The full one changes at x = 100 and 200. The
    // inset one starts at 50 with segments 50 wide, so it changes at 100 and 150. An x beside the
    // strip counts for the nearest end segment: 10 gives 0 and 260 gives 2 in the inset rect.
    const Rect full{0, 0, 300, 48};
    const Rect inset{50, 10, 150, 24};
    const Case cases[] = {
        {99, full, 0},  {100, full, 1}, {199.5, full, 1}, {200, full, 2},  {250, full, 2},  {-5, full, 0},
        {400, full, 2}, {10, inset, 0}, {99, inset, 0},   {100, inset, 1}, {150, inset, 2}, {260, inset, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TWPaneSwitcherButton::segmentAt(c.x, c.fitted), c.expected) << c.x;
    }
}

// The strip's design is 150 × 24, so a 300 × 48 switcher is filled by it.
TEST(TWPaneSwitcherButtonTest, PressSelectsTheSegmentUnderThePointerAndSends) {
    // The x values below depend on this size: at twice 150 × 24 the strip fills the switcher
    // exactly and the segments meet at 100 and 200. Another artwork size would move them, so the
    // test stops here if it differs.
    ASSERT_EQ(imagePointSize(imageNamed("JogWheelPressed")), QSizeF(150, 24));
    TWPaneSwitcherButton switcher;
    switcher.resize(300, 48);
    std::vector<int> sent;
    // The action reads the selection back from the sender, so the selection has to be updated
    // before the action is called.
    switcher.setAction([&](TWPaneSwitcherButton* sender) { sent.push_back(sender->currentSelected()); });
    struct Case {
        double x;
        int expected;
    };
    for (const Case& c : {Case{99, 0}, Case{100, 1}, Case{250, 2}, Case{0, 0}, Case{299, 2}}) {
        sendMouseAt(switcher, QEvent::MouseButtonPress, QPointF(c.x, 24));
        EXPECT_EQ(switcher.currentSelected(), c.expected) << c.x;
        sendMouseAt(switcher, QEvent::MouseButtonRelease, QPointF(c.x, 24));
    }
    // Five entries for five clicks: a press and its release together send once.
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 0, 2}));
}

TEST(TWPaneSwitcherButtonTest, FitsTheStripIntoALargerButton) {
    TWPaneSwitcherButton switcher;
    switcher.resize(300, 100);
    const std::optional<Rect> fitted = switcher.fittedStripRect();
    ASSERT_TRUE(fitted.has_value());
    // The scale is the smaller of 300 / 150 = 2 and 100 / 24, about 4.2. That gives 300 × 48, with
    // (100 - 48) / 2 = 26 points free above and below, so rows 20 and 80 stay clear and row 50 is
    // painted.
    EXPECT_EQ(*fitted, (Rect{0, 26, 300, 48}));
    const QImage image = renderOf(switcher);
    EXPECT_EQ(qAlpha(image.pixel(150, 20)), 0);
    EXPECT_GT(qAlpha(image.pixel(150, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(150, 80)), 0);

    switcher.resize(600, 48);
    // Now the height limits the scale to 2, leaving 150 points free on each side. The fitted rect
    // follows the widget's current size, and the segments lie at 150 to 250, 250 to 350 and 350 to
    // 450.
    EXPECT_EQ(*switcher.fittedStripRect(), (Rect{150, 0, 300, 48}));
    sendMouseAt(switcher, QEvent::MouseButtonPress, QPointF(100, 24));
    EXPECT_EQ(switcher.currentSelected(), 0) << "left of the strip";
    // This selects the middle segment, so the two clicks beside the strip give different answers
    // from the one between them.
    sendMouseAt(switcher, QEvent::MouseButtonPress, QPointF(300, 24));
    EXPECT_EQ(switcher.currentSelected(), 1);
    sendMouseAt(switcher, QEvent::MouseButtonPress, QPointF(590, 24));
    EXPECT_EQ(switcher.currentSelected(), 2) << "right of the strip";
}

TEST(TWPaneSwitcherButtonTest, ShowsTheSelectedSegmentLit) {
    // Each strip lights its pressed segment with an amber bar along the bottom.
    TWPaneSwitcherButton switcher;
    switcher.resize(300, 48);
    const int segmentCentres[] = {50, 150, 250};
    for (int selected = 0; selected < 3; ++selected) {
        switcher.setCurrentSelected(selected);
        const QImage image = renderOf(switcher);
        // All three segments are checked for each selection, so a strip with every segment lit
        // fails just as one with none does. Row 42 of 48 falls on the bar near the bottom edge.
        for (int segment = 0; segment < 3; ++segment) {
            EXPECT_EQ(isAmber(image.pixel(segmentCentres[segment], 42)), segment == selected)
                << "selected " << selected << ", segment " << segment;
        }
    }
}

TEST(TWPaneSwitcherButtonTest, SelectionOutsideTheSegmentsDrawsNothingAndIgnoresClicks) {
    TWPaneSwitcherButton switcher;
    switcher.resize(300, 48);
    int actions = 0;
    switcher.setAction([&](TWPaneSwitcherButton*) { ++actions; });
    // Any int can be set, even one without a strip image. The switcher then has nothing to draw
    // and takes no clicks until a valid selection is set from code.
    switcher.setCurrentSelected(3);
    EXPECT_EQ(actions, 0) << "setting the selection sends nothing";
    const QImage image = renderOf(switcher);
    for (int x = 0; x < 300; x += 7) {
        ASSERT_EQ(qAlpha(image.pixel(x, 24)), 0) << x;
    }
    // With a strip shown, this point would select segment 0.
    clickAt(switcher, QPointF(50, 24));
    EXPECT_EQ(switcher.currentSelected(), 3);
    EXPECT_EQ(actions, 0);
}

TEST(TWPaneSwitcherButtonTest, WorksWithoutAnAction) {
    TWPaneSwitcherButton switcher;
    switcher.resize(300, 48);
    clickAt(switcher, QPointF(280, 24));
    EXPECT_EQ(switcher.currentSelected(), 2);
}

// ---------------------------------------------------------------------------
// TWPlaybutton

TEST(TWPlaybuttonTest, ImageFollowsPressAndState) {
    struct Case {
        bool highlighted;
        int state;
        const char* name;
    };
    // Only state 1 gives the active images, so 2 shows the plain one. The press is independent of
    // the state and picks the pressed variant of either.
    const Case cases[] = {{false, 0, "playbtn"},
                          {false, 1, "playbtnactive"},
                          {true, 0, "playbtnpressed"},
                          {true, 1, "playbtnactivepressed"},
                          {false, 2, "playbtn"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(TWPlayButtonCell::imageNameFor(c.highlighted, c.state), c.name);
        EXPECT_FALSE(imageNamed(c.name).isNull()) << c.name << " has artwork";
    }
}

// The named image fitted into a `size` square the way the cell draws it.
QImage expectedPlayImage(const char* name, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted and returned.
        QPainter painter(&image);
        const QImage art = imageNamed(name);
        const QSizeF artSize = imagePointSize(art);
        const Rect fitted = Utils::proportionallyFitSize(
            Size{artSize.width(), artSize.height()}, Rect{0, 0, double(size.width()), double(size.height())});
        // The fitted rect counts y from the bottom while QPainter counts from the top, so the top
        // edge is the height minus y minus the fitted height. With a height of 100, a rect at y =
        // 10 that is 48 high starts 42 from the top.
        drawImageInRect(
            painter, art,
            QRectF(fitted.x, size.height() - fitted.y - fitted.height, fitted.width, fitted.height));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A play button attached to the left deck, next to a second listener for the same value. The
// second listener shows what the rest of the program would be told when the button is clicked, and
// the recorded broadcasts show what the deck sends out.
class TWPlaybuttonDeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        button.resize(48, 48);
        button.setDeckController(decks.left);
        otherListener = decks.left->addValueChangeListener(&other, other.method(),
                                                           TWDeckController::ValueNames{"isPlayOn"});
    }
    // Counts what has been recorded since the fixture was set up, so the number grows through a
    // test and is compared with a running total or an earlier reading.
    std::size_t playingBroadcasts() const { return decks.broadcasts->ofType("DJMsg_soundPlaying").size(); }

    // Members are destroyed in reverse order, so declaring the decks first keeps them alive until
    // the listener token, the listener and the button are gone.
    test::TwoDecks decks;
    TWPlaybutton button;
    test::CountingListener other;
    TWDeckController::ListenerToken otherListener;
};

TEST_F(TWPlaybuttonDeckTest, ClickingPlaysAndStopsTheDeckAndTellsTheOtherListeners) {
    EXPECT_EQ(button.state(), 0);
    struct Step {
        bool playing;
        int listenerCalls;
        std::size_t broadcasts;
    };
    // The counts are totals: each click adds exactly one listener call and one broadcast. Were the
    // button to answer its own change by setting the deck again, they would run ahead.
    for (const Step& step : {Step{true, 1, 1}, Step{false, 2, 2}, Step{true, 3, 3}}) {
        clickAt(button, QPointF(24, 24));
        // Runs the work queued for the main thread, so that the counts and states read next are
        // settled.
        decks.mainThread->pump();
        EXPECT_EQ(button.state(), step.playing ? 1 : 0);
        EXPECT_EQ(decks.left->isPlayOn(), step.playing);
        EXPECT_EQ(other.calls.load(), step.listenerCalls);
        EXPECT_EQ(playingBroadcasts(), step.broadcasts);
    }
    EXPECT_FALSE(decks.right->isPlayOn());
}

TEST_F(TWPlaybuttonDeckTest, ClickMatchingTheDecksStateDoesNothingToTheDeck) {
    decks.left->setIsPlayOn(true); // changed without telling anyone
    // Read after the deck was switched on, so only what the click adds would show as a difference.
    // The button still shows 0 here; the click takes it to 1, which the deck already has, so there
    // is nothing to pass on.
    const std::size_t before = playingBroadcasts();
    clickAt(button, QPointF(24, 24));
    decks.mainThread->pump();
    EXPECT_EQ(button.state(), 1);
    EXPECT_TRUE(decks.left->isPlayOn());
    EXPECT_EQ(other.calls.load(), 0);
    EXPECT_EQ(playingBroadcasts(), before);
}

TEST_F(TWPlaybuttonDeckTest, FollowsPlayTurnedOnAndOffElsewhereWithoutSendingAnythingBack) {
    struct Step {
        bool playing;
    };
    std::size_t expectedBroadcasts = 0;
    for (const Step& step : {Step{true}, Step{false}}) {
        decks.left->setIsPlayOn(step.playing);
        ++expectedBroadcasts;
        // Setting the value alone tells no listener; this call is what makes the button look at
        // its deck again.
        decks.left->notifyOfChange("isPlayOn", nullptr);
        decks.mainThread->pump();
        EXPECT_EQ(button.state(), step.playing ? 1 : 0);
        EXPECT_EQ(decks.left->isPlayOn(), step.playing);
        // One broadcast per round comes from the test's own change. A button that wrote the state
        // back to the deck would add more.
        EXPECT_EQ(playingBroadcasts(), expectedBroadcasts);
    }
    // A change on the other deck does not reach this button.
    decks.right->setIsPlayOn(true);
    decks.right->notifyOfChange("isPlayOn", nullptr);
    EXPECT_EQ(button.state(), 0);
}

TEST_F(TWPlaybuttonDeckTest, DrawsTheImageForItsPressAndState) {
    const QSize size = button.size();
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtn", size));
    // The press alone swaps in the pressed image, and the release flips the state. Two clicks thus
    // pass through all four images and end on the first.
    sendMouseAt(button, QEvent::MouseButtonPress, QPointF(24, 24));
    EXPECT_TRUE(button.isHighlighted());
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtnpressed", size));
    sendMouseAt(button, QEvent::MouseButtonRelease, QPointF(24, 24));
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtnactive", size));
    sendMouseAt(button, QEvent::MouseButtonPress, QPointF(24, 24));
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtnactivepressed", size));
    sendMouseAt(button, QEvent::MouseButtonRelease, QPointF(24, 24));
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtn", size));
    // A wide button centres the round artwork.
    button.resize(96, 48);
    // Square artwork is fitted to the height of 48 and starts at (96 - 48) / 2 = 24 from the left,
    // so column 10 stays clear.
    EXPECT_EQ(renderOf(button), expectedPlayImage("playbtn", QSize(96, 48)));
    EXPECT_EQ(qAlpha(renderOf(button).pixel(10, 24)), 0);
}

TEST(TWPlaybuttonTest, WithoutADeckAClickOnlyFlipsTheButton) {
    TWPlaybutton button;
    button.resize(48, 48);
    clickAt(button, QPointF(24, 24));
    EXPECT_EQ(button.state(), 1);
    // With no deck to read from, the button keeps the state the click gave it and does not fall
    // back to 0.
    button.setFromDeckController();
    EXPECT_EQ(button.state(), 1);
}

TEST(TWPlaybuttonTest, ReleasingOutsideDoesNotClick) {
    TWPlaybutton button;
    button.resize(48, 48);
    sendMouseAt(button, QEvent::MouseButtonPress, QPointF(24, 24));
    // The button is 48 wide, so x = 80 is outside. The highlight goes as soon as the pointer
    // leaves, and a release out there must not flip the state.
    sendMouseAt(button, QEvent::MouseMove, QPointF(80, 24));
    EXPECT_FALSE(button.isHighlighted());
    sendMouseAt(button, QEvent::MouseButtonRelease, QPointF(80, 24));
    EXPECT_EQ(button.state(), 0);
}

} // namespace
} // namespace tw
