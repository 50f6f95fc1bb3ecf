/*
 * Creates the decks, panels and window, and ties them to the resize rule and the quit question.
 * The constructor makes the decks, then the panels that use them, but the widget tree waits for
 * the first call of window(). When a normal window is resized, the rule sets the panel heights and
 * the divider is then pinned to their sum. A close goes through askUserIfOkayToQuit, which can
 * refuse at once and have alertDidEnd close the window later, when the user agrees.
 */
#include "shell/mainwindow/TWMainWindowWC.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/mixer/TWCrossFadeSliderView.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "shell/windows/AboutWindow.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/mainwindow/WindowBackgrounds.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tw {
namespace {

// Set inside the constructor, so it is already valid while ownedInstance() is still empty. It owns
// nothing.
TWMainWindowWC* g_sharedInstance = nullptr;
// Owns the controller made by showMainWindow.
std::unique_ptr<TWMainWindowWC>& ownedInstance() {
    static std::unique_ptr<TWMainWindowWC> owned;
    return owned;
}

// The first size the window opens at: the design size of a 1280 × 800
// screen, or the available screen when it is smaller.
constexpr int kPreferredWidth = 1280;
constexpr int kPreferredHeight = 800;

// What the model sees of the main window.
class MainWindowServiceAdapter : public MainWindowService {
public:
    explicit MainWindowServiceAdapter(TWMainWindowWC& window) : window_(window) {}

    // The copy shares ownership, so a deck handed out here can outlive the window controller.
    std::shared_ptr<TWDeckController> leftDeckController() const override { return window_.leftDeckController(); }
    std::shared_ptr<TWDeckController> rightDeckController() const override {
        return window_.rightDeckController();
    }
    // An aliasing pointer with an empty owner is non-null but keeps nothing alive, so a caller
    // must not hold it longer than the view exists.
    std::shared_ptr<CrossFader> crossFadeSlider() const override {
        TWCrossFadeSliderView* crossFader = window_.vc_middlePanel().vc_panelCenter().crossFadeSlider();
        // The view belongs to its window; the model gets a reference that does not own it.
        return crossFader ? std::shared_ptr<CrossFader>(std::shared_ptr<void>(), crossFader) : nullptr;
    }
    std::shared_ptr<UpNextQueueView> artQueueView() const override {
        return window_.vc_bottomPanel().vc_playlistAndQueueManager().artQueueView();
    }

private:
    TWMainWindowWC& window_;
};

} // namespace

TWMainWindowWC* TWMainWindowWC::sharedInstance() {
    return g_sharedInstance;
}

void TWMainWindowWC::showMainWindow() {
    if (!g_sharedInstance) {
        // The constructor is private, which rules out make_unique. It sets g_sharedInstance
        // itself, so the call after this block has an object.
        ownedInstance().reset(new TWMainWindowWC);
    }
    g_sharedInstance->showWindow();
}

// Does nothing without a controller. A later showMainWindow makes a new one, with the quit
// confirmation unset again.
void TWMainWindowWC::releaseSharedInstance() {
    ownedInstance().reset();
}

TWMainWindowWC::TWMainWindowWC() {
    // The panels made next reach the controller through the shared instance.
    g_sharedInstance = this;
    MainWindowParts::install(this);
    // The flag picks the side, whatever the function's name suggests: true for the left deck,
    // false for the right.
    left_ = TWDeckController::initControllerLeft(true);
    right_ = TWDeckController::initControllerLeft(false);
    // The top panel pairs its title strips with the middle panel's deck panels.
    middle_ = std::make_unique<TWMiddlePanelVC>(left_, right_);
    top_ = std::make_unique<TWTopPanelVC>(*middle_);
    bottom_ = std::make_unique<TWBottomPanelVC>(*this);
    userSaidOkayToQuit_ = false;
    // Made after the panels because the adapter dereferences middle_ and bottom_ when asked. The
    // member lets the destructor check that this adapter is still the installed one.
    service_ = std::make_shared<MainWindowServiceAdapter>(*this);
    MainWindowService::install(service_);
    TWPlaylistAndQueueManagerVC::setSharedInstance(
        std::shared_ptr<TWPlaylistAndQueueManagerVC>(std::shared_ptr<void>(), &bottom_->vc_playlistAndQueueManager()));
}

TWMainWindowWC::~TWMainWindowWC() {
    if (quitSheet_) {
        // The finished handler captures this, so it is cut off before the window, the sheet's
        // parent, is destroyed.
        quitSheet_->disconnect();
    }
    if (MainWindowService::current() == service_) {
        MainWindowService::install(nullptr);
    }
    // The shared pointer does not own the panel and would dangle once bottom_ is gone, so it is
    // withdrawn here, unless another panel has replaced it.
    if (TWPlaylistAndQueueManagerVC::sharedInstance().get() == &bottom_->vc_playlistAndQueueManager()) {
        TWPlaylistAndQueueManagerVC::setSharedInstance(nullptr);
    }
    // The window goes while the shared instance and the parts are still installed, for views that
    // ask for them during teardown. The remaining members follow in reverse order of declaration:
    // the panels, then the decks.
    window_.reset();
    if (g_sharedInstance == this) {
        g_sharedInstance = nullptr;
    }
    MainWindowParts::uninstall(this);
}

TWMainWindowWindow* TWMainWindowWC::window() {
    if (!window_) {
        // Assigned before the two build steps because they use window_. A view that calls window()
        // while being built also gets this window and does not start a second build.
        window_ = std::make_unique<TWMainWindowWindow>();
        awakeFromNib();
        windowDidLoad();
    }
    return window_.get();
}

QWidget* TWMainWindowWC::parentForWindows() {
    return window();
}

void TWMainWindowWC::performClose() {
    window()->performClose();
}

TWMiddleSidePanelVC& TWMainWindowWC::sidePanel(bool left) const {
    return left ? middle_->vc_panelLeft() : middle_->vc_panelRight();
}

TWMiddleSidePanelVC& TWMainWindowWC::lessActiveSidePanel() const {
    return middle_->lessActiveSidePanel();
}

void TWMainWindowWC::awakeFromNib() {
    TWMainWindowWindow* w = window_.get();
    w->setObjectName(QStringLiteral("mainWindow"));
    w->setMinimumSize(int(MainWindowLayout::kMinimumWindowSize.width),
                      int(MainWindowLayout::kMinimumWindowSize.height));

    // The frame, the rounded clip, then the split between the upper area
    // (top and middle panels) and the bottom panel.
    auto* mainView = new TWMainWindowMainView;
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(mainView);
    auto* backer = new TWMainWindowLayerBacker;
    auto* backerLayout = new QVBoxLayout(mainView);
    backerLayout->setContentsMargins(0, 0, 0, 0);
    backerLayout->addWidget(backer);
    splitView_ = new TWMainSplitView;
    auto* splitLayout = new QVBoxLayout(backer);
    splitLayout->setContentsMargins(0, 0, 0, 0);
    splitLayout->addWidget(splitView_);

    auto* upper = new QWidget;
    upper->setObjectName(QStringLiteral("upperArea"));
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    // The divider stands at the sum of the two panel heights, so a gap here would leave too little
    // room for them.
    upperLayout->setSpacing(0);
    auto* topPlaceholder = new QWidget;
    auto* middlePlaceholder = new QWidget;
    auto* bottomPlaceholder = new QWidget;
    topPlaceholder->setObjectName(QStringLiteral("topPanelArea"));
    middlePlaceholder->setObjectName(QStringLiteral("middlePanelArea"));
    bottomPlaceholder->setObjectName(QStringLiteral("bottomPanelArea"));
    upperLayout->addWidget(topPlaceholder);
    upperLayout->addWidget(middlePlaceholder);
    splitView_->addWidget(upper);
    splitView_->addWidget(bottomPlaceholder);
    for (QWidget* area : {upper, bottomPlaceholder}) {
        area->setMinimumSize(0, 0);
    }
    // The areas' bare parts are the window's background (the panels cover them).
    for (QWidget* area : {upper, topPlaceholder, middlePlaceholder, bottomPlaceholder}) {
        WindowSystemGestures::markAsMoveArea(area);
    }

    // The top and middle panels keep their heights for the window's width;
    // the upper area holds exactly those two.
    w->setResizeRule([this, topPlaceholder, middlePlaceholder](Size proposed) {
        const Size accepted = windowWillResize(proposed);
        const int top = int(MainWindowLayout::topPanelHeightForWidth(accepted.width));
        topPlaceholder->setFixedHeight(top);
        // The middle panel gets the difference so that truncation cannot open a gap: at width 1280
        // the top is int(108.8) = 108 and the divider int(493.499) = 493, leaving 385, where
        // int(384.7) would give 384. The divider is read from the window's present width, so if
        // the rule changes the size, the heights settle when the window resizes again and this
        // runs once more.
        middlePlaceholder->setFixedHeight(int(constrainedSplitPosition()) - top);
        return accepted;
    });
    // Runs once a size stands, not while the rule is still changing it.
    w->setDidResize([this] { pinDivider(); });

    top_->embedIn(topPlaceholder);
    bottom_->embedIn(bottomPlaceholder);
    middle_->embedIn(middlePlaceholder);
    w->raiseResizeGrips(); // above the panels just added
    w->setWindowTitle(QString::fromLatin1(kWindowTitle));
}

void TWMainWindowWC::windowDidLoad() {
    window_->setShouldClose([this] { return windowShouldClose(); });
    // Companion closers run only after a close is accepted, so answering "No" leaves these windows
    // open.
    window_->addCompanionCloser([] { PreferencesController::closeWithMainWindow(); });
    window_->addCompanionCloser([] { AboutWindow::close(); });
    pinDivider();
}

// Uses the default minimum, so 700 × 450 becomes 800 × 500, where the panels need 498.4 of the
// height.
Size TWMainWindowWC::windowWillResize(Size proposed) {
    return MainWindowLayout::acceptedWindowSize(proposed);
}

double TWMainWindowWC::constrainedSplitPosition() const {
    return window_ ? MainWindowLayout::dividerPosition(window_->width()) : 0.0;
}

// Truncates as the resize rule does, so the divider meets the summed panel heights exactly. The
// split view pointer is null until the window is built.
void TWMainWindowWC::pinDivider() {
    if (splitView_) {
        splitView_->setDividerPosition(int(constrainedSplitPosition()));
    }
}

void TWMainWindowWC::showWindow() {
    TWMainWindowWindow* w = window();
    // The property marks the first placement, so showing the window again after it was hidden
    // keeps the size and position it had.
    if (!w->isVisible() && !w->property("twPlaced").toBool()) {
        QSize size(kPreferredWidth, kPreferredHeight);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            size = size.boundedTo(available.size());
            // The rule is applied before centring, so the position is worked out from the final
            // size. With 1366 × 728 available, the size is bounded to 1280 × 728. The panels need
            // about 683.5, so it stands.
            const Size accepted = windowWillResize(Size{double(size.width()), double(size.height())});
            size = QSize(int(accepted.width), int(accepted.height));
            w->resize(size);
            w->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
        } else {
            w->resize(size);
        }
        w->setProperty("twPlaced", true);
    }
    w->show();
    w->raise();
    w->activateWindow();
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Main window shown at %d x %d", w->width(), w->height());
}

bool TWMainWindowWC::isDeckPlaying(const TWDeckController* deck) {
    return deck && deck->audioRef() && deck->isPlayOn();
}

bool TWMainWindowWC::askUserIfOkayToQuit() {
    const bool playing = isDeckPlaying(left_.get()) || isDeckPlaying(right_.get());
    // The remembered yes lets the close issued by alertDidEnd pass while tracks still play.
    if (!playing || userSaidOkayToQuit_) {
        return true;
    }
    if (quitSheet_) {
        // Already asking.
        quitSheet_->raise();
        return false;
    }
    // The question needs a visible window to sit on.
    TWMainWindowWindow* w = window();
    if (!w->isVisible() || w->isMinimized()) {
        w->showNormal();
    }
    w->raise();
    w->activateWindow();

    auto* sheet = new QMessageBox(w);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setIcon(QMessageBox::Warning);
    sheet->setText(QString::fromUtf8(kQuitQuestion));
    QPushButton* no = sheet->addButton(QString::fromLatin1(kDontQuitButton), QMessageBox::RejectRole);
    QPushButton* quit = sheet->addButton(QString::fromLatin1(kQuitButton), QMessageBox::AcceptRole);
    // Return and Escape both choose "No", so a stray key press does not stop the music.
    sheet->setDefaultButton(no);
    sheet->setEscapeButton(no);
    quitSheet_ = sheet;
    // No context object is given, so the connection lasts as long as the sheet and the destructor
    // has to break it. Any end other than a click on "Quit" counts as no.
    QObject::connect(sheet, &QMessageBox::finished, [this, sheet, quit] {
        alertDidEnd(sheet->clickedButton() == quit);
    });
    sheet->open();
    // open() does not wait for the user, so this is still false here and the current close is
    // refused. The answer arrives through alertDidEnd.
    return userSaidOkayToQuit_;
}

void TWMainWindowWC::alertDidEnd(bool quit) {
    quitSheet_ = nullptr;
    userSaidOkayToQuit_ = quit;
    // The flag must be set before this call: performClose asks windowShouldClose again and would
    // otherwise open another sheet.
    if (quit && window_) {
        window_->performClose();
    }
}

} // namespace tw
