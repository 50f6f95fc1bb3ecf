/*
 * Fills the left column of the library browser and turns what is done to its rows into calls on
 * the track list and the queue. The table, its model and its row painter keep no rows of their
 * own: they ask the controller, which looks the row up in the list chosen by kind_. Selecting,
 * clicking and switching lists lead to rowSelected, which hands the category to the track list.
 * Dragging, the menu and a double-click collect their tracks through itemsOfRow. A change to kind_
 * or lists_ has to be followed by a model reset, or the table shows stale rows.
 */
#include "shell/library/TWLibraryCategoryColumnVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/support/Fonts.h"
#include "decks/support/ImageNamed.h"
#include "model/AutoDJ.h"
#include "model/Utils.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/library/TWArtQueue.h"
#include "shell/library/TWLibraryActiveListVC.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tw {
namespace {

// Used in both layout formulas of loadView, so that the pop-up and the table meet without a gap.
constexpr double kPopupHeight = 26.0;
// Leaves 3 points above and below the 16-point icon: 3 + 16 + 3 = 22.
constexpr int kRowHeight = 22;
// Compared with row numbers without a look at the category, so each of the four lists has to begin
// with the up-next queue.
constexpr int kQueueRow = 0;

// Draws a row: group rows (queue, recent, library) in bold capitals-free
// headings, others indented with their icon; the selection as a soft bar.
class CategoryRowDelegate : public QStyledItemDelegate {
public:
    explicit CategoryRowDelegate(TWLibraryCategoryColumnVC& owner) : owner_(owner) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto category = owner_.categoryAtRow(index.row());
        if (!category) {
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        // Relies on the order of the type values: those below kPlaylist are drawn as group rows.
        const bool group = category->type() < TWLibraryCategory::kPlaylist;
        const QRectF r = option.rect;
        // The painter is shared with the rows drawn next, so the font and pen set here are put
        // back at the end.
        p->save();
        if (selected) {
            p->fillRect(r, QColor(61, 111, 168));
        }
        double x = r.x() + (group ? 5 : 10);
        if (const auto icon = category->iconSelected(selected)) {
            const QImage image = imageNamed(*icon);
            if (!image.isNull()) {
                drawImageInRect(*p, image, QRectF(x, r.y() + 3, 16, 16));
            }
        }
        // The step is taken with or without an icon, so names line up. From the row's left edge, a
        // group name begins at 5 + 8 = 13 and another at 10 + 18 = 28, two points past its icon.
        x += group ? 8 : 18;
        p->setFont(applicationFontInViewPoints(group ? 12.0 : 11.5, group));
        p->setPen(selected ? QColor(Qt::white) : QColor(group ? 210 : 190, group ? 216 : 196, group ? 224 : 204));
        const QString name = QString::fromStdString(category->name());
        // The same width bounds the rectangle and the elision, so a long name ends in an ellipsis
        // and not in a cut letter.
        p->drawText(QRectF(x, r.y(), r.right() - x - 4, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetricsF(p->font()).elidedText(name, Qt::ElideRight, r.right() - x - 4));
        p->restore();
    }
    // One size whatever the row, as the table's uniform item sizes require.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, kRowHeight}; }

private:
    TWLibraryCategoryColumnVC& owner_;
};

// The pop-up above the column: its title in white bold on a dark bar, with
// a small triangle pointing down at the right.
class TWLibraryCategoryPopup : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // The base class is not called, so nothing of the style's own combo box shows; opening the
    // list and picking from it still come from QComboBox.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = rect();
        QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
        fill.setColorAt(0, QColor(62, 66, 73));
        fill.setColorAt(1, QColor(36, 39, 44));
        p.setPen(QColor(20, 21, 24));
        p.setBrush(fill);
        // The half-point inset puts the one-point outline on pixel centres, inside the widget.
        p.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
        const QFont font = applicationFontInViewPoints(13.0, true);
        p.setFont(font);
        // The shadow: black, one point below.
        const QRectF title(frame.x() + 10, 0, frame.width() - 10 - 24, frame.height());
        p.setPen(QColor(0, 0, 0, 200));
        p.drawText(title.translated(0, 1), Qt::AlignVCenter | Qt::AlignLeft, currentText());
        p.setPen(Qt::white);
        p.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, currentText());
        // In a pop-up 200 wide and 26 high the triangle runs from 178 to 190 with its tip at (184,
        // 16); the title ends at 176, just short of it.
        const double right = frame.width() - 10;
        const double left = right - 12;
        const double top = frame.height() * 0.5 - 3;
        QPolygonF triangle;
        triangle << QPointF(left, top) << QPointF(right, top) << QPointF(left + 6, top + 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 200));
        p.drawPolygon(triangle.translated(0, 1));
        p.setBrush(Qt::white);
        p.drawPolygon(triangle);
    }
};

} // namespace

// --- model ---------------------------------------------------------------------------------

int LibraryCategoryModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a row, and rows have no children here. The count is read from the
    // controller at each call.
    return parent.isValid() ? 0 : int(owner_.currentList().size());
}

// Answers the display text alone, as the delegate paints from the category itself. An invalid
// index has row -1, for which categoryAtRow gives null.
QVariant LibraryCategoryModel::data(const QModelIndex& index, int role) const {
    const auto category = owner_.categoryAtRow(index.row());
    if (!category || role != Qt::DisplayRole) {
        return {};
    }
    return QString::fromStdString(category->name());
}

// Drops are allowed by the flags even outside the rows; which row really takes one is decided in
// validateDrop.
Qt::ItemFlags LibraryCategoryModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                           : Qt::ItemIsDropEnabled;
}

// --- table ---------------------------------------------------------------------------------

TWLibraryCategoryTable::TWLibraryCategoryTable(TWLibraryCategoryColumnVC& owner) : owner_(owner) {
    setObjectName(QStringLiteral("categoryTable"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setUniformItemSizes(true);
    setStyleSheet(QStringLiteral("QListView { background: #1d1f23; border: none; }"));
}

// Accepts whatever comes in, because the row decides and is judged in dragMoveEvent. Qt sends no
// move events to a widget that refused the enter.
void TWLibraryCategoryTable::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

// Outside the rows indexAt gives row -1, which validateDrop refuses like any other row than the
// queue's.
void TWLibraryCategoryTable::dragMoveEvent(QDragMoveEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    const Qt::DropAction action = TWLibraryCategoryColumnVC::validateDrop(event->mimeData(), row);
    if (action == Qt::IgnoreAction) {
        event->ignore();
    } else {
        event->setDropAction(action);
        event->accept();
    }
}

// Handled here without the base class, so the model's own drop handling is not involved.
void TWLibraryCategoryTable::dropEvent(QDropEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    if (owner_.acceptDrop(event->mimeData(), row)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TWLibraryCategoryTable::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (!index.isValid()) {
        return;
    }
    // The tracks travel in this shared place and not in the mime data, whose bytes only mark the
    // type. They have to be set before exec, which returns when the drag is over; acceptDrop reads
    // them during it.
    TWLibraryOutlineItem::setDraggedItemsFromQueue(owner_.itemsOfRow(index.row()));
    auto* mime = new QMimeData;
    mime->setData(TWLibraryOutlineItem::kDraggingPasteboardType, "dummy");
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TWLibraryCategoryTable::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = owner_.menuForRow(indexAt(event->pos()).row())) {
        // popup returns at once, so the clicked row must be remembered in menuRow_ until an action
        // is picked.
        menu->popup(event->globalPos());
    }
}

// --- controller ----------------------------------------------------------------------------

TWLibraryCategoryColumnVC::TWLibraryCategoryColumnVC(TWLibraryActiveListVC& activeList)
    : activeList_(activeList),
      upNextQueue_(TWLibraryCategory::initType(TWLibraryCategory::kUpNextQueue, TWLibraryCategory::kUpNextQueueName,
                                               nullptr)),
      recent_(TWLibraryCategory::initType(TWLibraryCategory::kRecent, TWLibraryCategory::kRecentName, nullptr)) {}

TWLibraryCategoryColumnVC::~TWLibraryCategoryColumnVC() {
    // Cut before the members go, so that a reload still waiting for the main thread does not run
    // on a destroyed column.
    lifeline_.cut();
}

QWidget* TWLibraryCategoryColumnVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("categoryColumn"));
    auto* layout = new FormulaLayout(view);
    popup_ = new TWLibraryCategoryPopup;
    popup_->setObjectName(QStringLiteral("categoryPopup"));
    // The order has to match ListKind, since the chosen index is cast to it: index 1 is Artists in
    // both.
    popup_->addItems({QStringLiteral("Playlists"), QStringLiteral("Artists"), QStringLiteral("Albums"),
                      QStringLiteral("Genres")});
    // activated is sent for the user's choice only, not for setCurrentIndex, so showList can set
    // the pop-up without being called again.
    QObject::connect(popup_, &QComboBox::activated, view, [this](int index) { showList(ListKind(index)); });
    // Heights count from the bottom edge. In a view 400 high the pop-up takes 374 to 400 and the
    // table 0 to 374.
    layout->addWidget(popup_, [](Size s) { return Rect{0, s.height - kPopupHeight, s.width, kPopupHeight}; });

    table_ = new TWLibraryCategoryTable(*this);
    model_ = new LibraryCategoryModel(*this);
    // setModel does not take ownership; the parent makes the model go with the table.
    model_->setParent(table_);
    table_->setModel(model_);
    table_->setItemDelegate(new CategoryRowDelegate(*this));
    // Has to come after setModel, which gives the table a new selection model; a connection to the
    // earlier one would hear nothing.
    QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [this] { rowSelected(); });
    QObject::connect(table_, &QAbstractItemView::clicked, view, [this](const QModelIndex& index) { rowClicked(index.row()); });
    QObject::connect(table_, &QAbstractItemView::doubleClicked, view,
                     [this](const QModelIndex& index) { rowDoubleClicked(index.row()); });
    layout->addWidget(table_, [](Size s) { return Rect{0, 0, s.width, std::max(0.0, s.height - kPopupHeight)}; });

    menu_ = new QMenu(view);
    // menuRow_ is read when the action is picked, not when the menu is built.
    menu_->addAction(QStringLiteral("Add to Queue"), [this] { miAddPlaylistToQueue(menuRow_); });
    menu_->addAction(QStringLiteral("Replace Queue"), [this] { miReplaceQueueWithPlaylist(menuRow_); });
    return view;
}

// The reference points into lists_, so it must not be kept across a reload or a switch of list.
const CategoryList& TWLibraryCategoryColumnVC::currentList() const {
    switch (kind_) {
    case ListKind::Artists:
        return lists_.artists;
    case ListKind::Albums:
        return lists_.albums;
    case ListKind::Genres:
        return lists_.genres;
    case ListKind::Playlists:
        break;
    }
    return lists_.playlists;
}

// Gives null for a row outside the list, which the callers rely on in place of their own range
// checks. With five rows, 4 is the last category while 5 and -1 give null.
TWLibraryCategory::Ptr TWLibraryCategoryColumnVC::categoryAtRow(int row) const {
    const CategoryList& list = currentList();
    return row >= 0 && std::size_t(row) < list.size() ? list[std::size_t(row)] : nullptr;
}

// Answers -1 both before the view is loaded and when nothing is selected.
int TWLibraryCategoryColumnVC::selectedRow() const {
    if (!table_) {
        return -1;
    }
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TWLibraryCategoryColumnVC::selectRow(int row) {
    if (!table_ || row < 0 || row >= model_->rowCount()) {
        return;
    }
    const QModelIndex index = model_->index(row);
    // Sets the current row along with the selection because startDrag reads the current one. This
    // sends selectionChanged, so callers that show the tracks themselves block the signal first.
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    table_->scrollTo(index);
}

void TWLibraryCategoryColumnVC::reloadOnMain(std::shared_ptr<const SearchIndex> index,
                                             std::shared_ptr<const CategoryLists> lists) {
    if (!MainThread::isMainThread()) {
        // The closure holds its own shared pointers, so the snapshot stays alive until the main
        // thread gets to it.
        MainThread::postTo(lifeline_, [this, index, lists] { reloadOnMain(index, lists); });
        return;
    }
    if (table_ && !isViewLoaded()) {
        return; // the window has gone
    }
    // Creates the view if there is none yet; table_ and model_ are used unchecked from here on.
    view();
    if (!index) {
        index = buildSearchIndex(TWITunesLibrary::sharedInstance().contents());
        // Lists passed without an index cannot be matched to the snapshot just taken, so they are
        // built anew from it.
        lists.reset();
    }
    // One snapshot for all four lists and the search: a load finishing
    // meanwhile publishes a new one and is shown at its own reload.
    lists_ = lists ? *lists : buildCategoryLists(index->contents, upNextQueue_, recent_);
    activeList_.setSearchIndex(index);
    activeList_.loadRecentItems();
    {
        // The reset drops the selection and the row to show is found further down, so no selection
        // change may reach rowSelected in between.
        const QSignalBlocker block(table_->selectionModel());
        model_->reset();
    }
    const CategoryList& list = currentList();
    if (list.empty()) {
        activeList_.setWithCategory(nullptr);
        return;
    }
    const Value stored = UserDefaults::standard().object(kPreviouslySelectedDefaultsKey.name);
    // A stored value that is not a string counts as nothing stored.
    const auto row = categoryRowToSelect(
        list, stored.isString() ? std::optional<std::string>(stored.asString()) : std::nullopt);
    if (!row) {
        return;
    }
    {
        const QSignalBlocker block(table_->selectionModel());
        selectRow(int(*row));
    }
    // Called by hand as the signal was blocked: the new category is shown once, even when its row
    // number is the same as before.
    rowSelected();
}

std::optional<std::string> TWLibraryCategoryColumnVC::nameOfActivePlaylist() const {
    const auto category = categoryAtRow(selectedRow());
    return category ? std::optional<std::string>(category->name()) : std::nullopt;
}

// With nothing selected the track list is left as it is, so losing the highlight does not empty
// it.
void TWLibraryCategoryColumnVC::rowSelected() {
    if (const auto category = categoryAtRow(selectedRow())) {
        activeList_.setWithCategory(category);
    }
}

void TWLibraryCategoryColumnVC::rowDoubleClicked(int row) {
    // The queue row would replace the queue by itself, emptying it.
    if (row == kQueueRow) {
        return;
    }
    miReplaceQueueWithPlaylist(row);
}

// Needs a loaded view. kind_ is set first because the model reads its rows through it during the
// reset.
void TWLibraryCategoryColumnVC::showList(ListKind kind) {
    kind_ = kind;
    if (popup_ && popup_->currentIndex() != int(kind)) {
        popup_->setCurrentIndex(int(kind));
    }
    {
        const QSignalBlocker block(table_->selectionModel());
        model_->reset();
    }
    // The highlighted row and the listed tracks always agree.
    const auto shown = activeList_.currentCategory();
    const auto row = categoryRowAfterSwitch(currentList(), shown);
    if (!row) {
        return;
    }
    {
        const QSignalBlocker block(table_->selectionModel());
        selectRow(int(*row));
    }
    // When the shown category was found in the new list only the highlight moves, and the track
    // list is not set up again.
    if (categoryAtRow(int(*row)) != shown) {
        rowSelected();
    }
}

void TWLibraryCategoryColumnVC::rowClicked(int row) {
    // A click on the highlighted row shows it too, whatever the list shows.
    if (const auto category = categoryAtRow(row); category && category != activeList_.currentCategory()) {
        selectRow(row);
        rowSelected();
    }
}

// For the highlighted row, if the track list really shows it, the tracks come in the order seen
// there. Another row, such as one right-clicked without being selected, gives its category's own
// order.
std::vector<TWLibraryOutlineItem::Ptr> TWLibraryCategoryColumnVC::itemsOfRow(int row) const {
    const auto category = categoryAtRow(row);
    if (!category) {
        return {};
    }
    if (row == selectedRow() && activeList_.currentCategory() == category) {
        return activeList_.sortedItems();
    }
    const auto items = category->items();
    return std::vector<TWLibraryOutlineItem::Ptr>(items->begin(), items->end());
}

void TWLibraryCategoryColumnVC::miAddPlaylistToQueue(int row) {
    // One test covers the queue row and -1, the row of a click outside the rows.
    if (row <= kQueueRow || !categoryAtRow(row)) {
        return;
    }
    AutoDJ::sharedInstance().addItemsToEnd(itemsOfRow(row));
    if (showQueue_) {
        showQueue_();
    }
}

void TWLibraryCategoryColumnVC::miReplaceQueueWithPlaylist(int row) {
    // Tested here as well as in miAddPlaylistToQueue, because a row refused only there would
    // already have cost the user the queue.
    if (row <= kQueueRow || !categoryAtRow(row)) {
        return;
    }
    AutoDJ::sharedInstance().clearQueue();
    miAddPlaylistToQueue(row);
}

// One menu serves all rows: each call stores the row and sets the actions anew, so the menu must
// be shown before the next call.
QMenu* TWLibraryCategoryColumnVC::menuForRow(int row) {
    if (!menu_) {
        return nullptr;
    }
    menuRow_ = row;
    for (QAction* action : menu_->actions()) {
        action->setEnabled(row > kQueueRow && categoryAtRow(row) != nullptr);
    }
    return menu_;
}

// Used both while dragging and at the drop, so the cursor and the outcome agree.
Qt::DropAction TWLibraryCategoryColumnVC::validateDrop(const QMimeData* mime, int row) {
    if (!mime || row != kQueueRow) {
        return Qt::IgnoreAction;
    }
    if (mime->hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType)) {
        return Qt::CopyAction;
    }
    if (mime->hasUrls()) {
        // One supported local file is enough to accept the whole drop; acceptDrop leaves the
        // others out.
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile() && Utils::isSupportedAudioType(url.toLocalFile().toStdString())) {
                return Qt::CopyAction;
            }
        }
    }
    return Qt::IgnoreAction;
}

bool TWLibraryCategoryColumnVC::acceptDrop(const QMimeData* mime, int row) {
    if (validateDrop(mime, row) == Qt::IgnoreAction) {
        return false;
    }
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    // Has to be tested before the library type: a tile that carries both would otherwise be
    // appended a second time and not moved.
    if (mime->hasFormat(TWArtQueue::kQueueItemDragType)) {
        // A tile of the up-next strip: it moves to the end of the queue
        // itself (the drop answers a copy, so the strip does not remove it).
        if (const auto items = TWLibraryOutlineItem::draggedItems()) {
            for (const auto& item : *items) {
                // A track may have left the queue since the drag began; it is then appended like a
                // new one.
                if (autoDJ.isQueued(item)) {
                    autoDJ.moveItemToEnd(item);
                } else {
                    autoDJ.addItemToEnd(item);
                }
            }
        }
    } else if (mime->hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType)) {
        if (const auto items = TWLibraryOutlineItem::draggedItems()) {
            autoDJ.addItemsToEnd(*items);
        }
    } else {
        std::vector<TWLibraryOutlineItem::Ptr> items;
        for (const QUrl& url : mime->urls()) {
            const std::string path = url.toLocalFile().toStdString();
            // The test is repeated per file because validateDrop stops at the first match. Of
            // three files with one text file among them, two are queued, in the order dropped.
            if (url.isLocalFile() && Utils::isSupportedAudioType(path)) {
                if (auto item = TWLibraryOutlineItem::itemWithPath(path)) {
                    items.push_back(std::move(item));
                }
            }
        }
        autoDJ.addItemsToEnd(items);
    }
    // The track list may be showing the queue that has just changed.
    activeList_.refresh();
    return true;
}

} // namespace tw
