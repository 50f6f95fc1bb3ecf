// Which presses in the real main window may move it: only its bare
// background and its title strip. A press on a control or a control surface
// (a deck on any of its pages, the mixer, the meters, the title strip's time
// display and waveform, the library and the queue) never does, also where
// the control ignores the press and lets it travel up to the window.

#include "shell/ShellTestSupport.h"


#include "decks/displays/TWTitleBarPanelVC.h"
#include "decks/displays/TWTopSidePanelVC.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/widgets/TWPaneSwitcherButton.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"
#include "shell/mainwindow/TWStoplightButtonsView.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/mainwindow/WindowBackgrounds.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QAction>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStackedWidget>

#include <string>
#include <typeinfo>
#include <vector>

namespace tw::test {
namespace {

class MainWindowMovePressesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        WindowSystemGestures::setStarterForTesting([this](QWidget*, Qt::Edges edges) {
            if (!edges) {
                ++moveRequests_;
            }
            return windowManagerMoves_;
        });
    }
    void TearDown() override {
        WindowSystemGestures::setStarterForTesting(nullptr);
        ShellTest::TearDown();
    }

    static TWMainWindowWC& show(QSize size) { return showMainWindowAt(size); }

    static void send(QWidget* target, QEvent::Type type, QPointF at, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // A press at `point` of the window, as the pointer gives it: to the
    // topmost widget there (from which an ignored press travels up to the
    // window), a drag of (60, 30) and the release.
    static void pressAndDrag(QWidget* window, QPoint point) {
        QWidget* target = window->childAt(point);
        if (!target) {
            target = window;
        }
        const QPointF at = target->mapFrom(window, QPointF(point));
        const QPointF global = target->mapToGlobal(at);
        send(target, QEvent::MouseButtonPress, at, global, Qt::LeftButton);
        for (const QPointF step : {QPointF(20, 10), QPointF(40, 20), QPointF(60, 30)}) {
            send(target, QEvent::MouseMove, at + step, global + step, Qt::LeftButton);
        }
        send(target, QEvent::MouseButtonRelease, at + QPointF(60, 30), global + QPointF(60, 30), Qt::NoButton);
    }

    // Presses on a grid of points over `surface` (in from its edges); answers
    // the points that moved the window or asked for a move.
    std::vector<std::string> pointsThatMove(QWidget* window, QWidget* surface) {
        std::vector<std::string> moved;
        constexpr int kColumns = 12;
        constexpr int kRows = 8;
        const QRect r(surface->mapTo(window, QPoint(0, 0)), surface->size());
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const QPoint point(r.left() + 2 + (r.width() - 4) * column / (kColumns - 1),
                                   r.top() + 2 + (r.height() - 4) * row / (kRows - 1));
                if (QWidget* under = window->childAt(point); under && under->objectName() == "resizeGrip") {
                    continue; // the window's edge: a resize, not a move
                }
                const int requestsBefore = moveRequests_;
                const QPoint before = window->pos();
                pressAndDrag(window, point);
                if (moveRequests_ != requestsBefore || window->pos() != before) {
                    QWidget* under = window->childAt(point);
                    moved.push_back(std::to_string(point.x()) + "," + std::to_string(point.y()) + " (" +
                                    (under ? under->objectName().toStdString() + " " + typeid(*under).name()
                                           : std::string("window")) +
                                    ")");
                    window->move(before);
                }
            }
        }
        return moved;
    }

    int moveRequests_ = 0;
    bool windowManagerMoves_ = true; // false: no window manager, the window moves itself
};

TEST_F(MainWindowMovePressesTest, NoControlSurfaceMovesTheWindowOnAnyPageOfEitherDeck) {
    struct Mode {
        const char* name;
        bool windowManagerMoves;
    };
    const QSize sizes[] = {QSize(1280, 800), QSize(800, 500)};
    const int pages[] = {TWPaneSwitcherButton::kJogWheelPane, TWPaneSwitcherButton::kEffectsPane,
                         TWPaneSwitcherButton::kBeatRemixerPane};
    for (const Mode mode : {Mode{"window manager", true}, Mode{"no window manager", false}}) {
        windowManagerMoves_ = mode.windowManagerMoves;
        for (const QSize size : sizes) {
            TWMainWindowWC& wc = show(size);
            TWMainWindowWindow* window = wc.window();
            TWMiddlePanelVC& middle = wc.vc_middlePanel();
            TWTopPanelVC& top = wc.vc_topPanel();
            for (const int page : pages) {
                for (TWMiddleSidePanelVC* deck : {&middle.vc_panelLeft(), &middle.vc_panelRight()}) {
                    deck->btn_paneSwitcher()->setCurrentSelected(page);
                    deck->segmentedCtrlPressed_TabSelection();
                    ASSERT_EQ(deck->tv_tabView()->currentIndex(), page);
                }
                QApplication::processEvents();
                struct Surface {
                    const char* name;
                    QWidget* widget;
                };
                const Surface surfaces[] = {
                    {"left deck", middle.vc_panelLeft().view()},
                    {"right deck", middle.vc_panelRight().view()},
                    {"left effects pad or remixer", middle.vc_panelLeft().tv_tabView()->currentWidget()},
                    {"right effects pad or remixer", middle.vc_panelRight().tv_tabView()->currentWidget()},
                    {"mixer and meters", middle.vc_panelCenter().view()},
                    {"left time display", top.vc_topSidePanel_Left().timeView()},
                    {"right time display", top.vc_topSidePanel_Right().timeView()},
                    {"left waveform", top.vc_topSidePanel_Left().wf_waveform()},
                    {"right waveform", top.vc_topSidePanel_Right().wf_waveform()},
                    {"library and queue", wc.vc_bottomPanel().view()},
                };
                for (const Surface& s : surfaces) {
                    ASSERT_NE(s.widget, nullptr) << s.name;
                    const std::vector<std::string> moved = pointsThatMove(window, s.widget);
                    EXPECT_TRUE(moved.empty()) << mode.name << ", " << size.width() << "x" << size.height()
                                               << ", page " << page << ", " << s.name << ": " << moved.size()
                                               << " presses moved the window, first at " << moved.front();
                }
            }
            // A page change above must not have left the decks' pages elsewhere.
            EXPECT_EQ(middle.vc_panelRight().tv_tabView()->currentIndex(), TWPaneSwitcherButton::kBeatRemixerPane);
            TWMainWindowWC::releaseSharedInstance();
        }
    }
}

TEST_F(MainWindowMovePressesTest, TheTitleStripAndTheBareBackgroundStillMoveTheWindow) {
    for (const QSize size : {QSize(1280, 800), QSize(800, 500)}) {
        TWMainWindowWC& wc = show(size);
        TWMainWindowWindow* window = wc.window();
        TWTopPanelVC& top = wc.vc_topPanel();
        // The strip of the window buttons: between the buttons and the menus,
        // and right of the menus' titles.
        TWStoplightButtonsView* buttons = top.stoplightButtons();
        const Rect zoom = TWStoplightButtonsView::rectForButton(TWStoplightButtonsView::kZoom,
                                                                Size{double(buttons->width()), double(buttons->height())});
        const QPoint besideButtons = buttons->mapTo(window, QPoint(int(zoom.x + zoom.width) + 4, buttons->height() / 2));
        ASSERT_EQ(window->childAt(besideButtons), buttons);
        const QPoint besideMenus = buttons->mapTo(window, QPoint(buttons->width() - 40, buttons->height() / 2));
        // Between the two decks' title strips: the top panel's own background.
        QWidget* leftStrip = top.vc_topSidePanel_Left().view()->parentWidget();
        QWidget* rightStrip = top.vc_topSidePanel_Right().view()->parentWidget();
        const int leftEnd = leftStrip->mapTo(window, QPoint(leftStrip->width(), 0)).x();
        const int rightStart = rightStrip->mapTo(window, QPoint(0, 0)).x();
        ASSERT_LT(leftEnd, rightStart);
        const QPoint betweenStrips((leftEnd + rightStart) / 2, leftStrip->mapTo(window, QPoint(0, 10)).y());
        ASSERT_NE(dynamic_cast<TWTopPanelBackgroundView*>(window->childAt(betweenStrips)), nullptr);
        // A deck's title line.
        QWidget* titleLine = top.vc_topSidePanel_Left().vc_titleBarPanel().view();
        const QPoint onTitle = titleLine->mapTo(window, QPoint(titleLine->width() / 2, titleLine->height() / 2));
        struct Case {
            const char* name;
            QPoint point;
        };
        for (const Case& c : {Case{"beside the window buttons", besideButtons}, Case{"beside the menus", besideMenus},
                              Case{"between the title strips", betweenStrips}, Case{"a deck's title line", onTitle}}) {
            moveRequests_ = 0;
            pressAndDrag(window, c.point);
            EXPECT_EQ(moveRequests_, 1) << c.name << " at " << size.width();
        }
        TWMainWindowWC::releaseSharedInstance();
    }
}

// A window manager that moves the window may keep the release from the
// menu bar; the bar's titles must still follow the pointer afterwards.
TEST_F(MainWindowMovePressesTest, AMoveFromTheMenuBarLeavesItsTitlesWorking) {
    TWMainWindowWC& wc = show(QSize(1280, 800));
    QMenuBar* bar = wc.vc_topPanel().menus()->menuBar();
    ASSERT_NE(bar, nullptr);
    const QPointF empty(bar->width() - 20, bar->height() / 2);
    send(bar, QEvent::MouseButtonPress, empty, bar->mapToGlobal(empty), Qt::LeftButton);
    EXPECT_EQ(moveRequests_, 1);
    // No release arrives; the pointer comes back over the first title.
    QAction* first = bar->actions().constFirst();
    const QPointF title = QRectF(bar->actionGeometry(first)).center();
    send(bar, QEvent::MouseMove, title, bar->mapToGlobal(title), Qt::NoButton);
    EXPECT_EQ(bar->activeAction(), first);
}

} // namespace
} // namespace tw::test
