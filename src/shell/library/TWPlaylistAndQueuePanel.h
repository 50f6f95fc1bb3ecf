#pragma once

// TWPlaylistAndQueuePanel: the library and up-next panel of the bottom of the
// main window; the Qt side of the panel the model reaches as
// TWPlaylistAndQueueManagerVC. It loads the music library on a background
// thread when its view is made (the category column then rebuilds from the
// published snapshot on the main thread), holds the category column, the
// track list and the up-next strip, routes the controllers' library
// navigation messages, and forwards the queue and recent-item requests.
//
// Every load of the library file, the first and each reload, runs on the
// panel's loading thread; the main thread only lists the one snapshot a load
// hands over. A reload keeps the library's items (the selection, the queue
// and the decks still match) and the shown category; one that fails keeps
// what is shown and says why above the rows. With no library at all, the
// empty track list says where it was looked for and how to go on.
//
// Threads: main thread, except refreshInfoForItem (any thread; the track list
// moves its redraw to the main thread). The loading thread only reads the
// library file and posts; it is joined when the panel goes.

#include "decks/support/TWViewController.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QPushButton>

#include "shell/library/LibraryLoadThread.h"
#include "shell/library/TWArtQueue.h"
#include "platform/MainThread.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace tw {

class TWArtQueue;
class TWBottomPanelVC;
class TWLibraryActiveListVC;
class TWLibraryCategoryColumnVC;
class TWMiddleSidePanelVC;
class UpNextQueueView;

class TWPlaylistAndQueuePanel : public TWViewController, public TWPlaylistAndQueueManagerVC {
public:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

    static constexpr double kQueueStripHeight = 100.0;
    // The up-next strip gives up height, down to this, so that the track
    // list under it keeps showing kLeastTrackRowsShown rows in a short window.
    static constexpr double kQueueStripSmallestHeight = 40.0;
    static constexpr int kLeastTrackRowsShown = 4;
    static constexpr double kCategoryColumnWidth = 200.0;

    explicit TWPlaylistAndQueuePanel(TWBottomPanelVC& parent);
    ~TWPlaylistAndQueuePanel() override;

    // The panel of the main window, or null.
    static TWPlaylistAndQueuePanel* sharedPanel();

    // The name of the selected library category; nothing when none is selected.
    std::optional<std::string> nameOfActivePlaylist() const;

    void refreshInfoForItem(const ItemPtr& item) override;
    void refreshITunesLibrary() override;
    void addSelectedItemsToQueue() override;
    void removeSelectedItemsFromQueue() override;

    void addItemToQueue(const ItemPtr& item);
    void addItemsToQueue(const std::vector<ItemPtr>& items);
    void moveSelectedItemToLeftElseRight(bool left);
    void addRecentItem(const ItemPtr& item) override;
    void setQueueIsHidden(bool hidden);
    bool isQueueShown() const { return queueShown_; }
    double queueStripHeight() const { return queueHeight_; }
    // The strip's height in a panel of `panelHeight` when the track list
    // needs `listHeight` for its rows: the full height when both fit,
    // otherwise what the list leaves, but never less than the smallest.
    static double upNextStripHeight(double panelHeight, double listHeight, double fullHeight);
    // A controller's navigation or load message (the notification's info).
    void handleLibraryActionMessage(const Value& message);
    // Waits until the loading thread has nothing left to do (tests, quit); its
    // result reaches the browser through the main thread.
    void waitForLibraryLoad();

    TWLibraryActiveListVC& vc_activeList() const { return *activeList_; }
    TWLibraryCategoryColumnVC& vc_categoryList() const { return *categoryList_; }
    TWArtQueue* artQueueWidget() const { return artQueue_; }
    std::shared_ptr<UpNextQueueView> artQueueView() const;
    QPushButton* btn_toggleShowQueue() const { return toggleQueue_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void libraryLoadDidEnd(const LibraryLoadThread::Result& result);
    void layoutPanel();
    double shownStripHeight(double panelHeight) const;
    TWMiddleSidePanelVC* deckPanel(bool left) const;

    TWBottomPanelVC& parent_;
    std::unique_ptr<TWLibraryActiveListVC> activeList_;
    std::unique_ptr<TWLibraryCategoryColumnVC> categoryList_;
    QPointer<TWArtQueue> artQueue_;
    QPointer<QWidget> queueContainer_;
    QPointer<QWidget> bottomHalf_;
    QPointer<QPushButton> toggleQueue_;
    bool queueShown_ = true;
    double queueHeight_ = kQueueStripHeight;
    std::vector<NotificationCenter::Token> observations_;
    Lifeline lifeline_;
    std::unique_ptr<LibraryLoadThread> loader_; // last: it goes first
};

} // namespace tw
