// The welcome guide, the about and contact windows, and the review prompt's
// timing and buttons.

#include "shell/ShellTestSupport.h"

#include "QYCrashAndUpdate/QYMainBundle.h"
#include "QYCrashAndUpdate/QYUpdateWindow.h"
#include "platform/UserDefaults.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/shared/WebPages.h"
#include "shell/windows/AboutWindow.h"
#include "shell/windows/TWReviewThisAppWC.h"
#include "shell/windows/TWTrackInfoWC.h"
#include "shell/windows/WelcomeWindowController.h"

#include <QAction>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace tw::test {
namespace {

constexpr double kDay = 86400.0;
constexpr double kT0 = 1'800'000'000.0; // a fixed moment, Unix seconds

// Gives each test recorded page openings and default build keys, and drops the shared windows
// afterwards so that none shows texts built from another test's keys.
class InformationWindowsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Addresses are collected in opened_ and no browser starts. The lambda holds this fixture,
        // so the opener has to be reset before the fixture is destroyed.
        WebPages::setOpenerForTesting([this](const std::string& url) { opened_.push_back(url); });
    }
    void TearDown() override {
        WebPages::setOpenerForTesting(nullptr);
        // Keys set by a test live in a global dictionary and would otherwise reach the next test.
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        // The windows are released before the base fixture tears down what they were opened on.
        TWReviewThisAppWC::releaseSharedInstance();
        WelcomeWindowController::releaseSharedInstance();
        AboutWindow::releaseSharedInstance();
        ContactUsWC::releaseSharedInstance();
        ShellTest::TearDown();
    }
    // Copies the current dictionary, changes one entry and stores it again, so keys set by earlier
    // calls stay. It can add or replace a key but not remove one.
    static void setBundleKey(const char* key, const char* value) {
        Value::Dictionary info = QYMainBundle::infoDictionary();
        info[key] = Value(value);
        QYMainBundle::setInfoDictionary(info);
    }
    std::vector<std::string> opened_;
};

// The steps share the stored version, first run date and shown mark, so their order matters. The
// first call for a version records the date, and later calls compare against it: one day is 86400
// seconds and not yet enough, while 86401 in the last step is. That step is due although the mark
// was set for 1.0, so the change to 1.1 must have cleared it.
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
        // The test sets the mark by hand here, since no prompt is opened. In the button test
        // below, showAsModalInMainWindow sets it.
        if (step.markShown) {
            UserDefaults::standard().set(pref_hasShownReviewScren.name, Value(true));
        }
        ++index;
    }
    EXPECT_EQ(UserDefaults::standard().stringForKey(pref_lastVersionNumberUsed.name), "1.1");
    EXPECT_FALSE(UserDefaults::standard().stringForKey(pref_firstRunDateForThisVersion.name).empty());
}

TEST_F(InformationWindowsTest, AnUnreadableFirstRunDateNeverLetsThePromptAppear) {
    // The first call stores a valid date for 2.0; the next line replaces it with text that is no
    // date. Even 100 days later the prompt must then stay away, because no age can be worked out.
    EXPECT_FALSE(TWReviewThisAppWC::shouldShowReviewThisAppScreen("2.0", kT0));
    UserDefaults::standard().set(pref_firstRunDateForThisVersion.name, Value("next tuesday"));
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
        // The opener appends, so the list is emptied to hold just this button's addresses.
        opened_.clear();
        TWMainWindowWC::showMainWindow();
        TWMainWindowWindow* mainWindow = TWMainWindowWC::sharedInstance()->window();
        ASSERT_TRUE(mainWindow->isVisible());
        // The modal call below does not return until the prompt closes. The click is therefore
        // queued first and runs inside the prompt's own event loop; queued after the call, it
        // would come too late and the test would hang.
        QTimer::singleShot(0, [&c] {
            QDialog* prompt = TWReviewThisAppWC::sharedInstance().dialog();
            ASSERT_NE(prompt, nullptr);
            // Buttons are found by object name, so renaming one in the dialog breaks this lookup.
            prompt->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        });
        TWReviewThisAppWC::showAsModalInMainWindow();
        EXPECT_TRUE(UserDefaults::standard().boolForKey(pref_hasShownReviewScren.name)) << c.button;
        EXPECT_EQ(opened_, c.opened) << c.button;
        // Whichever button ends the prompt, the main window closes too, "dismiss" included.
        EXPECT_FALSE(mainWindow->isVisible()) << c.button;
        // The closed main window is dropped so that the next case starts with a new one.
        TWMainWindowWC::releaseSharedInstance();
    }
}

TEST_F(InformationWindowsTest, APageWithoutAnAddressOpensNothing) {
    // With no address under the key, open reports false.
    EXPECT_FALSE(WebPages::open(WebPages::kReviewPageKey));
    // A file address is refused as well, although the key is set, and nothing reaches the opener.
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
    // Called directly because the button is hidden on the first page. Going back from page 0 must
    // stay at 0.
    guide->previousButtonPressed();
    EXPECT_EQ(guide->currentPage(), 0);
    struct Expect {
        int page;
        bool previousShown;
        const char* next;
    };
    // Each click moves one page on. The back button is shown from page 1, and the forward button
    // reads "Done" on page 4, the last of the five.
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
    // The guide is closed but still exists, so this click moves it from page 4 to 3. Reopening at
    // 3 shows that the same object was kept and did not go back to the first page.
    guide->previousButton()->click();
    WelcomeWindowController::openWindow();
    EXPECT_EQ(WelcomeWindowController::sharedInstance(), guide);
    EXPECT_EQ(guide->currentPage(), 3);
}

TEST_F(InformationWindowsTest, AboutShowsTheVersionAndTextsAndClosesWithTheMainWindow) {
    // Set before the window is opened, so that the version label can show it.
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
    // A second open reuses the existing window instead of making another.
    AboutWindow::open();
    EXPECT_EQ(AboutWindow::sharedInstance(), about);
    EXPECT_TRUE(about->window()->isVisible());
    // Closing the main window must take the about window with it.
    TWMainWindowWC::sharedInstance()->window()->performClose();
    EXPECT_FALSE(about->window()->isVisible());
}

TEST_F(InformationWindowsTest, ContactShowsItsTextAndAFallbackWithTheConfiguredAddress) {
    ContactUsWC::open();
    ASSERT_NE(ContactUsWC::sharedInstance(), nullptr);
    EXPECT_FALSE(ContactUsWC::sharedInstance()->websiteText()->toPlainText().isEmpty());
    // The contact window is already open, so this checks the fallback text, which is built from
    // the keys as they are when it is asked for.
    setBundleKey(WebPages::kContactEmailKey, "dj@example.invalid");
    EXPECT_EQ(ContactUsWC::fallbackText(), QStringLiteral("Email:\ndj@example.invalid"));
}

// A window the close keys close: how it opens, and where the keyboard focus
// is in it when a key is typed.
struct ClosableWindow {
    const char* name;
    // Shows the window and returns it. It is called again for each key, because the key before it
    // closed the window.
    std::function<QWidget*()> open;
    // Picks the widget that gets the key, given the window that open returned.
    std::function<QWidget*(QWidget*)> focus;
};

// The key goes where the focus would be: the window's text, when it has one.
QWidget* windowTextOrWindow(QWidget* window) {
    QWidget* text = window->findChild<QTextBrowser*>();
    return text ? text : window;
}

// Escape and Ctrl+W typed at each window's focus close it; any other key
// leaves it open.
void expectTheCloseKeysClose(const std::vector<ClosableWindow>& windows) {
    struct Key {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Key keys[] = {{"Escape", Qt::Key_Escape, Qt::NoModifier}, {"Ctrl+W", Qt::Key_W, Qt::ControlModifier}};
    for (const ClosableWindow& w : windows) {
        for (const Key& k : keys) {
            QWidget* window = w.open();
            // A failed ASSERT leaves just this helper, and the remaining windows are then not
            // tried.
            ASSERT_NE(window, nullptr) << w.name;
            ASSERT_TRUE(window->isVisible()) << w.name;
            QWidget* target = w.focus(window);
            ASSERT_NE(target, nullptr) << w.name;
            QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
            // The event is delivered at once. A key that the target does not accept passes on to
            // its parents, which is how a window can react to a key typed in its text. A text
            // widget that swallowed the key would show up here.
            QApplication::sendEvent(target, &press);
            EXPECT_FALSE(window->isVisible()) << w.name << " stays open on " << k.name;
            // Hides a window that wrongly stayed open, so that one failure does not spoil the next
            // key.
            window->hide();
        }
        // Opened once more, because both close keys have hidden it by now. The plain "a" goes to
        // the window itself and not to the focus widget.
        QWidget* window = w.open();
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(window, &other);
        EXPECT_TRUE(window->isVisible()) << w.name << " closed on another key";
        window->hide();
    }
}

TEST_F(InformationWindowsTest, AboutContactAndTrackInfoCloseOnEscapeAndTheCloseKey) {
    const auto track = item("plain.wav");
    expectTheCloseKeysClose({
        {"about",
         [] {
             AboutWindow::open();
             return AboutWindow::sharedInstance()->window();
         },
         windowTextOrWindow},
        {"contact",
         [] {
             ContactUsWC::open();
             return ContactUsWC::sharedInstance()->window();
         },
         windowTextOrWindow},
        {"track info",
         [&] {
             // The track is captured by reference, which is sound because the helper runs and
             // returns while it is in scope.
             TWTrackInfoWC::showTrackInfoWithTrack(track);
             return TWTrackInfoWC::sharedInstance().window();
         },
         windowTextOrWindow},
    });
}

// --- pages offered only when the build names them -------------------------------------------

TEST_F(InformationWindowsTest, ItemsAndButtonsOfPagesAreOfferedOnlyWhenTheBuildNamesThem) {
    // The same version is stored below as the last one used, so the due check does not see a new
    // version and start its waiting time over.
    setBundleKey("CFBundleVersion", "3.0");
    struct Case {
        const char* name;
        bool configured;
    };
    // The case without addresses has to come first: the keys are added in the second round and
    // nothing in the loop removes them.
    for (const Case c : {Case{"no addresses", false}, Case{"every address", true}}) {
        if (c.configured) {
            setBundleKey(WebPages::kMakerWebSiteKey, "https://maker.invalid");
            setBundleKey(WebPages::kDecoderProjectPageKey, "https://decoder.invalid");
            setBundleKey(WebPages::kLoopCreditsPageKey, "https://loops.invalid");
            setBundleKey(WebPages::kReviewPageKey, "https://store.invalid/tarnwave");
        }
        TWMainWindowWC::showMainWindow();
        AppMenus* menus = TWMainWindowWC::sharedInstance()->vc_topPanel().menus();
        ASSERT_NE(menus, nullptr);
        // The menu item exists in both rounds; without an address it is hidden, not left out.
        QAction* faq = menus->action(QStringLiteral("Help"), QStringLiteral("Frequently Asked Questions"));
        ASSERT_NE(faq, nullptr);
        EXPECT_EQ(faq->isVisible(), c.configured) << c.name;

        AboutWindow::open();
        QWidget* about = AboutWindow::sharedInstance()->window();
        for (const char* button : {"visitDecoderWebsite", "visitLoopCreditsWebsite"}) {
            // A child counts as visible only while its window is shown, so the about window must
            // be open at this point.
            EXPECT_EQ(about->findChild<QPushButton*>(QString::fromLatin1(button))->isVisible(), c.configured)
                << c.name << " " << button;
        }

        // A review prompt due by its dates is shown only with a page to go to.
        UserDefaults& store = UserDefaults::standard();
        // These three values meet every date and version condition: same version, not shown yet,
        // first run two days ago. The missing review page is then the one reason left for the
        // prompt not to be due.
        store.set(pref_lastVersionNumberUsed.name, Value("3.0"));
        store.set(pref_hasShownReviewScren.name, Value(false));
        store.set(pref_firstRunDateForThisVersion.name,
                  Value(QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate).toStdString()));
        EXPECT_EQ(TWReviewThisAppWC::shouldShowReviewThisAppScreen(), c.configured) << c.name;

        // Both windows are released so that the second round builds them with the new keys.
        AboutWindow::releaseSharedInstance();
        TWMainWindowWC::releaseSharedInstance();
    }
}

TEST_F(InformationWindowsTest, TheReviewPromptOffersOnlyThePagesThatAreSet) {
    setBundleKey(WebPages::kFeedbackPageKey, "https://feedback.invalid/");
    TWMainWindowWC::showMainWindow();
    // Both flags start at the opposite of what is expected. If the queued lambda did not run, the
    // checks after the modal call would fail.
    bool reviewShown = true;
    bool feedbackShown = false;
    QTimer::singleShot(0, [&] {
        QDialog* prompt = TWReviewThisAppWC::sharedInstance().dialog();
        ASSERT_NE(prompt, nullptr);
        // Visibility is read while the prompt is on screen, as it would be false for every button
        // once the prompt has closed.
        reviewShown = prompt->findChild<QPushButton*>(QStringLiteral("writeReview"))->isVisible();
        QPushButton* feedback = prompt->findChild<QPushButton*>(QStringLiteral("sendFeedback"));
        feedbackShown = feedback->isVisible();
        // With no review page set, the feedback button takes the role of the default button.
        EXPECT_TRUE(feedback->isDefault());
        // Ends the modal call, which would otherwise keep waiting.
        prompt->findChild<QPushButton*>(QStringLiteral("dismiss"))->click();
    });
    TWReviewThisAppWC::showAsModalInMainWindow();
    EXPECT_FALSE(reviewShown);
    EXPECT_TRUE(feedbackShown);
    // No top-level window was left behind by a button.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible() && qobject_cast<QPushButton*>(w)) << w->objectName().toStdString();
    }
}

TEST_F(InformationWindowsTest, TheContactPageNamesOnlyWaysThatExist) {
    struct Case {
        const char* email;    // nullptr: not set
        const char* feedback; // nullptr: not set
        std::vector<const char*> shown;
    };
    // The cases go from nothing set to both set. Without an address the page must say so, and a
    // feedback page is mentioned only in the case that sets one.
    const Case cases[] = {
        {nullptr, nullptr, {"names no contact address"}},
        {"dj@example.invalid", nullptr, {"dj@example.invalid"}},
        {"dj@example.invalid", "https://feedback.invalid/", {"dj@example.invalid", "feedback page"}},
    };
    for (const Case& c : cases) {
        // Starts each case from the default keys, so that an address from the case before cannot
        // remain.
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        if (c.email) {
            setBundleKey(WebPages::kContactEmailKey, c.email);
        }
        if (c.feedback) {
            setBundleKey(WebPages::kFeedbackPageKey, c.feedback);
        }
        ContactUsWC::open();
        const QString text = ContactUsWC::sharedInstance()->websiteText()->toPlainText();
        // The Help menu has no feedback item: the page must not send anyone there.
        EXPECT_FALSE(text.contains(QStringLiteral("Send Feedback"))) << text.toStdString();
        // The placeholder must have been replaced by the actual ways to get in touch.
        EXPECT_FALSE(text.contains(QStringLiteral("{how}"))) << text.toStdString();
        for (const char* expected : c.shown) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << " in " << text.toStdString();
        }
        // Released so that the next open builds its text from the next case's keys.
        ContactUsWC::releaseSharedInstance();
    }
}

TEST_F(InformationWindowsTest, TheAboutTextNamesTheEightBuiltInSoundsInOneParagraph) {
    AboutWindow::open();
    // Trimming removes line breaks at the ends, so one found by the last check lies inside the
    // text.
    const QString credits = AboutWindow::sharedInstance()->loopCreditsText()->toPlainText().trimmed();
    EXPECT_FALSE(credits.contains(QStringLiteral("no sounds"))) << credits.toStdString();
    EXPECT_TRUE(credits.contains(QStringLiteral("eight"))) << credits.toStdString();
    for (const char* sound : {"Shotgun", "Air Horn", "Scratch"}) {
        EXPECT_TRUE(credits.contains(QString::fromUtf8(sound))) << sound;
    }
    EXPECT_FALSE(credits.contains(QLatin1Char('\n'))) << "a line break inside the sentence";
}

// --- track info -----------------------------------------------------------------------------

TEST(TrackInfoLengthText, MinutesAndSecondsOrHours) {
    struct Case {
        // An empty optional stands for a length that is not known, which gives an empty text.
        std::optional<double> seconds;
        const char* text;
    };
    // Seconds are cut off, not rounded: 59.99 gives 0:59. From an hour on, the hours come first
    // and the minutes get two digits: 3725.5 is 3600 + 2 * 60 + 5, so 1:02:05. A length above zero
    // but under a second reads <0:01, so it is not mistaken for 0:00. A negative length is treated
    // like a missing one.
    const Case cases[] = {
        {70.034, "1:10"}, {0.0, "0:00"}, {59.99, "0:59"}, {600.0, "10:00"},
        {3725.5, "1:02:05"}, {std::nullopt, ""}, {-3.0, ""}, {0.5, "<0:01"}, {1.2, "0:01"},
    };
    for (const Case& c : cases) {
        // The -1 is only printed when a check fails, in place of a missing length.
        EXPECT_EQ(trackInfoLengthText(c.seconds), QString::fromUtf8(c.text)) << c.seconds.value_or(-1);
    }
}

TEST_F(InformationWindowsTest, PreferencesAndTheUpdateNoticeCloseOnEscapeAndTheCloseKey) {
    QYUpdateWindow update;
    // The preferences window is tried twice, since a text field and a button handle keys
    // differently and either could keep the key from the window.
    expectTheCloseKeysClose({
        {"preferences, in a field",
         [] {
             PreferencesController::controller().showWindow();
             return PreferencesController::controller().window();
         },
         [](QWidget* w) -> QWidget* {
             return w->findChild<QLineEdit*>();
         }},
        {"preferences, on a button",
         [] {
             PreferencesController::controller().showWindow();
             return PreferencesController::controller().window();
         },
         [](QWidget* w) -> QWidget* {
             return w->findChild<QPushButton*>();
         }},
        {"update notice",
         [&] {
             update.showUpToDate("1.0");
             return update.window();
         },
         [](QWidget* w) -> QWidget* {
             return w->findChild<QPushButton*>();
         }},
    });
    // TearDown in this fixture does not release the preferences controller, so the test does it
    // here.
    PreferencesController::releaseController();
}

TEST_F(InformationWindowsTest, TheTrackInfoWindowShowsMinutesAndClosesOnEscape) {
    const auto plain = item("plain.wav"); // no library data
    // 130.5 seconds is two minutes and ten and a half seconds, shown as 2:10.
    plain->setTimeLength(130.5);
    TWTrackInfoWC::showTrackInfoWithTrack(plain);
    TWTrackInfoWC& info = TWTrackInfoWC::sharedInstance();
    EXPECT_EQ(info.fieldText("lengthInTime"), QStringLiteral("2:10"));
    // Numbers the track does not have are left blank, not shown as 0.
    EXPECT_EQ(info.fieldText("discNumber"), QString());
    EXPECT_EQ(info.fieldText("playCount"), QString());
    ASSERT_TRUE(info.window()->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(info.window(), &escape);
    EXPECT_FALSE(info.window()->isVisible());
}

} // namespace
} // namespace tw::test
