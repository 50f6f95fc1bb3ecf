#pragma once

// MainWindowParts: the main window as the parts below its controller see it
// (its menus, its panels, the windows opened over it): the window itself and
// the middle panel with the two deck panels. The decks, the cross-fader and
// the up-next strip are reached through the model's MainWindowService.
//
// The main window controller installs itself here while it exists; without
// one, current() is null.
//
// Threads: main thread.

#include "shell/shared/InstalledInstance.h"

class QWidget;

namespace tw {

class TWMainWindowWindow;
class TWMiddleSidePanelVC;

class MainWindowParts : public InstalledInstance<MainWindowParts> {
public:
    virtual ~MainWindowParts() = default;

    // The window, built (with every panel's view embedded) on first use.
    virtual TWMainWindowWindow* window() = 0;
    // The same window as the windows opened over it use it: their parent.
    virtual QWidget* parentForWindows() = 0;
    // Closes the window as its Close item does.
    virtual void performClose() = 0;
    // The left or right deck panel.
    virtual TWMiddleSidePanelVC& sidePanel(bool left) const = 0;
    // The deck panel the user has touched least recently.
    virtual TWMiddleSidePanelVC& lessActiveSidePanel() const = 0;
};

} // namespace tw
