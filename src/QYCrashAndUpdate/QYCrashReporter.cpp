/*
 * Decides whether a crash log is waiting to be reported and, if so, passes its path and the
 * submission address to a window opener. Both entry points ask for the address first and go on to
 * the logs only when there is one. The search lists the matching files under the crash-log folder
 * and takes the first whose modification time is past the stored last report date. That date lives
 * in the user defaults, and the first search sets it when it is missing.
 */
#include "QYCrashAndUpdate/QYCrashReporter.h"

#include "QYCrashAndUpdate/QYCrashHandler.h"
#include "QYCrashAndUpdate/QYCrashReporterWindowController.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <cmath>
#include <sys/stat.h>

namespace tw {
namespace {

// Holds the replacement opener for the whole process. While it is empty, checkForNewCrashes() uses
// the real window.
QYCrashReporter::WindowOpener& windowOpener() {
    static QYCrashReporter::WindowOpener opener;
    return opener;
}

std::string appName() {
    return QYMainBundle::stringForKey("CFBundleName").value_or(QYMainBundle::kDefaultBundleName);
}

// Modification time in seconds since the reference date; nothing for
// anything but a regular file (links are not followed).
std::optional<double> regularFileModificationDate(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9 - kReferenceDateUnixSeconds;
}

} // namespace

std::optional<std::string> QYCrashReporter::submissionURL() {
    std::string url = UserDefaults::standard().stringForKey(kQYCrashReporterCrashSubmissionURLKey);
    // An empty string in the user defaults counts as unset, so it cannot hide the address in the
    // info dictionary.
    if (url.empty()) {
        url = QYMainBundle::stringForKey(kQYCrashReporterCrashSubmissionURLKey).value_or("");
    }
    if (url.empty()) {
        // A build without a submission address is not a fault the user can
        // mend: a notice, shown on the console only when asked for.
        QYLogLevel(
            kQYLogLevelNotice,
            "QYCrashReporter error: Missing QYCrashReporterCrashSubmissionURL: You must specify the URL for "
            "crash log submission as the QYCrashReporterCrashSubmissionURL in either Info.plist or the user "
            "defaults! Crash reporting is skipped.");
        return std::nullopt;
    }
    return url;
}

// The first call has a lasting effect: it stores the present time, so logs already on disk at that
// moment are not offered, and later calls answer the stored date.
double QYCrashReporter::lastCrashReportDate() {
    Value stored = UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey);
    if (stored.isDate()) {
        return stored.toDateSeconds();
    }
    double now = Clock::current().secondsSinceReferenceDate();
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(now));
    return now;
}

bool QYCrashReporter::isNewerThanLastReport(double modificationDate, double lastReportDate) {
    // Both sides are rounded down because the stored date has lost its fraction: a log at 100.9 is
    // not newer than a report at 100.2, while 101.0 is newer than 100.9.
    return std::floor(modificationDate) > std::floor(lastReportDate);
}

bool QYCrashReporter::isCrashLogName(const std::filesystem::path& relativePath, std::string_view name) {
    if (name.empty()) {
        return false;
    }
    std::string relative = relativePath.generic_string();
    std::string fileName = relativePath.filename().string();
    std::string prefix = std::string(name) + "_";
    // The path test matters for logs in sub-folders, as the file name test already covers those at
    // the top. The size test demands something between prefix and extension: for "App",
    // "App_.crash" has 10 characters, which is not more than 4 + 6, and is refused; "App_1.crash"
    // has 11 and passes.
    return relative.starts_with(name) && fileName.starts_with(prefix) &&
           fileName.size() >
               prefix.size() + std::char_traits<char>::length(QYCrashHandler::kCrashLogExtension) &&
           fileName.ends_with(QYCrashHandler::kCrashLogExtension);
}

std::vector<std::filesystem::path> QYCrashReporter::crashLogDirectories() {
    std::filesystem::path folder = QYCrashHandler::crashReportsFolder();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return {folder};
    }
    return {};
}

std::vector<std::filesystem::path> QYCrashReporter::crashLogPaths() {
    std::string name = appName();
    std::vector<std::filesystem::path> paths;
    for (const auto& folder : crashLogDirectories()) {
        std::error_code ec;
        // Links are listed but not entered (no follow_directory_symlink).
        std::filesystem::recursive_directory_iterator walk(
            folder, std::filesystem::directory_options::skip_permission_denied, ec);
        // increment() resets ec, so a failed check on one entry skips only that entry. A failed
        // step ends the walk, and the paths found so far are still returned.
        for (auto end = std::filesystem::recursive_directory_iterator(); !ec && walk != end;
             walk.increment(ec)) {
            const auto& entry = *walk;
            std::filesystem::path relative = entry.path().lexically_relative(folder);
            if (!entry.is_symlink(ec) && entry.is_regular_file(ec) && isCrashLogName(relative, name)) {
                paths.push_back(entry.path());
            }
        }
    }
    return paths;
}

std::optional<std::filesystem::path> QYCrashReporter::firstNewCrashLog() {
    double last = lastCrashReportDate();
    for (const auto& path : crashLogPaths()) {
        std::optional<double> modified = regularFileModificationDate(path);
        // A log that vanished since the walk has no date and is passed over.
        if (modified && isNewerThanLastReport(*modified, last)) {
            return path;
        }
    }
    return std::nullopt;
}

bool QYCrashReporter::isNewCrash() {
    // Asking for the address first also means that a program without one never stores a first
    // report date.
    if (!submissionURL()) {
        return false;
    }
    return firstNewCrashLog().has_value();
}

void QYCrashReporter::checkForNewCrashes() {
    std::optional<std::string> url = submissionURL();
    if (!url) {
        return;
    }
    std::optional<std::filesystem::path> log = firstNewCrashLog();
    if (!log) {
        return;
    }
    if (windowOpener()) {
        windowOpener()(*log, *url);
    } else {
        QYCrashReporterWindowController::showWindowForCrashLogPath(*log, *url);
    }
}

void QYCrashReporter::discardNewCrashes() {
    // The logs stay on disk; only the date they are compared with moves.
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey,
                                 Value::date(Clock::current().secondsSinceReferenceDate()));
}

void QYCrashReporter::setWindowOpener(WindowOpener opener) {
    windowOpener() = std::move(opener);
}

} // namespace tw
