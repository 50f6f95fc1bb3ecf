/*
 * Drives the crash report window and the update window as a user would, with clicks and key events
 * on Qt's offscreen platform, and checks what each action does to the log file, the stored last
 * report date and the form. The fixture writes one log and hands it to a controller. A send goes
 * to a loopback server, or to an address that is refused, and ends in a result sheet whose OK
 * button hides the window. Replies and deferred deletes come through the event loop, so the tests
 * must process events before they look at the outcome.
 */
#include "LoopbackHttpServer.h"
#include "QYCrashAndUpdate/QYCrashHandler.h"
#include "QYCrashAndUpdate/QYCrashReporterWindowController.h"
#include "QYCrashAndUpdate/QYSystemInformation.h"
#include "QYCrashAndUpdate/QYUpdateWindow.h"
#include "QYTestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace tw {
namespace {

// One application for the whole test program, on the offscreen platform.
QApplication& application() {
    // QApplication keeps references to argc and argv, so both must live as long as it does; hence
    // the statics.
    static int argc = 1;
    // A writable array, because argv is passed as non-const characters.
    static char name[] = "qy_tests";
    static char* argv[] = {name, nullptr};
    // The lambda runs once, on the first call, and sets the platform before the constructor reads
    // it. Qt allows one application object at a time, so later calls return this one.
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Not deleted, so no Qt teardown runs among the destructors of other statics at exit.
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Gives the first field of that name, or null when it is absent or holds a file and not a value.
// The pointer leads into the form, so it must not be used after the form is gone or reassigned.
const Value* findValue(const QYFormValues& form, const std::string& name) {
    for (const auto& [key, value] : form) {
        if (key == name) {
            return std::get_if<Value>(&value);
        }
    }
    return nullptr;
}

// The counterpart for file fields: a plain value under this name gives null as well.
const QYFormFile* findFile(const QYFormValues& form, const std::string& name) {
    for (const auto& [key, value] : form) {
        if (key == name) {
            return std::get_if<QYFormFile>(&value);
        }
    }
    return nullptr;
}

// Owns one log and at most one controller. Tests that need a last report date to compare with find
// 100.0 stored.
class CrashReporterWindowTest : public test::QYFrameworkTest {
protected:
    void SetUp() override {
        // No widget may be made before the application exists, so this comes ahead of everything
        // else.
        application();
        test::QYFrameworkTest::SetUp();
        log_ = QYCrashHandler::crashReportsFolder() / "Tarnwave_2024-01-02-140307_42.crash";
        std::filesystem::create_directories(log_.parent_path());
        std::ofstream(log_) << "Process: Tarnwave\nSignal: SIGSEGV (11)\n";
        // Far earlier than the date of the log just written, so a test can tell whether an action
        // replaced it.
        UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(100.0));
    }
    void TearDown() override {
        // The controller goes first and its pending events are worked off while the test
        // environment still stands; the base class then takes that environment down.
        controller_.reset();
        QApplication::processEvents();
        test::QYFrameworkTest::TearDown();
    }
    // Replaces the controller of an earlier call, so a reference returned before is dead after the
    // next open().
    QYCrashReporterWindowController& open(const std::string& url = "https://reports.example/submit") {
        controller_ = std::make_unique<QYCrashReporterWindowController>();
        // The log and the address are set before the window is shown, so the window has both from
        // the start.
        controller_->setCrashLogPath(log_);
        controller_->setSubmissionURL(url);
        controller_->window()->show();
        QApplication::processEvents();
        return *controller_;
    }
    // The answer to a send arrives through the event loop, so events are processed between looks
    // at resultSheet(). Callers assert the result before touching the sheet.
    bool pumpUntilSheet() {
        return pumpUntil([&] { return controller_->resultSheet() != nullptr; },
                         [] { QApplication::processEvents(); });
    }
    void endSheet() {
        QMessageBox* sheet = controller_->resultSheet();
        // Returns from this helper alone when no sheet is up, which keeps the click below from
        // using a null pointer.
        ASSERT_NE(sheet, nullptr);
        sheet->button(QMessageBox::Ok)->click();
        QApplication::processEvents();
    }
    double logModificationDate() const {
        struct stat info {};
        ::stat(log_.c_str(), &info);
        // Turns Unix seconds and nanoseconds into reference seconds, the scale of the stored date.
        // Call it before a send that succeeds, as the log is gone afterwards.
        return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9 - kReferenceDateUnixSeconds;
    }

    std::filesystem::path log_;
    std::unique_ptr<QYCrashReporterWindowController> controller_;
};

TEST_F(CrashReporterWindowTest, WindowFieldsAndPainting) {
    auto& c = open();
    EXPECT_EQ(c.window()->windowTitle().toStdString(), "Crash Reporter: Tarnwave (0.1.0)");
    EXPECT_EQ(c.reportButton()->text().toStdString(), "Send");
    EXPECT_EQ(c.ignoreButton()->text().toStdString(), "Ignore");
    EXPECT_EQ(c.discardButton()->text().toStdString(), "Discard");
    EXPECT_TRUE(c.reportButton()->isEnabled());
    EXPECT_FALSE(c.progressIndicator()->isVisible());
    EXPECT_EQ(c.commentsTextView()->font().pointSize(), 10);
    EXPECT_EQ(c.emailAddress(), std::nullopt);

    QImage image = c.window()->grab().toImage();
    ASSERT_FALSE(image.isNull());
    std::set<QRgb> colours;
    // Looks at every third pixel in both directions, which is enough to tell a painted window from
    // a blank one with a single colour.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 3u) << "the window paints its text, field and buttons";
}

TEST_F(CrashReporterWindowTest, TitleWithoutAShortVersion) {
    Value::Dictionary info = QYMainBundle::defaultInfoDictionary();
    // Without the short version the title loses its whole bracketed part, not just the number
    // inside.
    info.erase("CFBundleShortVersionString");
    QYMainBundle::setInfoDictionary(info);
    EXPECT_EQ(QYCrashReporterWindowController::windowTitle(), "Crash Reporter: Tarnwave");
}

TEST_F(CrashReporterWindowTest, TabLeavesTheComments) {
    auto& c = open();
    // A widget gets keyboard focus only in the active window, so the window is activated and
    // events are processed before the focus is checked.
    c.window()->activateWindow();
    c.commentsTextView()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(c.commentsTextView()->hasFocus());
    // Tab has to move on to the Send button and not put a tab character into the comments, so the
    // text must still be empty afterwards.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(c.commentsTextView(), &tab);
    EXPECT_FALSE(c.commentsTextView()->hasFocus());
    EXPECT_EQ(c.commentsTextView()->toPlainText(), QString());
    EXPECT_TRUE(c.reportButton()->hasFocus());
    // Qt reports Shift+Tab as its own key, Key_Backtab, so this tests the way back from the button
    // to the comments.
    QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(c.reportButton(), &backTab);
    EXPECT_TRUE(c.commentsTextView()->hasFocus());
}

// The form is built anew on each call from the current defaults and fields, so one open window
// gives different forms as the settings change.
TEST_F(CrashReporterWindowTest, FormFollowsTheSettings) {
    auto& c = open();
    QYFormValues form = c.formValues();
    EXPECT_EQ(*findValue(form, "systemInformationIncluded"), Value(1));
    ASSERT_NE(findValue(form, "machine"), nullptr);
    EXPECT_EQ(findValue(form, "busFrequency"), nullptr); // no source on Linux: left out
    // Fields without content are left out of the form and not sent empty: no address has been set
    // and no comment typed.
    EXPECT_EQ(findValue(form, "emailAddress"), nullptr);
    EXPECT_EQ(findValue(form, "comments"), nullptr);
    ASSERT_NE(findFile(form, "crashLog"), nullptr);
    EXPECT_EQ(findFile(form, "crashLog")->path, log_);
    EXPECT_EQ(*findValue(form, "applicationName"), Value("Tarnwave"));
    EXPECT_EQ(*findValue(form, "applicationIdentifier"), Value("com.quillory.tarnwave"));
    EXPECT_EQ(*findValue(form, "applicationVersion"), Value("0.1.0"));
    EXPECT_EQ(*findValue(form, "applicationShortVersion"), Value("0.1.0"));
    ASSERT_NE(findValue(form, "date"), nullptr);
    // Medium date and time of en_US, e.g. "Jan 2, 2024 2:03:07 PM".
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} \\d{1,2}, \\d{4} \\d{1,2}:\\d{2}:\\d{2} [AP]M$")
                    .match(QString::fromStdString(findValue(form, "date")->toString()))
                    .hasMatch())
        << findValue(form, "date")->toString();
    ASSERT_NE(findFile(form, "eventLogs"), nullptr);
    EXPECT_EQ(findFile(form, "eventLogs")->path.filename(), "EventLogs.log");
    // The fields come in their fixed order.
    std::vector<std::string> names;
    for (const auto& [name, value] : form) {
        names.push_back(name);
    }
    // A missing name gets the position past the end. It would then pass as the right-hand side of
    // a comparison, which is why the presence of the fields is checked first.
    auto position = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(position("machine"), position("systemInformationIncluded"));
    EXPECT_LT(position("systemInformationIncluded"), position("crashLog"));
    EXPECT_LT(position("crashLog"), position("applicationName"));
    EXPECT_LT(position("applicationShortVersion"), position("date"));
    EXPECT_EQ(names.back(), "eventLogs");

    // With system information off, the flag turns to 0 but is still sent, while every single
    // system field is left out.
    UserDefaults::standard().set(kQYCrashReporterIncludeAnonymousSystemInformationKey, Value(false));
    UserDefaults::standard().set(kQYCrashReporterIncludeEmailAddressKey, Value(true));
    form = c.formValues();
    EXPECT_EQ(*findValue(form, "systemInformationIncluded"), Value(0));
    for (const char* field : kQYSystemInformationFields) {
        EXPECT_EQ(findValue(form, field), nullptr) << field;
    }
    // Permission alone is not enough: the address field needs both the setting and an address.
    EXPECT_EQ(findValue(form, "emailAddress"), nullptr) << "no address set";
    c.setEmailAddress("dj@example.com");
    c.commentsTextView()->setPlainText("Scratching when it froze.");
    form = c.formValues();
    EXPECT_EQ(*findValue(form, "emailAddress"), Value("dj@example.com"));
    EXPECT_EQ(*findValue(form, "comments"), Value("Scratching when it froze."));

    // The address is still set from above; withdrawing the permission must be enough to drop it.
    UserDefaults::standard().set(kQYCrashReporterIncludeEmailAddressKey, Value(false));
    EXPECT_EQ(findValue(c.formValues(), "emailAddress"), nullptr) << "the address is sent only when allowed";
}

// Three sources, each set on top of the one before: en_US when nothing is set, then the info
// dictionary, then the user defaults, which win over both.
TEST_F(CrashReporterWindowTest, ReportingLocaleDecidesTheDate) {
    EXPECT_EQ(QYCrashReporterWindowController::reportingLocale(), "en_US");
    Value::Dictionary info = QYMainBundle::defaultInfoDictionary();
    info[kQYCrashReporterPreferredReportingLocaleKey] = Value("fr_FR");
    QYMainBundle::setInfoDictionary(info);
    EXPECT_EQ(QYCrashReporterWindowController::reportingLocale(), "fr_FR");
    UserDefaults::standard().set(kQYCrashReporterPreferredReportingLocaleKey, Value("de_DE"));
    EXPECT_EQ(QYCrashReporterWindowController::reportingLocale(), "de_DE");
}

TEST_F(CrashReporterWindowTest, ASuccessfulSendDeletesTheLogAndRemembersIt) {
    // Status 200 with exactly "ok" as the body is what counts as success.
    test::LoopbackHttpServer server(200, "ok");
    auto& c = open(server.url("/crash"));
    c.commentsTextView()->setPlainText("It froze.");
    // Read before the click, because a successful send deletes the file.
    double modified = logModificationDate();
    c.reportButton()->click();
    // The buttons must be off as soon as click() returns, before any event is processed, so that
    // one report cannot be sent twice or discarded while it is under way.
    EXPECT_FALSE(c.reportButton()->isEnabled());
    EXPECT_FALSE(c.ignoreButton()->isEnabled());
    EXPECT_FALSE(c.discardButton()->isEnabled());
    EXPECT_TRUE(c.progressIndicator()->isVisible());

    ASSERT_TRUE(pumpUntilSheet());
    QMessageBox* sheet = c.resultSheet();
    EXPECT_EQ(sheet->text().toStdString(), "The crash report was successfully submitted.");
    EXPECT_EQ(sheet->informativeText().toStdString(),
              "Thank you for taking the time to help improve Tarnwave!");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(c.progressIndicator()->isVisible());
    EXPECT_FALSE(std::filesystem::exists(log_));
    // The date remembered is the log's own and not the time of sending, so a crash that came after
    // this log still counts as new.
    EXPECT_EQ(UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey), Value::date(modified));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "OrvelCrashReporter");
    // In a multipart body an empty line parts the headers of a field from its content, and a line
    // break closes the content.
    EXPECT_NE(requests[0].body.find(
                  "name=\"comments\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nIt froze.\r\n"),
              std::string::npos);
    EXPECT_NE(requests[0].body.find("filename=\"Tarnwave_2024-01-02-140307_42.crash\"\r\n"
                                    "Content-Type: application/octet-stream\r\n\r\nProcess: Tarnwave\n"),
              std::string::npos);
    EXPECT_NE(requests[0].body.find("filename=\"EventLogs.log\""), std::string::npos);

    endSheet();
    EXPECT_FALSE(c.window()->isVisible());
}

TEST_F(CrashReporterWindowTest, AFailedSendKeepsTheLogAndTheButtonsStayOff) {
    struct Case {
        std::string what;
        std::function<std::string()> url;
        std::string error;
    };
    // The added line break makes this answer differ from the "ok" of the successful send, so it is
    // refused although the status is 200.
    test::LoopbackHttpServer server(200, "ok\n");
    std::vector<Case> cases{
        {"wrong answer", [&] { return server.url(); },
         "The error was: Unrecognized response from the server"},
        {"plain http", [] { return std::string("http://reports.example.com/"); },
         "The error was: The report address cannot be used: The address must use https"},
    };
    for (const auto& k : cases) {
        // Each round opens a new controller on the same log, which works because a failed send
        // leaves the file in place.
        auto& c = open(k.url());
        c.reportButton()->click();
        ASSERT_TRUE(pumpUntilSheet()) << k.what;
        EXPECT_EQ(c.resultSheet()->text().toStdString(),
                  "An error occurred while submitting the crash report.");
        EXPECT_EQ(c.resultSheet()->informativeText().toStdString(), k.error);
        EXPECT_TRUE(std::filesystem::exists(log_));
        // The date keeps its old value, so the unsent log still counts as new at a later check.
        EXPECT_EQ(UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey),
                  Value::date(100.0));
        endSheet();
        EXPECT_FALSE(c.window()->isVisible());
        // Closing the sheet does not turn the buttons on again; another try needs a new
        // controller, as the next round of this loop shows.
        EXPECT_FALSE(c.reportButton()->isEnabled());
        EXPECT_FALSE(c.discardButton()->isEnabled());
    }
    EXPECT_EQ(server.requests().size(), 1u) << "the plain http address was never contacted";
}

TEST_F(CrashReporterWindowTest, IgnoreHidesAndKeepsDiscardTrashes) {
    // Ignoring hides the window and leaves the log on disk, so the second window below can be
    // opened for the same file.
    auto& c = open();
    c.ignoreButton()->click();
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_TRUE(std::filesystem::exists(log_));

    // The first controller is destroyed here, so c must not be used from this point on.
    auto& d = open();
    d.discardButton()->click();
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_FALSE(std::filesystem::exists(log_));
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / "data" / "Trash" / "files" / log_.filename()));
    // Unlike a successful send, discarding leaves the stored date alone; the log is out of the way
    // because it now lies in the trash.
    EXPECT_EQ(UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey), Value::date(100.0));
}

TEST_F(CrashReporterWindowTest, ClosingTheWindowEndsTheController) {
    QYCrashReporterWindowController* c =
        QYCrashReporterWindowController::showWindowForCrashLogPath(log_, "https://reports.example/");
    ASSERT_NE(c, nullptr);
    // A QPointer turns null when its widget is destroyed, so the test can see the deletion without
    // touching freed memory. The raw controller pointer gives no such sign and is not used after
    // the close.
    QPointer<QWidget> window = c->window();
    EXPECT_TRUE(window->isVisible());
    c->ignoreReport(); // hidden: the controller stays
    EXPECT_FALSE(window.isNull());
    window->close();
    // Deferred deletes are asked for by type, since processEvents may leave objects given to
    // deleteLater alive while no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_TRUE(window.isNull());

    // Without an address no window is made, and the caller gets null.
    EXPECT_EQ(QYCrashReporterWindowController::showWindowForCrashLogPath(log_, ""), nullptr);

    // A controller made directly outlives its closed window.
    auto& own = open();
    // This controller belongs to the fixture's unique_ptr. Closing may destroy the window but not
    // the controller, or the pointer would delete it a second time in TearDown.
    QPointer<QWidget> ownWindow = own.window();
    ownWindow->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ownWindow.isNull());
    // The first window is gone, yet window() must still answer with a widget.
    EXPECT_NE(own.window(), nullptr);
}

TEST_F(CrashReporterWindowTest, UpdateWindowShowsTheOutcome) {
    QYUpdateWindow ui;
    ASSERT_TRUE(QYUpdateWindow::canShow());
    ui.showUpdateAvailable({"0.2.0", "https://tarnwave.example/download", "Notes."}, "0.1.0");
    QWidget* window = ui.window();
    EXPECT_TRUE(window->isVisible());
    QStringList texts;
    // The labels are found by type among all descendants and joined, so the check does not depend
    // on which label holds the sentence.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.join("|").contains("Tarnwave 0.2.0 is available; you have 0.1.0."))
        << texts.join("|").toStdString();
    QPushButton* download = nullptr;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == "Open Download Page") {
            download = b;
        }
    }
    // The button is looked up by its text, so a changed caption ends the test here and not in a
    // null pointer below.
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->isVisible());
    // The same window is used for the second outcome. The button must be hidden and not rebuilt,
    // as the pointer found above is still used.
    ui.showUpToDate("0.1.0");
    EXPECT_FALSE(download->isVisible());
    EXPECT_FALSE(window->grab().toImage().isNull());
}

} // namespace
} // namespace tw
