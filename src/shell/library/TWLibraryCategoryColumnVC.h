#pragma once

// TWLibraryCategoryColumnVC: the left column of the library browser. Three
// fixed rows (the up-next queue, the recent tracks, the whole library)
// followed by the library's playlists, artists, albums or genres, as chosen
// in the pop-up above. Selecting a row shows its tracks in the track list;
// double-clicking replaces the queue with them; tracks or audio files dropped
// on the queue row are queued; dragging a row drags its tracks.
//
// Switching between playlists, artists, albums and genres keeps the
// highlighted row and the listed tracks together: the shown category stays
// where the new list has it, else the new list's first own row is shown.
//
// After every library load the lists are rebuilt on the main thread from one
// published snapshot of the library, and the category selected at the last
// quit is selected again.
//
// Threads: main thread; reloadOnMain may be called anywhere and moves itself
// to the main thread.

#include "decks/support/TWViewController.h"
#include "shell/library/LibraryBrowserRules.h"
#include "platform/MainThread.h"
#include "platform/SettingsKeys.h"

#include <QAbstractListModel>
#include <QListView>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QMenu;

namespace tw {

class TWLibraryActiveListVC;
class TWLibraryCategoryColumnVC;

class LibraryCategoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LibraryCategoryModel(TWLibraryCategoryColumnVC& owner) : owner_(owner) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    TWLibraryCategoryColumnVC& owner_;
};

class TWLibraryCategoryTable : public QListView {
    Q_OBJECT
public:
    explicit TWLibraryCategoryTable(TWLibraryCategoryColumnVC& owner);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TWLibraryCategoryColumnVC& owner_;
};

class TWLibraryCategoryColumnVC : public TWViewController {
public:
    enum class ListKind { Playlists, Artists, Albums, Genres };
    static constexpr const auto& kPreviouslySelectedDefaultsKey = Settings::previouslySelectedPlaylist;

    explicit TWLibraryCategoryColumnVC(TWLibraryActiveListVC& activeList);
    ~TWLibraryCategoryColumnVC() override;

    // Rebuilds the lists from one library snapshot: the one the search index
    // was built from, else the library's current one (its index is built here).
    // Lists made beforehand from the same snapshot (on the loading thread) are
    // taken as they are.
    void reloadOnMain(std::shared_ptr<const SearchIndex> index = nullptr,
                      std::shared_ptr<const CategoryLists> lists = nullptr);

    const TWLibraryCategory::Ptr& upNextQueue() const { return upNextQueue_; }
    const TWLibraryCategory::Ptr& recentItems() const { return recent_; }
    TWLibraryCategoryTable* tv_categoryTable() const { return table_; }
    QComboBox* popup() const { return popup_; }
    const CategoryList& currentList() const;
    TWLibraryCategory::Ptr categoryAtRow(int row) const;
    int selectedRow() const;
    void selectRow(int row);

    std::optional<std::string> nameOfActivePlaylist() const;
    void rowSelected();
    // A click on a row: shows its tracks unless the track list shows them already.
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    void showList(ListKind kind);

    // The context menu's actions on a clicked row.
    void miAddPlaylistToQueue(int row);
    void miReplaceQueueWithPlaylist(int row);
    // The menu prepared for a click on `row` (disabled on the queue row and outside the rows).
    QMenu* menuForRow(int row);

    // The tracks a row stands for: the track list's shown tracks for the selected row.
    std::vector<TWLibraryOutlineItem::Ptr> itemsOfRow(int row) const;

    // Drops: only onto the queue row; library items are all accepted, files
    // when they are audio files.
    static Qt::DropAction validateDrop(const QMimeData* mime, int row);
    bool acceptDrop(const QMimeData* mime, int row);

    // Shows the up-next strip after something was queued.
    void setShowQueue(std::function<void()> show) { showQueue_ = std::move(show); }

protected:
    QWidget* loadView() override;

private:
    TWLibraryActiveListVC& activeList_;
    TWLibraryCategory::Ptr upNextQueue_;
    TWLibraryCategory::Ptr recent_;
    CategoryLists lists_;
    ListKind kind_ = ListKind::Playlists;
    std::function<void()> showQueue_;
    Lifeline lifeline_;

    TWLibraryCategoryTable* table_ = nullptr;
    LibraryCategoryModel* model_ = nullptr;
    QComboBox* popup_ = nullptr;
    QMenu* menu_ = nullptr;
    int menuRow_ = -1;
};

} // namespace tw
