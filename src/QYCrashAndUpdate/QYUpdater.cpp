/*
 * Runs update checks: fetches a feed on a worker thread, judges it against the running version,
 * and reports the outcome on the main thread. The three public checks differ just in the Mode they
 * hand to startCheck, which reads the settings, starts the worker and posts its result to
 * finishCheck. There the mode decides whether the delegate or the user interface hears of it.
 * Workers share the cancel flag with shutdown, and the lifeline ties posted outcomes to the
 * updater's lifetime.
 */
#include "QYCrashAndUpdate/QYUpdater.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "QYCrashAndUpdate/QYUpdateWindow.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <charconv>

namespace tw {
namespace {

// Reports outcomes in the event log when there is no window to show them in.
class LoggingUserInterface : public QYUpdaterUserInterface {
public:
    void showUpdateAvailable(const QYUpdateItem& item, const std::string& current) override {
        QYLogLevel(2, "Update check: version %s is available (running %s): %s", item.version.c_str(),
                   current.c_str(), item.downloadURL.c_str());
    }
    void showUpToDate(const std::string& current) override {
        QYLogLevel(2, "Update check: version %s is the newest", current.c_str());
    }
    void showCheckFailed(const std::string& error) override {
        QYLogLevel(1, "Update check failed: %s", error.c_str());
    }
};

// Splits at dots and drops trailing zeros, so "1.0" and "1" both give {1}, and "0" gives an empty
// list. A part that does not begin with a digit counts as 0, and reading stops at the first
// non-digit: "3b" gives 3. This matters for the running version, which is not checked for form.
std::vector<unsigned long long> versionParts(std::string_view version) {
    std::vector<unsigned long long> parts;
    while (!version.empty()) {
        std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        unsigned long long value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        version.remove_prefix(dot + 1);
    }
    while (!parts.empty() && parts.back() == 0) {
        parts.pop_back();
    }
    return parts;
}

} // namespace

// Refusing a dot at the end up front is what makes looking at version[i + 1] below stay in range:
// a dot found in the loop always has a successor.
bool QYIsVersionText(std::string_view version) {
    if (version.empty() || version.size() > 64 || version.front() == '.' || version.back() == '.') {
        return false;
    }
    for (std::size_t i = 0; i < version.size(); ++i) {
        char c = version[i];
        if (c == '.' ? version[i + 1] == '.' : (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// Missing parts count as 0. "1.10" against "1.9" compares 1 with 1, then 10 with 9, and gives 1; a
// text comparison would order them the other way.
int QYCompareVersions(std::string_view a, std::string_view b) {
    std::vector<unsigned long long> pa = versionParts(a);
    std::vector<unsigned long long> pb = versionParts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        unsigned long long x = i < pa.size() ? pa[i] : 0;
        unsigned long long y = i < pb.size() ? pb[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

QYUpdateCheckResult QYEvaluateUpdateFeed(std::string_view feed, std::string_view currentVersion) {
    QYUpdateCheckResult result;
    // Failure is the starting assumption, so each early return below just has to set its error
    // text.
    result.kind = QYUpdateCheckResult::Kind::Failed;
    plist::ParseResult parsed = plist::parse(feed);
    if (!parsed || !parsed.value->isDictionary()) {
        result.error = "The update feed is not a property-list dictionary";
        return result;
    }
    const Value::Dictionary& entries = parsed.value->asDictionary();
    // A missing key reads as empty text. For the version and the address that then fails the
    // checks below, while missing release notes are simply accepted.
    auto text = [&](const char* key) {
        auto it = entries.find(key);
        return it == entries.end() ? std::string() : it->second.toString();
    };
    QYUpdateItem item{text("version"), text("downloadURL"), text("releaseNotes")};
    if (!QYIsVersionText(item.version)) {
        result.error = "The update feed has no valid version";
        return result;
    }
    // Only a secure page is ever offered to the user.
    if (!item.downloadURL.starts_with("https://") || QYHttpUrlRefusal(item.downloadURL)) {
        result.error = "The update feed has no https download address";
        return result;
    }
    // An equal or older feed version counts as up to date, so a downgrade is never offered.
    if (QYCompareVersions(item.version, currentVersion) > 0) {
        result.kind = QYUpdateCheckResult::Kind::UpdateAvailable;
        result.item = std::move(item);
    } else {
        result.kind = QYUpdateCheckResult::Kind::UpToDate;
    }
    return result;
}

QYUpdater::QYUpdater() {
}

QYUpdater::~QYUpdater() {
    // Cut before joining: a worker ending during shutdown still posts its outcome, and that
    // closure holds a pointer to this object. With the lifeline cut, the outcome is dropped
    // instead of reaching a destroyed updater.
    lifeline_.cut();
    shutdown();
}

QYUpdater& QYUpdater::sharedUpdater() {
    // Never destroyed: a check may still be finishing while the process exits.
    static QYUpdater* const instance = new QYUpdater;
    return *instance;
}

void QYUpdater::setDelegate(std::shared_ptr<QYUpdaterDelegate> delegate) {
    delegate_ = std::move(delegate);
}

std::shared_ptr<QYUpdaterDelegate> QYUpdater::delegate() const {
    return delegate_;
}

void QYUpdater::setUserInterface(std::shared_ptr<QYUpdaterUserInterface> ui) {
    ui_ = std::move(ui);
}

// The choice is made on first use and then kept, so a QApplication created later does not replace
// the logging interface. An interface set earlier through setUserInterface takes precedence.
QYUpdaterUserInterface& QYUpdater::userInterface() {
    if (!ui_) {
        ui_ = QYUpdateWindow::canShow()
                  ? std::shared_ptr<QYUpdaterUserInterface>(std::make_shared<QYUpdateWindow>())
                  : std::make_shared<LoggingUserInterface>();
    }
    return *ui_;
}

std::string QYUpdater::feedURL() {
    std::string url = UserDefaults::standard().stringForKey(kQYUpdaterFeedURLKey);
    return url.empty() ? QYMainBundle::stringForKey(kQYUpdaterFeedURLKey).value_or("") : url;
}

// With neither key present the version is "0", which compares lower than any feed version with a
// nonzero part.
std::string QYUpdater::currentVersion() {
    return QYMainBundle::stringForKey("CFBundleShortVersionString")
        .value_or(QYMainBundle::stringForKey("CFBundleVersion").value_or("0"));
}

void QYUpdater::checkForUpdateInformation() {
    startCheck(Mode::Silent);
}
void QYUpdater::checkForUpdatesInBackground() {
    startCheck(Mode::Background);
}
void QYUpdater::checkForUpdates() {
    startCheck(Mode::UserInitiated);
}

// Settings are read here on the main thread and copied into the worker, which therefore never
// touches them.
void QYUpdater::startCheck(Mode mode) {
    if (mode == Mode::UserInitiated) {
        userInterface().showChecking();
    }
    std::string url = feedURL();
    std::string current = currentVersion();
    // The watch is taken now, on the main thread, and travels with the result. Both the worker and
    // the unconfigured case below go through this, so finishCheck is reached by a posted call in
    // either case.
    auto deliver = [this, watch = lifeline_.watch(), mode](QYUpdateCheckResult result) {
        MainThread::postTo(watch, [this, mode, result = std::move(result)] { finishCheck(mode, result); });
    };
    if (url.empty()) {
        deliver(QYUpdateCheckResult{});
        return;
    }
    std::lock_guard lock(workersMutex_);
    // Clears the flag a previous shutdown() left set; otherwise the new fetch would start out
    // cancelled.
    cancel_.store(false);
    workers_.emplace_back([this, url, current, deliver] {
        QYHttpRequest request;
        request.url = url;
        request.maxResponseBytes = kQYUpdaterMaxFeedBytes;
        QYHttpResponse response = QYHttpPerform(request, &cancel_);
        QYUpdateCheckResult result;
        // Transport failures and statuses outside 200 to 299 end here, so an error page is never
        // parsed as a feed.
        if (!response.completed) {
            result.kind = QYUpdateCheckResult::Kind::Failed;
            result.error = response.error;
        } else if (response.status < 200 || response.status >= 300) {
            result.kind = QYUpdateCheckResult::Kind::Failed;
            result.error = "The update server answered with status " + std::to_string(response.status);
        } else {
            result = QYEvaluateUpdateFeed(response.body, current);
        }
        deliver(std::move(result));
    });
}

void QYUpdater::finishCheck(Mode mode, const QYUpdateCheckResult& result) {
    using Kind = QYUpdateCheckResult::Kind;
    if (result.kind == Kind::Failed) {
        QYLogLevel(1, "QYCrashReporter: update check failed: %s", result.error.c_str());
    }
    std::string current = currentVersion();
    switch (mode) {
    case Mode::Silent:
        // The local copy keeps the delegate alive through the callback, even if the callback sets
        // another one. Up to date, not configured and failed all arrive as "not found", so the
        // delegate gets one call per outcome.
        if (auto d = delegate_) {
            if (result.kind == Kind::UpdateAvailable) {
                d->updaterDidFindValidUpdate(*this, result.item);
            } else {
                d->updaterDidNotFindUpdate(*this);
            }
        }
        break;
    case Mode::Background:
        // Other outcomes show nothing here; a failure has already been logged above.
        if (result.kind == Kind::UpdateAvailable) {
            userInterface().showUpdateAvailable(result.item, current);
        }
        break;
    case Mode::UserInitiated:
        if (result.kind == Kind::UpdateAvailable) {
            userInterface().showUpdateAvailable(result.item, current);
        } else if (result.kind == Kind::UpToDate) {
            userInterface().showUpToDate(current);
        } else if (result.kind == Kind::NotConfigured) {
            userInterface().showCheckFailed("No update address is configured.");
        } else {
            userInterface().showCheckFailed(result.error);
        }
        break;
    }
}

// Can be called repeatedly: a second call finds an empty list and returns. The updater remains
// usable, since the next check clears the cancel flag.
void QYUpdater::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workersMutex_);
        cancel_.store(true);
        // Taking the threads out under the lock lets the joins below run without it, so the mutex
        // is not held while a fetch winds down.
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

} // namespace tw
