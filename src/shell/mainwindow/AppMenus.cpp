/*
 * Builds the application's menu bar and connects its items to the decks, the library panel and the
 * windows. The constructor makes the bar, fits its titles and fills the menus in the order they
 * appear; from then on callbacks do the work. The deck submenus come from one static table, whose
 * rows pair an operation with the property names to report, and runControlMenuAction carries a row
 * out. Decks, panel and main window are looked up when an item is chosen, and without them the
 * item does nothing. Resizes refit the titles, and focus changes show or hide the Edit menu.
 */
#include "shell/mainwindow/AppMenus.h"

#include "QYCrashAndUpdate/QYCrashAndUpdate.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "engine/api/DJAudioEngine.h"
#include "model/AutoDJ.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "model/TrackInfoCache.h"
#include "shell/windows/AboutWindow.h"
#include "shell/shared/AppCommands.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/shared/MainWindowParts.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/windows/TWMidiTestWC.h"
#include "shell/windows/TWSizeTesterWC.h"
#include "shell/shared/WebPages.h"
#include "shell/windows/WelcomeWindowController.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <functional>

namespace tw {
namespace {

// Vertical padding of a menu title, above and below its text.
constexpr int kTitlePaddingPx = 1;

// Runs `resized` after each resize of the watched widget.
class ResizeWatcher : public QObject {
public:
    // The parent owns the watcher, so passing the watched widget as parent lets both end together.
    ResizeWatcher(QObject* parent, std::function<void()> resized) : QObject(parent), resized_(std::move(resized)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            resized_();
        }
        // The event is only observed: returning false lets the watched widget still handle its own
        // resize.
        return false;
    }

private:
    std::function<void()> resized_;
};

// The bar watches its window's events for the Alt key that opens it. Styled
// by a style sheet, it works out its style rules for every event it is asked
// about, and a playing deck sends the window a repaint request on every frame:
// those (and paints) pass by unasked, as the Alt key never comes with them.
class StripMenuBar : public QMenuBar {
public:
    using QMenuBar::QMenuBar;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
            // False means "not filtered", so the window still receives its repaint; only the bar's
            // own look at the event is left out.
            return false;
        }
        return QMenuBar::eventFilter(watched, event);
    }

protected:
    // The bar lies in the window's title strip: a press beside the titles
    // is the strip's, and goes on to the window, which moves.
    void mousePressEvent(QMouseEvent* event) override {
        // Only a left press with no title under it starts a strip drag. Ignoring the event makes
        // Qt offer it to the parent widget; a press on a title, or with another button, gets the
        // normal menu handling.
        stripDrag_ = event->button() == Qt::LeftButton && !actionAt(event->position().toPoint());
        if (stripDrag_) {
            event->ignore();
            return;
        }
        QMenuBar::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A window manager that took over the move may keep the release:
        // the drag ends with the button.
        stripDrag_ = stripDrag_ && (event->buttons() & Qt::LeftButton);
        // Moves of a strip drag go the same way as its press, so the parent sees the whole gesture
        // and QMenuBar sees none of it.
        if (stripDrag_) {
            event->ignore();
            return;
        }
        QMenuBar::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The flag is cleared before the release is passed on, so the next press starts afresh. A
        // release that ends no strip drag belongs to the menus.
        if (stripDrag_) {
            stripDrag_ = false;
            event->ignore();
            return;
        }
        QMenuBar::mouseReleaseEvent(event);
    }

private:
    // True from a left press beside the titles until the release, or until a move arrives without
    // the left button held.
    bool stripDrag_ = false;
};

constexpr float kStep = 0.05f;
// The three levels the EQ rows can set on a band; Reset EQ uses the neutral one for low, mid and
// high alike.
constexpr float kEqNeutral = 0.5f;
constexpr float kEqNumb = 0.2f;
constexpr float kEqKill = 0.0f;

// Makes a table row without shortcuts that sets one EQ band to a fixed value. The setter and the
// value are copied into the operation, so the row depends on nothing from this call; `name` must
// be the property that `set` changes, as it is what gets reported.
ControlMenuAction eqRow(const char* title, void (TWDeckController::*set)(float), float value, const char* name) {
    return {title, "", "", [set, value](TWDeckController& deck) { (deck.*set)(value); }, {name}};
}

// Null while there is no main window, so callers test the result before use.
MainWindowParts* mainWindow() {
    return MainWindowParts::current();
}

// Cut, copy, paste and select-all on the focused text.
enum class EditCommand { Cut, Copy, Paste, SelectAll };

// A template because Qt's line, rich-text and plain-text editors share these four calls by name
// only, not through a common base class.
template <typename Editor>
void apply(Editor* editor, EditCommand command) {
    switch (command) {
    case EditCommand::Cut:
        editor->cut();
        break;
    case EditCommand::Copy:
        editor->copy();
        break;
    case EditCommand::Paste:
        editor->paste();
        break;
    case EditCommand::SelectAll:
        editor->selectAll();
        break;
    }
}

// Works on whichever widget has the focus at the moment of the call. With no focus, or a focused
// widget of another kind, every cast gives null and the command does nothing.
void editFocused(EditCommand command) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* l = qobject_cast<QLineEdit*>(focus)) {
        apply(l, command);
    } else if (auto* t = qobject_cast<QTextEdit*>(focus)) {
        apply(t, command);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(focus)) {
        apply(p, command);
    }
}

// Decides whether the Edit menu is shown. A read-only editor counts as no editor, and so does
// null, which is what the focus signal passes when no widget has the focus.
bool isTextEditor(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    return false;
}

} // namespace

// Built on the first call and kept, unchanged, until the program ends. The menu items hold
// references to these rows, so the table must stay static and must not be rebuilt or reordered at
// run time.
const std::vector<ControlMenuAction>& controlMenuActions() {
    static const std::vector<ControlMenuAction> actions = [] {
        std::vector<ControlMenuAction> rows;
        // The fields are the title, the left and right deck shortcuts, the operation, and the
        // names reported after it. Toggle rows read the deck's present state when run and set its
        // opposite.
        rows.push_back({"Play", "Ctrl+1", "Ctrl+2", [](TWDeckController& d) { d.setIsPlayOn(!d.isPlayOn()); },
                        {"isPlayOn"}});
        rows.push_back({"Remove Track", "", "", [](TWDeckController& d) { d.replaceLOI(nullptr, true); }, {}});
        rows.push_back({"Volume Up", "", "", [](TWDeckController& d) { d.setGain(d.gain() + kStep); }, {"gain"}});
        rows.push_back({"Volume Down", "", "", [](TWDeckController& d) { d.setGain(d.gain() - kStep); }, {"gain"}});
        rows.push_back({"Speed Up", "", "", [](TWDeckController& d) { d.setSpeed(d.speed() + kStep); }, {"speed"}});
        rows.push_back({"Speed Down", "", "", [](TWDeckController& d) { d.setSpeed(d.speed() - kStep); }, {"speed"}});
        rows.push_back({"Lock Pitch", "", "", [](TWDeckController& d) { d.setIsPitchLockOn(!d.isPitchLockOn()); },
                        {"isPitchLockOn"}});
        rows.push_back({"Sync", "", "", [](TWDeckController& d) { d.setIsSpeedSyncOn(!d.isSpeedSyncOn()); },
                        {"isSpeedSyncOn"}});
        // n counts from 1 because markCueNow is given the cue's number, while the arrays count
        // from 0: for n = 3 the row is "Set Cue 3", calls markCueNow(3) and reports cueTime3. n is
        // captured by value, as the loop is long over when the row runs.
        for (int n = 1; n <= 4; ++n) {
            static const char* const kSet[] = {"Set Cue 1", "Set Cue 2", "Set Cue 3", "Set Cue 4"};
            static const char* const kNames[] = {"cueTime1", "cueTime2", "cueTime3", "cueTime4"};
            rows.push_back({kSet[n - 1], "", "", [n](TWDeckController& d) { d.markCueNow(n); }, {kNames[n - 1]}});
        }
        // Here n runs from 0 to 3 and goes to gotoCue as it is, so "Go to Cue 1" passes 0. The
        // rows report no name.
        for (int n = 0; n < 4; ++n) {
            static const char* const kGo[] = {"Go to Cue 1", "Go to Cue 2", "Go to Cue 3", "Go to Cue 4"};
            rows.push_back({kGo[n], "", "", [n](TWDeckController& d) { d.gotoCue(n); }, {}});
        }
        rows.push_back({"All Effects Off", "", "", [](TWDeckController& d) { d.turnAllFXOff(); }, {}});
        // The closing true sets `together`: the three bands are all changed first and then
        // reported in a single call, not one after another.
        rows.push_back({"Reset EQ", "", "",
                        [](TWDeckController& d) {
                            d.setEqLow(kEqNeutral);
                            d.setEqMid(kEqNeutral);
                            d.setEqHigh(kEqNeutral);
                        },
                        {"eqLow", "eqMid", "eqHigh"},
                        true});
        // Each band has three rows, which differ only in the level they set. The setter and the
        // reported name must be for the same band, or observers would be told of the wrong
        // property.
        rows.push_back(eqRow("Kill High", &TWDeckController::setEqHigh, kEqKill, "eqHigh"));
        rows.push_back(eqRow("Numb High", &TWDeckController::setEqHigh, kEqNumb, "eqHigh"));
        rows.push_back(eqRow("Reset High", &TWDeckController::setEqHigh, kEqNeutral, "eqHigh"));
        rows.push_back(eqRow("Kill Mid", &TWDeckController::setEqMid, kEqKill, "eqMid"));
        rows.push_back(eqRow("Numb Mid", &TWDeckController::setEqMid, kEqNumb, "eqMid"));
        rows.push_back(eqRow("Reset Mid", &TWDeckController::setEqMid, kEqNeutral, "eqMid"));
        rows.push_back(eqRow("Kill Low", &TWDeckController::setEqLow, kEqKill, "eqLow"));
        rows.push_back(eqRow("Numb Low", &TWDeckController::setEqLow, kEqNumb, "eqLow"));
        rows.push_back(eqRow("Reset Low", &TWDeckController::setEqLow, kEqNeutral, "eqLow"));
        return rows;
    }();
    return actions;
}

// The operation runs first, so that whoever is notified reads the new values. A row marked
// `together` reports its names in one call, any other row one call per name; an empty list without
// that mark reports nothing. The sender is passed along with each notification.
void runControlMenuAction(const ControlMenuAction& action, TWDeckController& deck, const void* sender) {
    action.operation(deck);
    if (action.together) {
        deck.notifyOfChanges(action.notified, sender);
        return;
    }
    for (const std::string& name : action.notified) {
        deck.notifyOfChange(name, sender);
    }
}

// The host is the bar's parent and so owns it. The Edit menu has to be built before the focus
// signal is connected, because textEditingChanged uses its action without a check.
AppMenus::AppMenus(QWidget* host) {
    menuBar_ = new StripMenuBar(host);
    // Keeps the bar inside the window, even on a desktop that would show menus in a global bar.
    menuBar_->setNativeMenuBar(false);
    menuBar_->setObjectName(QStringLiteral("applicationMenuBar"));
    fitTitlesToHeight();
    // The strip scales with the window: the titles' size follows its height.
    auto* resizeWatcher = new ResizeWatcher(menuBar_, [this] { fitTitlesToHeight(); });
    // The watcher is a child of the bar it watches, so its captured `this` is not called through
    // it once the bar is gone.
    menuBar_->installEventFilter(resizeWatcher);
    buildApplicationMenu();
    buildEditMenu();
    buildControlMenu();
    buildLibraryMenu();
    buildWindowMenu();
    buildHelpMenu();
    buildDebugMenu();
    // The bar serves as the connection's context: Qt drops the connection when the bar is
    // destroyed, although the application object lives on.
    QObject::connect(qApp, &QApplication::focusChanged, menuBar_.data(),
                     [this](QWidget*, QWidget* now) { textEditingChanged(isTextEditor(now)); });
}

void AppMenus::buildApplicationMenu() {
    QMenu* app = menuBar_->addMenu(QStringLiteral("Tarnwave"));
    app->addAction(QStringLiteral("About Tarnwave"), [] { AboutWindow::open(); });
    app->addAction(QStringLiteral("Check for Updates..."), [] { QYCrashAndUpdate::checkForUpdatesNow(); });
    app->addSeparator();
    app->addAction(QStringLiteral("Preferences..."), QKeySequence::Preferences,
                   [] { PreferencesController::controller().showWindow(); });
    app->addSeparator();
    app->addAction(QStringLiteral("Quit Tarnwave"), QKeySequence::Quit, [] {
        // Quitting is asked of the application's command object rather than done here; without one
        // the item has no effect.
        if (AppCommands* delegate = AppCommands::current()) {
            delegate->requestTermination();
        }
    });
}

// Shown only while a text is being edited.
void AppMenus::buildEditMenu() {
    edit_ = new QMenu(QStringLiteral("Edit"));
    edit_->addAction(QStringLiteral("Cut"), QKeySequence::Cut, [] { editFocused(EditCommand::Cut); });
    edit_->addAction(QStringLiteral("Copy"), QKeySequence::Copy, [] { editFocused(EditCommand::Copy); });
    edit_->addAction(QStringLiteral("Paste"), QKeySequence::Paste, [] { editFocused(EditCommand::Paste); });
    edit_->addAction(QStringLiteral("Select All"), QKeySequence::SelectAll, [] { editFocused(EditCommand::SelectAll); });
    // The returned action stands for the whole menu in the bar. Showing or hiding it is how
    // textEditingChanged switches the menu, which starts hidden.
    editMenuAction_ = menuBar_->addMenu(edit_);
    editMenuAction_->setVisible(false);
}

void AppMenus::buildControlMenu() {
    QMenu* control = menuBar_->addMenu(QStringLiteral("Control"));
    control->addAction(QStringLiteral("All Decks On/Off"), QKeySequence(QStringLiteral("Ctrl+0")), [] {
        const AppCommands* sender = AppCommands::current();
        const std::shared_ptr<TWDeckController> leftDeck = MainWindowService::leftDeck();
        const std::shared_ptr<TWDeckController> rightDeck = MainWindowService::rightDeck();
        // Both decks are needed; if either is missing, neither is touched. The shared pointers
        // keep them alive through the changes below.
        if (!leftDeck || !rightDeck) {
            return;
        }
        TWDeckController& left = *leftDeck;
        TWDeckController& right = *rightDeck;
        // The decks start only when both are stopped. With the left playing and the right stopped,
        // `on` is false and both end up off; a second choice then starts both.
        const bool on = !(left.isPlayOn() || right.isPlayOn());
        left.setIsPlayOn(on);
        right.setIsPlayOn(on);
        // Reported only after both decks are set, so an observer of the first notification already
        // finds the two in the same state.
        left.notifyOfChange("isPlayOn", sender);
        right.notifyOfChange("isPlayOn", sender);
    });
    autoDJ_ = control->addAction(QStringLiteral("Auto DJ"));
    autoDJ_->setCheckable(true);
    // Choosing a checkable item flips its mark by itself. The mark is therefore set again from the
    // auto-DJ's state afterwards, so that a start that did not take hold leaves it off.
    QObject::connect(autoDJ_, &QAction::triggered, [this] {
        AutoDJ& autoDJ = AutoDJ::sharedInstance();
        autoDJ.isPlaying() ? autoDJ.stopPlaying() : autoDJ.startPlaying();
        autoDJ_->setChecked(autoDJ.isPlaying());
    });
    // The check mark shows the auto-DJ's real state (the queue's own button may have changed it).
    QObject::connect(control, &QMenu::aboutToShow, [this] { autoDJ_->setChecked(AutoDJ::sharedInstance().isPlaying()); });
    addDeckMenus(control);
    control->addSeparator();
    addEffectSetupItems(control);
}

// One submenu per deck, from the Control-menu table.
void AppMenus::addDeckMenus(QMenu* control) {
    for (const bool left : {true, false}) {
        QMenu* deckMenu = control->addMenu(left ? QStringLiteral("Left Deck") : QStringLiteral("Right Deck"));
        // The row must be a reference: the lambda below captures it by reference and so refers to
        // the static table's element, which outlives the menu. A local copy would be gone by the
        // time an item is chosen.
        for (const ControlMenuAction& row : controlMenuActions()) {
            const char* shortcut = left ? row.shortcutLeft : row.shortcutRight;
            QAction* item = deckMenu->addAction(QString::fromUtf8(row.title), [left, &row] {
                // The deck is fetched at the time of the choice, so the item acts on the deck then
                // in place, and on none if there is none.
                if (const auto deck = left ? MainWindowService::leftDeck() : MainWindowService::rightDeck()) {
                    runControlMenuAction(row, *deck, AppCommands::current());
                }
            });
            // An empty string means no shortcut. In the Play row, the left deck gets Ctrl+1 and
            // the right deck Ctrl+2, so the two submenus do not compete for one key.
            if (*shortcut) {
                item->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
            }
        }
    }
}

void AppMenus::addEffectSetupItems(QMenu* control) {
    QAction* saveFX = control->addAction(QStringLiteral("Save Effect Set-up"));
    QAction* saveAsFX = control->addAction(QStringLiteral("Save Effect Set-up As..."));
    loadFX_ = control->addAction(QStringLiteral("Load Effect Set-up"));
    QAction* clearFX = control->addAction(QStringLiteral("Clear Effect Set-up"));
    // Effect set-ups are not stored yet: the items do nothing.
    for (QAction* item : {saveFX, saveAsFX, clearFX}) {
        item->setEnabled(false);
    }
    // The application delegate enables it when a saved set-up exists.
    loadFX_->setEnabled(false);
}

void AppMenus::buildLibraryMenu() {
    QMenu* library = menuBar_->addMenu(QStringLiteral("Library"));
    // The library panel's commands, run on the panel while there is one.
    static constexpr struct {
        const char* title;
        void (TWPlaylistAndQueueManagerVC::*command)();
    } kPanelCommands[] = {
        {"Add to Queue", &TWPlaylistAndQueueManagerVC::addSelectedItemsToQueue},
        {"Remove from Queue", &TWPlaylistAndQueueManagerVC::removeSelectedItemsFromQueue},
        {"Reload Music Library", &TWPlaylistAndQueueManagerVC::refreshITunesLibrary},
    };
    // Each item keeps a copy of its member pointer and asks for the panel when chosen. A new panel
    // command needs only another row, provided it takes no arguments and returns nothing.
    for (const auto& row : kPanelCommands) {
        library->addAction(QString::fromUtf8(row.title), [command = row.command] {
            if (const auto panel = TWPlaylistAndQueueManagerVC::sharedInstance()) {
                ((*panel).*command)();
            }
        });
    }
    library->addSeparator();
    library->addAction(QStringLiteral("Export Saved Track Info..."), [] { TrackInfoCache::cache().runExportCacheDialog(); });
    library->addAction(QStringLiteral("Import Saved Track Info..."), [] { TrackInfoCache::cache().runImportCacheDialog(); });
    library->addAction(QStringLiteral("Clear All Saved Track Info..."), [] {
        // Clearing goes through the application's command object, whereas export and import above
        // call the cache's own dialogs directly.
        if (AppCommands* delegate = AppCommands::current()) {
            delegate->clearAllCachedInfo();
        }
    });
}

void AppMenus::buildWindowMenu() {
    QMenu* window = menuBar_->addMenu(QStringLiteral("Window"));
    window->addAction(QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), [] {
        if (MainWindowParts* w = mainWindow()) {
            w->window()->showMinimized();
        }
    });
    window->addAction(QStringLiteral("Zoom"), [] {
        if (MainWindowParts* w = mainWindow()) {
            // One item serves both ways: a maximized window goes back to its normal size, any
            // other is maximized.
            w->window()->isMaximized() ? w->window()->showNormal() : w->window()->showMaximized();
        }
    });
    window->addAction(QStringLiteral("Close"), QKeySequence::Close, [] {
        if (MainWindowParts* w = mainWindow()) {
            w->window()->performClose();
        }
    });
}

void AppMenus::buildHelpMenu() {
    QMenu* help = menuBar_->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Welcome Guide"), [] { WelcomeWindowController::openWindow(); });
    QAction* faq = help->addAction(QStringLiteral("Frequently Asked Questions"), [] { WebPages::openFAQ(); });
    // Offered only when the build names the maker's web site.
    auto showConfiguredItems = [faq] { faq->setVisible(WebPages::address(WebPages::kMakerWebSiteKey).has_value()); };
    showConfiguredItems();
    QObject::connect(help, &QMenu::aboutToShow, help, showConfiguredItems);
    help->addAction(QStringLiteral("Contact Us"), [] { ContactUsWC::open(); });
}

void AppMenus::buildDebugMenu() {
    QMenu* debug = menuBar_->addMenu(QStringLiteral("Debug"));
    printCPU_ = debug->addAction(QStringLiteral("Print CPU Load"));
    printCPU_->setCheckable(true);
    debug->addAction(QStringLiteral("Size Tester..."), [this] {
        // Every choice makes a new tester; the assignment destroys the one before it, so at most
        // one exists. The MIDI test below is instead made once and shown again.
        sizeTester_ = std::make_unique<TWSizeTesterWC>();
        sizeTester_->window()->show();
        sizeTester_->window()->raise();
        sizeTester_->window()->activateWindow();
    });
    debug->addAction(QStringLiteral("MIDI Test..."), [this] {
        // Kept with the menus, which go before the application object does.
        if (!midiTest_) {
            midiTest_ = std::make_unique<TWMidiTestWC>();
        }
        midiTest_->showWindow();
    });
    // triggered follows a choice by the user, not a call to setChecked, and by then the mark has
    // already flipped, so isChecked gives the wanted new state.
    QObject::connect(printCPU_, &QAction::triggered, [this] {
        if (AppCommands* delegate = AppCommands::current()) {
            delegate->setDoPrintCPULoad(printCPU_->isChecked());
        }
    });
}

// Defined in this file because the kept tester windows are complete types here, as destroying them
// requires.
AppMenus::~AppMenus() = default;

// Gives the largest title size whose line height plus padding fits the bar, trying from the
// maximum down. At a height of 20 and a padding of 1 above and below, the font's line may take 18
// pixels. The minimum is returned untested, so in a very low bar the titles may not fit.
int AppMenus::titlePixelSizeForHeight(int heightPx, const QFont& font) {
    QFont sized = font;
    for (int px = kMaxTitlePx; px > kMinTitlePx; --px) {
        sized.setPixelSize(px);
        if (QFontMetrics(sized).height() + 2 * kTitlePaddingPx <= heightPx) {
            return px;
        }
    }
    return kMinTitlePx;
}

void AppMenus::fitTitlesToHeight() {
    if (!menuBar_) {
        return;
    }
    // Before the first layout the bar has no height of its own yet.
    const int height = menuBar_->height() > 0 ? menuBar_->height() : kMaxTitlePx * 2;
    const int px = titlePixelSizeForHeight(height, menuBar_->font());
    // Many resizes lead to the same size; stopping here spares the bar a new style sheet, which Qt
    // would have to parse and apply again.
    if (px == titlePixelSize_) {
        return;
    }
    // Recorded before the style sheet is set, so a resize caused by the new style would already be
    // compared with this size.
    titlePixelSize_ = px;
    // Over the strip's own gradient, not a bar of its own.
    menuBar_->setStyleSheet(QStringLiteral("QMenuBar { background: transparent; color: #c9ccd1; font-size: %1px; }"
                                           "QMenuBar::item { background: transparent; padding: %2px 7px; }"
                                           "QMenuBar::item:selected { background: #f29a2e; color: black; "
                                           "border-radius: 3px; }")
                                .arg(px)
                                .arg(kTitlePaddingPx));
}

// Finds an item by the exact titles of its menu and itself, or gives null. Only the direct entries
// of a top menu are searched: "Control" with "Left Deck" finds the submenu's action, but "Control"
// with "Volume Up" finds nothing, as that lies one level deeper.
QAction* AppMenus::action(const QString& menu, const QString& title) const {
    for (QAction* top : menuBar_->actions()) {
        if (top->text() == menu && top->menu()) {
            for (QAction* item : top->menu()->actions()) {
                if (item->text() == title) {
                    return item;
                }
            }
        }
    }
    return nullptr;
}

// Acts only on a change: when the focus moves from one editable text to another, the menu stays as
// it is and nothing is logged.
void AppMenus::textEditingChanged(bool editing) {
    if (editMenuAction_->isVisible() != editing) {
        QYLogLevel(kQYLogLevelNotice, "[AppDelegate %s]", editing ? "textDidBeginEditing:" : "textDidEndEditing:");
        editMenuAction_->setVisible(editing);
    }
}

} // namespace tw
