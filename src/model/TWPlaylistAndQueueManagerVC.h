#pragma once

// TWPlaylistAndQueueManagerVC: what the model asks of the library-and-queue
// panel of the main window. The shell installs its panel here when the panel
// is made; tests install fakes. Before that there is none, and the model's
// requests reach nothing.
//
// Threads: sharedInstance and setSharedInstance may be called from any
// thread (the slot is atomic). refreshInfoForItem is called from any thread
// (the engine notification thread among them); the implementation moves its
// redraw to the main thread itself.

#include <memory>

namespace tw {

class TWLibraryOutlineItem;

class TWPlaylistAndQueueManagerVC {
public:
    virtual ~TWPlaylistAndQueueManagerVC() = default;

    // The installed panel, or null.
    static std::shared_ptr<TWPlaylistAndQueueManagerVC> sharedInstance();
    // Installs the panel (null removes it).
    static void setSharedInstance(std::shared_ptr<TWPlaylistAndQueueManagerVC> panel);

    // Redraws every column of each row of the track list that shows this very
    // item; an item not in the list changes nothing.
    virtual void refreshInfoForItem(const std::shared_ptr<TWLibraryOutlineItem>& item) = 0;
    // Reads the music library again (its file was changed in the preferences,
    // or the menu asks for it).
    virtual void refreshITunesLibrary() {}
    // The menu's queue commands on the tracks selected in the library.
    virtual void addSelectedItemsToQueue() {}
    virtual void removeSelectedItemsFromQueue() {}
    // Adds the item to the recent items of the library (a deck loaded it).
    // The default keeps no such list. Main thread.
    virtual void addRecentItem(const std::shared_ptr<TWLibraryOutlineItem>& item) { (void)item; }
};

} // namespace tw
