/*
 * Runs the recording panel: a folder button with a settings popup, two text lines and a record
 * switch. Clicks go to the engine, and timerUpdate reads its state back into the switch and the
 * time line, repeating while a recording lasts. The next file's path comes from the prefs and the
 * files on disk, so it is worked out again when either may have changed. A take started here is
 * watched until the engine's outcome count moves, and then its result is told. Leftover parts can
 * be recovered on a worker thread, which posts its result back to the main thread.
 */
#include "decks/mixer/TWRecordButtonVC.h"

#include "decks/mixer/TWRecordButtonBGView.h"
#include "decks/support/Fonts.h"
#include "decks/support/FormulaLayout.h"
#include "decks/support/PanelSurface.h"
#include "decks/mixer/RecordingSettings.h"
#include "engine/api/DJAudioEngine.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "model/UserDialogs.h"
#include "platform/Paths.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QUrl>

#include <functional>

namespace tw {
namespace {

constexpr double kRecordingSampleRate = 44100.0;
constexpr const char* kChooseFolderTitle = "Choose folder for recordings...";
constexpr const char* kChooseFolderPrompt = "Choose";
constexpr const char* kUnwritableFolderTitle = "Cannot write to the recordings folder. Choose folder for recordings...";

std::unique_ptr<TWRecordButtonVC>& instance() {
    static std::unique_ptr<TWRecordButtonVC> shared;
    return shared;
}

void ensurePrefs() {
    ensureRecordPrefs(UserDefaults::standard(), Paths::musicDir());
}

// `title` says why the chooser opens; it starts in the folder of
// `startPath`, or in the Music folder when that one cannot be used.
std::optional<std::filesystem::path> askForRecordingFolder(const std::string& startPath,
                                                           const char* title = kChooseFolderTitle) {
    FilePanelOptions options;
    options.title = title;
    options.prompt = kChooseFolderPrompt;
    options.chooseDirectories = true;
    // The last path component is dropped, so a file path opens its own folder:
    // "/Music/Takes/Mix.wav" starts in "/Music/Takes". A caller that has a folder must end it with
    // a slash.
    options.startDirectory = chooserStartFolder(std::filesystem::path(startPath).parent_path(), Paths::musicDir());
    return UserDialogs::openPanel(options);
}

// The folder button: a small folder drawn in code.
class FolderButton : public QAbstractButton {
public:
    FolderButton() {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double side = std::min(width(), height()) * 0.8;
        // The drawing is centred and three quarters as high as wide: a 40 by 40 button gives 32 by
        // 24. The tab takes the left 40% of the width and the body starts 18% lower.
        const QRectF box((width() - side) / 2, (height() - side * 0.75) / 2, side, side * 0.75);
        const QColor ink = isDown() ? QColor(0xf2, 0x9a, 0x2e) : QColor(0xb8, 0xbe, 0xc6);
        painter.setPen(QPen(ink, 1.2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath folder;
        folder.moveTo(box.left(), box.bottom());
        folder.lineTo(box.left(), box.top());
        folder.lineTo(box.left() + box.width() * 0.4, box.top());
        folder.lineTo(box.left() + box.width() * 0.5, box.top() + box.height() * 0.18);
        folder.lineTo(box.right(), box.top() + box.height() * 0.18);
        folder.lineTo(box.right(), box.bottom());
        folder.closeSubpath();
        painter.drawPath(folder);
    }
};

// A text line shortened in the middle when it does not fit; the panel's
// background gives it its type size.
class FittedLabel : public QLabel {
protected:
    // Only the drawn text is shortened; text() keeps the whole string, which timerUpdate compares
    // against. The faint copy is drawn first and the real text one pixel higher, so the copy shows
    // as a light lower edge.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideMiddle, width());
        painter.setPen(QColor(255, 255, 255, 60));
        painter.drawText(rect(), Qt::AlignCenter, shown);
        painter.setPen(QColor(0xe4, 0xf2, 0xff));
        painter.drawText(rect().translated(0, -1), Qt::AlignCenter, shown);
    }
};

// The chooser's popup; tells its owner when it closes.
class ChooserPopup : public QFrame {
public:
    explicit ChooserPopup(std::function<void()> didClose)
        : QFrame(nullptr, Qt::Popup), didClose_(std::move(didClose)) {
        setObjectName(QStringLiteral("recordChooserPopup"));
        setFrameShape(QFrame::StyledPanel);
        setStyleSheet(
            QStringLiteral("QFrame#recordChooserPopup { background: #1d1f23; border: 1px solid #000; }"
                           "QLabel { color: #c8ccd2; }"));
    }

protected:
    // Runs however the popup goes away, whether hidden by code or closed by Qt after a click
    // outside it, so the owner picks up the settings in both cases.
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (didClose_) {
            didClose_();
        }
    }

private:
    std::function<void()> didClose_;
};

} // namespace

// --- the record switch ----------------------------------------------------------------

TWRecordToggle::TWRecordToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // A click leaves the keyboard focus where it was: Space typed afterwards
    // never stops the take.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("toggleRecord"));
}

void TWRecordToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - 2.0;
    const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setPen(QPen(QColor(0, 0, 0, 230), 1));
    painter.setBrush(isDown() ? QColor(0x2a, 0x2c, 0x31) : QColor(0x34, 0x37, 0x3d));
    painter.drawEllipse(ring);
    // An inset of a quarter on each side makes the dot half as wide as the ring.
    const QRectF dot = ring.adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25);
    QRadialGradient fill(dot.center(), dot.width() * 0.6);
    if (isChecked()) {
        fill.setColorAt(0.0, QColor(0xff, 0x6a, 0x5a));
        fill.setColorAt(1.0, QColor(0xd0, 0x1c, 0x12));
    } else {
        fill.setColorAt(0.0, QColor(0x7a, 0x34, 0x30));
        fill.setColorAt(1.0, QColor(0x4a, 0x1c, 0x1a));
    }
    painter.setBrush(fill);
    painter.drawEllipse(dot);
}

// --- the chooser ---------------------------------------------------------------------

QWidget* TWRecordChooseFileVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("recordChooser"));
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->addWidget(new QLabel(QStringLiteral("File name:")), 0, 0);
    fileName_ = new QLineEdit;
    grid->addWidget(fileName_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Type:")), 1, 0);
    extension_ = new QComboBox;
    for (const char* ext : kRecordFileExtensions) {
        extension_->addItem(QString::fromLatin1(ext));
    }
    grid->addWidget(extension_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Folder:")), 2, 0);
    folderPath_ = new QLabel;
    folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderPath_->setMinimumWidth(220);
    grid->addWidget(folderPath_, 2, 1, 1, 2);
    auto* choose = new QPushButton(QStringLiteral("Choose..."));
    choose->setObjectName(QStringLiteral("chooseFolder"));
    QObject::connect(choose, &QPushButton::clicked, [this] { chooseButtonPressed(); });
    grid->addWidget(choose, 3, 1);
    auto* reveal = new QPushButton(QStringLiteral("Show"));
    reveal->setObjectName(QStringLiteral("revealFolder"));
    QObject::connect(reveal, &QPushButton::clicked, [this] { btnPress_Reveal(); });
    grid->addWidget(reveal, 3, 2);
    return view;
}

// The fields are filled before the signals are connected. Later refills are quiet too: setText
// does not emit editingFinished and setCurrentIndex does not emit activated, so showing the prefs
// never writes them back.
void TWRecordChooseFileVC::viewDidLoad() {
    setupUIFromPrefs();
    QObject::connect(fileName_.data(), &QLineEdit::editingFinished, [this] { fileNameChanged(); });
    QObject::connect(extension_.data(), &QComboBox::activated, [this](int) { fileExtensionChanged(); });
}

void TWRecordChooseFileVC::setupUIFromPrefs() {
    ensurePrefs();
    // The chooser may be asked to refresh before its view exists; then the prefs are put in place
    // and the fields wait for viewDidLoad.
    if (!isViewLoaded()) {
        return;
    }
    const UserDefaults& defaults = UserDefaults::standard();
    fileName_->setText(QString::fromStdString(pref_recordFileName.get(defaults)));
    folderPath_->setText(QString::fromStdString(pref_recordFolderPath.get(defaults)));
    const int index =
        extension_->findText(QString::fromStdString(pref_recordFileExtension.get(defaults)));
    // findText gives -1 for a saved type that is not in the list. The first entry is shown then,
    // but the pref keeps its value until the DJ picks a type.
    extension_->setCurrentIndex(index >= 0 ? index : 0);
}

void TWRecordChooseFileVC::chooseButtonPressed() {
    // The slash makes the saved folder itself the parent path: "/Music/Takes/" opens
    // "/Music/Takes", while without it the panel would open "/Music".
    const auto folder =
        askForRecordingFolder(pref_recordFolderPath.get() + "/");
    if (!folder) {
        return;
    }
    pref_recordFolderPath.set(folder->string());
    if (folderPath_) {
        folderPath_->setText(QString::fromStdString(folder->string()));
    }
}

void TWRecordChooseFileVC::fileNameChanged() {
    const QString name = fileName_->text().trimmed();
    // A blank name is ignored and the last saved one stays in use. The panel also calls this when
    // the popup closes.
    if (!name.isEmpty()) {
        pref_recordFileName.set(name.toStdString());
    }
}

void TWRecordChooseFileVC::fileExtensionChanged() {
    pref_recordFileExtension.set(extension_->currentText().toStdString());
}

void TWRecordChooseFileVC::btnPress_Reveal() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath_->text()));
}

// --- the panel -----------------------------------------------------------------------

TWRecordButtonVC::TWRecordButtonVC() : refreshTimer_([this] { timerUpdate(); }) {
    ensurePrefs();
}

TWRecordButtonVC::~TWRecordButtonVC() {
    // Cut before the wait below: the worker may post its result while this thread is in join, and
    // that call uses this. The join itself is required, since destroying a joinable std::thread
    // ends the program.
    lifeline_.cut();
    if (recoveryThread_.joinable()) {
        // A recovery under way finishes its files (its alert is not shown).
        recoveryThread_.join();
    }
    delete popup_.data();
}

TWRecordButtonVC& TWRecordButtonVC::sharedInstance() {
    // Built at the first request, and again if one comes after a release.
    if (!instance()) {
        instance().reset(new TWRecordButtonVC);
    }
    return *instance();
}

void TWRecordButtonVC::releaseSharedInstance() {
    instance().reset();
}

QWidget* TWRecordButtonVC::loadView() {
    auto* view = new TWRecordButtonBGView;
    view->setObjectName(QStringLiteral("recordPanel"));
    background_ = view;
    auto* layout = new FormulaLayout(view);
    // Folder button at the left, the two text lines, the record switch at the right.
    selectFile_ = new FolderButton;
    selectFile_->setObjectName(QStringLiteral("selectFile"));
    selectFile_->setToolTip(QStringLiteral("Recording folder, name and type"));
    layout->addWidget(selectFile_, [](Size p) { return Rect{3, 3, p.height - 6, p.height - 6}; });
    filename_ = new FittedLabel;
    filename_->setObjectName(QStringLiteral("recordFilename"));
    time_ = new FittedLabel;
    time_->setObjectName(QStringLiteral("recordTime"));
    for (QLabel* label : {filename_.data(), time_.data()}) {
        label->setAlignment(Qt::AlignCenter);
    }
    // The lines share the height less a margin of 2 at top and bottom, between two squares as wide
    // as the panel is high. At 300 by 44 the column starts at x 44, is 212 wide and each line is
    // 20 high. In these rects y grows upward, so the upper line starts at 22 and the lower at 2.
    const auto textColumn = [](Size p, bool top) {
        const double x = p.height;
        const double width = std::max(0.0, p.width - 2 * p.height);
        const double h = (p.height - 4) / 2;
        return Rect{x, top ? 2 + h : 2, width, h};
    };
    layout->addWidget(filename_, [textColumn](Size p) { return textColumn(p, true); });
    layout->addWidget(time_, [textColumn](Size p) { return textColumn(p, false); });
    view->setTextFields(filename_, time_);
    toggle_ = new TWRecordToggle;
    toggle_->setToolTip(QStringLiteral("Record the mix"));
    layout->addWidget(toggle_, [](Size p) {
        return Rect{p.width - p.height + 1, 1, p.height - 2, p.height - 2};
    });
    return view;
}

void TWRecordButtonVC::viewDidLoad() {
    QObject::connect(toggle_.data(), &QAbstractButton::clicked, [this] { btnPress_ToggleRecord(); });
    QObject::connect(selectFile_.data(), &QAbstractButton::clicked, [this] { btnPress_SelectFile(); });
    // The path comes first because it may raise a folder notice; timerUpdate then leaves the time
    // line alone, since problem_ is no longer empty.
    setupFilePathFromPrefs();
    timerUpdate();
}

void TWRecordButtonVC::setupFilePathFromPrefs() {
    const UserDefaults& defaults = UserDefaults::standard();
    const RecordFolderInUse inUse = recordFolderInUse(defaults, Paths::musicDir());
    // The callback tells which names are taken. The error_code form of exists is used so that a
    // folder that cannot be read does not throw here.
    currSavePath_ = nextRecordingPath(inUse.folder, pref_recordFileName.get(defaults),
                                      pref_recordFileExtension.get(defaults), [](const std::string& path) {
                                          std::error_code error;
                                          return std::filesystem::exists(path, error);
                                      });
    if (filename_) {
        filename_->setText(QString::fromStdString(std::filesystem::path(currSavePath_).filename().string()));
        filename_->setToolTip(QString::fromStdString(currSavePath_));
    }
    // Said before any take starts, for as long as the chosen folder cannot be used.
    const RecordingOutcomeMessage notice = recordFolderNotice(inUse);
    // Acts only when the notice differs from the last one, so a folder that stays unusable is
    // logged once and not at each call.
    if (notice.message != folderNotice_) {
        if (!notice.message.empty()) {
            QYLogLevel(kQYLogLevelWarning, "Recording: %s\n", notice.details.c_str());
        }
        // Takes back the shown text only if it is the old folder notice; another problem, such as
        // a failed start, stays on the line.
        if (!problem_.empty() && problem_ == folderNotice_) {
            problem_.clear();
            if (time_ && !DJAudioEngine::isRecording()) {
                time_->setText(QString::fromStdString(recordingNowText(false, 0.0f)));
                time_->setToolTip(QString());
            }
        }
        folderNotice_ = notice.message;
    }
    // Also brings the notice back after a take, since a successful start clears problem_ while
    // folderNotice_ keeps its text.
    if (!folderNotice_.empty() && problem_.empty() && !DJAudioEngine::isRecording()) {
        showProblem(folderNotice_);
        if (time_) {
            // Set after showProblem, which puts the short message in the tooltip as well.
            time_->setToolTip(QString::fromStdString(notice.details));
        }
    }
}

void TWRecordButtonVC::syncToggleToEngine() {
    if (toggle_) {
        // A stop still being finished counts as off here, although the engine goes on reporting a
        // recording. setChecked does not emit clicked, so this never runs btnPress_ToggleRecord.
        toggle_->setChecked(DJAudioEngine::isRecording() && !stopping_ && !DJAudioEngine::isSavingRecording());
    }
}

void TWRecordButtonVC::reportOutcome() {
    const RecordingOutcome outcome = DJAudioEngine::lastRecordingOutcome();
    const RecordingOutcomeMessage told = recordingOutcomeMessage(outcome);
    if (told.message.empty()) {
        // With nothing to report, the one file's path is still compared with the path asked for: a
        // take meant for "Mix 3.wav" that landed in "Mix 4.wav" shows "Saved as Mix 4.wav". A take
        // in several files is not compared.
        if (outcome.files.size() == 1 && outcome.files[0] != takePath_) {
            // Another program took the name meanwhile: the take went to the next number.
            showProblem("Saved as " + std::filesystem::path(outcome.files[0]).filename().string());
            if (time_) {
                time_->setToolTip(QString::fromStdString(takePath_ + " was taken meanwhile; the recording is saved as " +
                                                         outcome.files[0]));
            }
        }
        return;
    }
    // The line is set before the alert, so it already shows the ending behind the dialog and keeps
    // showing it afterwards.
    showProblem(recordingEndedText(outcome.systemError, !outcome.files.empty()));
    UserDialogs::alert(AlertOptions{.messageText = told.message, .informativeText = told.details, .defaultButton = "OK"});
}

void TWRecordButtonVC::showProblem(std::string problem) {
    // While problem_ is set and nothing records, timerUpdate does not write the time line, so the
    // text stays until it is cleared or a recording runs.
    problem_ = std::move(problem);
    if (time_) {
        time_->setText(QString::fromStdString(problem_));
        time_->setToolTip(QString::fromStdString(problem_));
    }
}

bool TWRecordButtonVC::startRecording() {
    const int result =
        DJAudioEngine::startRecordingToPath(currSavePath_, 0.0f, false, float(kRecordingSampleRate));
    // Zero from the engine counts only if it is then really recording. A zero without a recording
    // is described with code 1.
    if (result != 0 || !DJAudioEngine::isRecording()) {
        const std::string reason = result != 0 ? recordingStartProblem(result) : recordingStartProblem(1);
        showProblem(reason);
        UserDialogs::alert(AlertOptions{.messageText = "The recording could not start.",
                                        .informativeText = reason + "\n" + currSavePath_,
                                        .defaultButton = "OK"});
        return false;
    }
    problem_.clear();
    watchingTake_ = true;
    // Kept apart because currSavePath_ moves on to the next name before reportOutcome makes its
    // comparison.
    takePath_ = currSavePath_;
    // The take is over once the engine's count differs from this one. A recording started
    // elsewhere sets no watch, so this panel does not report its outcome.
    outcomesBefore_ = DJAudioEngine::recordingOutcomeCount();
    return true;
}

void TWRecordButtonVC::btnPress_ToggleRecord() {
    if (!toggle_) {
        return;
    }
    // The click has flipped the switch before this runs, so unchecked means the DJ asked to stop.
    if (!toggle_->isChecked()) {
        // The recorder finishes its file after the stop; the next name is
        // worked out once it has (timerUpdate), so it never names that file.
        DJAudioEngine::stopRecording();
        // Stays true while the engine still reports a recording after the stop. Until timerUpdate
        // clears it, the switch shows off and the time line shows the saving text.
        stopping_ = DJAudioEngine::isRecording();
        setupFilePathFromPrefs();
        timerUpdate();
        return;
    }
    if (DJAudioEngine::isRecording()) {
        return; // started elsewhere: leave it running
    }
    // The folder may have gone since the settings were made (or never been
    // made): it is created again before the write check.
    ensurePrefs();
    setupFilePathFromPrefs();
    const std::filesystem::path folder = std::filesystem::path(currSavePath_).parent_path();
    if (const auto problem = folderWriteProblem(folder)) {
        // Switched off before the dialog opens, so the panel does not look as if it records while
        // the DJ is choosing. If the choice is cancelled, the problem text stays on the line.
        toggle_->setChecked(false);
        showProblem("Cannot write to the folder: " + *problem);
        const auto chosen = askForRecordingFolder(currSavePath_, kUnwritableFolderTitle);
        if (!chosen) {
            return;
        }
        pref_recordFolderPath.set(chosen->string());
        // The path has to be rebuilt for the new folder, because the same click goes on to start
        // its take there.
        setupFilePathFromPrefs();
    }
    startRecording();
    // Takes the switch's state from the engine, so a start that failed turns it off again.
    syncToggleToEngine();
    timerUpdate();
}

std::vector<std::filesystem::path> TWRecordButtonVC::leftoverFolders() {
    ensurePrefs();
    const RecordFolderInUse inUse = recordFolderInUse(UserDefaults::standard(), Paths::musicDir());
    std::vector<std::filesystem::path> folders = {inUse.folder};
    // Takes made in the default folder while the chosen one was away.
    const std::filesystem::path fallback = Paths::musicDir() / kDefaultRecordSubfolder;
    std::error_code error;
    // An empty Music folder would make the fallback a relative path, resolved against the working
    // directory. The equivalent call compares the folders themselves and not their spelling, so
    // one reached through a link is not searched twice.
    if (!Paths::musicDir().empty() && std::filesystem::is_directory(fallback, error) &&
        !std::filesystem::equivalent(fallback, inUse.folder, error)) {
        folders.push_back(fallback);
    }
    return folders;
}

namespace {

// Uses only its argument and no panel state, because it also runs on the recovery thread.
std::vector<RecoveredRecording> recoverIn(const std::vector<std::filesystem::path>& folders) {
    std::vector<RecoveredRecording> recovered;
    for (const std::filesystem::path& folder : folders) {
        for (RecoveredRecording& take : keepLeftoverRecordingParts(folder)) {
            recovered.push_back(std::move(take));
        }
    }
    return recovered;
}

} // namespace

std::vector<std::string> TWRecordButtonVC::tellRecovered(const std::vector<RecoveredRecording>& recovered) {
    // The paths are gathered before the message is looked at, so the caller gets them even when
    // there is nothing to tell.
    std::vector<std::string> kept;
    for (const RecoveredRecording& take : recovered) {
        for (const RecoveredFile& file : take.files) {
            kept.push_back(file.path);
        }
    }
    const RecordingOutcomeMessage told = leftoverRecordingsMessage(recovered);
    if (told.message.empty()) {
        return kept;
    }
    // Recovered files may now hold the name that was shown as the next one, so it is worked out
    // again before the alert waits.
    setupFilePathFromPrefs();
    UserDialogs::alert(AlertOptions{.messageText = told.message, .informativeText = told.details, .defaultButton = "OK"});
    return kept;
}

std::vector<std::string> TWRecordButtonVC::keepLeftoverParts() {
    // Does the whole search on the calling thread and returns after the alert, unlike the
    // background form below.
    return tellRecovered(recoverIn(leftoverFolders()));
}

void TWRecordButtonVC::keepLeftoverPartsInBackground() {
    // A finished thread stays joinable until it is joined, which only the destructor does, so this
    // holds for the panel's whole life and not just while the worker runs.
    if (recoveryThread_.joinable()) {
        return; // once a run
    }
    // The folder list is made here, on the calling thread, and captured by value, so the worker
    // does not read the prefs. It only passes this along; the panel is used in the posted call,
    // which is tied to the lifeline's watch.
    recoveryThread_ = std::thread([this, folders = leftoverFolders(), watch = lifeline_.watch()] {
        std::vector<RecoveredRecording> recovered = recoverIn(folders);
        MainThread::postTo(watch, [this, recovered = std::move(recovered)] { tellRecovered(recovered); });
    });
}

bool TWRecordButtonVC::isChooserShowing() const {
    return popup_ && popup_->isVisible();
}

void TWRecordButtonVC::btnPress_SelectFile() {
    if (!popup_) {
        chooser_ = std::make_unique<TWRecordChooseFileVC>();
        auto* popup = new ChooserPopup([this] { chooserDidClose(); });
        auto* box = new QGridLayout(popup);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(chooser_->view(), 0, 0);
        popup_ = popup;
    }
    // Hiding leads to chooserDidClose through the popup's hide event, so the settings are taken
    // over here too. It comes before the recording check so that an open popup can be closed at
    // any time.
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    if (DJAudioEngine::isRecording()) {
        return;
    }
    chooser_->setupUIFromPrefs();
    popup_->adjustSize();
    // The popup's top left corner goes to the button's lower left corner, in screen coordinates.
    const QPoint below = selectFile_ ? selectFile_->mapToGlobal(QPoint(0, selectFile_->height())) : QPoint();
    popup_->move(below);
    popup_->show();
}

void TWRecordButtonVC::chooserDidClose() {
    // A name still being typed may not have sent editingFinished when the popup closes, so it is
    // saved here before the path is built from it.
    if (chooser_ && chooser_->isViewLoaded()) {
        chooser_->fileNameChanged();
    }
    setupFilePathFromPrefs();
}

void TWRecordButtonVC::timerUpdate() {
    const bool recording = DJAudioEngine::isRecording();
    // The engine goes on reporting a recording while it finishes the file, so saving is a part of
    // recording and not a state after it.
    const bool saving = recording && (stopping_ || DJAudioEngine::isSavingRecording());
    // The stopped file is finished now, so the next name can be worked out with it on disk.
    if (stopping_ && !recording) {
        stopping_ = false;
        setupFilePathFromPrefs();
    }
    // The count must have moved as well: until it has, lastRecordingOutcome could still describe
    // an earlier take.
    const bool ended = watchingTake_ && !recording && DJAudioEngine::recordingOutcomeCount() != outcomesBefore_;
    if (ended) {
        // Cleared before the outcome is told, so another call that comes while the alert is open
        // does not tell it again.
        watchingTake_ = false;
        // The take's file exists now: the next name moves past it.
        setupFilePathFromPrefs();
    }
    // Idle time text must not overwrite a problem the DJ has yet to read, but a running recording
    // takes the line in any case.
    if (time_ && (recording || problem_.empty())) {
        const std::optional<int> failure = recording ? DJAudioEngine::recordingFailure() : std::nullopt;
        const QString text = QString::fromStdString(
            saving ? recordingSavingText(failure.has_value(), failure.value_or(0),
                                         DJAudioEngine::recorderFinalStepsFractionDone())
                   : recordingNowText(recording, DJAudioEngine::recordingTimeElapsed()));
        // The label is touched only when its text changes. The tooltip is dropped with the old
        // text, since it explained that text.
        if (time_->text() != text) {
            time_->setText(text);
            time_->setToolTip(QString());
        }
    }
    syncToggleToEngine();
    refreshTimer_.continueWhile(recording);
    if (ended) {
        // Last: the alert waits for the DJ.
        reportOutcome();
    }
}

} // namespace tw
