// The drawn window buttons, the window's moves and resizes (by the window
// manager, or by itself where there is none), its drag and close rules, the
// frame's geometry, mirroring and the small view helpers.

#include "shell/ShellTestSupport.h"

#include "shell/mainwindow/TWStoplightButtonsView.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/app/TWUtilities.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/mainwindow/WindowBackgrounds.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QImage>

#include <QMouseEvent>

namespace tw::test {
namespace {

// Drives the window's own mouse handling with made-up events and checks the effects. sendMouse
// delivers an event straight to one widget; `buttons` is what is held after the event, so a
// release passes none, and a move names no button of its own, as in Qt. The stoplight tests count
// callbacks and read image names, while the gesture tests swap in a recorder for window-manager
// requests, whose answer decides whether the widgets must move or resize the window themselves.
// Other tests call static geometry functions, partly in y-up coordinates, which are flipped where
// a Qt position is needed.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A stoplight strip 120 × 20 whose actions are counted.
struct Stoplight {
    // The callbacks go in as close, minimise, zoom, full screen and last the query for the key
    // state. They capture this, so a Stoplight must stay where it was built: a copy's view would
    // still count in the old object.
    Stoplight() {
        view.resize(120, 20);
        view.setWindowActions({[this] { ++closes; }, [this] { ++minis; }, [this] { ++zooms; },
                               [this] { ++fullScreens; }, [this] { return key; }});
    }
    // The centre of button n, Qt coordinates.
    QPointF centre(int n) const {
        const Rect r = TWStoplightButtonsView::rectForButton(n, Size{120, 20});
        // Turns the y-up rectangle into Qt's y-down: button 0 at {5, 2, 14, 16} has its centre at
        // (12, 20 - 10) = (12, 10).
        return QPointF(r.x + r.width / 2, 20 - (r.y + r.height / 2));
    }
    TWStoplightButtonsView view;
    int closes = 0, minis = 0, zooms = 0, fullScreens = 0;
    // Read through the callback, so a test can change it at any time. False gives the graphite
    // images.
    bool key = true;
};

// The first three buttons start 19 apart and are 14 wide, which leaves gaps of 5. The fourth sits
// at the right end, 120 - 99 - 16 = 5 from the edge. Index 4 stands for no button and has an empty
// rectangle.
TEST(StoplightButtonsTest, Geometry) {
    struct Case {
        int n;
        Rect expected;
    };
    const Size size{120, 20};
    for (const Case& c : {Case{0, {5, 2, 14, 16}}, Case{1, {24, 2, 14, 16}}, Case{2, {43, 2, 14, 16}},
                          Case{3, {99, 2, 16, 16}}, Case{4, {}}}) {
        EXPECT_EQ(TWStoplightButtonsView::rectForButton(c.n, size), c.expected) << c.n;
    }
    struct Hit {
        Point p;
        int button;
    };
    // The points lie just inside a button or just beside one. x = 21 falls between close, which
    // ends at 19, and minimise, which starts at 24. y = 19 is above the buttons' top edge at 18.
    for (const Hit& h : {Hit{{6, 10}, 0}, Hit{{21, 10}, 4}, Hit{{30, 10}, 1}, Hit{{56, 17}, 2}, Hit{{100, 3}, 3},
                         Hit{{80, 10}, 4}, Hit{{6, 19}, 4}}) {
        EXPECT_EQ(TWStoplightButtonsView::buttonUnderPoint(h.p, size), h.button) << h.p.x << "," << h.p.y;
    }
}

TEST(StoplightButtonsTest, HoverPressAndInactiveLooks) {
    Stoplight s;
    EXPECT_EQ(s.view.imageNameForButton(0), "window-close");
    s.key = false;
    EXPECT_EQ(s.view.imageNameForButton(1), "window-minimize-graphite");
    // Hovering the gap between close and minimise lights all three.
    sendMouse(&s.view, QEvent::MouseMove, QPointF(21, 10), Qt::NoButton);
    for (const char* name : {"window-close-over", "window-minimize-over", "window-zoom-over"}) {
        EXPECT_NE(std::find_if(std::begin({0, 1, 2}), std::end({0, 1, 2}),
                               [&](int n) { return s.view.imageNameForButton(n) == name; }),
                  std::end({0, 1, 2}));
    }
    // The full-screen button keeps its plain look while the group of three is lit.
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreen");
    sendMouse(&s.view, QEvent::MouseMove, s.centre(3), Qt::NoButton);
    // Once the pointer is over the full-screen button, the group loses its hover look and falls
    // back to graphite, as key is still false.
    EXPECT_EQ(s.view.imageNameForButton(0), "window-close-graphite");
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreenhover");
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(3), Qt::LeftButton);
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreenpress");
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(3), Qt::NoButton);
    EXPECT_EQ(s.fullScreens, 1);
}

// A press is tied to the button it began on. isPressed() holds while the pointer is over that
// button, and the release acts only there.
TEST(StoplightButtonsTest, AButtonActsOnlyWhenReleasedOverItself) {
    Stoplight s;
    // Close pressed, released over minimise: nothing.
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(0), Qt::LeftButton);
    EXPECT_TRUE(s.view.isPressed(0));
    EXPECT_EQ(s.view.imageNameForButton(0), "window-close-on");
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(1), Qt::NoButton);
    // The sum covers both candidates: neither the button pressed nor the one released over may
    // act.
    EXPECT_EQ(s.closes + s.minis, 0);
    EXPECT_FALSE(s.view.isPressed(0));
    // Pressed, dragged off and back on, released over it: closes.
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(0), Qt::LeftButton);
    // (80, 10) lies between zoom, which ends at 57, and full screen, which starts at 99. The mouse
    // button is still held, so the press is suspended and comes back when the pointer returns.
    sendMouse(&s.view, QEvent::MouseMove, QPointF(80, 10), Qt::LeftButton);
    EXPECT_FALSE(s.view.isPressed(0));
    sendMouse(&s.view, QEvent::MouseMove, s.centre(0), Qt::LeftButton);
    EXPECT_TRUE(s.view.isPressed(0));
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(0), Qt::NoButton);
    // A count of 1 also shows that leaving and re-entering the button did not act by itself.
    EXPECT_EQ(s.closes, 1);
    struct Case {
        int n;
        // A pointer to member picks the counter that belongs to the button, so one loop serves
        // both.
        int Stoplight::*count;
    };
    for (const Case c : {Case{1, &Stoplight::minis}, Case{2, &Stoplight::zooms}}) {
        sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(c.n), Qt::LeftButton);
        sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(c.n), Qt::NoButton);
        EXPECT_EQ(s.*(c.count), 1) << c.n;
    }
}

// No recorder is installed here, and the view itself is expected to move its window. The drag
// takes the window from y = 100 to -400: this path has no stop at the top, unlike draggedOrigin
// further down.
TEST(StoplightButtonsTest, ADragBesideTheButtonsMovesTheWindowWithoutLimit) {
    QWidget window;
    window.resize(300, 100);
    window.move(100, 100);
    auto* view = new TWStoplightButtonsView(&window);
    view->resize(120, 20);
    window.show();
    const QPoint before = window.pos();
    sendMouse(view, QEvent::MouseButtonPress, QPointF(80, 10), Qt::LeftButton);
    // The local position stays at the press point and only the global one shifts by (30, -500).
    // The window moves along under the pointer, so the distance has to come from global positions.
    QMouseEvent drag(QEvent::MouseMove, QPointF(80, 10), view->mapToGlobal(QPointF(80, 10)) + QPointF(30, -500),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    EXPECT_EQ(window.pos(), before + QPoint(30, -500));
}

// Window-manager requests, recorded; `answer` says whether the platform took them.
struct RecordedGestures {
    RecordedGestures() {
        // The starter replaces the platform's move and resize for the whole process. Empty edges
        // mean a move, and a false return tells the caller to do the work itself.
        WindowSystemGestures::setStarterForTesting([this](QWidget* window, Qt::Edges edges) {
            requests.emplace_back(window, edges);
            return answer;
        });
    }
    // The starter captures this recorder, so it must be taken out before the recorder goes.
    // Otherwise the next gesture would call into a dead object.
    ~RecordedGestures() { WindowSystemGestures::setStarterForTesting(nullptr); }
    std::vector<std::pair<QWidget*, Qt::Edges>> requests;
    bool answer = true;
};

// Presses at `point` of the window on whatever widget lies there.
void pressAt(QWidget* window, QPoint point) {
    // childAt() gives null where no child lies, and the window itself then takes the press. The
    // target is found once, so press and release reach the same widget.
    QWidget* target = window->childAt(point);
    if (!target) {
        target = window;
    }
    sendMouse(target, QEvent::MouseButtonPress, target->mapFrom(window, QPointF(point)), Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, target->mapFrom(window, QPointF(point)), Qt::NoButton);
}

TEST(MainWindowWindowTest, EdgesCornersAndBackgroundAskTheWindowManagerToResizeAndMove) {
    RecordedGestures gestures;
    TWMainWindowWindow window;
    window.resize(900, 600);
    auto* panels = new QWidget(&window); // a background covering the whole window
    panels->setGeometry(0, 0, 900, 600);
    WindowSystemGestures::markAsMoveArea(panels);
    // The background covers the edges too. The grips must be raised above it after it is added, or
    // a press at (1, 300) would land on the background and ask for a move.
    window.raiseResizeGrips();
    window.show();
    struct Case {
        QPoint point;
        Qt::Edges edges; // none: a move
    };
    // The edge and corner points lie within 3 px of the border of a 900 × 600 window, whose last
    // pixel is (899, 599). Each corner must report both of its edges in a single request.
    const Case cases[] = {
        {{1, 300}, Qt::LeftEdge},
        {{898, 300}, Qt::RightEdge},
        {{450, 1}, Qt::TopEdge},
        {{450, 598}, Qt::BottomEdge},
        {{2, 2}, Qt::TopEdge | Qt::LeftEdge},
        {{897, 3}, Qt::TopEdge | Qt::RightEdge},
        {{3, 597}, Qt::BottomEdge | Qt::LeftEdge},
        {{897, 597}, Qt::BottomEdge | Qt::RightEdge},
        {{450, 300}, {}}, // the background: a move
    };
    for (const Case& c : cases) {
        gestures.requests.clear();
        pressAt(&window, c.point);
        // Exactly one request is allowed, so a press that reached both a grip and the background
        // would fail here.
        ASSERT_EQ(gestures.requests.size(), 1u) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(gestures.requests[0].first, &window);
        EXPECT_EQ(gestures.requests[0].second, c.edges) << c.point.x() << "," << c.point.y();
    }
    // Full screen has no edges to drag.
    window.showFullScreen();
    ASSERT_TRUE(window.isFullScreen());
    gestures.requests.clear();
    pressAt(&window, QPoint(1, 300));
    // The same point asked for the left edge before. In full screen, no request or a plain move is
    // fine, but none may name an edge.
    for (const auto& request : gestures.requests) {
        EXPECT_EQ(request.second, Qt::Edges());
    }
}

TEST(MainWindowWindowTest, WithoutAWindowManagerTheGripResizesWithinTheRule) {
    RecordedGestures gestures;
    // The refused request sends the grip to its own resizing, which has to respect the resize rule
    // set on the window.
    gestures.answer = false;
    TWMainWindowWindow window;
    window.setResizeRule([](Size proposed) { return MainWindowLayout::acceptedWindowSize(proposed); });
    window.resize(900, 700);
    window.show();
    // Taken after show(), because the window may have settled at another size than the one asked
    // for. What follows is computed from this size.
    const QSize before = window.size();
    // Two pixels in from the lower right corner lies the grip that moves both the right and the
    // bottom edge.
    QWidget* grip = window.childAt(QPoint(before.width() - 2, before.height() - 2));
    ASSERT_NE(grip, nullptr);
    const QPointF at(grip->width() / 2.0, grip->height() / 2.0);
    sendMouse(grip, QEvent::MouseButtonPress, at, Qt::LeftButton);
    QMouseEvent drag(QEvent::MouseMove, at, grip->mapToGlobal(at) + QPointF(400, 0), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grip, &drag);
    // 1300 wide would need more height than 700: the rule narrows it.
    const Size accepted = MainWindowLayout::acceptedWindowSize(Size{double(before.width() + 400), double(before.height())});
    EXPECT_EQ(window.size(), QSize(int(accepted.width), int(accepted.height)));
    // The rule narrows the drag but must not swallow it, so an unchanged window fails.
    EXPECT_GT(window.width(), before.width());
}

TEST(StoplightButtonsTest, ADragBesideTheButtonsIsTheWindowManagersMove) {
    RecordedGestures gestures;
    QWidget window;
    window.resize(300, 100);
    auto* view = new TWStoplightButtonsView(&window);
    view->resize(120, 20);
    window.show();
    const QPoint before = window.pos();
    sendMouse(view, QEvent::MouseButtonPress, QPointF(80, 10), Qt::LeftButton);
    // The request is made at the press already, before any movement. The recorder accepts it, so
    // the move event sent afterwards must leave the window where it is.
    ASSERT_EQ(gestures.requests.size(), 1u);
    EXPECT_EQ(gestures.requests[0].first, &window);
    EXPECT_EQ(gestures.requests[0].second, Qt::Edges());
    // The window manager moves it: the view does not move it as well.
    QMouseEvent drag(QEvent::MouseMove, QPointF(80, 10), view->mapToGlobal(QPointF(80, 10)) + QPointF(30, 40),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    EXPECT_EQ(window.pos(), before);
}

// Pixels the view paints itself inside `rect` (Qt coordinates).
int paintedPixels(QWidget* view, QRect rect) {
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background and the children, which the default flags
    // would draw. With the background every pixel would be opaque and the count would say nothing.
    view->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    int painted = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. The
    // rectangle must lie within the view, as the pixels are read without a bounds check.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return painted;
}

TEST(StoplightButtonsTest, TheFullScreenButtonIsDrawnAlsoInFullScreen) {
    QWidget window;
    window.resize(300, 100);
    auto* view = new TWStoplightButtonsView(&window);
    view->resize(120, 20);
    window.show();
    const Size size{120, 20};
    auto qtRect = [&](int n) {
        const Rect r = TWStoplightButtonsView::rectForButton(n, size);
        // Flips the rectangle to Qt's y-down: for a height of 16 at y = 2 the top is 20 - 2 - 16 =
        // 2.
        return QRect(int(r.x), int(size.height - r.y - r.height), int(r.width), int(r.height));
    };
    // Both buttons must paint something first. Otherwise the zero expected for close in full
    // screen would prove nothing.
    ASSERT_GT(paintedPixels(view, qtRect(TWStoplightButtonsView::kFullScreen)), 0);
    ASSERT_GT(paintedPixels(view, qtRect(TWStoplightButtonsView::kClose)), 0);
    window.showFullScreen();
    ASSERT_TRUE(window.isFullScreen());
    EXPECT_GT(paintedPixels(view, qtRect(TWStoplightButtonsView::kFullScreen)), 0);
    EXPECT_EQ(paintedPixels(view, qtRect(TWStoplightButtonsView::kClose)), 0);
}

TEST(MainWindowWindowTest, ABackgroundDragStopsAtTheTopOfTheVisibleArea) {
    struct Case {
        const char* name;
        Rect frame;
        Point from, to;
        Point expected;
    };
    const double top = 1000; // y-up top of the visible area
    const Case cases[] = {
        {"sideways", {100, 200, 400, 300}, {10, 10}, {60, 10}, {150, 200}},
        {"down", {100, 200, 400, 300}, {10, 10}, {10, -90}, {100, 100}},
        {"up within", {100, 200, 400, 300}, {10, 10}, {10, 410}, {100, 600}},
        {"up past the top", {100, 200, 400, 300}, {10, 10}, {10, 900}, {100, 700}},
    };
    for (const Case& c : cases) {
        // The origin moves by to - from, and y is held so that the frame's top stays at or below
        // 1000. In the last case 200 + 890 = 1090 would put the top at 1390, so y becomes 1000 -
        // 300 = 700. Sideways and downward drags are not limited.
        EXPECT_EQ(TWMainWindowWindow::draggedOrigin(c.frame, c.from, c.to, top), c.expected) << c.name;
    }
}

TEST(WindowBackgroundsTest, FrameSplitAndCoverGeometry) {
    // 108.8 - 28.4 leaves 80.4, and 0.725 of that is about 58.29, which is rounded down to 58.
    EXPECT_EQ(TWTopPanelBackgroundView::splitHeight(108.8, 28.4), std::floor(float(80.4 * 0.725)));
    struct Case {
        const char* name;
        Size view, image;
        Rect expected;
    };
    // The image is scaled by the larger of the two ratios so that no part of the view stays bare.
    // For 400 × 100 that is 2, giving 400 × 200. Spare width is split between both sides (-50),
    // while spare height goes wholly below zero (-100).
    for (const Case& c : {Case{"wider view", {400, 100}, {200, 100}, {0, -100, 400, 200}},
                          Case{"taller view", {100, 100}, {200, 100}, {-50, 0, 200, 100}},
                          Case{"same shape", {400, 200}, {200, 100}, {0, 0, 400, 200}}}) {
        EXPECT_EQ(TWTopAndMiddlePanelsDarkBackgroundView::coverRect(c.view, c.image), c.expected) << c.name;
    }
    // The mixer starts at 294 and is 144 wide, so it ends at 438. The half values put a line of
    // width 1 on whole pixels: 294.5 at the left, 438 - 1.5 at the right, 294 + 72 - 1.5 in the
    // middle.
    const auto lines = TWMiddleBackgroundView::separatorLines({732, 220}, 294, 144);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_DOUBLE_EQ(lines[0].x1, 294.5);     // left edge of the mixer, light
    EXPECT_DOUBLE_EQ(lines[2].x1, 436.5);     // its right edge, light
    EXPECT_DOUBLE_EQ(lines[4].x1, 364.5);     // the middle, dark
    EXPECT_DOUBLE_EQ(lines[0].y2, 218.0);
    EXPECT_DOUBLE_EQ(lines[7].y1, 219.5);     // the top edge
}

TEST(WindowUtilitiesTest, MirroringSwapsPositionsAndAnchors) {
    QWidget parent;
    parent.resize(300, 100);
    auto* child = new QWidget(&parent);
    child->setGeometry(10, 5, 50, 20);
    setAnchors(child, HorizontalAnchors{false, true});
    auto* grandChild = new QWidget(child);
    grandChild->setGeometry(1, 1, 5, 5);
    flipSubviews(&parent);
    // The gap on the left becomes the gap on the right: 300 - 10 - 50 = 240. The flexible margin
    // changes sides with it, so later resizing is mirrored too.
    EXPECT_EQ(child->geometry(), QRect(240, 5, 50, 20));
    EXPECT_TRUE(anchorsOf(child).flexibleLeftMargin);
    EXPECT_FALSE(anchorsOf(child).flexibleRightMargin);
    // One level is mirrored. The grandchild keeps its place inside its parent.
    EXPECT_EQ(grandChild->geometry(), QRect(1, 1, 5, 5));
}

TEST(WindowUtilitiesTest, SmallHelpers) {
    // The result is in the rectangle's own coordinates: the origin is the inset itself, whatever
    // the 100, 100 was, and 5 goes off each side, so 50 × 40 becomes 40 × 30.
    EXPECT_EQ(TWUtilities::rectWithRect(Rect{100, 100, 50, 40}, 5), (Rect{5, 5, 40, 30}));
    EXPECT_EQ(TWUtilities::appContainerToHome("/a/b"), "/a/b");
    EXPECT_EQ(TWUtilities::homeToAppContainer("/a/b"), "/a/b");
    const std::string container = "/Users/dj/Library/Containers/com.quillory.tarnwave/Data";
    EXPECT_TRUE(TWUtilities::isAppContainerPath(container + "/Music", "dj"));
    // The container must stand at the very start of the path and belong to the named user. Finding
    // it further along is not enough.
    EXPECT_FALSE(TWUtilities::isAppContainerPath("/x" + container, "dj"));
    EXPECT_FALSE(TWUtilities::isAppContainerPath(container, "other"));

    QImage colour(4, 2, QImage::Format_ARGB32);
    colour.fill(QColor(200, 40, 40));
    const QImage grey = grayscaleImage(colour, 1.0, 1.0, 0.0, 1.0);
    ASSERT_EQ(grey.size(), colour.size());
    const QColor g = grey.pixelColor(1, 1);
    EXPECT_EQ(g.red(), g.green());
    EXPECT_EQ(g.green(), g.blue());
    // The first factor scales the opacity: 0.5 * 255 = 127.5, so 127 to 129 are accepted whichever
    // way it is rounded.
    EXPECT_NEAR(grayscaleImage(colour, 0.5, 1.0, 0.0, 1.0).pixelColor(0, 0).alpha(), 128, 1);
}

} // namespace
} // namespace tw::test
