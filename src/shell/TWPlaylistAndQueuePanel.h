#pragma once

// TWPlaylistAndQueuePanel: the library and up-next panel of the bottom of the
// main window; the Qt side of the panel the model reaches as
// TWPlaylistAndQueueManagerVC. It is installed as that shared panel while it
// exists.
//
// Threads: main thread, except refreshInfoForItem (any thread; it moves its
// redraw to the main thread).

#include "decks/TWViewController.h"
#include "model/TWPlaylistAndQueueManagerVC.h"

#include <optional>
#include <string>

namespace tw {

class TWBottomPanelVC;

class TWPlaylistAndQueuePanel : public TWViewController, public TWPlaylistAndQueueManagerVC {
public:
    explicit TWPlaylistAndQueuePanel(TWBottomPanelVC& parent);
    ~TWPlaylistAndQueuePanel() override;

    // The name of the selected library category; nothing when none is selected.
    std::optional<std::string> nameOfActivePlaylist() const;

    void refreshInfoForItem(const std::shared_ptr<TWLibraryOutlineItem>& item) override;

protected:
    QWidget* loadView() override;

private:
    TWBottomPanelVC& parent_;
};

} // namespace tw
