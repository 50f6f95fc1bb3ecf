#pragma once

// QYUpdater: the program's own update check.
//
// It reads the feed address from the setting "QYUpdaterFeedURL" (user
// defaults, else the application's info dictionary; there is no built-in
// address, and with none set a check finds no update), fetches the feed over
// https (plain http to a loopback host only) and compares the feed's version
// with the running one. The feed is a property list (XML or binary), a
// dictionary:
//   "version"      string, digits and dots, e.g. "1.2.0"     (required)
//   "downloadURL"  https address of the download page          (required)
//   "releaseNotes" string                                       (optional)
// Nothing is downloaded or run: a newer version is only reported, with the
// page to get it from.
//
// Three checks, each started on the main thread, fetching on a worker thread
// and finishing on the main thread (through MainThread::post):
//   checkForUpdateInformation  silent; exactly one delegate callback
//   checkForUpdatesInBackground shows the update window only when a newer version exists
//   checkForUpdates            user-initiated; the window shows every outcome
// A failed fetch counts as "no update" for the delegate and is logged.
//
// Main thread only, apart from the workers, which touch nothing but their
// own request and the cancel flag.

#include "QYCrashAndUpdate/QYHttp.h"
#include "QYCrashAndUpdate/QYUpdaterUserInterface.h"
#include "platform/MainThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw {

inline constexpr const char* kQYUpdaterFeedURLKey = "QYUpdaterFeedURL";
inline constexpr std::size_t kQYUpdaterMaxFeedBytes = 256 * 1024;

class QYUpdater;

class QYUpdaterDelegate {
public:
    virtual ~QYUpdaterDelegate() = default;
    virtual void updaterDidFindValidUpdate(QYUpdater&, const QYUpdateItem&) {}
    virtual void updaterDidNotFindUpdate(QYUpdater&) {}
};

// The outcome of one fetch.
struct QYUpdateCheckResult {
    enum class Kind { UpdateAvailable, UpToDate, NotConfigured, Failed };
    Kind kind = Kind::NotConfigured;
    QYUpdateItem item; // UpdateAvailable
    std::string error; // Failed
};

// Compares dotted version numbers numerically ("1.10" > "1.9", "1.0" == "1");
// negative, zero or positive like strcmp.
int QYCompareVersions(std::string_view a, std::string_view b);
// True for digits separated by single dots ("1", "0.10.2").
bool QYIsVersionText(std::string_view version);
// Checks the feed bytes and compares with currentVersion.
QYUpdateCheckResult QYEvaluateUpdateFeed(std::string_view feed, std::string_view currentVersion);

class QYUpdater {
public:
    QYUpdater();
    ~QYUpdater(); // cancels running fetches and joins them
    QYUpdater(const QYUpdater&) = delete;
    QYUpdater& operator=(const QYUpdater&) = delete;

    // The process's one updater.
    static QYUpdater& sharedUpdater();

    void setDelegate(std::shared_ptr<QYUpdaterDelegate> delegate);
    std::shared_ptr<QYUpdaterDelegate> delegate() const;
    void setUserInterface(std::shared_ptr<QYUpdaterUserInterface> ui);

    void checkForUpdateInformation();
    void checkForUpdatesInBackground();
    void checkForUpdates();

    // Cancels running fetches and waits for their workers (their outcomes
    // still reach the main thread). For quitting and for tests.
    void shutdown();

    // The feed address from the settings; empty when none is set.
    static std::string feedURL();
    // The running version: "CFBundleShortVersionString", else "CFBundleVersion".
    static std::string currentVersion();

private:
    enum class Mode { Silent, Background, UserInitiated };
    void startCheck(Mode mode);
    void finishCheck(Mode mode, const QYUpdateCheckResult& result);
    QYUpdaterUserInterface& userInterface();

    std::shared_ptr<QYUpdaterDelegate> delegate_;
    std::shared_ptr<QYUpdaterUserInterface> ui_;
    // Set to false by the destructor; outcomes posted afterwards are dropped.
    Lifeline lifeline_;
    std::mutex workersMutex_; // guards workers_
    std::vector<std::thread> workers_;
    std::atomic<bool> cancel_{false};
};

} // namespace tw
