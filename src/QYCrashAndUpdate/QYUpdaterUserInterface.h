#pragma once

// The update check's found item and the interface through which a check is
// shown to the user. The updater (QYUpdater.h) drives it; the Qt window
// (QYUpdateWindow.h) implements it without knowing the updater.
//
// Main thread only.

#include <string>

namespace tw {

struct QYUpdateItem {
    std::string version;
    std::string downloadURL;
    std::string releaseNotes;
};

// What the user sees of a check. The default is the Qt update window when a
// QApplication exists, else lines in the event log.
class QYUpdaterUserInterface {
public:
    virtual ~QYUpdaterUserInterface() = default;
    virtual void showChecking() {}
    virtual void showUpdateAvailable(const QYUpdateItem& /*item*/, const std::string& /*currentVersion*/) {}
    virtual void showUpToDate(const std::string& /*currentVersion*/) {}
    virtual void showCheckFailed(const std::string& /*error*/) {}
};

} // namespace tw
