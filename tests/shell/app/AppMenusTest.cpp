// The menus: each Control-menu row on a real deck (value and announcement),
// both decks on and off, the auto-DJ item, the cache clear question and the
// Edit menu that appears while a text is edited; the window's repaints that
// the menu bar lets pass without asking its style sheet.

#include "shell/ShellTestSupport.h"

#include "model/AutoDJ.h"
#include "platform/LogVerbosity.h"
#include "shell/app/AppDelegate.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/mainwindow/TWTopPanelVC.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>

#include <map>
#include <string>

namespace tw::test {
namespace {

class NoServices : public AppStartServices {
public:
    void createMidiManager() override {}
    void checkForUpdatesAndCrashes() override {}
    void startEngine() override {}
    void startThreadedLoading() override {}
    void startCoreNotifications() override {}
    void ensureStandards() override {}
    void stopServices() override {}
};

// Counts the questions whether the Alt key opens the menu bar.
class AltQueryCounter : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) {
            ++queries;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    mutable int queries = 0;
};

class AppMenusTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        delegate_ = std::make_unique<AppDelegate>(std::make_shared<NoServices>());
        delegate_->awakeFromNib();
        delegate_->applicationDidFinishLaunching();
    }
    void TearDown() override {
        if (AutoDJ::sharedInstance().isPlaying()) {
            AutoDJ::sharedInstance().stopPlaying();
        }
        if (TWMainWindowWC* window = TWMainWindowWC::sharedInstance()) {
            window->leftDeckController()->replaceLOI(nullptr, true);
            window->rightDeckController()->replaceLOI(nullptr, true);
        }
        delegate_.reset();
        ShellTest::TearDown();
    }
    TWMainWindowWC& window() { return *TWMainWindowWC::sharedInstance(); }
    AppMenus& menus() { return *window().vc_topPanel().menus(); }
    const ControlMenuAction& row(const char* title) {
        for (const ControlMenuAction& action : controlMenuActions()) {
            if (std::string(action.title) == title) {
                return action;
            }
        }
        throw std::runtime_error(title);
    }
    // Names announced on the deck while `run` runs, in order.
    std::vector<std::string> announced(TWDeckController& deck, const std::function<void()>& run) {
        std::vector<std::string> names;
        std::vector<TWDeckController::ListenerToken> tokens;
        for (const char* name : {"isPlayOn", "gain", "speed", "isPitchLockOn", "isSpeedSyncOn", "cueTime1", "cueTime2",
                                 "eqLow", "eqMid", "eqHigh"}) {
            tokens.push_back(deck.addValueChangeListener(&names, [&names, name] { names.emplace_back(name); },
                                                         TWDeckController::ValueNames{name}));
        }
        run();
        mainThread_->pump();
        return names;
    }
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppMenusTest, ControlRowsChangeTheDeckAndAnnounceIt) {
    TWDeckController& left = *window().leftDeckController();
    TWDeckController& right = *window().rightDeckController();
    struct Case {
        const char* title;
        std::function<float()> value;
        float expected;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"Volume Up", [&] { return left.gain(); }, 1.0f, {"gain"}}, // at 1.0 it stays and still announces
        {"Volume Down", [&] { return left.gain(); }, 0.95f, {"gain"}},
        {"Speed Up", [&] { return left.speed(); }, 1.05f, {"speed"}},
        {"Speed Down", [&] { return left.speed(); }, 1.0f, {"speed"}},
        {"Kill High", [&] { return left.eqHigh(); }, 0.0f, {"eqHigh"}},
        {"Numb Mid", [&] { return left.eqMid(); }, 0.2f, {"eqMid"}},
        {"Kill Low", [&] { return left.eqLow(); }, 0.0f, {"eqLow"}},
        {"Reset EQ", [&] { return left.eqHigh() + left.eqMid() + left.eqLow(); }, 1.5f, {"eqLow", "eqMid", "eqHigh"}},
        {"Lock Pitch", [&] { return float(left.isPitchLockOn()); }, float(!left.isPitchLockOn()), {"isPitchLockOn"}},
        {"Play", [&] { return float(left.isPlayOn()); }, 1.0f, {"isPlayOn"}},
    };
    for (const Case& c : cases) {
        const auto names = announced(left, [&] { runControlMenuAction(row(c.title), left, delegate_.get()); });
        EXPECT_NEAR(c.value(), c.expected, 1e-5) << c.title;
        EXPECT_EQ(names, c.names) << c.title;
    }
    // The right deck is untouched by the left deck's rows.
    EXPECT_FLOAT_EQ(right.eqHigh(), 0.5f);
    EXPECT_FALSE(right.isPlayOn());
    // Going to a cue announces nothing from the menu.
    EXPECT_TRUE(announced(left, [&] { runControlMenuAction(row("Go to Cue 2"), left, delegate_.get()); }).empty());
}

TEST_F(AppMenusTest, AllDecksOnOffSwitchesBothTogether) {
    TWDeckController& left = *window().leftDeckController();
    TWDeckController& right = *window().rightDeckController();
    QAction* all = menus().action(QStringLiteral("Control"), QStringLiteral("All Decks On/Off"));
    ASSERT_NE(all, nullptr);
    left.setIsPlayOn(true);
    all->trigger();
    EXPECT_FALSE(left.isPlayOn());
    EXPECT_FALSE(right.isPlayOn());
    all->trigger();
    EXPECT_TRUE(left.isPlayOn());
    EXPECT_TRUE(right.isPlayOn());
}

TEST_F(AppMenusTest, TheAutoDJItemStartsAndStopsTheAutoDJAndShowsItsState) {
    QAction* item = menus().autoDJItem();
    item->trigger();
    EXPECT_TRUE(AutoDJ::sharedInstance().isPlaying());
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(AutoDJ::sharedInstance().isPlaying());
    EXPECT_FALSE(item->isChecked());
}

TEST_F(AppMenusTest, ClearingTheCacheAsksFirst) {
    int asked = 0;
    bool answer = false;
    delegate_->setQuestionAnswererForTesting([&] {
        ++asked;
        return answer;
    });
    EXPECT_FALSE(delegate_->clearAllCachedInfo());
    answer = true;
    EXPECT_TRUE(delegate_->clearAllCachedInfo());
    EXPECT_EQ(asked, 2);
}

TEST_F(AppMenusTest, TheEditMenuShowsOnlyWhileATextIsEdited) {
    EXPECT_FALSE(menus().editMenu()->menuAction()->isVisible());
    menus().textEditingChanged(true);
    EXPECT_TRUE(menus().editMenu()->menuAction()->isVisible());
    menus().textEditingChanged(false);
    EXPECT_FALSE(menus().editMenu()->menuAction()->isVisible());
}

// What the user asked for from the Debug menu is printed while the console
// shows only warnings and errors (its default level).
TEST_F(AppMenusTest, PrintCPULoadPrintsBothLoadsEverySecondUntilSwitchedOff) {
    const LogLevel before = consoleLogLevel();
    setConsoleLogLevel(LogLevel::Warning);
    QAction* item = menus().printCPUItem();
    ASSERT_NE(item, nullptr);
    testing::internal::CaptureStdout();
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    mainThread_->advance(3.5 * AppDelegate::kCPULoadPrintIntervalSeconds);
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    mainThread_->advance(3.0 * AppDelegate::kCPULoadPrintIntervalSeconds);
    const std::string printed = testing::internal::GetCapturedStdout();
    setConsoleLogLevel(before);
    auto count = [&printed](const std::string& text) {
        int n = 0;
        for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Main CPU Load: "), 3) << printed;
    EXPECT_EQ(count("Monitor CPU Load: "), 3) << printed;
}

TEST_F(AppMenusTest, TheLoadEffectSetUpItemFollowsTheSavedSetUps) {
    EXPECT_FALSE(menus().loadFXSetupItem()->isEnabled());
}

// The menu bar watches its window's events for the Alt key; every tick of a
// playing deck sends the window a repaint request, and a bar styled by a
// style sheet works out its style rules for each event it is asked about.
TEST_F(AppMenusTest, TheWindowsRepaintsPassTheMenuBarWithoutAStyleQuestion) {
    QMenuBar* bar = menus().menuBar();
    QWidget* window = bar->window();
    AltQueryCounter counter;
    bar->setStyle(&counter);
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    }
    EXPECT_EQ(counter.queries, 0);
    // A key press still goes through the bar's Alt-key watch.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    EXPECT_GT(counter.queries, 0);
    bar->setStyle(nullptr);
}

} // namespace
} // namespace tw::test
