#pragma once

// TWLibraryActiveListVC: the track list of the library browser. It shows the
// tracks of the chosen category, filtered by the search field and sorted by
// the clicked column headers (the sort is stored across launches), keeps the
// recently loaded tracks, loads a double-clicked track onto the less active
// deck, and drags tracks out through the dragged-items registry.
//
// While the up-next queue is the shown category, the rows follow the
// auto-DJ's queue: every queue change re-reads it (queueDidChange), so row
// count, row values, drags and removal always address the same entries.
//
// Threads: main thread, except setWithCategory, refresh and
// refreshInfoForItem, which move themselves to the main thread.

#include "decks/support/TWViewController.h"
#include "shell/library/LibraryBrowserRules.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <memory>
#include <set>

class QLineEdit;
class QMenu;
class QPushButton;

namespace tw {

class TWLibraryActiveListVC;

// The table model: the rows are the manager's sorted and filtered items.
class LibraryTrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        const char* key;
        const char* title;
        int width;
    };
    static const std::vector<Column>& columns();

    explicit LibraryTrackTableModel(TWLibraryActiveListVC& owner) : owner_(owner) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void reset() {
        beginResetModel();
        endResetModel();
    }
    void rowsChanged(const std::vector<int>& rows);

private:
    TWLibraryActiveListVC& owner_;
};

// The track table: context menu, drag out and the double click.
class TWLibraryActiveListTable : public QTableView {
    Q_OBJECT
public:
    explicit TWLibraryActiveListTable(TWLibraryActiveListVC& parentVC);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    TWLibraryActiveListVC& parentVC_;
};

class TWLibraryActiveListVC : public TWViewController {
public:
    using ItemPtr = TWLibraryOutlineItem::Ptr;
    using ItemList = std::vector<ItemPtr>;

    TWLibraryActiveListVC();
    ~TWLibraryActiveListVC() override;

    // Where the recent items are kept (the category column's "Recent" row).
    void setRecentCategory(TWLibraryCategory::Ptr recent) { recent_ = std::move(recent); }
    // What "add to queue" calls (the library panel's addItemsToQueue).
    void setAddItemsToQueue(std::function<void(const ItemList&)> add) { addItemsToQueue_ = std::move(add); }
    // What loads a double-clicked track (the less active deck).
    void setLoadItem(std::function<void(const ItemPtr&)> load) { loadItem_ = std::move(load); }
    // Redraws the strip's own auto-play button after this one changed the auto-DJ.
    void setUpdateOtherAutoPlay(std::function<void()> update) { updateOtherAutoPlay_ = std::move(update); }

    // The library's prepared search texts, for the rows made from now on.
    void setSearchIndex(std::shared_ptr<const SearchIndex> index) { searchIndex_ = std::move(index); }
    void setWithCategory(TWLibraryCategory::Ptr category);
    void refresh();
    void refreshInfoForItem(const ItemPtr& item);
    // The auto-DJ's queue changed: a shown queue is read again.
    void queueDidChange();

    void searchFieldUpdated(const QString& text);
    ItemList selectedLOIs() const;
    void rowDoubleClicked();
    void menu_addToQueue();
    void menu_revealInFinder();
    void mi_trackInfo();
    void removeSelectedItems();
    void autoPlaySelected();
    // The button follows the auto-DJ's own state.
    void updateAutoPlayButton();

    void addRecentItem(const ItemPtr& item);
    void saveRecentItems();
    // Refills the recent list from the stored paths; it is emptied first, so
    // a reload never repeats entries.
    void loadRecentItems();

    // The clicked column becomes the first sort key.
    void sortByColumnKey(const std::string& key, bool ascending);
    void updateSortDescriptors();
    const std::vector<StoredSort>& sortDescriptors() const { return sortDescriptors_; }

    // The menu to show now; null when no row is selected.
    QMenu* tableContextMenu();

    const TWLibraryCategory::Ptr& currentCategory() const { return currentCategory_; }
    LibraryRowManager& filteredTracks() { return filteredTracks_; }
    const LibraryRowManager& filteredTracks() const { return filteredTracks_; }
    const std::vector<LibraryRow>& trackList() const { return *trackList_; }
    ItemPtr itemAtRow(int row) const;
    std::vector<ItemPtr> sortedItems() const;

    TWLibraryActiveListTable* tv_activeListTable() const { return table_; }
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* btn_autoPlay() const { return autoPlay_; }
    QAction* mi_addToQueueAction() const { return addToQueueAction_; }
    QAction* mi_deleteAction() const { return deleteAction_; }
    LibraryTrackTableModel* model() const { return model_; }

protected:
    QWidget* loadView() override;

private:
    bool showsQueue() const;
    void updateSortIndicator();
    void readCategoryItems();

    TWLibraryCategory::Ptr currentCategory_;
    TWLibraryCategory::Ptr recent_;
    std::shared_ptr<std::vector<LibraryRow>> trackList_ = std::make_shared<std::vector<LibraryRow>>();
    LibraryRowManager filteredTracks_{trackList_};
    std::vector<StoredSort> sortDescriptors_;
    std::shared_ptr<const SearchIndex> searchIndex_;
    std::function<void(const ItemList&)> addItemsToQueue_;
    std::function<void(const ItemPtr&)> loadItem_;
    std::function<void()> updateOtherAutoPlay_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    TWLibraryActiveListTable* table_ = nullptr;
    LibraryTrackTableModel* model_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QPushButton* autoPlay_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QAction* addToQueueAction_ = nullptr;
    QAction* revealAction_ = nullptr;
    QAction* infoAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
};

} // namespace tw
