#pragma once

// TWBottomPanelVC: the bottom of the main window, holding the library and
// up-next panel; it takes whatever height the top and middle panels leave,
// at least 190 points.
//
// Threads: main thread only.

#include "decks/support/TWViewController.h"

#include <memory>

namespace tw {

class TWMainWindowWC;
class TWPlaylistAndQueuePanel;

class TWBottomPanelVC : public TWViewController {
public:
    explicit TWBottomPanelVC(TWMainWindowWC& parent);
    ~TWBottomPanelVC() override;

    TWMainWindowWC& wc_parentWindow() const { return parent_; }
    TWPlaylistAndQueuePanel& vc_playlistAndQueueManager() const { return *library_; }
    static double minHeight();

protected:
    QWidget* loadView() override;

private:
    TWMainWindowWC& parent_;
    std::shared_ptr<TWPlaylistAndQueuePanel> library_;
};

} // namespace tw
