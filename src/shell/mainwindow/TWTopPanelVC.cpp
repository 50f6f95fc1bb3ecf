/*
 * Builds the top panel from two stacked zones: a deck area with a title strip per side, and above
 * it a strip holding the window buttons and the menu bar. The constructor links the title strips
 * with the deck panels, and loadView then creates the widgets and gives the layouts formulas that
 * compute rectangles from the current size. Button presses come back through callbacks to the
 * press methods, which look up the enclosing window at that moment.
 */
#include "shell/mainwindow/TWTopPanelVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/displays/TWTitleBarPanelVC.h"
#include "decks/displays/TWTopSidePanelVC.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"
#include "shell/mainwindow/TWStandards.h"
#include "shell/mainwindow/TWStoplightButtonsView.h"
#include "shell/mainwindow/WindowBackgrounds.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include "decks/panel/TWMiddleSidePanelVC.h"

namespace tw {
namespace {

// The deck area sits at the bottom of the panel with its design proportion;
// the button strip takes the height above it.
Rect deckAreaRect(Size panel) {
    // The height follows the width: a design row of 1000 by 100 in a panel 800 wide gives 80. When
    // the panel is shorter than that, the minimum caps the area at the panel height and the strip
    // above gets height 0.
    const Rect area = TWTopStandards::standardRect(TWTopStandards::kDeckAreaRow);
    return Rect{0, 0, panel.width, std::min(panel.height, panel.width * area.height / area.width)};
}

constexpr double kStripInset = 4.0;
constexpr double kMenuBarLeft = 66.0;      // right of the three window buttons
constexpr double kMenuBarRightGap = 28.0;  // clear of the full-screen button

} // namespace

TWTopPanelVC::TWTopPanelVC(TWMiddlePanelVC& middle) {
    // The deck panels receive plain pointers; ownership stays in left_ and right_, so the title
    // strips live only as long as this controller.
    left_ = std::make_unique<TWTopSidePanelVC>(&middle.vc_panelLeft(), true);
    right_ = std::make_unique<TWTopSidePanelVC>(&middle.vc_panelRight(), false);
    middle.vc_panelLeft().setTopSidePanel(left_.get());
    middle.vc_panelRight().setTopSidePanel(right_.get());
}

// Defaulted here because the header only declares the types held by unique_ptr, and deleting them
// needs the full definitions.
TWTopPanelVC::~TWTopPanelVC() = default;

double TWTopPanelVC::heightForWidth(double width) {
    return MainWindowLayout::topPanelHeightForWidth(width);
}

double TWTopPanelVC::widthForHeight(double height) {
    return MainWindowLayout::topPanelWidthForHeight(height);
}

QWidget* TWTopPanelVC::loadView() {
    auto* view = new TWTopPanelBackgroundView;
    view->setObjectName(QStringLiteral("topPanel"));
    auto* layout = new FormulaLayout(view);

    traffic_ = new QWidget;
    traffic_->setObjectName(QStringLiteral("trafficAndFullscreen"));
    layout->addWidget(traffic_, [](Size panel) {
        const Rect deck = deckAreaRect(panel);
        return Rect{0, deck.height, panel.width, panel.height - deck.height};
    });
    auto* leftPlaceholder = new QWidget;
    auto* rightPlaceholder = new QWidget;
    leftPlaceholder->setObjectName(QStringLiteral("sidePanelLeft"));
    rightPlaceholder->setObjectName(QStringLiteral("sidePanelRight"));
    layout->addWidget(leftPlaceholder, [](Size panel) {
        const Rect deck = deckAreaRect(panel);
        const Rect r = TWTopStandards::frameForUI(1, TWTopStandards::kDeckAreaRow, Size{deck.width, deck.height});
        // Outer inset 4, inner inset 2: a frame 400 wide at x 0 becomes x 4 to 398. The right
        // frame starts 2 after its own left edge, so frames that touch end up 4 apart.
        return Rect{r.x + kStripInset, r.y + kStripInset, r.width - 1.5 * kStripInset, r.height - kStripInset};
    });
    layout->addWidget(rightPlaceholder, [](Size panel) {
        const Rect deck = deckAreaRect(panel);
        const Rect r = TWTopStandards::frameForUI(2, TWTopStandards::kDeckAreaRow, Size{deck.width, deck.height});
        return Rect{r.x + 0.5 * kStripInset, r.y + kStripInset, r.width - 1.5 * kStripInset, r.height - kStripInset};
    });

    stoplight_ = new TWStoplightButtonsView(traffic_);
    fillParent(stoplight_);
    stoplight_->setWindowActions({[this] { closePressed(); }, [this] { miniPressed(); }, [this] { zoomPressed(); },
                                  [this] { fullscreenPressed(); },
                                  [this] {
                                      // Looked up on each call, because the view may sit in a
                                      // window of another class, where Qt's own active state
                                      // answers instead.
                                      auto* window = dynamic_cast<TWMainWindowWindow*>(this->view()->window());
                                      return window ? window->isKeyWindow() : this->view()->isActiveWindow();
                                  }});
    view->setStoplightView(traffic_);

    // The menus sit in the strip between the window buttons and the full-screen button.
    menus_ = std::make_unique<AppMenus>(traffic_);
    auto* stripLayout = new FormulaLayout(traffic_);
    stripLayout->addWidget(menus_->menuBar(), [](Size strip) {
        // A strip 1000 wide gives the bar 906; below 94 the width stays at 0 instead of turning
        // negative.
        return Rect{kMenuBarLeft, 0, std::max(0.0, strip.width - kMenuBarLeft - kMenuBarRightGap), strip.height};
    });

    left_->embedIn(leftPlaceholder);
    right_->embedIn(rightPlaceholder);
    // The title strip: the window-button strip and each deck's title line
    // with the strip's own surface (not its time display or waveform, which
    // take presses of their own).
    for (QWidget* area : {traffic_, static_cast<QWidget*>(menus_->menuBar()), leftPlaceholder, rightPlaceholder}) {
        WindowSystemGestures::markAsMoveArea(area);
    }
    for (TWTopSidePanelVC* side : {left_.get(), right_.get()}) {
        WindowSystemGestures::markAsMoveArea(side->view());
        QWidget* titleLine = side->vc_titleBarPanel().view();
        WindowSystemGestures::markAsMoveArea(titleLine);
        // isMoveArea reads the widget's own mark and no parent's, so a container between the title
        // line and the side view needs its own.
        if (QWidget* titleArea = titleLine->parentWidget(); titleArea && titleArea != side->view()) {
            WindowSystemGestures::markAsMoveArea(titleArea);
        }
    }
    return view;
}

void TWTopPanelVC::closePressed() {
    if (auto* window = dynamic_cast<TWMainWindowWindow*>(view()->window())) {
        window->performClose();
    }
}

void TWTopPanelVC::miniPressed() {
    view()->window()->showMinimized();
}

void TWTopPanelVC::zoomPressed() {
    QWidget* window = view()->window();
    window->isMaximized() ? window->showNormal() : window->showMaximized();
}

void TWTopPanelVC::fullscreenPressed() {
    // showNormal also drops the maximized state, so a window maximized before full screen returns
    // at its normal size.
    QWidget* window = view()->window();
    window->isFullScreen() ? window->showNormal() : window->showFullScreen();
}

} // namespace tw
