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

#include "shell/app/InstalledInstance.h"

namespace tw {

class TWMainWindowWindow;
class TWMiddlePanelVC;

class MainWindowParts : public InstalledInstance<MainWindowParts> {
public:
    virtual ~MainWindowParts() = default;

    // The window, built (with every panel's view embedded) on first use.
    virtual TWMainWindowWindow* window() = 0;
    virtual TWMiddlePanelVC& vc_middlePanel() const = 0;
};

} // namespace tw
