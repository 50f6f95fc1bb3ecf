/*
 * Joins the category column, the track list, the up-next strip and the library loader, and passes
 * tracks between them, the queue and the decks. The constructor links the parts through callbacks,
 * and loadView lays them out with the strip above the browser. Loading begins in viewDidLoad; each
 * result is posted to the main thread, where libraryLoadDidEnd rebuilds the lists and, after a
 * reload, puts the search and selection back. Controller messages load a deck or move the
 * highlighted row of the table in use.
 */
#include "shell/library/TWPlaylistAndQueuePanel.h"

#include "decks/support/FormulaLayout.h"
#include "decks/mixer/TWMasterVolumeVC.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "model/AutoDJ.h"
#include "model/DJMessage.h"
#include "model/TWITunesLibrary.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/library/LibraryDeckLoading.h"
#include "shell/library/TWArtQueue.h"
#include "shell/library/TWLibraryActiveListVC.h"
#include "shell/library/TWLibraryCategoryColumnVC.h"
#include "shell/shared/MainWindowParts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace tw {
namespace {

// Points at the panel made last, without owning it, and is null once that panel is destroyed.
TWPlaylistAndQueuePanel* g_panel = nullptr;

constexpr double kMargin = 4.0;
constexpr double kToolbarButtonWidth = 70.0;
constexpr double kToolbarButtonInset = 4.0;
constexpr double kToolbarHeight = 30.0;
constexpr double kAutoPlayButtonRight = 100.0;

// The controller messages the panel acts on.
constexpr const char* kNavigationMessages[] = {"DJMsg_boardDown", "DJMsg_boardLeft", "DJMsg_boardRight",
                                               "DJMsg_boardUp", "DJMsg_loadToDeck"};
// The master volume and microphone strip under the category column.
constexpr double kLevelsStripHeight = 24.0;

} // namespace

// The column keeps a reference to the track list, so the track list has to be made first and
// outlive it.
TWPlaylistAndQueuePanel::TWPlaylistAndQueuePanel(TWBottomPanelVC& parent)
    : parent_(parent), activeList_(std::make_unique<TWLibraryActiveListVC>()),
      categoryList_(std::make_unique<TWLibraryCategoryColumnVC>(*activeList_)) {
    g_panel = this;
    // Both parts share one recent category, so tracks added through the track list belong to the
    // row the column shows.
    activeList_->setRecentCategory(categoryList_->recentItems());
    activeList_->setAddItemsToQueue([this](const std::vector<ItemPtr>& items) { addItemsToQueue(items); });
    // A track loaded from the list goes to the less active deck; without a main window the request
    // is dropped.
    activeList_->setLoadItem([this](const ItemPtr& item) {
        if (MainWindowParts* window = MainWindowParts::current()) {
            loadItemOntoDeck(window->lessActiveSidePanel(), item);
        }
    });
    categoryList_->setShowQueue([this] { setQueueIsHidden(false); });
    // Made after the column, whose queue and recent categories it takes. The callback carries a
    // watch on the lifeline, so a result that arrives after the panel has gone is not delivered.
    loader_ = std::make_unique<LibraryLoadThread>(
        categoryList_->upNextQueue(), categoryList_->recentItems(),
        [this, watch = lifeline_.watch()](LibraryLoadThread::Result result) {
            // One hand-over per load, on the main thread.
            MainThread::postTo(watch, [this, result = std::move(result)] { libraryLoadDidEnd(result); });
        });
    for (const char* name : kNavigationMessages) {
        // The handlers use this, so the observations are kept and ended in the destructor.
        observations_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, [this](const Notification& notice) { handleLibraryActionMessage(notice.info); }));
    }
}

TWPlaylistAndQueuePanel::~TWPlaylistAndQueuePanel() {
    // The order matters: first results already posted are cut off, then controller messages stop,
    // and only then is the loader taken down. A load ending during that last step finds the
    // lifeline cut.
    lifeline_.cut();
    observations_.clear();
    loader_.reset();
    // A newer panel may have taken the place since; it must not be cleared by the older one.
    if (g_panel == this) {
        g_panel = nullptr;
    }
}

TWPlaylistAndQueuePanel* TWPlaylistAndQueuePanel::sharedPanel() {
    return g_panel;
}

QWidget* TWPlaylistAndQueuePanel::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("playlistAndQueueManager"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(22, 24, 27));
    view->setPalette(palette);
    auto* layout = new FormulaLayout(view);

    queueContainer_ = new QWidget;
    queueContainer_->setObjectName(QStringLiteral("artQueueContainer"));
    artQueue_ = new TWArtQueue;
    fillParent(artQueue_);
    artQueue_->setParent(queueContainer_);
    fillParent(artQueue_);
    // The strip and the track list each have an AutoPlay button, and a change of one repaints the
    // other. Only a repaint is asked for, so the two do not call each other in a circle. The strip
    // is checked because the track list can outlive it.
    activeList_->setUpdateOtherAutoPlay([this] {
        if (artQueue_) {
            artQueue_->autoPlayButton()->update();
        }
    });
    artQueue_->autoPlayButton()->setChanged([this] { activeList_->updateAutoPlayButton(); });
    // A queue change reaches the track list, which may be listing the queue, and its AutoPlay
    // button.
    artQueue_->setQueueDidChange([this] {
        activeList_->queueDidChange();
        activeList_->updateAutoPlayButton();
    });
    // The formula runs at each layout pass and reads the current state, so hiding the strip needs
    // no other formula, only a new pass. Heights count from the bottom: in a panel 600 high a
    // strip of 120 takes 480 to 600.
    layout->addWidget(queueContainer_, [this](Size s) {
        const double strip = shownStripHeight(s.height);
        return Rect{0, s.height - strip, s.width, strip};
    });

    bottomHalf_ = new QWidget;
    bottomHalf_->setObjectName(QStringLiteral("libraryBrowser"));
    auto* browser = new FormulaLayout(bottomHalf_);
    // Starts at 24 + 4 = 28 from the bottom, which leaves the levels strip and a margin beneath
    // the column.
    browser->addWidget(categoryList_->view(), [](Size s) {
        return Rect{0, kLevelsStripHeight + kMargin, kCategoryColumnWidth,
                    std::max(0.0, s.height - kLevelsStripHeight - kMargin)};
    });
    auto* masterVolumeContainer = new QWidget;
    masterVolumeContainer->setObjectName(QStringLiteral("masterVolumeContainer"));
    // The volume and the microphone split the column's width at 62 percent with a margin after the
    // split. For a column 200 wide the volume runs from 4 to 124 and the microphone from 128 to
    // 200.
    browser->addWidget(masterVolumeContainer,
                       [](Size) { return Rect{kMargin, 0, kCategoryColumnWidth * 0.62 - kMargin, kLevelsStripHeight}; });
    auto* micContainer = new QWidget;
    micContainer->setObjectName(QStringLiteral("microphoneContainer"));
    browser->addWidget(micContainer, [](Size) {
        const double x = kCategoryColumnWidth * 0.62 + kMargin;
        return Rect{x, 0, kCategoryColumnWidth - x, kLevelsStripHeight};
    });
    // Takes the width the column leaves; the lower bound keeps it from going negative in a very
    // narrow panel.
    browser->addWidget(activeList_->view(), [](Size s) {
        const double x = kCategoryColumnWidth + kMargin;
        return Rect{x, 0, std::max(0.0, s.width - x), s.height};
    });
    toggleQueue_ = new QPushButton(QStringLiteral("Up Next"));
    toggleQueue_->setObjectName(QStringLiteral("toggleShowQueue"));
    toggleQueue_->setCheckable(true);
    toggleQueue_->setChecked(true);
    // Sits in the toolbar at the top of the browser, to the right of the AutoPlay button. With a
    // browser 400 high it runs from 374 to 396, which is 4 points clear of the toolbar's edges.
    browser->addWidget(toggleQueue_, [](Size s) {
        return Rect{kCategoryColumnWidth + kMargin + kAutoPlayButtonRight, s.height - kToolbarHeight + kToolbarButtonInset,
                    kToolbarButtonWidth, kToolbarHeight - 2 * kToolbarButtonInset};
    });
    // clicked is sent for clicks and not for setChecked, so setQueueIsHidden can set the button
    // without being called again.
    QObject::connect(toggleQueue_, &QPushButton::clicked, view, [this](bool on) { setQueueIsHidden(!on); });
    // Uses the same strip height as the formula above, so the two parts fill the panel without a
    // gap or an overlap.
    layout->addWidget(bottomHalf_, [this](Size s) {
        return Rect{0, 0, s.width, std::max(0.0, s.height - shownStripHeight(s.height))};
    });
    // The master volume lives as long as the panel's view; the microphone
    // panel is the shared one.
    auto* masterVolume = new TWMasterVolumeVC;
    masterVolume->embedIn(masterVolumeContainer);
    QObject::connect(view, &QObject::destroyed, [masterVolume] { delete masterVolume; });
    TWMicrophonePanelVC::sharedInstance().embedIn(micContainer);
    return view;
}

// Gives the strip what the list leaves, within bounds. With a panel of 600, a list of 200 and a
// full height of 120, the 400 left are cut to 120. A list taller than the panel leaves a negative
// rest, which is raised to the lower bound. That bound is itself held to fullHeight, since
// std::clamp needs its low end not above its high end.
double TWPlaylistAndQueuePanel::upNextStripHeight(double panelHeight, double listHeight, double fullHeight) {
    const double left = panelHeight - listHeight;
    return std::clamp(left, std::min(kQueueStripSmallestHeight, fullHeight), fullHeight);
}

// A hidden strip takes no height; a shown one gives way until the track list has room for its
// least number of rows.
double TWPlaylistAndQueuePanel::shownStripHeight(double panelHeight) const {
    if (!queueShown_) {
        return 0.0;
    }
    return upNextStripHeight(panelHeight, activeList_->heightShowingRows(kLeastTrackRowsShown), queueHeight_);
}

void TWPlaylistAndQueuePanel::viewDidLoad() {
    // Asked for only now because the result is shown in the tables, which loadView has just made.
    loader_->requestFirstLoad();
    // The queue may already hold tracks from before the strip existed, so the strip is brought up
    // to date once by hand.
    artQueue_->updateToQueueChanges();
}

void TWPlaylistAndQueuePanel::libraryLoadDidEnd(const LibraryLoadThread::Result& result) {
    using Notice = TWLibraryActiveListVC::LibraryNotice;
    // Tells whether there is a library to list, which can be an earlier one when this load failed.
    const bool libraryShown = result.index && result.index->contents;
    if (!result.published && libraryShown) {
        // A failed reload: what is listed stays as it is.
        activeList_->setLibraryNotice({Notice::Kind::ReloadFailed, result.failure});
        return;
    }
    // The tracks selected and the search stay across a reload where the
    // same category is shown again.
    const auto shownCategory = activeList_->currentCategory();
    const std::string shownName = shownCategory ? shownCategory->name() : std::string();
    const auto selected = activeList_->selectedLOIs();
    const QString search = activeList_->searchField() ? activeList_->searchField()->text() : QString();
    // Past the return above, a missing library means that nothing can be listed, and the notice
    // then gives the reason.
    activeList_->setLibraryNotice(libraryShown ? Notice{} : Notice{Notice::Kind::NoLibrary, result.failure});
    categoryList_->reloadOnMain(result.index, result.lists);
    const auto& category = activeList_->currentCategory();
    // Compared by type and name, since a rebuilt list can hold new objects for the same
    // categories. The type keeps an artist and a playlist of the same name apart. After the first
    // load nothing is put back.
    if (result.reload && category && shownCategory && category->type() == shownCategory->type() &&
        category->name() == shownName) {
        if (!search.isEmpty()) {
            activeList_->searchField()->setText(search);
        }
        // The selection comes last, so that it is made with the search already in place.
        activeList_->selectItems(selected);
    }
}

void TWPlaylistAndQueuePanel::waitForLibraryLoad() {
    // Waits for the loader alone. Its result is posted to the main thread separately, so the lists
    // may not have been rebuilt when this returns.
    loader_->waitUntilIdle();
}

std::optional<std::string> TWPlaylistAndQueuePanel::nameOfActivePlaylist() const {
    return categoryList_->nameOfActivePlaylist();
}

void TWPlaylistAndQueuePanel::refreshInfoForItem(const ItemPtr& item) {
    activeList_->refreshInfoForItem(item);
}

void TWPlaylistAndQueuePanel::refreshITunesLibrary() {
    // The category shown now is the one shown after the reload (the column
    // selects the stored name after every load).
    if (const auto name = nameOfActivePlaylist()) {
        TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.set(*name);
    }
    const std::string path = TWITunesLibrary::kLibraryPathDefaultsKey.get();
    // An empty setting means that no path was chosen, and the loader is told so by an empty
    // optional, not by an empty path.
    loader_->requestReload(path.empty() ? std::nullopt : std::optional<std::filesystem::path>(path));
}

void TWPlaylistAndQueuePanel::addItemToQueue(const ItemPtr& item) {
    AutoDJ::sharedInstance().addItemToEnd(item);
    activeList_->refresh();
}

void TWPlaylistAndQueuePanel::addItemsToQueue(const std::vector<ItemPtr>& items) {
    AutoDJ::sharedInstance().addItemsToEnd(items);
    activeList_->refresh();
}

// Does nothing while the queue itself is listed, so its tracks are not queued a second time.
void TWPlaylistAndQueuePanel::addSelectedItemsToQueue() {
    const auto& category = activeList_->currentCategory();
    const auto selected = activeList_->selectedLOIs();
    if (category && category->type() != TWLibraryCategory::kUpNextQueue && !selected.empty()) {
        addItemsToQueue(selected);
    }
}

// The counterpart of addSelectedItemsToQueue: acts only while the queue is listed, so tracks of a
// playlist or of the library are not removed by it.
void TWPlaylistAndQueuePanel::removeSelectedItemsFromQueue() {
    const auto& category = activeList_->currentCategory();
    if (category && category->type() == TWLibraryCategory::kUpNextQueue && !activeList_->selectedLOIs().empty()) {
        activeList_->removeSelectedItems();
    }
}

// Null without a main window. The panel returned belongs to that window and should not be kept.
TWMiddleSidePanelVC* TWPlaylistAndQueuePanel::deckPanel(bool left) const {
    MainWindowParts* window = MainWindowParts::current();
    if (!window) {
        return nullptr;
    }
    return &window->sidePanel(left);
}

// A deck takes one track, so of several selected only the first is loaded.
void TWPlaylistAndQueuePanel::moveSelectedItemToLeftElseRight(bool left) {
    const auto selected = activeList_->selectedLOIs();
    if (selected.empty()) {
        return;
    }
    if (TWMiddleSidePanelVC* panel = deckPanel(left)) {
        loadItemOntoDeck(*panel, selected.front());
    }
}

void TWPlaylistAndQueuePanel::addRecentItem(const ItemPtr& item) {
    activeList_->addRecentItem(item);
}

void TWPlaylistAndQueuePanel::setQueueIsHidden(bool hidden) {
    // Set before the layout pass below, whose formulas read it. The parts are checked one by one
    // because this can be called before the view is loaded.
    queueShown_ = !hidden;
    if (toggleQueue_) {
        toggleQueue_->setChecked(queueShown_);
    }
    if (queueContainer_) {
        queueContainer_->setVisible(queueShown_);
    }
    if (isViewLoaded() && view()->layout()) {
        // The view's size has not changed, so Qt has no reason of its own to lay it out; the call
        // applies the new strip height at once.
        view()->layout()->setGeometry(view()->rect());
    }
}

void TWPlaylistAndQueuePanel::handleLibraryActionMessage(const Value& message) {
    const std::string type = djMessageType(message);
    if (type == "DJMsg_loadToDeck") {
        // A message without a deck id reads as 0. Any id other than DJDeckIdLeft means the right
        // deck.
        const bool left = djMessageUInt32(message, kDJMessageIdKey).value_or(0) == DJDeckIdLeft;
        AutoDJ& autoDJ = AutoDJ::sharedInstance();
        // The queue goes first; the track selected in the list is loaded only when nothing is
        // queued.
        if (autoDJ.upNextQueue()->empty()) {
            moveSelectedItemToLeftElseRight(left);
        } else {
            autoDJ.loadNextItemToLeft(left);
        }
        return;
    }
    // Stands after the deck loading, which can draw on the queue without a view; the moves below
    // need the tables.
    if (!isViewLoaded()) {
        return;
    }
    // The table acted on is the one the user last gave the keyboard to.
    QAbstractItemView* category = categoryList_->tv_categoryTable();
    QAbstractItemView* table = (category && category->hasFocus()) ? category
                                                                  : static_cast<QAbstractItemView*>(
                                                                        activeList_->tv_activeListTable());
    if (!table || !table->model()) {
        return;
    }
    if (type == "DJMsg_boardDown" || type == "DJMsg_boardUp") {
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        const int current = selected.isEmpty() ? -1 : selected.front().row();
        const int row = type == "DJMsg_boardDown" ? current + 1 : current - 1;
        // With nothing selected current is -1, so down goes to row 0 and up does nothing. The ends
        // do not wrap: with ten rows, down from row 9 would give 10 and is ignored.
        if (row < 0 || (current < 0 && type == "DJMsg_boardUp") || row >= table->model()->rowCount()) {
            return;
        }
        const QModelIndex index = table->model()->index(row, 0);
        // The selection signal is left on, so a move in the category column shows the new row's
        // tracks just as a click does. The Rows flag selects the whole row in a table with several
        // columns.
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        table->scrollTo(index);
    } else if (type == "DJMsg_boardLeft" || type == "DJMsg_boardRight") {
        // The key view after the table and then the one before it: the
        // keyboard ends on the acted-on table.
        table->setFocus(Qt::OtherFocusReason);
    }
}

std::shared_ptr<UpNextQueueView> TWPlaylistAndQueuePanel::artQueueView() const {
    // The strip belongs to its window; the model gets a reference that does not own it.
    return artQueue_ ? std::shared_ptr<UpNextQueueView>(std::shared_ptr<void>(), artQueue_.data()) : nullptr;
}

} // namespace tw
