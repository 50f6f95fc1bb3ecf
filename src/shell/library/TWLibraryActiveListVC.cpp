/*
 * Shows the tracks of one library category in a table, with search, sorting, a context menu, drags
 * and a notice about the library. Data flows one way: readCategoryItems copies the category's
 * items to trackList_, filteredTracks_ searches and sorts them, and the model reads its rows
 * straight from that result. A change of rows therefore goes through updateSortedItems and then
 * model_->reset(), in this order. The widgets exist only once loadView has run, so methods that
 * may come earlier test their pointers first. setWithCategory, refresh and refreshInfoForItem move
 * themselves to the main thread when called from another one.
 */
#include "shell/library/TWLibraryActiveListVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "model/AutoDJ.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/library/FileManagerReveal.h"
#include "shell/library/LibraryTableDrawing.h"
#include "shell/library/TWArtQueue.h"
#include "shell/windows/TWTrackInfoWC.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>

#include <filesystem>

namespace tw {
namespace {

constexpr double kToolbarHeight = 30.0;
constexpr double kSearchWidth = 200.0;
constexpr double kAutoPlayWidth = 90.0;

// Room of the notices over the rows.
constexpr double kNoticeLineHeight = 44.0;
constexpr double kNoticeMargin = 24.0;

// The notice over the rows; a click on it tells `clicked`.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(std::function<void()> clicked) : clicked_(std::move(clicked)) {}

protected:
    // The click is accepted even without a callback and is not handed on to the base class, so it
    // goes no further to the parent widget.
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (clicked_) {
            clicked_();
        }
    }

private:
    std::function<void()> clicked_;
};

} // namespace

// --- model ---------------------------------------------------------------------------------

const std::vector<LibraryTrackTableModel::Column>& LibraryTrackTableModel::columns() {
    // The position in this list is the section number in the header, and the key is what the cell
    // value and the sort are looked up by. The first key is no property of an item: data() and
    // updateSortDescriptors treat it separately.
    static const std::vector<Column> list = {
        {kPlaylistIndexKey, "#", 44}, {"name", "Name", 260},      {"artist", "Artist", 180},
        {"album", "Album", 180},      {"timeLength", "Time", 60}, {"bpm", "BPM", 56},
        {"genre", "Genre", 110},
    };
    return list;
}

int LibraryTrackTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    // The model keeps no rows of its own, so this number changes as soon as filteredTracks_ is
    // sorted anew. The views learn of it from reset(), which must follow.
    return int(owner_.filteredTracks().sortedItems()->size());
}

int LibraryTrackTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns().size());
}

QVariant LibraryTrackTableModel::data(const QModelIndex& index, int role) const {
    const auto item = owner_.itemAtRow(index.row());
    // itemAtRow gives null for a row outside the list, so a stale index yields an empty value
    // here.
    if (!item || index.column() < 0 || index.column() >= int(columns().size())) {
        return {};
    }
    const std::string key = columns()[std::size_t(index.column())].key;
    if (role == Qt::TextAlignmentRole) {
        const bool number = key == kPlaylistIndexKey || key == "timeLength" || key == "bpm";
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    // The number is the track's place in the whole category, taken from trackList() and not from
    // the row. Searching or sorting by another column leaves it unchanged.
    if (key == kPlaylistIndexKey) {
        const auto position = playlistIndexOf(owner_.trackList(), item);
        return position ? QVariant(qulonglong(*position)) : QVariant();
    }
    const Value value = item->valueForKeyOrSelector(key);
    if (key == "timeLength") {
        return QString::fromStdString(libraryTimeString(value));
    }
    if (value.isString()) {
        return QString::fromStdString(value.asString());
    }
    if (value.isNumber()) {
        // QString::number keeps six significant digits and drops trailing zeros: 120.0 shows as
        // "120" and 128.5 as "128.5".
        return QString::number(value.toDouble());
    }
    return {};
}

QVariant LibraryTrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(columns().size())) {
        return QString::fromUtf8(columns()[std::size_t(section)].title);
    }
    return {};
}

Qt::ItemFlags LibraryTrackTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

// Announces changed cells without a reset, so selection and scroll position stay. Each row gets
// its own signal, from column 0 to the last one, because the rows need not be neighbours.
void LibraryTrackTableModel::rowsChanged(const std::vector<int>& rows) {
    for (int row : rows) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

// --- table ---------------------------------------------------------------------------------

TWLibraryActiveListTable::TWLibraryActiveListTable(TWLibraryActiveListVC& parentVC) : parentVC_(parentVC) {
    setObjectName(QStringLiteral("activeListTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    // Rows can be dragged out, but the table takes no drops.
    setDragDropMode(QAbstractItemView::DragOnly);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
    // These three settings belong to the header the table has now. loadView puts another header in
    // its place and has to set there again what it needs.
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(true);
    setStyleSheet(QStringLiteral(
        "QTableView { background: #1b1d21; alternate-background-color: #212429; color: #d8dde4; border: none; "
        "selection-background-color: #3d6fa8; selection-color: white; }"));
}

void TWLibraryActiveListTable::contextMenuEvent(QContextMenuEvent* event) {
    // With nothing selected there is no menu. popup() returns at once, so the menu's actions run
    // later from the event loop.
    if (QMenu* menu = parentVC_.tableContextMenu()) {
        menu->popup(event->globalPos());
    }
}

// Replaces Qt's own drag, which would take its data from the model. The tracks are handed over as
// objects through the dragged items, set before exec, and the mime data just marks the kind of
// drag.
void TWLibraryActiveListTable::startDrag(Qt::DropActions) {
    const auto items = parentVC_.selectedLOIs();
    if (items.empty()) {
        return;
    }
    TWLibraryOutlineItem::setDraggedItemsFromQueue(items);
    auto* mime = new QMimeData;
    mime->setData(TWLibraryOutlineItem::kDraggingPasteboardType, "dummy");
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // One track is dragged with its art tile as the picture; a larger selection gets no picture of
    // its own.
    if (items.size() == 1) {
        drag->setPixmap(QPixmap::fromImage(TWQueueItemView::dragImageWithLOI(items.front())));
    }
    // A copy is the default and the result is not used, so nothing is removed from the list here,
    // whatever the receiver answers.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// --- controller ----------------------------------------------------------------------------

TWLibraryActiveListVC::TWLibraryActiveListVC() = default;

TWLibraryActiveListVC::~TWLibraryActiveListVC() {
    // Calls posted from other threads hold a bare `this` and are tied to this lifeline, so it is
    // cut before the members go.
    lifeline_.cut();
}

QWidget* TWLibraryActiveListVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("activeList"));
    auto* layout = new FormulaLayout(view);

    auto* toolbar = new TWLibraryToolbarView;
    // The layout's y runs upward from the bottom edge. In a view 400 high the toolbar starts at
    // 370 and the table fills 0 to 370 below it.
    layout->addWidget(toolbar, [](Size s) { return Rect{0, s.height - kToolbarHeight, s.width, kToolbarHeight}; });

    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    layout->addWidget(searchField_, [](Size s) {
        return Rect{std::max(0.0, s.width - kSearchWidth - 6), s.height - kToolbarHeight + 4, kSearchWidth,
                    kToolbarHeight - 8};
    });
    // The view is the context object of this and the following connections, so they end when it is
    // destroyed.
    QObject::connect(searchField_, &QLineEdit::textChanged, view,
                     [this](const QString& text) { searchFieldUpdated(text); });

    autoPlay_ = new QPushButton(QStringLiteral("Auto Play"));
    autoPlay_->setObjectName(QStringLiteral("autoPlayButton"));
    autoPlay_->setCheckable(true);
    layout->addWidget(autoPlay_, [](Size s) {
        return Rect{6, s.height - kToolbarHeight + 4, kAutoPlayWidth, kToolbarHeight - 8};
    });
    QObject::connect(autoPlay_, &QPushButton::clicked, view, [this] { autoPlaySelected(); });

    table_ = new TWLibraryActiveListTable(*this);
    model_ = new LibraryTrackTableModel(*this);
    model_->setParent(table_);
    table_->setModel(model_);
    auto* header = new TWMediaTableHeaderView(Qt::Horizontal, table_);
    table_->setHorizontalHeader(header);
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    header->setSortIndicatorShown(true);
    // Column widths are kept by the header, so they are set after the new header has replaced the
    // first one and the model has given it its sections.
    for (std::size_t i = 0; i < LibraryTrackTableModel::columns().size(); ++i) {
        table_->setColumnWidth(int(i), LibraryTrackTableModel::columns()[i].width);
    }
    QObject::connect(header, &QHeaderView::sectionClicked, view, [this](int section) {
        if (section < 0 || section >= int(LibraryTrackTableModel::columns().size())) {
            return;
        }
        // With artist ascending in front, a click on Artist gives descending and the next one
        // ascending again. A click on Album starts ascending, whatever the direction before.
        const std::string key = LibraryTrackTableModel::columns()[std::size_t(section)].key;
        // A second click on the first sort column turns its direction.
        const bool ascending =
            sortDescriptors_.empty() || sortDescriptors_.front().key != key || !sortDescriptors_.front().ascending;
        sortByColumnKey(key, ascending);
    });
    QObject::connect(table_, &QAbstractItemView::doubleClicked, view, [this](const QModelIndex&) { rowDoubleClicked(); });
    // A line about a failed reload takes room above the rows rather than covering the first ones.
    layout->addWidget(table_, [this](Size s) {
        // Read each time the layout runs, not when it is built. A change of notice_ therefore
        // shows after the layout has been run again, which updateNotice does.
        const double line = notice_.kind == LibraryNotice::Kind::ReloadFailed ? kNoticeLineHeight : 0.0;
        return Rect{0, 0, s.width, std::max(0.0, s.height - kToolbarHeight - line)};
    });

    // Over the rows: in the empty list, or as a line above them.
    noticeLabel_ = new NoticeLabel([this] {
        // Just the line about a failed reload can be clicked away; the text in the empty list
        // stays until its cause is gone.
        if (notice_.kind == LibraryNotice::Kind::ReloadFailed) {
            setLibraryNotice({});
        }
    });
    noticeLabel_->setObjectName(QStringLiteral("libraryNotice"));
    noticeLabel_->setWordWrap(true);
    // The reason comes from elsewhere and is shown letter by letter; with automatic detection,
    // angle brackets in it could be taken for markup.
    noticeLabel_->setTextFormat(Qt::PlainText);
    noticeLabel_->hide();
    layout->addWidget(noticeLabel_, [this](Size s) {
        const double top = std::max(0.0, s.height - kToolbarHeight);
        if (notice_.kind == LibraryNotice::Kind::ReloadFailed) {
            return Rect{0, std::max(0.0, top - kNoticeLineHeight), s.width, std::min(top, kNoticeLineHeight)};
        }
        return Rect{kNoticeMargin, kNoticeMargin, std::max(0.0, s.width - 2 * kNoticeMargin),
                    std::max(0.0, top - 2 * kNoticeMargin)};
    });
    // The rows only ever change by a reset of the model.
    QObject::connect(model_, &QAbstractItemModel::modelReset, view, [this] { updateNotice(); });

    contextMenu_ = new QMenu(view);
    addToQueueAction_ = contextMenu_->addAction(QStringLiteral("Add to Queue"), [this] { menu_addToQueue(); });
    revealAction_ = contextMenu_->addAction(QStringLiteral("Show in File Manager"), [this] { menu_revealInFinder(); });
    infoAction_ = contextMenu_->addAction(QStringLiteral("Track Info"), [this] { mi_trackInfo(); });
    deleteAction_ = contextMenu_->addAction(QStringLiteral("Remove from Queue"), [this] { removeSelectedItems(); });

    // The stored sort, restored once per launch.
    std::vector<StoredSort> stored = sortsFromDefaults(UserDefaults::standard().object(kLastSortsDefaultsKey.name));
    // Without a stored sort the list starts in playlist order, so there is a first descriptor for
    // the header's arrow to show.
    if (stored.empty()) {
        stored.push_back(StoredSort{kPlaylistIndexKey, true, kDefaultSortSelector});
    }
    // Just the descriptors and the arrow are set here. The tracks are sorted by them when
    // setWithCategory calls updateSortDescriptors().
    sortDescriptors_ = std::move(stored);
    updateSortIndicator();
    updateAutoPlayButton();
    return view;
}

void TWLibraryActiveListVC::updateSortIndicator() {
    if (!table_ || sortDescriptors_.empty()) {
        return;
    }
    const auto& columns = LibraryTrackTableModel::columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The arrow can mark one column, so it shows the leading sort. Setting it does not emit
        // sectionClicked and so starts no new sort.
        if (sortDescriptors_.front().key == columns[i].key) {
            table_->horizontalHeader()->setSortIndicator(
                int(i), sortDescriptors_.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    }
}

bool TWLibraryActiveListVC::showsQueue() const {
    return currentCategory_ && currentCategory_->type() == TWLibraryCategory::kUpNextQueue;
}

void TWLibraryActiveListVC::readCategoryItems() {
    // A new list is filled and then put in place of the old one, which stays intact for anyone
    // still holding it. Null items are left out, so each row has a track, and a missing category
    // gives an empty list. Callers still have to run updateSortedItems and reset the model.
    auto list = std::make_shared<std::vector<LibraryRow>>();
    if (currentCategory_) {
        const auto items = currentCategory_->items();
        list->reserve(items->size());
        for (const auto& item : *items) {
            if (item) {
                list->push_back(LibraryRow{item, searchIndex_});
            }
        }
    }
    trackList_ = list;
    filteredTracks_.updateAllItems(trackList_);
}

TWLibraryActiveListVC::ItemPtr TWLibraryActiveListVC::itemAtRow(int row) const {
    const auto items = filteredTracks_.sortedItems();
    // The test for negative rows comes before the cast to an unsigned type, where -1 would become
    // a huge number. Callers use -1 for "no row" and rely on the null answer.
    return row >= 0 && std::size_t(row) < items->size() ? (*items)[std::size_t(row)].item : nullptr;
}

std::vector<TWLibraryActiveListVC::ItemPtr> TWLibraryActiveListVC::sortedItems() const {
    std::vector<ItemPtr> out;
    for (const LibraryRow& row : *filteredTracks_.sortedItems()) {
        out.push_back(row.item);
    }
    return out;
}

void TWLibraryActiveListVC::setWithCategory(TWLibraryCategory::Ptr category) {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(lifeline_, [this, category] { setWithCategory(category); });
        return;
    }
    if (table_ && !isViewLoaded()) {
        return; // the window has gone
    }
    // Asking for the view creates the widgets on the first call; the lines below use the search
    // field, model and table without testing them.
    view();
    currentCategory_ = std::move(category);
    readCategoryItems();
    filteredTracks_.updateToSearchString(std::string_view());
    updateSortDescriptors();
    {
        // Clearing the field would otherwise send textChanged, and searchFieldUpdated would filter
        // and reset the model in the midst of the change. The search has already been emptied
        // directly above.
        const QSignalBlocker block(searchField_);
        searchField_->clear();
    }
    // updateSortDescriptors returns early for the queue and for no category, so the rows are
    // brought up to date here in any case.
    filteredTracks_.updateSortedItems();
    model_->reset();
    table_->clearSelection();
}

void TWLibraryActiveListVC::refresh() {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(lifeline_, [this] { refresh(); });
        return;
    }
    // Draws the present rows again from their items, and neither reads the category again nor
    // sorts. The reset also drops the table's selection.
    if (model_) {
        model_->reset();
    }
}

void TWLibraryActiveListVC::queueDidChange() {
    if (!showsQueue() || !model_) {
        return;
    }
    // Taken before the list is read again, because the selection consists of row numbers that
    // would then point to other tracks, and the reset clears it. With A, B, C queued and C
    // selected in row 2, removing A leaves C in row 1, where it is selected again.
    const ItemList selected = selectedLOIs();
    readCategoryItems();
    filteredTracks_.updateSortedItems();
    model_->reset();
    // The selection stays on the same tracks where they are still queued.
    const auto rows = filteredTracks_.sortedItems();
    for (std::size_t i = 0; i < rows->size(); ++i) {
        // Compared by object, not by path, so another queued item for the same file does not
        // become selected as well.
        if (std::find(selected.begin(), selected.end(), (*rows)[i].item) != selected.end()) {
            table_->selectionModel()->select(model_->index(int(i), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

void TWLibraryActiveListVC::refreshInfoForItem(const ItemPtr& item) {
    if (!MainThread::isMainThread()) {
        MainThread::postTo(lifeline_, [this, item] { refreshInfoForItem(item); });
        return;
    }
    if (!item) {
        return;
    }
    // The analysed item may be another object for the same file than the
    // library's (a file dropped onto a deck, the copy on the second deck, a
    // queued copy): every item of that file takes the new BPM, the library's
    // own too, so that the library shows it at once.
    const std::optional<std::string> bpm = item->bpm();
    // Does nothing when the item has no BPM, when the other one is the same object or belongs to
    // another file, or when it has the value already. That last test avoids setting an unchanged
    // value.
    auto takeBpm = [&](const ItemPtr& other) {
        if (bpm && other && other != item && other->path() == item->path() && other->bpm() != bpm) {
            other->setBpm(bpm);
        }
    };
    // Done before the test for the model, so the library's item takes the value even if the table
    // was never opened.
    takeBpm(TWITunesLibrary::sharedInstance().loiFromPath(item->path()));
    if (!model_) {
        return;
    }
    std::vector<int> rows;
    const auto items = filteredTracks_.sortedItems();
    for (std::size_t i = 0; i < items->size(); ++i) {
        const ItemPtr& shown = (*items)[i].item;
        // The item itself also counts: takeBpm skips it, but its row still has to be drawn again
        // with the new value.
        if (shown == item || (shown && shown->path() == item->path())) {
            takeBpm(shown);
            rows.push_back(int(i));
        }
    }
    // The cells are refreshed in place, which keeps selection and scrolling. The rows are not
    // sorted anew, so a list sorted by BPM keeps its order until the next sort.
    model_->rowsChanged(rows);
}

void TWLibraryActiveListVC::searchFieldUpdated(const QString& text) {
    filteredTracks_.updateToSearchString(text.toStdString());
    // The new search reaches the rows through this call. The reset that follows also runs
    // updateNotice, which hides the text about a missing library while something is being searched
    // for.
    filteredTracks_.updateSortedItems();
    if (model_) {
        model_->reset();
    }
}

TWLibraryActiveListVC::ItemList TWLibraryActiveListVC::selectedLOIs() const {
    ItemList out;
    if (!table_) {
        return out;
    }
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Qt does not promise an order for the selected rows. Sorted by row, tracks picked as row 5
    // and then row 2 are dragged, queued and removed in the order seen on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        if (auto item = itemAtRow(index.row())) {
            out.push_back(std::move(item));
        }
    }
    return out;
}

void TWLibraryActiveListVC::rowDoubleClicked() {
    const QModelIndex current = table_ ? table_->currentIndex() : QModelIndex();
    // Without a current row, -1 is passed and the null item ends the matter, as does a missing
    // callback.
    if (auto item = itemAtRow(current.isValid() ? current.row() : -1); item && loadItem_) {
        loadItem_(item);
    }
}

void TWLibraryActiveListVC::menu_addToQueue() {
    const ItemList items = selectedLOIs();
    if (!items.empty() && !showsQueue() && addItemsToQueue_) {
        addItemsToQueue_(items);
    }
}

void TWLibraryActiveListVC::menu_revealInFinder() {
    std::vector<std::string> paths;
    for (const auto& item : selectedLOIs()) {
        // Items without a path have no file to show and are left out.
        if (!item->path().empty()) {
            paths.push_back(item->path());
        }
    }
    // One call for the whole selection; the main thread never waits for the answer.
    showInFileManager(paths);
}

void TWLibraryActiveListVC::mi_trackInfo() {
    const ItemList items = selectedLOIs();
    if (!items.empty()) {
        TWTrackInfoWC::showTrackInfoWithTrack(items.front());
    }
}

void TWLibraryActiveListVC::removeSelectedItems() {
    const ItemList items = selectedLOIs();
    if (items.empty() || !showsQueue()) {
        return;
    }
    // By identity: the rows shown and the queue may have been read at
    // different moments, so row numbers are not trusted here.
    AutoDJ::sharedInstance().removeItems(items);
    // Reads the queue again at once, so the removed rows disappear without waiting for a notice.
    queueDidChange();
}

void TWLibraryActiveListVC::autoPlaySelected() {
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    if (autoDJ.isPlaying()) {
        autoDJ.stopPlaying();
    } else if (!autoDJ.upNextQueue()->empty()) {
        autoDJ.startPlaying();
    } else {
        autoDJ.stopPlaying();
    }
    // The button is checkable and has already switched itself with the click. This sets it back to
    // the auto-DJ's real state: with an empty queue it was just checked and is unchecked again if
    // the auto-DJ does not play.
    updateAutoPlayButton();
}

void TWLibraryActiveListVC::updateAutoPlayButton() {
    if (autoPlay_) {
        // setChecked does not emit clicked, so autoPlaySelected is not called again from here.
        autoPlay_->setChecked(AutoDJ::sharedInstance().isPlaying());
    }
    if (updateOtherAutoPlay_) {
        updateOtherAutoPlay_();
    }
}

void TWLibraryActiveListVC::addRecentItem(const ItemPtr& item) {
    if (!recent_ || !recent_->mutableItems() || !item) {
        return;
    }
    // The namespace is needed because this method has the same name and would hide the free
    // function.
    tw::addRecentItem(*recent_->mutableItems(), item);
    // The table is rebuilt just when the recent tracks are the category on show; the list is saved
    // in both cases.
    if (currentCategory_ && currentCategory_->type() == TWLibraryCategory::kRecent && model_) {
        readCategoryItems();
        filteredTracks_.updateSortedItems();
        model_->reset();
    }
    saveRecentItems();
}

void TWLibraryActiveListVC::saveRecentItems() {
    if (!recent_ || !recent_->mutableItems()) {
        return;
    }
    Value paths = Value::array();
    // The same paths as in the stored array, kept as plain strings so that the loop below can
    // count them and look for duplicates.
    std::vector<std::string> saved;
    for (const auto& item : *recent_->mutableItems()->immutableArray()) {
        if (item && !item->path().empty()) {
            paths.append(item->path());
            saved.push_back(item->path());
        }
    }
    // Kept from before a library was there to resolve them.
    for (const std::string& path : unresolvedRecentPaths_) {
        if (saved.size() >= kMaxRecentItems) {
            break;
        }
        // A path kept from the start may have been played since and so be in the list already; it
        // is then written once, at its newer place.
        if (std::find(saved.begin(), saved.end(), path) == saved.end()) {
            paths.append(path);
            saved.push_back(path);
        }
    }
    kRecentItemsDefaultsKey.set(paths.asArray());
}

void TWLibraryActiveListVC::loadRecentItems() {
    if (!recent_ || !recent_->mutableItems()) {
        return;
    }
    auto& list = *recent_->mutableItems();
    // Emptied first, so that loading again after a library reload does not double the entries.
    // With nothing stored, both lists stay empty.
    list.removeAllObjects();
    unresolvedRecentPaths_.clear();
    const Value stored = UserDefaults::standard().object(kRecentItemsDefaultsKey.name);
    if (!stored.isArray()) {
        return;
    }
    const auto contents = TWITunesLibrary::sharedInstance().contents();
    // Tells two cases apart. With tracks loaded, an unknown path is a track that is gone and is
    // dropped. With no tracks, nothing can be looked up, so the paths are kept for
    // saveRecentItems; otherwise the first save of such a session would erase the stored list.
    const bool libraryHasTracks = contents && !contents->allTracks.empty();
    for (const Value& path : stored.asArray()) {
        if (!path.isString() || list.count() >= kMaxRecentItems) {
            continue;
        }
        if (auto item = TWITunesLibrary::sharedInstance().loiFromPath(path.asString());
            item && !list.containsObject(item)) {
            // A stored path that resolves to an item already in the list is skipped and is not
            // counted as unresolved either.
            list.addObject(std::move(item));
        } else if (!item && !libraryHasTracks) {
            unresolvedRecentPaths_.push_back(path.asString());
        }
    }
}

QString TWLibraryActiveListVC::noLibraryText(const std::string& reason) {
    // arg() fills the marker of this text in a single pass, so a "%1" inside the reason itself is
    // shown unchanged.
    return QStringLiteral("No music library is loaded.\n\n%1\n\n"
                          "To list your tracks here, choose your library file in Preferences \u203a Paths.\n"
                          "To play without a library, drop audio files onto a deck or the up-next strip.")
        .arg(QString::fromStdString(reason));
}

QString TWLibraryActiveListVC::reloadFailedText(const std::string& reason) {
    return QStringLiteral("The music library could not be reloaded. %1 The tracks of the last load are still "
                          "shown. (Click to close.)")
        .arg(QString::fromStdString(reason));
}

void TWLibraryActiveListVC::setLibraryNotice(LibraryNotice notice) {
    notice_ = std::move(notice);
    updateNotice();
}

void TWLibraryActiveListVC::updateNotice() {
    if (!noticeLabel_) {
        return;
    }
    const bool failedReload = notice_.kind == LibraryNotice::Kind::ReloadFailed;
    // The text about a missing library needs a list that is really empty, not one emptied by a
    // search; the failed reload is shown over any rows. model_ is not tested because loadView
    // creates it before the label.
    const bool noLibrary = notice_.kind == LibraryNotice::Kind::NoLibrary && model_->rowCount() == 0 &&
                           filteredTracks_.searchString().empty();
    if (!failedReload && !noLibrary) {
        noticeLabel_->hide();
        if (isViewLoaded() && view()->layout()) {
            // The table's height depends on the kind of notice, while the view's size has not
            // changed, so no resize would do this. The layout is run by hand to give the rows
            // their room back.
            view()->layout()->setGeometry(view()->rect());
        }
        return;
    }
    noticeLabel_->setText(failedReload ? reloadFailedText(notice_.reason) : noLibraryText(notice_.reason));
    noticeLabel_->setAlignment(failedReload ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    noticeLabel_->setFont(applicationFontInViewPoints(failedReload ? 11.0 : 12.0));
    noticeLabel_->setStyleSheet(failedReload ? QStringLiteral("QLabel { background: #3a2f1f; color: #f0d9a8; "
                                                              "padding: 4px 10px; border-bottom: 1px solid #5a4a2e; }")
                                             : QStringLiteral("QLabel { background: transparent; color: #9aa3ae; }"));
    noticeLabel_->show();
    // Label and table are siblings that may overlap, so the label is put on top.
    noticeLabel_->raise();
    if (isViewLoaded() && view()->layout()) {
        view()->layout()->setGeometry(view()->rect());
    }
}

// Selects the given tracks in one step, so the selection changes once and not row by row. An empty
// request leaves the selection alone, whereas tracks that are all absent from the rows clear it.
void TWLibraryActiveListVC::selectItems(const ItemList& items) {
    if (!table_ || items.empty()) {
        return;
    }
    const auto rows = filteredTracks_.sortedItems();
    QItemSelection selection;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (std::find(items.begin(), items.end(), (*rows)[i].item) != items.end()) {
            selection.select(model_->index(int(i), 0), model_->index(int(i), model_->columnCount() - 1));
        }
    }
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TWLibraryActiveListVC::sortByColumnKey(const std::string& key, bool ascending) {
    // The clicked column leads and the earlier sorts follow in their order, without an older entry
    // for the same key. Artist, name becomes album, artist, name after a click on Album, and
    // artist, album, name after one on Artist. The selector string is stored along; the sorting
    // here uses just key and direction.
    std::vector<StoredSort> next{StoredSort{key, ascending, key == kPlaylistIndexKey ? "compare:"
                                                                                     : "localizedCaseInsensitiveCompare:"}};
    for (const StoredSort& sort : sortDescriptors_) {
        if (sort.key != key) {
            next.push_back(sort);
        }
    }
    sortDescriptors_ = std::move(next);
    updateSortIndicator();
    // While the queue is shown, a click changes the descriptors and the arrow but leaves the rows
    // as they are. The new sort applies when another category is set.
    if (!showsQueue()) {
        updateSortDescriptors();
        if (model_) {
            model_->reset();
        }
    }
}

void TWLibraryActiveListVC::updateSortDescriptors() {
    if (!currentCategory_ || showsQueue()) {
        return;
    }
    if (!sortDescriptors_.empty() && sortDescriptors_.front().key == kPlaylistIndexKey) {
        // Playlist order is asked for by an empty list of keys, since the position is not a value
        // of the items that could be compared. The sorts behind it have no effect then.
        filteredTracks_.updateSortDescriptors(std::vector<SortKey>{});
        filteredTracks_.updateSortedItems();
        return;
    }
    std::vector<SortKey> keys;
    for (const StoredSort& sort : sortDescriptors_) {
        keys.push_back(SortKey{sort.key, sort.ascending});
    }
    filteredTracks_.updateSortDescriptors(keys);
    filteredTracks_.updateSortedItems();
    // The whole list is stored, not just the leading sort; loadView reads it back through
    // sortsFromDefaults.
    UserDefaults::standard().set(kLastSortsDefaultsKey.name, sortsToDefaults(sortDescriptors_));
}

QMenu* TWLibraryActiveListVC::tableContextMenu() {
    if (!contextMenu_ || selectedLOIs().empty()) {
        return nullptr;
    }
    // Set at each opening, because the same menu serves the queue and the other categories: tracks
    // can be added from anywhere but the queue and removed just from there.
    addToQueueAction_->setEnabled(!showsQueue());
    deleteAction_->setEnabled(showsQueue());
    return contextMenu_;
}

// Adds up what surrounds the rows, in the same parts as the layout in loadView. Ten rows of 20
// take 200, the toolbar 30 and a failed-reload line another 44, which makes 274 before header,
// scroll bar and frame. The scroll bar is counted even when it is not shown.
double TWLibraryActiveListVC::heightShowingRows(int rows) const {
    if (!table_) {
        return 0.0;
    }
    const double line = notice_.kind == LibraryNotice::Kind::ReloadFailed ? kNoticeLineHeight : 0.0;
    const double header = table_->horizontalHeader()->isHidden() ? 0.0 : table_->horizontalHeader()->sizeHint().height();
    const double scrollBar = table_->horizontalScrollBar()->sizeHint().height();
    return kToolbarHeight + line + header + scrollBar + 2.0 * table_->frameWidth() +
           double(rows) * table_->verticalHeader()->defaultSectionSize();
}

} // namespace tw
