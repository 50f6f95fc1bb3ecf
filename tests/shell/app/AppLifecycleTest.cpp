// Start-up order, the termination request in every case, reopen, and what
// the application stores when it ends.

#include "shell/ShellTestSupport.h"

#include "engine/util/DJPrefs.h"

#include "shell/app/AppDelegate.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWTopPanelVC.h"

#include "model/CommonData.h"
#include "model/TrackInfoCache.h"
#include "model/UserDialogs.h"
#include "support/FileBytes.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// Records each start-up call, and what existed when it came.
class RecordingServices : public AppStartServices {
public:
    void createMidiManager() override { record("midi"); }
    void checkForUpdatesAndCrashes() override { record("updates"); }
    void startEngine() override { record("engine"); }
    void startThreadedLoading() override { record("loading"); }
    void startCoreNotifications() override { record("notifications"); }
    // Unlike the other steps this one also does the real work, because the start-up test reads the
    // resulting defaults.
    void ensureStandards() override {
        record("standards");
        PreferencesController::ensureStandards();
    }
    void stopServices() override { record("stop"); }
    // Stays true until a test clears the flag; finishRecording only notes the call, so a test
    // decides when the saving is over.
    bool recordingBusy() override { return recording; }
    void finishRecording() override { record("finish recording"); }
    float recordingSaveProgress() override { return saved; }

    // Appends to both lists in one go, so calls[i] and windowExisted[i] describe the same step.
    // The window counts as existing only once both decks do.
    void record(const char* step) {
        calls.emplace_back(step);
        const TWMainWindowWC* window = TWMainWindowWC::sharedInstance();
        windowExisted.push_back(window && window->leftDeckController() && window->rightDeckController());
    }
    std::vector<std::string> calls;
    std::vector<bool> windowExisted;
    bool recording = false;
    // A fraction from 0 to 1; the saving window shows it as a percentage.
    float saved = 0.0f;
};

// Stands in for the review prompt: it is due when a test says so, and showing it once makes it no
// longer due. Showing returns at once instead of waiting for an answer, and showCount would reveal
// a second showing.
class ScriptedReviewPrompt : public ReviewPrompt {
public:
    bool shouldShowReviewThisAppScreen() override { return due && !shown; }
    void showAsModalInMainWindow() override {
        shown = true;
        ++showCount;
    }
    bool due = false;
    bool shown = false;
    int showCount = 0;
};

// Drives an AppDelegate built on the recording services and the scripted prompt. Nothing is
// launched in SetUp, so that a test can first prepare defaults, dialogs or the prompt and then
// call launch itself.
class AppLifecycleTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        services_ = std::make_shared<RecordingServices>();
        review_ = std::make_shared<ScriptedReviewPrompt>();
        delegate_ = std::make_unique<AppDelegate>(services_, review_);
        // Ending the application is replaced by a counter, so the test process lives on and a
        // double end shows up as 2. SetUp does not reset the counter.
        delegate_->setTerminate([this] { ++terminations_; });
    }
    void TearDown() override {
        // The decks are emptied while the delegate is still alive. The window may be missing,
        // either because the test never launched or because it shut down, so it is looked up and
        // checked first; the base TearDown does the same again.
        if (TWMainWindowWC* window = TWMainWindowWC::sharedInstance()) {
            window->leftDeckController()->replaceLOI(nullptr, true);
            window->rightDeckController()->replaceLOI(nullptr, true);
        }
        delegate_.reset();
        ShellTest::TearDown();
    }
    // Runs the two start-up callbacks in the order the start-up test expects, with the MIDI
    // manager before the main window and the engine after it.
    void launch() {
        delegate_->awakeFromNib();
        delegate_->applicationDidFinishLaunching();
    }
    // Dereferences without a check, so it may be used only between launch and the release of the
    // window.
    TWMainWindowWC& window() { return *TWMainWindowWC::sharedInstance(); }
    // Null while no quit question is open.
    QMessageBox* sheet() { return window().quitSheet(); }
    // Clicks the button with exactly this text. The assertion and FAIL leave only this helper, not
    // the calling test, which goes on with its next line after a failure.
    void answerSheet(const char* button) {
        ASSERT_NE(sheet(), nullptr);
        for (QAbstractButton* b : sheet()->buttons()) {
            if (b->text() == QString::fromLatin1(button)) {
                b->click();
                // Leaves at once, as the click may close the sheet that the loop is walking
                // through.
                return;
            }
        }
        FAIL() << "no button " << button;
    }

    std::shared_ptr<RecordingServices> services_;
    std::shared_ptr<ScriptedReviewPrompt> review_;
    std::unique_ptr<AppDelegate> delegate_;
    int terminations_ = 0;
};

TEST_F(AppLifecycleTest, StartUpRunsItsStepsInOrderWithTheMainWindowBeforeTheEngine) {
    // Neither the window nor the shared delegate may exist before launch, although the fixture has
    // already built its delegate.
    EXPECT_EQ(TWMainWindowWC::sharedInstance(), nullptr);
    EXPECT_EQ(AppDelegate::sharedDelegate(), nullptr);
    launch();
    const std::vector<std::string> expected{"midi", "updates", "engine", "loading", "notifications", "standards"};
    EXPECT_EQ(services_->calls, expected);
    // The MIDI manager comes before the main window; every later step finds
    // the window with both decks.
    EXPECT_EQ(services_->windowExisted, (std::vector<bool>{false, true, true, true, true, true}));
    EXPECT_EQ(AppDelegate::sharedDelegate(), delegate_.get());
    EXPECT_TRUE(delegate_->checkForUpdatesMenuItemVisible());
    EXPECT_TRUE(window().window()->isVisible());
    EXPECT_EQ(window().window()->windowTitle(), QStringLiteral("Tarnwave"));

    // These values come from the standards step, which is the reason RecordingServices passes that
    // call on.
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.boolForKey("pref_doEnableGestures"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("pref_audioVolumeCap"), 3.0);
    EXPECT_TRUE(defaults.boolForKey("pref_audioVolumeDoSmoothCap"));
    EXPECT_TRUE(defaults.boolForKey("pref_DraggingTurntableScratches"));
    // A launch alone must not leave this key behind.
    EXPECT_FALSE(defaults.contains("isAfterFirstRun"));
}

TEST_F(AppLifecycleTest, ShowingTheMainWindowTwiceMakesOneController) {
    TWMainWindowWC::showMainWindow();
    TWMainWindowWC* first = TWMainWindowWC::sharedInstance();
    TWMainWindowWindow* firstWindow = first->window();
    TWMainWindowWC::showMainWindow();
    EXPECT_EQ(TWMainWindowWC::sharedInstance(), first);
    EXPECT_EQ(first->window(), firstWindow);
    // The decks reached through the shared accessors must be the very objects the window
    // controller owns, or the two would drift apart.
    EXPECT_EQ(TWDeckController::sharedInstance_Left(), first->leftDeckController());
    EXPECT_EQ(TWDeckController::sharedInstance_Right(), first->rightDeckController());
}

TEST_F(AppLifecycleTest, TheLoadEffectSetUpItemNeedsASavedSetUp) {
    struct Case {
        const char* name;
        // No value means the key is not stored at all, which is a different case from a stored but
        // empty dictionary.
        std::optional<Value> list;
        bool enabled;
    };
    Value::Dictionary one;
    one["My set-up"] = Value(Value::Dictionary{});
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"empty", Value(Value::Dictionary{}), false},
        {"one entry", Value(one), true},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each row, so that a set-up stored by one row cannot enable the item
        // in the next.
        UserDefaults::resetStandard({});
        if (c.list) {
            UserDefaults::standard().set(AppDelegate::kFXSetupListKey.name, *c.list);
        }
        // A second delegate beside the fixture's, without a review prompt. Only finishSetup runs,
        // so the state of the menu item is tested without a launch.
        AppDelegate delegate(services_);
        delegate.finishSetup();
        EXPECT_EQ(delegate.loadFXSetupMenuItemEnabled(), c.enabled) << c.name;
    }
}

TEST_F(AppLifecycleTest, QuitEndsAtOnceWhenNothingPlays) {
    struct Case {
        const char* name;
        bool leftPlaysWithoutTrack;
    };
    for (const Case c : {Case{"both decks empty", false}, Case{"play on but no track", true}}) {
        // The counter has to be cleared by hand because the same test object serves both rounds.
        terminations_ = 0;
        launch();
        if (c.leftPlaysWithoutTrack) {
            play(*window().leftDeckController(), false, "unused.wav");
            // Makes sure the deck really has play switched on; otherwise this row would only
            // repeat the empty one.
            ASSERT_TRUE(window().leftDeckController()->isPlayOn());
        }
        EXPECT_EQ(delegate_->applicationShouldTerminate(), AppDelegate::TerminateReply::Now) << c.name;
        EXPECT_EQ(sheet(), nullptr) << c.name;
        // The question above only returns a reply; this call goes through with the end, which must
        // be counted once.
        delegate_->requestTermination();
        EXPECT_EQ(terminations_, 1) << c.name;
        // Rebuilds the whole fixture between rounds. SetUp comes last because the test framework
        // runs one more TearDown after the test body.
        TearDown();
        SetUp();
    }
}

TEST_F(AppLifecycleTest, QuitWhileADeckPlaysAsksAndNoKeepsPlaying) {
    for (const bool leftDeck : {true, false}) {
        launch();
        TWDeckController& deck = leftDeck ? *window().leftDeckController() : *window().rightDeckController();
        // A loaded track is needed here: play switched on over an empty deck does not make the
        // application ask.
        play(deck, true, "playing.wav");
        delegate_->requestTermination();
        EXPECT_EQ(terminations_, 0);
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(sheet()->text().toStdString(), TWMainWindowWC::kQuitQuestion);
        EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
        // With No as the default button, pressing Enter by accident keeps the music playing.
        EXPECT_EQ(sheet()->defaultButton()->text(), QStringLiteral("No"));
        answerSheet("No");
        // Lets Qt deliver the events that closing the sheet leaves behind, before the sheet is
        // expected to be gone.
        QApplication::processEvents();
        EXPECT_EQ(sheet(), nullptr);
        // Refusing must not be remembered as consent, or the next quit would end without asking.
        EXPECT_FALSE(window().userSaidOkayToQuit());
        EXPECT_TRUE(window().window()->isVisible());
        EXPECT_EQ(terminations_, 0);
        EXPECT_TRUE(deck.isPlayOn());
        TearDown();
        SetUp();
    }
}

TEST_F(AppLifecycleTest, ATerminationSignalEndsAtOnceWithoutAskingEvenWhileADeckPlays) {
    launch();
    // Made due on purpose, so that a count of 0 below proves the signal path skips the prompt.
    review_->due = true;
    play(*window().leftDeckController(), true, "playing.wav");
    delegate_->terminateForSignal();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(sheet(), nullptr) << "no quit question";
    EXPECT_EQ(review_->showCount, 0) << "no review prompt";
    EXPECT_TRUE(delegate_->isTerminating());
    // A second signal during the end must not end the application again; the counter stays at 1.
    delegate_->terminateForSignal();
    EXPECT_EQ(terminations_, 1) << "one end";
}

TEST_F(AppLifecycleTest, TheEndWaitsForARunningRecordingToBeSavedAndShowsIt) {
    // Both ways of ending must wait for the recording, even the signal, which skips the questions.
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "signal" : "quit");
        terminations_ = 0;
        launch();
        services_->recording = true;
        services_->saved = 0.25f;
        if (bySignal) {
            delegate_->terminateForSignal();
        } else {
            delegate_->requestTermination();
        }
        EXPECT_EQ(terminations_, 0) << "not before the take is saved";
        // Counted and not just looked for, since asking twice to finish the take would be wrong
        // too.
        EXPECT_EQ(std::count(services_->calls.begin(), services_->calls.end(), "finish recording"), 1);
        ASSERT_NE(delegate_->savingWindow(), nullptr);
        EXPECT_TRUE(delegate_->savingWindow()->isVisible());
        // The saved fraction of 0.25 is shown as 25.
        EXPECT_EQ(delegate_->savingWindow()->value(), 25);
        services_->saved = 0.5f;
        // Moves the test's clock by one polling period, so that the delegate asks for the progress
        // once more without any real waiting.
        mainThread_->advance(AppDelegate::kRecordingSavePollSeconds);
        EXPECT_EQ(delegate_->savingWindow()->value(), 50);
        EXPECT_EQ(terminations_, 0);
        // The progress is left at 0.5: the end depends on the recording no longer being busy, not
        // on the fraction reaching 1.
        services_->recording = false;
        mainThread_->advance(AppDelegate::kRecordingSavePollSeconds);
        EXPECT_EQ(terminations_, 1);
        EXPECT_EQ(delegate_->savingWindow(), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(AppLifecycleTest, QuitChosenInTheSheetClosesTheWindowAndEnds) {
    launch();
    play(*window().leftDeckController(), true, "left.wav");
    // With both decks playing there is still a single question, and one answer settles it.
    play(*window().rightDeckController(), true, "right.wav");
    delegate_->requestTermination();
    answerSheet("Quit");
    // The end may arrive only after further Qt events, so the test pumps them until the counter
    // moves or the deadline passes.
    ASSERT_TRUE(waitUntil([&] { return terminations_ > 0; }));
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(window().userSaidOkayToQuit());
    EXPECT_FALSE(window().window()->isVisible());
    // Every later question answers yes at once.
    EXPECT_TRUE(window().askUserIfOkayToQuit());
}

TEST_F(AppLifecycleTest, TheDrawnAndTheTopPanelCloseAskFirstWhileADeckPlays) {
    launch();
    play(*window().leftDeckController(), true, "left.wav");
    // The close is refused for now: it answers false, leaves the window up and opens the question.
    EXPECT_FALSE(window().window()->performClose());
    EXPECT_TRUE(window().window()->isVisible());
    ASSERT_NE(sheet(), nullptr);
    // Each question is answered before the next way of closing is tried, so that the sheet found
    // afterwards belongs to that attempt.
    answerSheet("No");
    QApplication::processEvents();
    // The top panel's close button goes the same way.
    window().vc_topPanel().closePressed();
    EXPECT_TRUE(window().window()->isVisible());
    EXPECT_NE(sheet(), nullptr);
    answerSheet("No");
    QApplication::processEvents();
    // A close from outside (the window manager) asks too.
    window().window()->close();
    EXPECT_TRUE(window().window()->isVisible());
    EXPECT_NE(sheet(), nullptr);
    answerSheet("No");
    EXPECT_EQ(terminations_, 0);
}

TEST_F(AppLifecycleTest, TheQuestionComesBackIntoViewWhenTheWindowIsHidden) {
    launch();
    play(*window().leftDeckController(), true, "left.wav");
    // A sheet on a hidden window could not be answered, so asking must bring the window back
    // first.
    window().window()->hide();
    delegate_->requestTermination();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_TRUE(window().window()->isVisible());
    answerSheet("No");
}

TEST_F(AppLifecycleTest, ADueReviewPromptIsShownOnceBeforeTheEnd) {
    // No deck plays in this test, so no quit question comes between the request and the prompt.
    review_->due = true;
    launch();
    delegate_->requestTermination();
    EXPECT_EQ(review_->showCount, 1);
    EXPECT_EQ(terminations_, 1);
    // The prompt's closing of the main window asks again; nothing more happens.
    window().window()->performClose();
    QApplication::processEvents();
    EXPECT_EQ(review_->showCount, 1);
    EXPECT_EQ(terminations_, 1);
}

TEST_F(AppLifecycleTest, TheEndStoresTheSelectedCategoryAndPostsTheQuitNotice) {
    launch();
    // Stored after the launch, so that the key can only have been removed by the end of the
    // application.
    UserDefaults::standard().set(AppDelegate::kPreviouslySelectedPlaylistKey.name, Value("Old Playlist"));
    int quitNotices = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(ApplicationWillTerminateNotification,
                                                                 [&](const Notification&) { ++quitNotices; });
    delegate_->requestTermination();
    EXPECT_EQ(quitNotices, 1);
    // No category is selected: the key is removed.
    EXPECT_FALSE(UserDefaults::standard().contains(AppDelegate::kPreviouslySelectedPlaylistKey.name));
}

TEST_F(AppLifecycleTest, ReopenWithNoVisibleWindowShowsTheMainWindow) {
    launch();
    window().window()->hide();
    // The argument tells whether a window is visible. With true the delegate leaves things alone,
    // so the hidden window stays hidden; with false it shows the window. The reply is true in both
    // cases.
    EXPECT_TRUE(delegate_->applicationShouldHandleReopen(true));
    EXPECT_FALSE(window().window()->isVisible());
    EXPECT_TRUE(delegate_->applicationShouldHandleReopen(false));
    EXPECT_TRUE(window().window()->isVisible());
}

TEST_F(AppLifecycleTest, PostingControlUIsChangedChangesNothing) {
    launch();
    NotificationCenter::defaultCenter().post(AppDelegate::kControlUIsChangedNotification);
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(window().window()->isVisible());
}

// Answers file panels as if they had been cancelled and keeps a copy of each alert, so that no
// test waits for a user.
class AlertRecorder : public UserDialogs {
public:
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions&) override { return std::nullopt; }
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
    std::vector<AlertOptions> alerts;
};

// A damaged analysis cache, loaded on whatever thread, is told in the window.
TEST_F(AppLifecycleTest, ADamagedTrackCacheIsReportedInAnAlert) {
    auto dialogs = std::make_shared<AlertRecorder>();
    // Installed before the launch so that alerts raised during start-up are caught as well.
    UserDialogs::install(dialogs);
    launch();
    const std::filesystem::path folder = tmp_.path() / "cache";
    {
        TrackInfoCache cache(folder);
        for (const char* name : {"/music/one.mp3", "/music/two.mp3", "/music/three.mp3"}) {
            cache.setCueTimes(std::vector<float>{1.0f, -1.0f, -1.0f, -1.0f}, name);
        }
        ASSERT_TRUE(cache.saveCacheNow());
    }
    const std::filesystem::path file = folder / TrackInfoCache::kCacheFileName;
    std::string text = readFileBytes(file);
    // Cuts the file in the middle of a key: the 12 characters kept from the match are
    // "<key>/music/", so the entry for two.mp3 is left without its name and value.
    text.resize(text.find("<key>/music/two.mp3</key>") + 12);
    writeFileBytes(file, text);

    // The cache is loaded away from the main thread, so the alert has to be handed over. Joining
    // first and pumping afterwards makes sure it has been queued by the time the main thread runs.
    std::thread loader([&] { TrackInfoCache damaged(folder); });
    loader.join();
    mainThread_->pump();
    // Removed before the assertions, because a failed one leaves the test early and would leave
    // the recorder installed for later tests.
    UserDialogs::install(nullptr);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_NE(dialogs->alerts[0].messageText.find("damaged"), std::string::npos);
    EXPECT_NE(dialogs->alerts[0].informativeText.find("of 2 tracks was recovered"), std::string::npos)
        << dialogs->alerts[0].informativeText;
}

// A settings file damaged before the start is told with the name of the
// kept-aside file, keeping what could be read; a save that fails on a loading
// thread is told too.
TEST_F(AppLifecycleTest, ADamagedSettingsFileAndAFailedSaveAreToldInAlerts) {
    auto dialogs = std::make_shared<AlertRecorder>();
    UserDialogs::install(dialogs);
    const std::filesystem::path file = tmp_.path() / "Preferences.plist";
    std::string text = plist::serialize(
        Value::dictionary().set("pref_recordFolderPath", "/media/dj/Sets").set("pref_recordFileName", "Friday Set"));
    // Puts a NUL byte in place of the "i" in "Friday". The damage lies inside one value, so the
    // folder path can still be recovered.
    text[text.find("Friday") + 2] = '\0';
    writeFileBytes(file, text);
    // Reads the damaged file before the launch, as a real start would; the alert is expected only
    // once the application is running.
    UserDefaults::resetStandard(file);
    launch();
    // An ordinary file stands where the cache needs a folder, which makes the save below fail.
    writeFileBytes(tmp_.path() / "no-room", "a file where the cache folder should be");
    std::thread loader([&] {
        TrackInfoCache cache(tmp_.path() / "no-room");
        cache.setCueTimes(std::vector<float>{1.0f, -1.0f, -1.0f, -1.0f}, "/music/one.mp3");
        cache.saveCacheNow();
    });
    loader.join();
    mainThread_->pump();
    UserDialogs::install(nullptr);
    EXPECT_EQ(UserDefaults::standard().stringForKey("pref_recordFolderPath"), "/media/dj/Sets");
    // The order matters to the checks below: the damaged settings are told first, the failed save
    // second.
    ASSERT_EQ(dialogs->alerts.size(), 2u);
    EXPECT_NE(dialogs->alerts[0].messageText.find("settings file was damaged"), std::string::npos);
    // The kept-aside file carries the full name of the settings file followed by ".corrupt-" and a
    // further ending, which is not checked.
    EXPECT_NE(dialogs->alerts[0].informativeText.find(file.string() + ".corrupt-"), std::string::npos)
        << dialogs->alerts[0].informativeText;
    EXPECT_NE(dialogs->alerts[1].messageText.find("could not be saved"), std::string::npos);
    EXPECT_NE(dialogs->alerts[1].informativeText.find("no-room"), std::string::npos)
        << dialogs->alerts[1].informativeText;
}

TEST_F(AppLifecycleTest, ShutdownStopsTheServicesAndReleasesTheWindowOnce) {
    launch();
    delegate_->shutdown();
    // The repeated call must do nothing: the services are stopped once, and the window that is
    // already gone is not touched again.
    delegate_->shutdown();
    EXPECT_EQ(std::count(services_->calls.begin(), services_->calls.end(), "stop"), 1);
    EXPECT_EQ(TWMainWindowWC::sharedInstance(), nullptr);
}

} // namespace
} // namespace tw::test
