/*
 * Sends every path in one ShowItems call over a bus connection of its own, and falls back to Qt's
 * desktop services when the reply is an error. showInFileManager builds the URIs, takes a live
 * connection from fileManagerBus and leaves a watcher behind to read the reply. A timeout or a
 * dead bus also arrives as an error, so one handler covers every failure.
 */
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
        // Folders are compared as text: /m/a.mp3 and /m/b.mp3 open /m once, while two spellings of
        // the same folder count as two.
        std::string folder = std::filesystem::path(path).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    for (const std::string& folder : folders) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    }
}

// The session bus named by the environment now, else the desktop's default one.
QDBusConnection connectToSessionBus(const QString& name) {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

QDBusConnection fileManagerBus() {
    const QString name = QString::fromLatin1(kFileManagerBusConnectionName);
    QDBusConnection bus = connectToSessionBus(name);
    if (!bus.isConnected()) {
        // A session bus that went away (or never was): try afresh.
        QDBusConnection::disconnectFromBus(name);
        // connectToBus returns the existing connection for a name already in use, so the old name
        // has to be dropped before this call can dial again.
        bus = connectToSessionBus(name);
    }
    return bus;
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
    // ShowItems takes the URI array and then a startup id; both arguments must be present for the
    // signature to match.
    call << uris << QString();
    const QDBusPendingCall pending =
        fileManagerBus().asyncCall(call, kFileManagerReplyTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(pending);
    // The paths are captured by copy because the caller's vector may be gone when the reply comes.
    // The watcher has no parent, so the handler must delete it itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [paths](QDBusPendingCallWatcher* answered) {
        if (answered->isError()) {
            openFolders(paths);
        }
        answered->deleteLater();
    });
}

} // namespace tw
