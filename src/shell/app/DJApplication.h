#pragma once

#include "platform/SettingsKeys.h"

// DJApplication: the application object. Besides Qt's own work it turns the
// termination signals a session sends at log-out or a service manager at
// stop (SIGTERM, SIGHUP) and an interrupt (SIGINT) into a call on the main
// thread, with which the application delegate ends the program at once
// through its normal end. The program quits through the delegate only, never
// because its last window closed.
//
// Threads: main thread; the signal handler only writes one byte to a pipe
// (async-signal-safe), which a socket notifier reads in the event loop.

#include <QApplication>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tw {

// The setting that chooses how much of the log the console shows ("error",
// "warning", "notice", "info" or "debug"); TARNWAVE_LOG_LEVEL wins over it.
inline constexpr const auto& pref_logLevel = Settings::logLevel;

// The size of the application's font, in points.
inline constexpr double kApplicationFontPoints = 10.0;

// Applies pref_logLevel unless the environment chose a level.
void applyLogLevelSetting();

class DJApplication : public QApplication {
public:
    // Before the application object is made: runs the main loop on Qt's own
    // event dispatcher instead of GLib's, unless QT_NO_GLIB already says
    // which. The window repaints every frame while a deck plays and each
    // turn of GLib's loop costs more than Qt's; no part of the program needs
    // GLib's loop (the file panels are Qt's own, not the desktop's). The
    // constructor takes the variable back out once the loop is made.
    static void preferPlainEventLoop();

    DJApplication(int& argc, char** argv);
    ~DJApplication() override;

    // Called on the main thread for each termination signal received.
    void setTerminationRequestHandler(std::function<void()> handler);

private:
    void readSignals();

    std::function<void()> terminationRequest_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tw
