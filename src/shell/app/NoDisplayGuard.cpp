/*
 * Puts a Qt message handler in place for the guard's lifetime and sorts what arrives. A fatal
 * message about the platform plugin ends the process with one plain line; non-fatal messages whose
 * category starts with qt.qpa are stored, and the rest go on to the earlier handler. The
 * destructor puts that handler back and then replays the stored messages in order. The state is
 * global because a Qt message handler is a plain function, so guards must not overlap.
 */
#include "shell/app/NoDisplayGuard.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tw {
namespace {

// A message held back while the application object is made.
struct HeldMessage {
    QtMsgType type;
    // Copies, because the message context holds bare pointers that need not outlive the handler
    // call.
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

std::mutex g_mutex;
std::vector<HeldMessage> g_held;        // g_mutex
QtMessageHandler g_previous = nullptr;  // g_mutex
bool g_active = false;                  // g_mutex

// Hands a message to the handler that was there before, or writes it as Qt would.
void forward(QtMsgType type, const QMessageLogContext& context, const QString& text, QtMessageHandler previous) {
    if (previous) {
        previous(type, context, text);
        return;
    }
    const std::string line = qFormatLogMessage(type, context, text).toStdString() + "\n";
    std::fputs(line.c_str(), stderr);
    if (type == QtFatalMsg) {
        std::abort();
    }
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock lock(g_mutex);
    const QByteArray category(context.category ? context.category : "");
    if (type == QtFatalMsg && text.contains(QStringLiteral("platform plugin"))) {
        const std::string line = NoDisplayGuard::noDisplayLine() + "\n";
        std::fputs(line.c_str(), stderr);
        // Flushed by hand, since _Exit need not do it; _Exit also skips static destructors and
        // leaves no core dump as abort would.
        std::fflush(stderr);
        std::_Exit(NoDisplayGuard::kNoDisplayExitStatus);
    }
    if (g_active && category.startsWith("qt.qpa") && type != QtFatalMsg) {
        g_held.push_back({type, category, QByteArray(context.file ? context.file : ""),
                          QByteArray(context.function ? context.function : ""), context.line, text});
        return;
    }
    const QtMessageHandler previous = g_previous;
    // Unlocked before the call: an earlier handler that logs something itself would come back here
    // and block on the mutex.
    lock.unlock();
    forward(type, context, text, previous);
}

} // namespace

NoDisplayGuard::NoDisplayGuard() {
    std::lock_guard lock(g_mutex);
    g_active = true;
    g_held.clear();
    // Installed under the lock, so a message from another thread waits in the handler until
    // g_previous is set.
    g_previous = qInstallMessageHandler(handler);
}

NoDisplayGuard::~NoDisplayGuard() {
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(g_mutex);
        g_active = false;
        held.swap(g_held);
        previous = g_previous;
        g_previous = nullptr;
    }
    // Restored before the replay, so the stored messages do not pass through this handler again.
    qInstallMessageHandler(previous);
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(), m.category.constData());
        forward(m.type, context, m.text, previous);
    }
}

std::string NoDisplayGuard::noDisplayLine() {
    auto variable = [](const char* name) {
        const QByteArray value = qgetenv(name);
        // Empty counts as unset: DISPLAY=:0 with an empty WAYLAND_DISPLAY gives "DISPLAY=:0,
        // WAYLAND_DISPLAY is not set".
        return value.isEmpty() ? std::string(name) + " is not set"
                               : std::string(name) + "=" + value.toStdString();
    };
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return "Tarnwave: no display could be opened (" + variable("DISPLAY") + ", " + variable("WAYLAND_DISPLAY") +
           (platform.isEmpty() ? std::string() : ", QT_QPA_PLATFORM=" + platform.toStdString()) +
           "); start it in a desktop session, or set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen "
           "to run without a window.";
}

} // namespace tw
