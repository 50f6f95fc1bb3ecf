// The welcome guide, the about and contact windows, and the review prompt's
// timing and buttons.

#include "shell/ShellTestSupport.h"

#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/UserDefaults.h"
#include "shell/windows/AboutWindow.h"
#include "shell/windows/TWReviewThisAppWC.h"
#include "shell/app/WebPages.h"
#include "shell/windows/WelcomeWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <string>
#include <vector>

namespace tw::test {
namespace {

constexpr double kDay = 86400.0;
constexpr double kT0 = 1'800'000'000.0; // a fixed moment, Unix seconds

class InformationWindowsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        WebPages::setOpenerForTesting([this](const std::string& url) { opened_.push_back(url); });
    }
    void TearDown() override {
        WebPages::setOpenerForTesting(nullptr);
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        TWReviewThisAppWC::releaseSharedInstance();
        WelcomeWindowController::releaseSharedInstance();
        AboutWindow::releaseSharedInstance();
        ContactUsWC::releaseSharedInstance();
        ShellTest::TearDown();
    }
    static void setBundleKey(const char* key, const char* value) {
        Value::Dictionary info = QYMainBundle::infoDictionary();
        info[key] = Value(value);
        QYMainBundle::setInfoDictionary(info);
    }
    std::vector<std::string> opened_;
};

TEST_F(InformationWindowsTest, TheReviewPromptIsDueOncePerVersionAfterMoreThanADay) {
    struct Step {
        const char* version;
        double now;
        bool due;
        bool markShown;
    };
    const Step steps[] = {
        {"1.0", kT0, false, false},                  // first quit of 1.0: recorded only
        {"1.0", kT0 + 3600, false, false},           // same day
        {"1.0", kT0 + kDay, false, false},           // exactly one day: not yet
        {"1.0", kT0 + 2 * kDay, true, true},         // two days later: due, and shown
        {"1.0", kT0 + 3 * kDay, false, false},       // never again for 1.0
        {"1.1", kT0 + 10 * kDay, false, false},      // a new version starts over
        {"1.1", kT0 + 10 * kDay + kDay + 1, true, false},
    };
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(TWReviewThisAppWC::shouldShowReviewThisAppScreen(step.version, step.now), step.due) << "step " << index;
        if (step.markShown) {
            UserDefaults::standard().set(pref_hasShownReviewScren, Value(true));
        }
        ++index;
    }
    EXPECT_EQ(UserDefaults::standard().stringForKey(pref_lastVersionNumberUsed), "1.1");
    EXPECT_FALSE(UserDefaults::standard().stringForKey(pref_firstRunDateForThisVersion).empty());
}

TEST_F(InformationWindowsTest, AnUnreadableFirstRunDateNeverLetsThePromptAppear) {
    EXPECT_FALSE(TWReviewThisAppWC::shouldShowReviewThisAppScreen("2.0", kT0));
    UserDefaults::standard().set(pref_firstRunDateForThisVersion, Value("next tuesday"));
    EXPECT_FALSE(TWReviewThisAppWC::shouldShowReviewThisAppScreen("2.0", kT0 + 100 * kDay));
}

TEST_F(InformationWindowsTest, EachReviewButtonClosesThePromptAndThenTheMainWindow) {
    setBundleKey(WebPages::kReviewPageKey, "https://store.invalid/tarnwave");
    setBundleKey(WebPages::kFeedbackPageKey, "https://feedback.invalid/");
    struct Case {
        const char* button;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"writeReview", {"https://store.invalid/tarnwave"}},
        {"sendFeedback", {"https://feedback.invalid/"}},
        {"dismiss", {}},
    };
    for (const Case& c : cases) {
        opened_.clear();
        TWMainWindowWC::showMainWindow();
        TWMainWindowWindow* mainWindow = TWMainWindowWC::sharedInstance()->window();
        ASSERT_TRUE(mainWindow->isVisible());
        QTimer::singleShot(0, [&c] {
            QDialog* prompt = TWReviewThisAppWC::sharedInstance().dialog();
            ASSERT_NE(prompt, nullptr);
            prompt->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        });
        TWReviewThisAppWC::showAsModalInMainWindow();
        EXPECT_TRUE(UserDefaults::standard().boolForKey(pref_hasShownReviewScren)) << c.button;
        EXPECT_EQ(opened_, c.opened) << c.button;
        EXPECT_FALSE(mainWindow->isVisible()) << c.button;
        TWMainWindowWC::releaseSharedInstance();
    }
}

TEST_F(InformationWindowsTest, APageWithoutAnAddressOpensNothing) {
    EXPECT_FALSE(WebPages::open(WebPages::kReviewPageKey));
    setBundleKey(WebPages::kReviewPageKey, "file:///etc/passwd");
    EXPECT_FALSE(WebPages::open(WebPages::kReviewPageKey));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(InformationWindowsTest, TheWelcomeGuidePagesThroughFivePagesAndRemembersWhereItWas) {
    TWMainWindowWC::showMainWindow();
    WelcomeWindowController::openWindow();
    WelcomeWindowController* guide = WelcomeWindowController::sharedInstance();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->window()->isVisible());
    EXPECT_EQ(guide->window()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(guide->currentPage(), 0);
    EXPECT_FALSE(guide->previousButton()->isVisibleTo(guide->window()));
    guide->previousButtonPressed();
    EXPECT_EQ(guide->currentPage(), 0);
    struct Expect {
        int page;
        bool previousShown;
        const char* next;
    };
    for (const Expect e : {Expect{1, true, "Next"}, Expect{2, true, "Next"}, Expect{3, true, "Next"},
                           Expect{4, true, "Done"}}) {
        guide->nextButton()->click();
        EXPECT_EQ(guide->currentPage(), e.page);
        EXPECT_EQ(guide->previousButton()->isVisibleTo(guide->window()), e.previousShown) << e.page;
        EXPECT_EQ(guide->nextButton()->text(), QString::fromLatin1(e.next)) << e.page;
    }
    // Every page has its text.
    auto* lastPage = guide->window()->findChildren<QTextBrowser*>().last();
    EXPECT_FALSE(lastPage->toPlainText().isEmpty());
    guide->nextButton()->click(); // Done ends the sheet
    EXPECT_FALSE(guide->window()->isVisible());
    guide->previousButton()->click();
    WelcomeWindowController::openWindow();
    EXPECT_EQ(WelcomeWindowController::sharedInstance(), guide);
    EXPECT_EQ(guide->currentPage(), 3);
}

TEST_F(InformationWindowsTest, AboutShowsTheVersionAndTextsAndClosesWithTheMainWindow) {
    setBundleKey("CFBundleVersion", "4.2.1");
    TWMainWindowWC::showMainWindow();
    AboutWindow::open();
    AboutWindow* about = AboutWindow::sharedInstance();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->versionLabel()->text(), QStringLiteral("Version 4.2.1"));
    EXPECT_TRUE(about->licenceText()->toPlainText().contains(QStringLiteral("FFmpeg")));
    EXPECT_FALSE(about->loopCreditsText()->toPlainText().isEmpty());
    EXPECT_TRUE(AboutWindow::licenceFallbackText().startsWith(
        QStringLiteral("Usage complies with GNU Lesser General Public License (LGPL) version 2.1.")));
    AboutWindow::open();
    EXPECT_EQ(AboutWindow::sharedInstance(), about);
    EXPECT_TRUE(about->window()->isVisible());
    TWMainWindowWC::sharedInstance()->window()->performClose();
    EXPECT_FALSE(about->window()->isVisible());
}

TEST_F(InformationWindowsTest, ContactShowsItsTextAndAFallbackWithTheConfiguredAddress) {
    ContactUsWC::open();
    ASSERT_NE(ContactUsWC::sharedInstance(), nullptr);
    EXPECT_FALSE(ContactUsWC::sharedInstance()->websiteText()->toPlainText().isEmpty());
    setBundleKey(WebPages::kContactEmailKey, "dj@example.invalid");
    EXPECT_EQ(ContactUsWC::fallbackText(), QStringLiteral("Email:\ndj@example.invalid"));
}

} // namespace
} // namespace tw::test
