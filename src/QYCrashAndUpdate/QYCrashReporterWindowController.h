#pragma once

// QYCrashReporterWindowController: the crash-report window (Qt Widgets).
//
// The user adds comments (Tab and Shift-Tab move the focus out of them) and
// then Sends the report, Ignores it for now (offered again next launch) or
// Discards the crash log (moved to the trash). Sending builds the multipart
// form (system facts and e-mail address only when the settings allow them),
// posts it on a worker thread, and shows the outcome in a window-modal sheet;
// when the sheet ends the window is hidden. After a successful report the
// crash log is deleted and its modification time stored as the last report
// date.
//
// A controller made by showWindowForCrashLogPath lives until its window is
// closed (not merely hidden); the window's destruction deletes it. One made
// directly belongs to its maker and deletes its window with itself. Main
// thread only; needs a QApplication.

#include "QYCrashAndUpdate/QYFormData.h"
#include "platform/MainThread.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QWidget;
class QPlainTextEdit;
class QPushButton;
class QProgressBar;
class QMessageBox;

namespace tw {

class QYCrashReportSubmission;

inline constexpr const char* kQYDefaultReportingLocale = "en_US";

class QYCrashReporterWindowController {
public:
    // Registers the defaults of the two "include" settings (system facts YES,
    // e-mail address NO).
    static void initialize();
    // Creates a controller, loads, centres and shows its window. Answers the
    // controller (owned by its window) or nullptr without a QApplication.
    static QYCrashReporterWindowController*
    showWindowForCrashLogPath(const std::filesystem::path& crashLogPath, const std::string& submissionURL);

    QYCrashReporterWindowController();
    ~QYCrashReporterWindowController();
    QYCrashReporterWindowController(const QYCrashReporterWindowController&) = delete;
    QYCrashReporterWindowController& operator=(const QYCrashReporterWindowController&) = delete;

    // Builds the window on first use.
    QWidget* window();

    void sendReport();
    void ignoreReport();
    void discardReport();

    const std::optional<std::string>& emailAddress() const { return emailAddress_; }
    void setEmailAddress(std::optional<std::string> address) { emailAddress_ = std::move(address); }
    const std::filesystem::path& crashLogPath() const { return crashLogPath_; }
    void setCrashLogPath(std::filesystem::path path) { crashLogPath_ = std::move(path); }
    const std::string& submissionURL() const { return submissionURL_; }
    void setSubmissionURL(std::string url) { submissionURL_ = std::move(url); }

    // The form as Send builds it (writes "EventLogs.log" on the way).
    QYFormValues formValues();

    QPlainTextEdit* commentsTextView();
    QPushButton* reportButton();
    QPushButton* ignoreButton();
    QPushButton* discardButton();
    QProgressBar* progressIndicator();
    // The result sheet while it is shown, else nullptr.
    QMessageBox* resultSheet();

    // "CFBundleName" of the application.
    static std::string applicationName();
    // "Crash Reporter: <name> (<short version>)", or without the version part.
    static std::string windowTitle();
    // The reporting locale: the setting, else the application's info, else "en_US".
    static std::string reportingLocale();

private:
    struct Widgets;

    void windowDidLoad();
    void sendCrashReport();
    void submissionDidFinish(bool success, const std::string& error);
    void showSubmissionSucceededSheet();
    void showSubmissionFailedSheet(const std::string& error);
    void showSheet(const std::string& title, const std::string& message);
    void sheetDidEnd();

    std::unique_ptr<Widgets> widgets_;
    std::optional<std::string> emailAddress_;
    std::filesystem::path crashLogPath_;
    std::string submissionURL_;
    std::shared_ptr<QYCrashReportSubmission> submission_;
    // Set by showWindowForCrashLogPath: the window's destruction deletes the controller.
    bool ownedByWindow_ = false;
    // Set while the destructor runs, so that the window's destruction does not delete us again.
    bool destroying_ = false;
    Lifeline lifeline_;
};

} // namespace tw
