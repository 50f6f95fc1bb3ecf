/*
 * Decides on quit whether the review prompt is due, and runs it as a blocking dialog. The decision
 * reads three stored settings; a query for a version not yet recorded writes them and answers no.
 * Showing the prompt stores the shown flag first, then keeps the dialog in dialog_ while its event
 * loop runs. The button handlers reach the dialog through that pointer, end it, and then ask the
 * main window to close.
 */
#include "shell/windows/TWReviewThisAppWC.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/UserDefaults.h"
#include "shell/shared/MainWindowParts.h"
#include "shell/shared/WebPages.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace tw {
namespace {

// A function-local static holds the one controller, so it is made on first use and can be dropped
// and made again.
std::unique_ptr<TWReviewThisAppWC>& instance() {
    static std::unique_ptr<TWReviewThisAppWC> shared;
    return shared;
}

// A failed save is only logged: the caller goes on, and the new values hold in memory for this
// run.
void saveDefaults() {
    if (std::string error; !UserDefaults::standard().save(&error)) {
        QYLogLevel(kQYLogLevelWarning, "Could not save the settings: %s", error.c_str());
    }
}

// Wall-clock time, not a steady clock, because the result is compared with a date stored by an
// earlier launch.
double nowUnixSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

TWReviewThisAppWC& TWReviewThisAppWC::sharedInstance() {
    if (!instance()) {
        instance().reset(new TWReviewThisAppWC);
    }
    return *instance();
}

// The dialog goes first because its button handlers hold a reference to the controller. dialog_ is
// null when no prompt is up, and then only the controller is dropped.
void TWReviewThisAppWC::releaseSharedInstance() {
    if (instance() && instance()->dialog_) {
        delete instance()->dialog_.data();
    }
    instance().reset();
}

bool TWReviewThisAppWC::shouldShowReviewThisAppScreen() {
    // The dated rule runs before the page check because it also records a new version. With the
    // checks swapped, a build without pages would not start the one-day count.
    const bool due =
        shouldShowReviewThisAppScreen(QYMainBundle::stringForKey("CFBundleVersion").value_or(""), nowUnixSeconds());
    // Without a review or a feedback page the prompt would offer nothing to do.
    return due && (WebPages::address(WebPages::kReviewPageKey) || WebPages::address(WebPages::kFeedbackPageKey));
}

bool TWReviewThisAppWC::shouldShowReviewThisAppScreen(const std::string& version, double now) {
    UserDefaults& defaults = UserDefaults::standard();
    // The contains test keeps a setting's default from passing for a recorded version. Versions
    // are compared for equality only, so going back to an older one starts the count again too.
    if (defaults.contains(pref_lastVersionNumberUsed.name) && pref_lastVersionNumberUsed.get(defaults) == version) {
        if (pref_hasShownReviewScren.get(defaults)) {
            return false;
        }
        const QDateTime firstSeen =
            QDateTime::fromString(QString::fromStdString(pref_firstRunDateForThisVersion.get(defaults)),
                                  Qt::ISODate);
        if (!firstSeen.isValid()) {
            // A date that cannot be read counts as no time passed.
            return false;
        }
        // With a first-seen time of 1000000, a query at 1086400 gives exactly 86400 and is not
        // due; one at 1086401 is.
        return now - double(firstSeen.toSecsSinceEpoch()) > kSecondsBeforeDue;
    }
    // The three settings change together: the new version gets its own start date, and a flag left
    // by the previous version no longer blocks the prompt.
    pref_lastVersionNumberUsed.set(defaults, version);
    pref_hasShownReviewScren.set(defaults, false);
    // Written in UTC, the text ends in Z, so it reads back as the same instant whatever the local
    // time zone; second 0 becomes 1970-01-01T00:00:00Z.
    const QDateTime nowDate = QDateTime::fromSecsSinceEpoch(qint64(now), Qt::UTC);
    pref_firstRunDateForThisVersion.set(defaults, nowDate.toString(Qt::ISODate).toStdString());
    saveDefaults();
    return false;
}

void TWReviewThisAppWC::showAsModalInMainWindow() {
    // Stored before the dialog opens, so the prompt counts as shown even if the program ends while
    // it is up.
    pref_hasShownReviewScren.set(true);
    saveDefaults();

    TWReviewThisAppWC& controller = sharedInstance();
    MainWindowParts* mainWindow = MainWindowParts::current();
    QWidget* parent = mainWindow ? mainWindow->parentForWindows() : nullptr;
    // A hidden main window is brought back first, so that the dialog does not open on an invisible
    // parent.
    if (parent && !parent->isVisible()) {
        parent->show();
    }
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Enjoying Tarnwave?"));
    // With a parent only that window is blocked; without one there is nothing to attach to, so the
    // whole application is.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel(QStringLiteral(
        "<b>Enjoying Tarnwave?</b><br><br>If Tarnwave plays a part in your sets, a short review helps other DJs "
        "find it. If something could be better, tell us."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    auto* review = new QPushButton(QStringLiteral("Write a Review"));
    auto* feedback = new QPushButton(QStringLiteral("Send Feedback"));
    auto* dismiss = new QPushButton(QStringLiteral("No Thanks"));
    review->setObjectName(QStringLiteral("writeReview"));
    feedback->setObjectName(QStringLiteral("sendFeedback"));
    dismiss->setObjectName(QStringLiteral("dismiss"));
    for (QPushButton* button : {dismiss, feedback, review}) {
        buttons->addWidget(button);
    }
    // Only the pages the build names are offered.
    const bool canReview = WebPages::address(WebPages::kReviewPageKey).has_value();
    // The two flags settle both visibility and the default button: review if it has a page, else
    // feedback, else dismiss. A button without a page is hidden but still exists under its object
    // name.
    const bool canSendFeedback = WebPages::address(WebPages::kFeedbackPageKey).has_value();
    if (!canReview) {
        review->hide();
    }
    if (!canSendFeedback) {
        feedback->hide();
    }
    (canReview ? review : canSendFeedback ? feedback : dismiss)->setDefault(true);
    layout->addLayout(buttons);
    QObject::connect(review, &QPushButton::clicked, [&controller] { controller.btnPress_WriteReview(); });
    QObject::connect(feedback, &QPushButton::clicked, [&controller] { controller.btnPress_SendFeedback(); });
    QObject::connect(dismiss, &QPushButton::clicked, [&controller] { controller.btnPress_Dismiss(); });
    // Set before exec, which does not return until the dialog ends: the handlers run inside that
    // loop and find the dialog only through this pointer.
    controller.dialog_ = dialog;
    dialog->exec();
    // The pointer is already null if the main window was destroyed during the loop and took its
    // child dialog along. Otherwise deletion waits for the event loop, while dialog() answers null
    // at once.
    if (controller.dialog_) {
        controller.dialog_->deleteLater();
        controller.dialog_ = nullptr;
    }
}

void TWReviewThisAppWC::btnPress_WriteReview() {
    WebPages::open(WebPages::kReviewPageKey);
    shouldCloseNow();
}

void TWReviewThisAppWC::btnPress_SendFeedback() {
    WebPages::open(WebPages::kFeedbackPageKey);
    shouldCloseNow();
}

void TWReviewThisAppWC::btnPress_Dismiss() {
    shouldCloseNow();
}

// Runs inside the loop started by exec. done ends that loop only once this handler has returned,
// so the main window is asked to close before showAsModalInMainWindow resumes.
void TWReviewThisAppWC::shouldCloseNow() {
    if (dialog_) {
        dialog_->done(1);
        dialog_->hide();
    }
    if (MainWindowParts* mainWindow = MainWindowParts::current()) {
        mainWindow->performClose();
    }
}

} // namespace tw
