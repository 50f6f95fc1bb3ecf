/*
 * Sets up the Qt application object with its log level, font and look, and turns termination
 * signals into an ordinary call on the main thread. The signal handler writes a byte to one end of
 * a socket pair; the notifier on the other end wakes readSignals, which calls the stored handler.
 * preferPlainEventLoop has to run before the constructor, which reads its flag.
 */
#include "shell/app/DJApplication.h"

#include "decks/support/DarkLook.h"
#include "decks/support/Fonts.h"
#include "platform/Log.h"
#include "platform/LogVerbosity.h"
#include "platform/UserDefaults.h"

#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw {
namespace {

// The pipe the signal handler writes to: [0] is read on the main thread.
int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    // The interrupted code may be about to look at errno, which write can change.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}


} // namespace

void applyLogLevelSetting() {
    if (consoleLogLevelFromEnvironment()) {
        return;
    }
    const std::string chosen = pref_logLevel.get();
    if (chosen.empty()) {
        return;
    }
    if (const std::optional<LogLevel> level = logLevelFromText(chosen)) {
        setConsoleLogLevel(*level);
    } else {
        platformLog(LogLevel::Warning, "Unknown log level \"" + chosen + "\" in the settings");
    }
}

namespace {
// Set by preferPlainEventLoop when the environment had no choice of its own.
bool g_plainLoopChosenHere = false;
} // namespace

void DJApplication::preferPlainEventLoop() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
        // Noted so that the constructor removes only a value set here, not one the user gave.
        g_plainLoopChosenHere = true;
    }
}

DJApplication::DJApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The main loop is made: programs started from here (a browser, a file
    // manager) get the environment the user gave.
    if (g_plainLoopChosenHere) {
        qunsetenv("QT_NO_GLIB");
        g_plainLoopChosenHere = false;
    }
    applyLogLevelSetting();
    platformLog(LogLevel::Console, "DJ APPLICATION!!!!");
    setApplicationName(QStringLiteral("Tarnwave"));
    setQuitOnLastWindowClosed(false);
    setFont(applicationFont(kApplicationFontPoints));
    applyDarkLook(*this);
}

DJApplication::~DJApplication() {
    if (notifier_) {
        // The default actions come back first, so that no late signal writes to a closed
        // descriptor; the notifier then goes before the descriptor it watches.
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
            std::signal(sig, SIG_DFL);
        }
        notifier_.reset();
        close(g_signalPipe[0]);
        close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

void DJApplication::setTerminationRequestHandler(std::function<void()> handler) {
    terminationRequest_ = std::move(handler);
    // A later call only swaps the handler; the socket pair and the signal actions stay as they
    // are.
    if (notifier_) {
        return;
    }
    // Non-blocking at both ends: the signal handler cannot hang on a full buffer, and the loop in
    // readSignals ends once the pair is empty.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        platformLog(LogLevel::Warning, "Termination signals cannot be handled: no pipe");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(sig, &action, nullptr);
    }
}

void DJApplication::readSignals() {
    char buffer[16];
    bool any = false;
    // Signals that arrive close together are drained in one go: three waiting bytes give one call
    // of the handler.
    while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        any = true;
    }
    if (any && terminationRequest_) {
        terminationRequest_();
    }
}

} // namespace tw
