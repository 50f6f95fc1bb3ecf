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
#include "platform/MainThread.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <memory>
#include <set>

class QLabel;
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
    // Redraws the rows of the item's file; items of that file other than this
    // one (and the library's own) take its BPM.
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
    // a reload never repeats entries. While the library holds no tracks (none
    // loaded, or every file away), the stored paths it could not resolve are
    // kept and stored again after the list's own items, so that an empty
    // library never overwrites what the user had.
    void loadRecentItems();

    // What the track list says about the library, over its rows.
    struct LibraryNotice {
        enum class Kind {
            None,
            NoLibrary,    // nothing could be loaded: shown in the empty list with the ways in
            ReloadFailed, // a reload failed: a line above the rows still shown
        };
        Kind kind = Kind::None;
        std::string reason; // why, in words for the user
    };
    void setLibraryNotice(LibraryNotice notice);
    const LibraryNotice& libraryNotice() const { return notice_; }
    // The notice's label (hidden when nothing is to be said or the rows hide it).
    QLabel* noticeLabel() const { return noticeLabel_; }
    // The texts of the two notices.
    static QString noLibraryText(const std::string& reason);
    static QString reloadFailedText(const std::string& reason);

    // Selects these very items where they are shown (a reload keeps the selection).
    void selectItems(const ItemList& items);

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
    // The height the list needs to show `rows` whole track rows under its
    // toolbar, column header and a horizontal scroll bar; 0 before its view exists.
    double heightShowingRows(int rows) const;
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* btn_autoPlay() const { return autoPlay_; }
    QAction* mi_addToQueueAction() const { return addToQueueAction_; }
    QAction* mi_deleteAction() const { return deleteAction_; }
    LibraryTrackTableModel* model() const { return model_; }

protected:
    QWidget* loadView() override;

private:
    void updateNotice();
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
    Lifeline lifeline_;
    std::vector<std::string> unresolvedRecentPaths_;
    LibraryNotice notice_;

    TWLibraryActiveListTable* table_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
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
