#pragma once

// NoDisplayGuard: while the application object is made, Qt connects to the
// display; when it cannot (no DISPLAY, a display that is gone), Qt reports a
// fatal error and aborts, which leaves a core dump and a crash report for
// what is only a missing display. Held around the application object's
// construction, the guard turns that failure into one line on the standard
// error and exit status kNoDisplayExitStatus. Qt's own lines about the
// platform plugin are held back meanwhile and shown only when the
// construction succeeds.
//
// Threads: main thread, before the event loop.

#include <string>

namespace tw {

class NoDisplayGuard {
public:
    static constexpr int kNoDisplayExitStatus = 1;

    NoDisplayGuard();
    ~NoDisplayGuard();
    NoDisplayGuard(const NoDisplayGuard&) = delete;
    NoDisplayGuard& operator=(const NoDisplayGuard&) = delete;

    // The line printed when no display could be opened, naming what the
    // environment chose: the platform, DISPLAY and WAYLAND_DISPLAY.
    static std::string noDisplayLine();
};

} // namespace tw
