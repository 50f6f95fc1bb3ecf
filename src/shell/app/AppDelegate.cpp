#include "shell/app/AppDelegate.h"

#include "QYCrashAndUpdate/QYCrashAndUpdate.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "controllers/MIDIManager.h"
#include "decks/mixer/TWMasterVolumeVC.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/CommonData.h"
#include "model/ThreadedLoading.h"
#include "model/TrackInfoCache.h"
#include "model/UserDialogs.h"
#include "platform/LogVerbosity.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotice.h"
#include "shell/windows/AboutWindow.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/app/OutputFailureWatch.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/windows/DebugWindows.h"
#include "shell/preferences/FFmpegDownloader.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/preferences/SettingsWriter.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/windows/TWReviewThisAppWC.h"
#include "shell/windows/WelcomeWindowController.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <string>

namespace tw {
namespace {

AppDelegate* g_sharedDelegate = nullptr;

class StandardAppStartServices : public AppStartServices {
public:
    // The MIDI client and its auto-connect timer; the manager lives until the process ends.
    void createMidiManager() override { MIDIManager::sharedManager(); }
    void checkForUpdatesAndCrashes() override { QYCrashAndUpdate::checkForUpdatesAndCrashes(); }
    void startEngine() override {
        DJAudioEngine::startEngine();
        // From now on the window says when nothing can be heard.
        OutputFailureWatch::startForMainWindow();
    }
    void startThreadedLoading() override { ThreadedLoading::start(); }
    void startCoreNotifications() override { DJCoreNotifications::startService(); }
    void ensureStandards() override { PreferencesController::ensureStandards(); }
    void stopServices() override {
        // No more controllers are connected; then the engine notices (they
        // hop to the main thread), the loading thread, and the audio itself.
        MIDIManager::sharedManager()->stopAutoConnectTimer();
        // Closing the outputs below is no failure to report.
        OutputFailureWatch::stopShared();
        DJCoreNotifications::stopService();
        ThreadedLoading::stop();
        DJAudioEngine::stopForQuit();
    }
    void keepLeftoverRecordings() override {
        // After the window is up: the alert sits on it.
        MainThread::post([] { TWRecordButtonVC::sharedInstance().keepLeftoverPartsInBackground(); });
    }
    bool recordingBusy() override { return DJAudioEngine::isEngineStarted() && DJAudioEngine::isRecording(); }
    void finishRecording() override {
        if (DJAudioEngine::isEngineStarted()) {
            DJAudioEngine::stopRecording();
        }
    }
    float recordingSaveProgress() override {
        return DJAudioEngine::isEngineStarted() ? DJAudioEngine::recorderFinalStepsFractionDone() : -1.0f;
    }
};

} // namespace

std::shared_ptr<AppStartServices> AppStartServices::standard() {
    return std::make_shared<StandardAppStartServices>();
}

AppDelegate::AppDelegate(std::shared_ptr<AppStartServices> services, std::shared_ptr<ReviewPrompt> reviewPrompt)
    : services_(std::move(services)), reviewPrompt_(std::move(reviewPrompt)) {}

AppDelegate::~AppDelegate() {
    lifeline_.cut();
    shutdown();
    if (g_sharedDelegate == this) {
        g_sharedDelegate = nullptr;
    }
    AppCommands::uninstall(this);
}

AppDelegate* AppDelegate::sharedDelegate() {
    return g_sharedDelegate;
}

void AppDelegate::awakeFromNib() {
    // The cache is loaded by whichever thread first needs it; the DJ hears of
    // a damaged one in the window, not only in the log.
    cacheRecovered_ = NotificationCenter::defaultCenter().addObserver(
        TrackInfoCacheRecoveredNotification, [](const Notification& notice) {
            AlertOptions alert{.messageText = notice.info["message"].toString(),
                               .informativeText = notice.info["detail"].toString(),
                               .defaultButton = "OK"};
            MainThread::post([alert] { UserDialogs::alert(alert); });
        });
    // So are saves that failed and cue points that had to go, from any thread.
    userNotices_ = NotificationCenter::defaultCenter().addObserver(
        UserNoticeNotification, [](const Notification& notice) {
            AlertOptions alert{.messageText = notice.info[kUserNoticeMessageKey].toString(),
                               .informativeText = notice.info[kUserNoticeDetailKey].toString(),
                               .defaultButton = "OK"};
            MainThread::post([alert] { UserDialogs::alert(alert); });
        });
    // The settings were read before there was a window to tell of their damage.
    if (const std::optional<UserDefaults::DamageReport> damage = UserDefaults::standard().damageReport()) {
        AlertOptions alert{
            .messageText = damage->message(), .informativeText = damage->detail(), .defaultButton = "OK"};
        MainThread::post([alert] { UserDialogs::alert(alert); });
    }
    services_->createMidiManager();
    finishSetup();
}

void AppDelegate::finishSetup() {
    audioRefLock_ = std::make_unique<std::mutex>();
    // The load-effect-set-up command needs a saved set-up.
    loadFXSetupMenuItemEnabled_ = !kFXSetupListKey.get().empty();
    controlUIsChanged_ = NotificationCenter::defaultCenter().addObserver(
        kControlUIsChangedNotification, [this](const Notification&) { updateControlMenuStates(); });
    pauseFlag_ = false;
    muteFlag_ = false;
    setDoPrintCPULoad(false);
    // The two decks and every panel exist (and observe the engine's notices)
    // before the engine starts.
    TWMainWindowWC::showMainWindow();
    if (TWMainWindowWC* controller = TWMainWindowWC::sharedInstance()) {
        if (AppMenus* menus = controller->vc_topPanel().menus()) {
            menus->loadFXSetupItem()->setEnabled(loadFXSetupMenuItemEnabled_);
        }
        controller->window()->setDidClose([this] {
            if (applicationShouldTerminateAfterLastWindowClosed()) {
                requestTermination();
            }
        });
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    g_sharedDelegate = this;
    AppCommands::install(this);
    // The update check (or the new crash log) comes before the engine opens
    // its outputs; the forced settings are written after it has started.
    services_->checkForUpdatesAndCrashes();
    services_->startEngine();
    services_->startThreadedLoading();
    services_->startCoreNotifications();
    services_->ensureStandards();
    services_->keepLeftoverRecordings();
    checkForUpdatesVisible_ = true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (TWMainWindowWC* controller = TWMainWindowWC::sharedInstance(); controller && !controller->askUserIfOkayToQuit()) {
        return TerminateReply::Cancel;
    }
    if (!reviewPrompt_ || !reviewPrompt_->shouldShowReviewThisAppScreen()) {
        return TerminateReply::Now;
    }
    terminationPending_ = true;
    reviewPrompt_->showAsModalInMainWindow();
    return TerminateReply::Later;
}

void AppDelegate::requestTermination() {
    if (terminating_ || terminationPending_) {
        return;
    }
    switch (applicationShouldTerminate()) {
    case TerminateReply::Now:
        terminateNow();
        break;
    case TerminateReply::Later:
        // The prompt has been closed by now: answer the pending request.
        replyToApplicationShouldTerminate(true);
        break;
    case TerminateReply::Cancel:
        break;
    }
}

void AppDelegate::terminateForSignal() {
    // Nothing to ask: a pending review prompt or quit question is passed over.
    terminationPending_ = false;
    terminateNow();
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) {
        return;
    }
    terminationPending_ = false;
    if (shouldTerminate) {
        terminateNow();
    }
}

void AppDelegate::terminateNow() {
    if (terminating_) {
        return;
    }
    terminating_ = true;
    applicationWillTerminate();
    if (services_->recordingBusy()) {
        services_->finishRecording();
    }
    terminateAfterRecording();
}

void AppDelegate::terminateAfterRecording() {
    if (services_->recordingBusy()) {
        // No take is lost to a quit: the end waits for the file, and says so.
        showSavingRecording(services_->recordingSaveProgress());
        MainThread::postDelayedTo(lifeline_, [this] { terminateAfterRecording(); }, kRecordingSavePollSeconds);
        return;
    }
    savingWindow_.reset();
    if (terminate_) {
        terminate_();
    }
}

void AppDelegate::showSavingRecording(float fraction) {
    if (!savingWindow_) {
        savingWindow_ = std::make_unique<QProgressDialog>();
        savingWindow_->setWindowTitle(QStringLiteral("Tarnwave"));
        savingWindow_->setLabelText(QStringLiteral("Saving the recording before Tarnwave quits..."));
        savingWindow_->setCancelButton(nullptr);
        savingWindow_->setRange(0, 100);
        savingWindow_->setMinimumDuration(0);
        savingWindow_->setAutoClose(false);
        savingWindow_->setAutoReset(false);
        savingWindow_->show();
    }
    savingWindow_->setValue(fraction >= 0.0f && fraction <= 1.0f ? int(fraction * 100.0f) : 0);
}

void AppDelegate::applicationWillTerminate() {
    std::optional<std::string> category;
    if (TWMainWindowWC* controller = TWMainWindowWC::sharedInstance()) {
        category = controller->vc_bottomPanel().vc_playlistAndQueueManager().nameOfActivePlaylist();
    }
    // From here on nothing reopens the engine's outputs.
    PreferencesController::applicationWillTerminate();
    UserDefaults& defaults = UserDefaults::standard();
    kPreviouslySelectedPlaylistKey.write(defaults, category ? Value(*category) : Value(), false);
    // Written on the settings writer's thread; shutdown waits for it.
    SettingsWriter::shared().flush();
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification, this);
}

bool AppDelegate::clearAllCachedInfo() {
    bool okay = false;
    if (answerer_) {
        okay = answerer_();
    } else {
        TWMainWindowWC* controller = TWMainWindowWC::sharedInstance();
        QMessageBox box(controller ? controller->window() : nullptr);
        box.setText(QStringLiteral("Clear all saved track info"));
        box.setInformativeText(
            QStringLiteral("Are you sure you want to clear all saved track info, like cue times and beat times?"));
        QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* ok = box.addButton(QStringLiteral("Okay"), QMessageBox::AcceptRole);
        box.setDefaultButton(cancel);
        box.exec();
        okay = box.clickedButton() == ok;
    }
    if (okay) {
        TrackInfoCache::cache().clearCache();
    }
    return okay;
}

void AppDelegate::setDoPrintCPULoad(bool on) {
    doPrintCPULoad_ = on;
    if (!on) {
        cpuLoadPrinting_.reset();
        return;
    }
    if (cpuLoadPrinting_) {
        return; // already printing
    }
    cpuLoadPrinting_ = std::make_shared<int>(0);
    scheduleCPULoadPrint(cpuLoadPrinting_);
}

void AppDelegate::scheduleCPULoadPrint(std::weak_ptr<int> printing) {
    // Runs only while the switch is on (the delegate holds `printing` until then).
    MainThread::postDelayedTo(
        printing,
        [this, printing](int&) {
            debugPrintTimerFired();
            scheduleCPULoadPrint(printing);
        },
        kCPULoadPrintIntervalSeconds);
}

void AppDelegate::debugPrintTimerFired() {
    if (!doPrintCPULoad_) {
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Main CPU Load: %.3f", double(DJAudioEngine::mainCPULoad()));
    printRequestedOutput(line);
    std::snprintf(line, sizeof line, "Monitor CPU Load: %.3f", double(DJAudioEngine::monitorCPULoad()));
    printRequestedOutput(line);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) {
        if (TWMainWindowWC* controller = TWMainWindowWC::sharedInstance()) {
            controller->showWindow();
        }
    }
    return true;
}

void AppDelegate::shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    controlUIsChanged_.reset();
    if (!SettingsWriter::shared().flushAndWait()) {
        QYLogLevel(kQYLogLevelWarning, "The settings were still being written when the program ended");
    }
    services_->stopServices();
    PreferencesController::releaseController();
    TWDebugWC::releaseSharedInstance();
    FFmpegDownloader::releaseSharedInstance();
    TWReviewThisAppWC::releaseSharedInstance();
    WelcomeWindowController::releaseSharedInstance();
    AboutWindow::releaseSharedInstance();
    ContactUsWC::releaseSharedInstance();
    TWMainWindowWC::releaseSharedInstance();
    TWRecordButtonVC::releaseSharedInstance();
    TWMicrophonePanelVC::releaseSharedInstance();
}

} // namespace tw
