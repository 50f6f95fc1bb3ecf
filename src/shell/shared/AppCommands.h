#pragma once

// AppCommands: what the menus and the windows the application opens may ask
// of the application itself (end it, finish a set-up that waited for the
// decoder, clear the analysis cache, print the CPU loads). The application
// delegate implements it and installs itself once launching has finished;
// before that, and after the delegate has gone, there is none and the
// commands that need it do nothing.
//
// Threads: main thread.

#include "shell/shared/InstalledInstance.h"

namespace tw {

class AppCommands : public InstalledInstance<AppCommands> {
public:
    virtual ~AppCommands() = default;

    // A request to end the application (asks first while a deck plays).
    virtual void requestTermination() = 0;
    // Finishes the start-up that waited for the decoder to be installed.
    virtual void finishSetup() = 0;
    // Asks, then empties the analysis cache; true when it was cleared.
    virtual bool clearAllCachedInfo() = 0;
    // The debug switch that prints the two output streams' CPU loads.
    virtual void setDoPrintCPULoad(bool on) = 0;
};

} // namespace tw
