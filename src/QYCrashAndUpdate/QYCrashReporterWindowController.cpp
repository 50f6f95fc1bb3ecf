/*
 * Runs the window that offers one crash log to the user, who can send, ignore or discard it.
 * Sending gathers the form values, encodes them as multipart data and starts a submission; its
 * outcome comes back on the main thread, updates the last report date and the log file on success,
 * and ends in a message sheet. The window is built on first use, and the controller can be deleted
 * through it or delete it. Work posted for later is tied to lifeline_, so that it cannot reach a
 * controller that is gone.
 */
#include "QYCrashAndUpdate/QYCrashReporterWindowController.h"

#include "QYCrashAndUpdate/QYCrashEventLogFile.h"
#include "QYCrashAndUpdate/QYCrashReportSubmission.h"
#include "QYCrashAndUpdate/QYCrashReporterKeys.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "QYCrashAndUpdate/QYSystemInformation.h"
#include "QYCrashAndUpdate/QYTrash.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

constexpr int kCommentsFontPointSize = 10;
constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 360;

// Seconds since the reference date of the file's birth, else its last change
// of contents; nothing when the file cannot be looked at.
std::optional<double> creationDate(const std::filesystem::path& path) {
    // Not every file system records a birth time. The call can succeed without one, so stx_mask
    // has to be checked before stx_btime is used.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return std::nullopt;
    }
    const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9 - kReferenceDateUnixSeconds;
}

std::optional<double> modificationDate(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9 - kReferenceDateUnixSeconds;
}

// The locale's medium date and medium time ("Jan 2, 2024 2:03:07 PM" in
// en_US): its long formats without the weekday and the time zone, months
// abbreviated.
QString mediumDateTime(const QLocale& locale, const QDateTime& when) {
    // For en_US, "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and then "MMM d, yyyy", and a time
    // format such as "h:mm:ss AP t" loses its zone. The patterns are edited rather than the
    // finished text, so the locale keeps its own order and separators. Trimming clears spaces left
    // where a part was cut from either end.
    QString date = locale.dateFormat(QLocale::LongFormat);
    date.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return locale.toString(when, date.trimmed() + QLatin1Char(' ') + time.trimmed());
}

} // namespace

// The plain pointers are to children of the window and are valid only while it exists, which is
// why the accessors call window() first. The window and the sheet can be deleted by Qt on their
// own, so they are held by QPointer.
struct QYCrashReporterWindowController::Widgets {
    QPointer<QWidget> window;
    QPlainTextEdit* comments = nullptr;
    QPushButton* report = nullptr;
    QPushButton* ignore = nullptr;
    QPushButton* discard = nullptr;
    QProgressBar* progress = nullptr;
    QPointer<QMessageBox> sheet;
    QMetaObject::Connection windowDestroyed;
};

// Runs from the constructor, so both settings are registered before formValues() reads them:
// system information on, the e-mail address off.
void QYCrashReporterWindowController::initialize() {
    UserDefaults::standard().registerDefaults(Value::Dictionary{
        {kQYCrashReporterIncludeAnonymousSystemInformationKey, Value(true)},
        {kQYCrashReporterIncludeEmailAddressKey, Value(false)},
    });
}

// The returned controller belongs to its window, and the caller must not delete it: destroying the
// window deletes the controller as well. The result is null when an argument is empty or there is
// no widget application.
QYCrashReporterWindowController*
QYCrashReporterWindowController::showWindowForCrashLogPath(const std::filesystem::path& crashLogPath,
                                                           const std::string& submissionURL) {
    if (crashLogPath.empty() || submissionURL.empty()) {
        QYLogLevel(0, "QYCrashReporter error: a report window needs a crash log and a submission address");
        return nullptr;
    }
    // Widgets need a full QApplication; a QCoreApplication or QGuiApplication instance fails this
    // cast.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QYLogLevel(0, "QYCrashReporter error: no application to show the crash report window in");
        return nullptr;
    }
    auto* controller = new QYCrashReporterWindowController;
    controller->ownedByWindow_ = true;
    controller->setCrashLogPath(crashLogPath);
    controller->setSubmissionURL(submissionURL);
    QWidget* window = controller->window();
    window->resize(kWindowWidth, kWindowHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // The window must have its size by now, since half of it is subtracted. On a free area of
        // 1920 by 1080 at the origin the centres are (959, 539) and (259, 179), which puts the
        // window at (700, 360).
        window->move(area.center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return controller;
}

QYCrashReporterWindowController::QYCrashReporterWindowController() : widgets_(std::make_unique<Widgets>()) {
    initialize();
}

// The order matters. The flag and the cut lifeline stop callbacks from re-entering a dying
// controller, then the submission is joined, and the window goes last. When the window's own
// destruction started this, its pointer is already null and it is not deleted a second time.
QYCrashReporterWindowController::~QYCrashReporterWindowController() {
    destroying_ = true;
    lifeline_.cut();
    submission_.reset(); // cancels and joins a running submission
    if (widgets_->window) {
        // Without this, deleting the window would call the destroyed handler, which uses members
        // of this object.
        QObject::disconnect(widgets_->windowDestroyed);
        delete widgets_->window.data();
    }
}

std::string QYCrashReporterWindowController::applicationName() {
    return QYMainBundle::stringForKey("CFBundleName").value_or("");
}

// Gives "Crash Reporter: App (1.2)", or just "Crash Reporter: App" when the bundle has no short
// version.
std::string QYCrashReporterWindowController::windowTitle() {
    std::string title = "Crash Reporter: " + applicationName();
    if (auto version = QYMainBundle::stringForKey("CFBundleShortVersionString")) {
        title += " (" + *version + ")";
    }
    return title;
}

// The user defaults win over the info dictionary, and an empty value in either counts as unset.
// The built-in default comes last, so the date in the report does not follow the system's locale.
std::string QYCrashReporterWindowController::reportingLocale() {
    std::string locale = UserDefaults::standard().stringForKey(kQYCrashReporterPreferredReportingLocaleKey);
    if (locale.empty()) {
        locale = QYMainBundle::stringForKey(kQYCrashReporterPreferredReportingLocaleKey).value_or("");
    }
    return locale.empty() ? kQYDefaultReportingLocale : locale;
}

// Builds the window on demand, and builds a new one if the former was destroyed. The other widget
// accessors rely on this.
QWidget* QYCrashReporterWindowController::window() {
    if (!widgets_->window) {
        windowDidLoad();
    }
    return widgets_->window;
}

void QYCrashReporterWindowController::windowDidLoad() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(windowTitle()));

    auto* heading = new QLabel(window);
    // Plain text keeps an application name that contains markup characters from being rendered as
    // rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setText(QStringLiteral("%1 quit unexpectedly the last time it ran. You can send a report of the "
                                    "crash to help fix the problem. Please describe what you were doing:")
                         .arg(QString::fromStdString(applicationName())));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    widgets_->comments = new QPlainTextEdit(window);
    QFont commentsFont = QApplication::font();
    commentsFont.setPointSize(kCommentsFontPointSize);
    widgets_->comments->setFont(commentsFont);
    // Tab and Shift-Tab move the focus instead of typing a tab.
    widgets_->comments->setTabChangesFocus(true);

    widgets_->progress = new QProgressBar(window);
    // A range of 0 to 1 is the idle state; sendCrashReport() switches to 0 to 0, which Qt draws as
    // a busy indicator.
    widgets_->progress->setRange(0, 1);
    widgets_->progress->setTextVisible(false);
    widgets_->progress->setVisible(false);

    widgets_->discard = new QPushButton(QStringLiteral("Discard"), window);
    widgets_->ignore = new QPushButton(QStringLiteral("Ignore"), window);
    widgets_->report = new QPushButton(QStringLiteral("Send"), window);
    widgets_->report->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(widgets_->discard);
    buttons->addWidget(widgets_->progress, 1);
    buttons->addStretch();
    buttons->addWidget(widgets_->ignore);
    buttons->addWidget(widgets_->report);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(heading);
    layout->addWidget(widgets_->comments, 1);
    layout->addLayout(buttons);

    QWidget::setTabOrder(widgets_->comments, widgets_->report);
    QWidget::setTabOrder(widgets_->report, widgets_->ignore);
    QWidget::setTabOrder(widgets_->ignore, widgets_->discard);

    QObject::connect(widgets_->report, &QPushButton::clicked, window, [this] { sendReport(); });
    QObject::connect(widgets_->ignore, &QPushButton::clicked, window, [this] { ignoreReport(); });
    QObject::connect(widgets_->discard, &QPushButton::clicked, window, [this] { discardReport(); });
    // Closing the window ends a controller that the window owns.
    widgets_->windowDestroyed = QObject::connect(window, &QObject::destroyed, [this] {
        widgets_->window = nullptr;
        if (ownedByWindow_ && !destroying_) {
            // Nothing may touch a member after this. A controller not owned by its window only
            // forgets the pointer, and window() can build another.
            delete this;
        }
    });
    widgets_->window = window;

    // An address from an earlier window is not carried over into a new one.
    emailAddress_.reset();
    widgets_->comments->selectAll();
    widgets_->comments->setFocus();
}

QPlainTextEdit* QYCrashReporterWindowController::commentsTextView() {
    window();
    return widgets_->comments;
}
QPushButton* QYCrashReporterWindowController::reportButton() {
    window();
    return widgets_->report;
}
QPushButton* QYCrashReporterWindowController::ignoreButton() {
    window();
    return widgets_->ignore;
}
QPushButton* QYCrashReporterWindowController::discardButton() {
    window();
    return widgets_->discard;
}
QProgressBar* QYCrashReporterWindowController::progressIndicator() {
    window();
    return widgets_->progress;
}
// Null before a sheet is shown and again once it has ended. Unlike the other accessors, this one
// does not create the window.
QMessageBox* QYCrashReporterWindowController::resultSheet() {
    return widgets_->sheet;
}

// Collects the report's fields in the order they are sent. This is more than a read: it builds the
// window if there is none, to get at the comments, and may write an event log file. Optional
// values that are missing are left out rather than sent empty.
QYFormValues QYCrashReporterWindowController::formValues() {
    UserDefaults& defaults = UserDefaults::standard();
    QYFormValues form;
    bool includeSystem = defaults.boolForKey(kQYCrashReporterIncludeAnonymousSystemInformationKey);
    if (includeSystem) {
        QYSystemInformation system;
        for (const char* field : kQYSystemInformationFields) {
            Value value = system.valueForField(field);
            if (!value.isNull()) {
                form.emplace_back(field, value);
            }
        }
    }
    // Sent in both cases, as 1 or 0, so a report without system fields still shows whether they
    // were switched off.
    form.emplace_back("systemInformationIncluded", Value(includeSystem ? 1 : 0));
    // The address needs both the user's setting and a non-empty value.
    if (defaults.boolForKey(kQYCrashReporterIncludeEmailAddressKey) && emailAddress_ &&
        !emailAddress_->empty()) {
        form.emplace_back("emailAddress", Value(*emailAddress_));
    }
    std::string comments = commentsTextView()->toPlainText().toStdString();
    if (!comments.empty()) {
        form.emplace_back("comments", Value(comments));
    }
    form.emplace_back("crashLog", QYFormFile{crashLogPath_});
    for (const auto& [field, key] : {std::pair{"applicationName", "CFBundleName"},
                                     std::pair{"applicationIdentifier", "CFBundleIdentifier"},
                                     std::pair{"applicationVersion", "CFBundleVersion"},
                                     std::pair{"applicationShortVersion", "CFBundleShortVersionString"}}) {
        if (auto value = QYMainBundle::stringForKey(key)) {
            form.emplace_back(field, Value(*value));
        }
    }
    QLocale locale(QString::fromStdString(reportingLocale()));
    // This is the moment of sending, not of the crash.
    form.emplace_back("date", Value(mediumDateTime(locale, QDateTime::currentDateTime()).toStdString()));
    // The log's creation time stands for the time of the crash. If it cannot be read, an empty
    // optional is passed on, and the field is added only when a file path comes back.
    if (auto eventLogs = QYWriteEventLogFileForCrashDate(creationDate(crashLogPath_))) {
        form.emplace_back("eventLogs", QYFormFile{*eventLogs});
    }
    return form;
}

void QYCrashReporterWindowController::sendReport() {
    sendCrashReport();
}

void QYCrashReporterWindowController::sendCrashReport() {
    // The pointer stays set after the transfer ends, so a controller starts at most one POST.
    if (submission_) {
        return;
    }
    QYFormValues form = formValues();
    // The boundary is chosen with the form in hand, and the same string must go into both the body
    // and the request's header.
    std::string boundary = chooseFormBoundary(form);
    std::string body = GenerateFormData(form, boundary);
    QYHttpRequest request = QYCrashReportSubmission::makeRequest(submissionURL_, std::move(body), boundary);

    widgets_->progress->setRange(0, 0); // busy
    widgets_->progress->setVisible(true);
    widgets_->report->setEnabled(false);
    widgets_->ignore->setEnabled(false);
    widgets_->discard->setEnabled(false);

    if (auto refusal = QYHttpUrlRefusal(submissionURL_)) {
        // Nothing is sent to an address that would carry the report in the clear.
        std::string error = "The report address cannot be used: " + *refusal;
        // Posted rather than called directly, so the failure arrives after this method has
        // returned, just as a real transfer's outcome does. submission_ stays empty on this path.
        MainThread::postTo(lifeline_, [this, error] { submissionDidFinish(false, error); });
        return;
    }
    submission_ = QYCrashReportSubmission::start(
        std::move(request), [this, watch = lifeline_.watch()](bool ok, const std::string& error) {
            // The callback holds a bare this, so the watch has to be asked before any member is
            // used.
            if (watch.isAlive()) {
                submissionDidFinish(ok, error);
            }
        });
}

// Both the refused address and the finished transfer end here. A failure leaves the log and the
// last report date untouched, so the same log still counts as new at the next check.
void QYCrashReporterWindowController::submissionDidFinish(bool success, const std::string& error) {
    if (success) {
        // The date has to be read before the file is deleted. Storing the log's own time instead
        // of the present keeps later crashes new: after sending a log from second 100, one from
        // second 200 is still offered.
        if (auto modified = modificationDate(crashLogPath_)) {
            UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(*modified));
        }
        // A failed deletion is only logged, and the user still sees success. The date stored above
        // keeps the leftover file from being offered again, because its time is no longer later
        // than the last report.
        if (::unlink(crashLogPath_.c_str()) != 0) {
            QYLogLevel(0, "QYCrashReporter error: Unable to delete the submitted crash log (%s): %s",
                       crashLogPath_.filename().c_str(), std::strerror(errno));
        }
        showSubmissionSucceededSheet();
    } else {
        showSubmissionFailedSheet(error);
    }
}

void QYCrashReporterWindowController::showSubmissionSucceededSheet() {
    // The sheet is shown from a later turn of the main loop, and not at all if the controller is
    // gone by then.
    MainThread::postTo(lifeline_, [this] {
        showSheet("The crash report was successfully submitted.",
                  "Thank you for taking the time to help improve " + applicationName() + "!");
    });
}

void QYCrashReporterWindowController::showSubmissionFailedSheet(const std::string& error) {
    MainThread::postTo(lifeline_, [this, error] {
        showSheet("An error occurred while submitting the crash report.", "The error was: " + error);
    });
}

// Ends the busy display and shows the outcome over the report window. open() returns at once, so
// whatever follows the user's answer belongs in sheetDidEnd(), not after this call.
void QYCrashReporterWindowController::showSheet(const std::string& title, const std::string& message) {
    widgets_->progress->setRange(0, 1);
    widgets_->progress->setVisible(false);
    auto* sheet = new QMessageBox(window());
    // The sheet deletes itself when closed, so no one else may delete it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The message can contain error text from elsewhere, which is shown literally instead of as
    // markup.
    sheet->setTextFormat(Qt::PlainText);
    sheet->setText(QString::fromStdString(title));
    sheet->setInformativeText(QString::fromStdString(message));
    sheet->setStandardButtons(QMessageBox::Ok);
    sheet->setDefaultButton(QMessageBox::Ok);
    QObject::connect(sheet, &QMessageBox::finished, window(), [this] { sheetDidEnd(); });
    widgets_->sheet = sheet;
    sheet->open();
}

void QYCrashReporterWindowController::sheetDidEnd() {
    widgets_->sheet = nullptr;
    // Runs after success and failure alike, so the window goes away in both cases.
    window()->hide();
}

// Leaves the log and the last report date as they are, so the crash is offered again at the next
// check.
void QYCrashReporterWindowController::ignoreReport() {
    window()->hide();
}

// Gets rid of this one log and leaves the last report date alone, so other new logs can still be
// offered. A failed move is logged, and the window is hidden all the same.
void QYCrashReporterWindowController::discardReport() {
    if (crashLogPath_.empty()) {
        QYLogLevel(1, "QYCrashReporter: Unable to create FSRef for file %s", crashLogPath_.c_str());
    } else if (int error = QYMoveToTrash(crashLogPath_); error != 0) {
        QYLogLevel(1, "QYCrashReporter: Unable to move %s to trash: %i", crashLogPath_.c_str(), error);
    }
    window()->hide();
}

} // namespace tw
