#pragma once

// TWMainWindowWC: the main window's controller and the owner of the two deck
// controllers and the three panels (top: window buttons and title strips;
// middle: deck panels and mixer; bottom: library and up-next queue). Every
// other part of the program reaches the decks and the panels through its one
// instance. It keeps the window's proportions, decides whether the window may
// close, and asks before quitting while music plays.
//
// While it exists it is installed as the model's MainWindowService and as
// the shell's MainWindowParts (what the panels, menus and windows below it use).
//
// Threads: main thread, except leftDeckController / rightDeckController,
// which answer objects set once at creation and may be read anywhere.

#include "model/Utils.h"
#include "shell/shared/MainWindowParts.h"
#include "shell/mainwindow/WindowBackgrounds.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace tw {

class TWBottomPanelVC;
class TWDeckController;
class TWMainWindowWindow;
class TWMiddlePanelVC;
class TWTopPanelVC;
class MainWindowService;

class TWMainWindowWC : public MainWindowParts {
public:
    static constexpr const char* kQuitQuestion = "There are still tracks playing. Are you sure you want to quit?";
    static constexpr const char* kQuitButton = "Quit";
    static constexpr const char* kDontQuitButton = "No";
    static constexpr const char* kWindowTitle = "Tarnwave";

    // The one controller, or null before showMainWindow has made it.
    static TWMainWindowWC* sharedInstance();
    // Makes the controller on first use, then shows its window.
    static void showMainWindow();
    // Quit and tests: destroys the controller, its decks, panels and window.
    static void releaseSharedInstance();

    ~TWMainWindowWC() override;
    TWMainWindowWC(const TWMainWindowWC&) = delete;
    TWMainWindowWC& operator=(const TWMainWindowWC&) = delete;

    // The window, built (with every panel's view embedded) on first use.
    TWMainWindowWindow* window() override;
    void showWindow();

    QWidget* parentForWindows() override;
    void performClose() override;
    TWMiddleSidePanelVC& sidePanel(bool left) const override;
    TWMiddleSidePanelVC& lessActiveSidePanel() const override;

    TWMiddlePanelVC& vc_middlePanel() const { return *middle_; }
    TWTopPanelVC& vc_topPanel() const { return *top_; }
    TWBottomPanelVC& vc_bottomPanel() const { return *bottom_; }
    const std::shared_ptr<TWDeckController>& leftDeckController() const { return left_; }
    const std::shared_ptr<TWDeckController>& rightDeckController() const { return right_; }
    bool userSaidOkayToQuit() const { return userSaidOkayToQuit_; }
    TWMainSplitView* splitView() const { return splitView_.data(); }

    // The resize rule, applied to every size the window is given.
    static Size windowWillResize(Size proposed);
    // The divider's fixed position for the current window width.
    double constrainedSplitPosition() const;

    // Yes when no deck plays a loaded track or the user has confirmed;
    // otherwise shows the quit question as a sheet and answers no.
    bool askUserIfOkayToQuit();
    bool windowShouldClose() { return askUserIfOkayToQuit(); }
    // The quit sheet's end: `quit` when the user chose "Quit".
    void alertDidEnd(bool quit);
    // The quit sheet while it is shown, else null.
    QMessageBox* quitSheet() const { return quitSheet_.data(); }

    // A deck counts as playing when it holds a track handle and play is on.
    static bool isDeckPlaying(const TWDeckController* deck);

private:
    TWMainWindowWC();
    void awakeFromNib();
    void windowDidLoad();
    void pinDivider();

    std::shared_ptr<TWDeckController> left_;
    std::shared_ptr<TWDeckController> right_;
    std::unique_ptr<TWMiddlePanelVC> middle_;
    std::unique_ptr<TWTopPanelVC> top_;
    std::unique_ptr<TWBottomPanelVC> bottom_;
    bool userSaidOkayToQuit_ = false;
    std::unique_ptr<TWMainWindowWindow> window_;
    QPointer<TWMainSplitView> splitView_;
    QPointer<QMessageBox> quitSheet_;
    std::shared_ptr<MainWindowService> service_;
};

} // namespace tw
