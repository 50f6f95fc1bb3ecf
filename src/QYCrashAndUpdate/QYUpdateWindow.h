#pragma once

// QYUpdateWindow: the update check's own window (Qt Widgets): "checking",
// "a newer version is available" with a button that opens its https
// download page in the browser, "up to date", or the failure. One window,
// reused by every check.
//
// Main thread only; needs a QApplication (see canShow).

#include "QYCrashAndUpdate/QYUpdaterUserInterface.h"

#include <memory>
#include <string>

class QWidget;

namespace tw {

class QYUpdateWindow : public QYUpdaterUserInterface {
public:
    QYUpdateWindow();
    ~QYUpdateWindow() override;

    // True when a QApplication runs in this process.
    static bool canShow();

    void showChecking() override;
    void showUpdateAvailable(const QYUpdateItem& item, const std::string& currentVersion) override;
    void showUpToDate(const std::string& currentVersion) override;
    void showCheckFailed(const std::string& error) override;

    // The window (made on first use); for tests.
    QWidget* window();

private:
    struct Widgets;
    void show(const std::string& title, const std::string& message, const std::string& downloadURL);
    std::unique_ptr<Widgets> widgets_;
};

} // namespace tw
