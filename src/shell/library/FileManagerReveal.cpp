#include "shell/library/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace tw {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

// Each folder once, in the order of the files.
void openFolders(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        std::string folder = std::filesystem::path(path).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    for (const std::string& folder : folders) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    }
}

} // namespace

void showInFileManager(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    QStringList uris;
    for (const std::string& path : paths) {
        uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kFileManagerService), QString::fromLatin1(kFileManagerPath),
        QString::fromLatin1(kFileManagerInterface), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusPendingCall pending =
        QDBusConnection::sessionBus().asyncCall(call, kFileManagerReplyTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [paths](QDBusPendingCallWatcher* answered) {
        if (answered->isError()) {
            openFolders(paths);
        }
        answered->deleteLater();
    });
}

} // namespace tw
