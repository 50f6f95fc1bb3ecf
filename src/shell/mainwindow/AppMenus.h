#pragma once

// The application's menus: the Control menu for each deck and for both,
// the queue and library commands, the track analysis cache, the windows,
// help pages and a small debug menu. The menu bar sits in the main window's
// top strip, beside the window buttons (the window has no title bar).
//
// Threads: main thread.

#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace tw {

class TWDeckController;
class TWMidiTestWC;
class TWSizeTesterWC;

// What a Control-menu item does to one deck.
struct ControlMenuAction {
    const char* title;
    const char* shortcutLeft;  // empty: none
    const char* shortcutRight;
    std::function<void(TWDeckController&)> operation;
    // Value names the menu announces afterwards (each with its own
    // notification, or together when `together` is set).
    std::vector<std::string> notified;
    bool together = false;
};

// The per-deck Control-menu table, in menu order (null entries are separators).
const std::vector<ControlMenuAction>& controlMenuActions();
// Runs one row on a deck and announces it with `sender` as the announcer.
void runControlMenuAction(const ControlMenuAction& action, TWDeckController& deck, const void* sender);

class AppMenus {
public:
    // Builds the menu bar into `host` (the top strip of the main window).
    explicit AppMenus(QWidget* host);
    ~AppMenus();

    QMenuBar* menuBar() const { return menuBar_.data(); }
    QAction* autoDJItem() const { return autoDJ_; }
    QAction* loadFXSetupItem() const { return loadFX_; }
    QAction* printCPUItem() const { return printCPU_; }
    QMenu* editMenu() const { return edit_; }
    // The first action titled `title` in the menu titled `menu`, or null.
    QAction* action(const QString& menu, const QString& title) const;

    // The titles' font for a bar `heightPx` high: the largest pixel size from
    // kMaxTitlePx down to kMinTitlePx whose line fits with the items' padding,
    // so every title stays in the bar (none folds into an overflow button).
    static constexpr int kMaxTitlePx = 13;
    static constexpr int kMinTitlePx = 9;
    static int titlePixelSizeForHeight(int heightPx, const QFont& font);

    // Shows the Edit menu while a text is being edited.
    void textEditingChanged(bool editing);

private:
    // Applies the look for the bar's current height (on each resize).
    void fitTitlesToHeight();
    // One builder per top menu, in menu-bar order.
    void buildApplicationMenu();
    void buildEditMenu();
    void buildControlMenu();
    void addDeckMenus(QMenu* control);
    void addEffectSetupItems(QMenu* control);
    void buildLibraryMenu();
    void buildWindowMenu();
    void buildHelpMenu();
    void buildDebugMenu();

    QPointer<QMenuBar> menuBar_;
    int titlePixelSize_ = 0;
    QAction* autoDJ_ = nullptr;
    QAction* loadFX_ = nullptr;
    QAction* printCPU_ = nullptr;
    QMenu* edit_ = nullptr;
    QAction* editMenuAction_ = nullptr;
    std::unique_ptr<TWMidiTestWC> midiTest_;
    std::unique_ptr<TWSizeTesterWC> sizeTester_;
};

} // namespace tw
