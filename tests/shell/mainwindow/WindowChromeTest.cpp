// The drawn window buttons, the window's own drag and close rules, the
// frame's geometry, mirroring and the small view helpers.

#include "shell/ShellTestSupport.h"

#include "shell/mainwindow/TWStoplightButtonsView.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/app/TWUtilities.h"
#include "shell/mainwindow/WindowBackgrounds.h"

#include <QMouseEvent>

namespace tw::test {
namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A stoplight strip 120 × 20 whose actions are counted.
struct Stoplight {
    Stoplight() {
        view.resize(120, 20);
        view.setWindowActions({[this] { ++closes; }, [this] { ++minis; }, [this] { ++zooms; },
                               [this] { ++fullScreens; }, [this] { return key; }});
    }
    // The centre of button n, Qt coordinates.
    QPointF centre(int n) const {
        const Rect r = TWStoplightButtonsView::rectForButton(n, Size{120, 20});
        return QPointF(r.x + r.width / 2, 20 - (r.y + r.height / 2));
    }
    TWStoplightButtonsView view;
    int closes = 0, minis = 0, zooms = 0, fullScreens = 0;
    bool key = true;
};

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
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreen");
    sendMouse(&s.view, QEvent::MouseMove, s.centre(3), Qt::NoButton);
    EXPECT_EQ(s.view.imageNameForButton(0), "window-close-graphite");
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreenhover");
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(3), Qt::LeftButton);
    EXPECT_EQ(s.view.imageNameForButton(3), "fullscreenpress");
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(3), Qt::NoButton);
    EXPECT_EQ(s.fullScreens, 1);
}

TEST(StoplightButtonsTest, AButtonActsOnlyWhenReleasedOverItself) {
    Stoplight s;
    // Close pressed, released over minimise: nothing.
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(0), Qt::LeftButton);
    EXPECT_TRUE(s.view.isPressed(0));
    EXPECT_EQ(s.view.imageNameForButton(0), "window-close-on");
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(1), Qt::NoButton);
    EXPECT_EQ(s.closes + s.minis, 0);
    EXPECT_FALSE(s.view.isPressed(0));
    // Pressed, dragged off and back on, released over it: closes.
    sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(0), Qt::LeftButton);
    sendMouse(&s.view, QEvent::MouseMove, QPointF(80, 10), Qt::LeftButton);
    EXPECT_FALSE(s.view.isPressed(0));
    sendMouse(&s.view, QEvent::MouseMove, s.centre(0), Qt::LeftButton);
    EXPECT_TRUE(s.view.isPressed(0));
    sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(0), Qt::NoButton);
    EXPECT_EQ(s.closes, 1);
    struct Case {
        int n;
        int Stoplight::*count;
    };
    for (const Case c : {Case{1, &Stoplight::minis}, Case{2, &Stoplight::zooms}}) {
        sendMouse(&s.view, QEvent::MouseButtonPress, s.centre(c.n), Qt::LeftButton);
        sendMouse(&s.view, QEvent::MouseButtonRelease, s.centre(c.n), Qt::NoButton);
        EXPECT_EQ(s.*(c.count), 1) << c.n;
    }
}

TEST(StoplightButtonsTest, ADragBesideTheButtonsMovesTheWindowWithoutLimit) {
    QWidget window;
    window.resize(300, 100);
    window.move(100, 100);
    auto* view = new TWStoplightButtonsView(&window);
    view->resize(120, 20);
    window.show();
    const QPoint before = window.pos();
    sendMouse(view, QEvent::MouseButtonPress, QPointF(80, 10), Qt::LeftButton);
    QMouseEvent drag(QEvent::MouseMove, QPointF(80, 10), view->mapToGlobal(QPointF(80, 10)) + QPointF(30, -500),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    EXPECT_EQ(window.pos(), before + QPoint(30, -500));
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
        EXPECT_EQ(TWMainWindowWindow::draggedOrigin(c.frame, c.from, c.to, top), c.expected) << c.name;
    }
}

TEST(WindowBackgroundsTest, FrameSplitAndCoverGeometry) {
    EXPECT_EQ(TWTopPanelBackgroundView::splitHeight(108.8, 28.4), std::floor(float(80.4 * 0.725)));
    struct Case {
        const char* name;
        Size view, image;
        Rect expected;
    };
    for (const Case& c : {Case{"wider view", {400, 100}, {200, 100}, {0, -100, 400, 200}},
                          Case{"taller view", {100, 100}, {200, 100}, {-50, 0, 200, 100}},
                          Case{"same shape", {400, 200}, {200, 100}, {0, 0, 400, 200}}}) {
        EXPECT_EQ(TWTopAndMiddlePanelsDarkBackgroundView::coverRect(c.view, c.image), c.expected) << c.name;
    }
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
    EXPECT_EQ(child->geometry(), QRect(240, 5, 50, 20));
    EXPECT_TRUE(anchorsOf(child).flexibleLeftMargin);
    EXPECT_FALSE(anchorsOf(child).flexibleRightMargin);
    EXPECT_EQ(grandChild->geometry(), QRect(1, 1, 5, 5));
}

TEST(WindowUtilitiesTest, SmallHelpers) {
    EXPECT_EQ(TWUtilities::rectWithRect(Rect{100, 100, 50, 40}, 5), (Rect{5, 5, 40, 30}));
    EXPECT_EQ(TWUtilities::appContainerToHome("/a/b"), "/a/b");
    EXPECT_EQ(TWUtilities::homeToAppContainer("/a/b"), "/a/b");
    const std::string container = "/Users/dj/Library/Containers/com.quillory.tarnwave/Data";
    EXPECT_TRUE(TWUtilities::isAppContainerPath(container + "/Music", "dj"));
    EXPECT_FALSE(TWUtilities::isAppContainerPath("/x" + container, "dj"));
    EXPECT_FALSE(TWUtilities::isAppContainerPath(container, "other"));

    QImage colour(4, 2, QImage::Format_ARGB32);
    colour.fill(QColor(200, 40, 40));
    const QImage grey = grayscaleImage(colour, 1.0, 1.0, 0.0, 1.0);
    ASSERT_EQ(grey.size(), colour.size());
    const QColor g = grey.pixelColor(1, 1);
    EXPECT_EQ(g.red(), g.green());
    EXPECT_EQ(g.green(), g.blue());
    EXPECT_NEAR(grayscaleImage(colour, 0.5, 1.0, 0.0, 1.0).pixelColor(0, 0).alpha(), 128, 1);
}

} // namespace
} // namespace tw::test
