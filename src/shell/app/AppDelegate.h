#pragma once

// AppDelegate: the application's life cycle. It finishes the set-up once the
// application object exists (MIDI manager, then the main window with both
// decks and every panel), starts the engine and the background services once
// launching has finished, decides whether a termination request may go
// ahead (asking before quitting while a deck plays), stores the selected
// library category when the application ends, and tears everything down in
// order before the application object goes away.
//
// Threads: main thread only. The services it starts run threads of their own.

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "shell/shared/AppCommands.h"
#include "shell/shared/ReviewPrompt.h"
#include "platform/SettingsKeys.h"

#include <QProgressDialog>

#include <functional>
#include <memory>
#include <mutex>

namespace tw {

// What start-up starts and quit stops, in the order start-up calls them. The
// application uses the real services; tests record the calls.
class AppStartServices {
public:
    virtual ~AppStartServices() = default;
    // First of all: the MIDI manager and its automatic connection timer.
    virtual void createMidiManager() = 0;
    // Once launching has finished, in this order.
    virtual void checkForUpdatesAndCrashes() = 0;
    virtual void startEngine() = 0;
    virtual void startThreadedLoading() = 0;
    virtual void startCoreNotifications() = 0;
    virtual void ensureStandards() = 0;
    // Quit, after the quit notice: every service thread stops and is joined,
    // and the engine stops playing.
    virtual void stopServices() = 0;
    // Quit, before the event loop ends: whether a recording runs or is being
    // saved, the request to finish it, and how far saving it has come (0 … 1;
    // outside that range when not known).
    // Last at start: parts of a take that a crash cut short are kept and named.
    virtual void keepLeftoverRecordings() {}
    virtual bool recordingBusy() { return false; }
    virtual void finishRecording() {}
    virtual float recordingSaveProgress() { return -1.0f; }

    // The real services.
    static std::shared_ptr<AppStartServices> standard();
};

class AppDelegate : public AppCommands {
public:
    static constexpr const char* kControlUIsChangedNotification = "ControlUIsChangedNotification";
    static constexpr const auto& kFXSetupListKey = Settings::fxSetupList;
    static constexpr const auto& kPreviouslySelectedPlaylistKey = Settings::previouslySelectedPlaylist;

    enum class TerminateReply { Cancel, Now, Later };

    // A null review prompt is never due.
    AppDelegate(std::shared_ptr<AppStartServices> services, std::shared_ptr<ReviewPrompt> reviewPrompt = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Set once launching has finished; null before. The same object is then
    // the installed AppCommands.
    static AppDelegate* sharedDelegate();

    // Start-up, first half: the MIDI manager, then finishSetup. From here on a
    // damaged analysis cache, whenever it is loaded, is reported in an alert.
    void awakeFromNib();
    void finishSetup() override;
    // Start-up, second half.
    void applicationDidFinishLaunching();

    // A request to end the application (the Quit command, a log-out or
    // termination signal, the main window closed): ends it when the answer
    // is "now", waits for the review prompt when it is "later".
    void requestTermination() override;
    // A termination signal (SIGTERM, SIGINT, SIGHUP): the application ends
    // at once through the same end as Quit (settings, analysis cache, a
    // recording finished), without the quit question or the review prompt.
    void terminateForSignal();
    TerminateReply applicationShouldTerminate();
    // Answers a request that was answered "later".
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    // Stores the selected category and posts the quit notice (the analysis
    // cache saves, the loading thread stops).
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // With no visible window, shows the main window again.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // After the event loop has ended: every thread and timer stops, then the
    // main window and its decks go, while the dispatcher and the
    // QApplication still exist.
    void shutdown();

    // Runs when a termination goes ahead (the application leaves its event
    // loop); a recording still running is finished first, the event loop
    // running meanwhile so that the window shows it being saved.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

    // The menu's "Clear All Saved Track Info": asks, then empties the analysis cache.
    // True when the cache was cleared.
    bool clearAllCachedInfo() override;
    // How often the end looks again whether the recording has been saved.
    static constexpr double kRecordingSavePollSeconds = 0.1;
    // The window that shows a recording being saved before the end; null when none.
    QProgressDialog* savingWindow() const { return savingWindow_.get(); }

    // Tests: answers the question instead of asking (true = "Okay").
    void setQuestionAnswererForTesting(std::function<bool()> answerer) { answerer_ = std::move(answerer); }
    // The debug menu's switch: while it is on, the two output streams' CPU
    // loads are printed on the console every kCPULoadPrintIntervalSeconds
    // (whatever the console's log level: the user asked for them).
    void setDoPrintCPULoad(bool on) override;
    static constexpr double kCPULoadPrintIntervalSeconds = 1.0;
    // Prints the two loads once when the switch is on.
    void debugPrintTimerFired();

    bool loadFXSetupMenuItemEnabled() const { return loadFXSetupMenuItemEnabled_; }
    bool checkForUpdatesMenuItemVisible() const { return checkForUpdatesVisible_; }
    bool doPrintCPULoad() const { return doPrintCPULoad_; }
    bool isTerminating() const { return terminating_; }

private:
    void terminateNow();
    void scheduleCPULoadPrint(std::weak_ptr<int> printing);
    // Ends the event loop once no recording is running or being saved.
    void terminateAfterRecording();
    void showSavingRecording(float fraction);
    void updateControlMenuStates() {}

    std::shared_ptr<AppStartServices> services_;
    std::shared_ptr<ReviewPrompt> reviewPrompt_;
    std::function<void()> terminate_;
    std::function<bool()> answerer_;
    std::unique_ptr<std::mutex> audioRefLock_;
    NotificationCenter::Token controlUIsChanged_;
    NotificationCenter::Token cacheRecovered_;
    NotificationCenter::Token userNotices_;
    bool loadFXSetupMenuItemEnabled_ = true;
    bool checkForUpdatesVisible_ = false;
    bool pauseFlag_ = false;
    bool muteFlag_ = false;
    bool doPrintCPULoad_ = false;
    // Held while the switch is on; the scheduled prints stop when it goes.
    std::shared_ptr<int> cpuLoadPrinting_;
    bool terminationPending_ = false;
    bool terminating_ = false;
    bool shutDown_ = false;
    // The small window that says a recording is being saved before the end.
    std::unique_ptr<class QProgressDialog> savingWindow_;
    // Cut when the delegate goes: a pending wait for the recording then does nothing.
    Lifeline lifeline_;
};

} // namespace tw
