/*
 * Checks version ordering, feed parsing, the updater's silent, visible and background checks, and
 * the launch path that weighs a new crash against a new version. One recorder stands in for both
 * user interface and delegate, so the outcomes land in a single ordered list. A typical test
 * serves a feed from a loopback server, stores its address in the in-memory settings, starts a
 * check and pumps the main thread by hand until enough events have arrived, then compares the
 * whole list. The server has to outlive the fetch, and the main thread has to be pumped for posted
 * outcomes to appear. The launch tests add a fake clock and use the process-wide updater.
 */
#include "QYCrashAndUpdate/QYUpdater.h"
#include "LoopbackHttpServer.h"
#include "QYCrashAndUpdate/QYCrashAndUpdate.h"
#include "QYCrashAndUpdate/QYCrashHandler.h"
#include "QYTestEnvironment.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace tw {
namespace {

// The defaults form a valid entry, so a case changes just the part it is about: the version, the
// page address or the list format.
std::string feed(const std::string& version, const std::string& url = "https://tarnwave.example/download",
                 plist::Format format = plist::Format::Xml) {
    return plist::serialize(Value(Value::Dictionary{{"version", Value(version)},
                                                    {"downloadURL", Value(url)},
                                                    {"releaseNotes", Value("Better sync.")}}),
                            format);
}

// Parts compare as numbers and missing parts count as zero: "1.10" beats "1.9" because 10 > 9,
// where a text comparison would say the opposite, and "1.0" equals "1".
TEST(VersionTest, Comparison) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"1.10", "1.9", 1},    {"1.0", "1", 0},       {"0.1.0", "0.1", 0}, {"2", "10", -1},
                 {"0.1.1", "0.1.0", 1}, {"1.2.3", "1.2.3", 0}, {"0.9.9", "1", -1}};
    for (const auto& c : cases) {
        int order = QYCompareVersions(c.a, c.b);
        // Reduces the result to its sign, so the comparison may return any magnitude: 5 gives 1 -
        // 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

// Validity is about form: digit groups joined by single dots, with none empty. The last case has a
// 20-digit part, too large for a 64-bit integer, and must still be accepted, so size is no reason
// to refuse a text.
TEST(VersionTest, WellFormedText) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"1", true},     {"0.10.2", true}, {"", false},   {"1.", false},   {".1", false},
        {"1..2", false}, {"1.2a", false},  {"-1", false}, {"1 .2", false}, {"99999999999999999999.1", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(QYIsVersionText(c.text), c.valid) << c.text;
    }
}

// The installed version is 0.1.0 throughout. An equal or older feed is a normal "up to date",
// while an unreadable list, a malformed version or a page address that is not https is a failure,
// even when the version offered is newer.
TEST(UpdateFeedTest, Evaluation) {
    using Kind = QYUpdateCheckResult::Kind;
    struct Case {
        std::string what;
        std::string feed;
        Kind kind;
    } cases[] = {
        {"newer", feed("0.2.0"), Kind::UpdateAvailable},
        {"newer, binary list", feed("0.2.0", "https://tarnwave.example/download", plist::Format::Binary),
         Kind::UpdateAvailable},
        {"same", feed("0.1.0"), Kind::UpToDate},
        {"older", feed("0.0.9"), Kind::UpToDate},
        {"plain http page", feed("0.2.0", "http://tarnwave.example/download"), Kind::Failed},
        {"javascript page", feed("0.2.0", "javascript:alert(1)"), Kind::Failed},
        {"bad version", feed("0.2.0-beta"), Kind::Failed},
        {"not a list", "<html>hello</html>", Kind::Failed},
        {"an array", plist::serialize(Value(Value::Array{Value("0.2.0")})), Kind::Failed},
        {"empty", "", Kind::Failed},
    };
    for (const auto& c : cases) {
        QYUpdateCheckResult result = QYEvaluateUpdateFeed(c.feed, "0.1.0");
        EXPECT_EQ(result.kind, c.kind) << c.what;
        if (c.kind == Kind::UpdateAvailable) {
            EXPECT_EQ(result.item.version, "0.2.0");
            EXPECT_EQ(result.item.downloadURL, "https://tarnwave.example/download");
            EXPECT_EQ(result.item.releaseNotes, "Better sync.");
        }
        // A failure has to carry some message, but its wording is left open.
        if (c.kind == Kind::Failed) {
            EXPECT_FALSE(result.error.empty()) << c.what;
        }
    }
}

// Records what a user would have seen, and what the delegate heard.
struct Recorder : QYUpdaterUserInterface, QYUpdaterDelegate {
    // Both roles append here, so the order between user interface calls and delegate calls can be
    // checked as well as their content.
    std::vector<std::string> events;
    void showChecking() override { events.push_back("checking"); }
    void showUpdateAvailable(const QYUpdateItem& item, const std::string& current) override {
        events.push_back("available " + item.version + " over " + current);
    }
    void showUpToDate(const std::string& current) override { events.push_back("up to date " + current); }
    // The message text is dropped, so tests do not depend on how an error is worded.
    void showCheckFailed(const std::string&) override { events.push_back("failed"); }
    void updaterDidFindValidUpdate(QYUpdater&, const QYUpdateItem& item) override {
        events.push_back("delegate found " + item.version);
    }
    void updaterDidNotFindUpdate(QYUpdater&) override { events.push_back("delegate none"); }
};

class UpdaterTest : public test::QYFrameworkTest {
protected:
    void SetUp() override {
        // The base class comes first because it resets the settings and installs the main thread
        // that a check relies on.
        test::QYFrameworkTest::SetUp();
        updater_.setUserInterface(recorder_);
        updater_.setDelegate(recorder_);
    }
    void TearDown() override {
        // Ends a running check while the test's main thread and settings are still installed; the
        // base TearDown takes both away.
        updater_.shutdown();
        test::QYFrameworkTest::TearDown();
    }
    void setFeed(const std::string& url) { UserDefaults::standard().set(kQYUpdaterFeedURLKey, Value(url)); }
    // Returns as soon as at least this many events exist. Extra events do not make it fail, which
    // is why callers compare the full list afterwards.
    bool waitFor(std::size_t events) {
        return pumpUntil([&] { return recorder_->events.size() >= events; });
    }

    // Declared before the updater, so it is destroyed after it.
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    QYUpdater updater_;
};

// The 404 case serves a feed with a newer version and still expects "none", so the status has to
// be looked at before the body. A silent check reports failures to the delegate as "no update".
TEST_F(UpdaterTest, SilentCheckGivesExactlyOneDelegateOutcome) {
    struct Case {
        int status;
        std::string body;
        const char* outcome;
    } cases[] = {
        {200, feed("0.2.0"), "delegate found 0.2.0"},
        {200, feed("0.1.0"), "delegate none"},
        {404, feed("0.2.0"), "delegate none"},
        {200, "garbage", "delegate none"},
    };
    for (const auto& c : cases) {
        recorder_->events.clear();
        test::LoopbackHttpServer server(c.status, c.body);
        setFeed(server.url("/feed.plist"));
        updater_.checkForUpdateInformation();
        ASSERT_TRUE(waitFor(1));
        // Shutting down and pumping once more runs leftover main-thread work before the
        // comparison, so a second outcome would show up in the list. The next round starts a check
        // on the same updater, so it must remain usable after shutdown.
        updater_.shutdown();
        mainThread_->pump();
        EXPECT_EQ(recorder_->events, std::vector<std::string>{c.outcome}) << c.body;
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].method, "GET");
        EXPECT_EQ(server.requests()[0].target, "/feed.plist");
    }
}

TEST_F(UpdaterTest, WithoutAFeedAddressNothingIsFetchedAndNoUpdateIsFound) {
    updater_.checkForUpdateInformation();
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"delegate none"});

    // The application's info dictionary may carry the address instead.
    Value::Dictionary info = QYMainBundle::defaultInfoDictionary();
    test::LoopbackHttpServer server(200, feed("1.0"));
    // The settings hold no feed address in this test, so the updater has to fall back to this
    // entry. TearDown puts the default dictionary back.
    info[kQYUpdaterFeedURLKey] = Value(server.url());
    QYMainBundle::setInfoDictionary(info);
    recorder_->events.clear();
    updater_.checkForUpdateInformation();
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"delegate found 1.0"});
}

TEST_F(UpdaterTest, APlainHttpFeedElsewhereIsNotFetched) {
    setFeed("http://updates.example.com/feed.plist");
    updater_.checkForUpdates();
    // The visible check announces itself before the address is refused, so the refusal is the
    // second event.
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"checking", "failed"}));
}

TEST_F(UpdaterTest, UserInitiatedCheckShowsEveryOutcome) {
    struct Case {
        int status;
        std::string body;
        const char* shown;
    } cases[] = {
        {200, feed("0.2.0"), "available 0.2.0 over 0.1.0"},
        {200, feed("0.1.0"), "up to date 0.1.0"},
        {500, "", "failed"},
    };
    for (const auto& c : cases) {
        recorder_->events.clear();
        test::LoopbackHttpServer server(c.status, c.body);
        setFeed(server.url());
        updater_.checkForUpdates();
        ASSERT_TRUE(waitFor(2));
        EXPECT_EQ(recorder_->events, (std::vector<std::string>{"checking", c.shown}));
    }
}

TEST_F(UpdaterTest, BackgroundCheckSpeaksOnlyOfANewVersion) {
    {
        test::LoopbackHttpServer server(200, feed("0.1.0"));
        setFeed(server.url());
        updater_.checkForUpdatesInBackground();
        // An up-to-date background check leaves no event to wait for, so the request reaching the
        // server serves as the signal. Shutdown and one more pump then run what is left before the
        // list is checked to be empty.
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
        updater_.shutdown();
        mainThread_->pump();
        EXPECT_TRUE(recorder_->events.empty());
    }
    test::LoopbackHttpServer server(200, feed("0.3"));
    setFeed(server.url());
    updater_.checkForUpdatesInBackground();
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"available 0.3 over 0.1.0"});
}

TEST_F(UpdaterTest, OutcomesAfterTheUpdaterIsGoneAreDropped) {
    test::LoopbackHttpServer server(200, feed("0.2.0"));
    setFeed(server.url());
    {
        // Destroyed right after starting its check, possibly with the fetch still under way. The
        // pump that follows runs anything it posted, which must not reach the recorder.
        QYUpdater shortLived;
        shortLived.setDelegate(recorder_);
        shortLived.checkForUpdateInformation();
    }
    mainThread_->pump();
    EXPECT_TRUE(recorder_->events.empty());
}

// The launch, through the shared updater.
class LaunchTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        // The fake now. The crash helper's dates lie before it: last report at 600000000, crash
        // file at 650000000, now at 700000000.
        clock_.setWall(700000000.0);
        Clock::install(&clock_);
        QYUpdater::sharedUpdater().setUserInterface(recorder_);
        // Replaces the empty opener set by the base fixture. It captures this, so it must be
        // removed before the fixture goes; the base TearDown does that.
        QYCrashReporter::setWindowOpener([this](const std::filesystem::path& path, const std::string&) {
            recorder_->events.push_back("report window " + path.filename().string());
        });
        UserDefaults::standard().set(kQYCrashReporterCrashSubmissionURLKey,
                                     Value("https://reports.example/"));
    }
    // The shared updater outlives each test, so it is stopped and drained first and then detached
    // from the recorder. The delegate is cleared too, although SetUp sets none. The clock is
    // uninstalled before the member it points to is destroyed.
    void TearDown() override {
        QYUpdater::sharedUpdater().shutdown();
        mainThread_->pump();
        QYUpdater::sharedUpdater().setUserInterface(nullptr);
        QYUpdater::sharedUpdater().setDelegate(nullptr);
        Clock::install(nullptr);
        UpdaterTest::TearDown();
    }
    void makeNewCrashLog() {
        UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(600000000.0));
        std::filesystem::path folder = QYCrashHandler::crashReportsFolder();
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Tarnwave_new.crash") << "crash";
        // Between the last report and the fake clock's now.
        timespec times[2] = {{time_t(650000000 + kReferenceDateUnixSeconds), 0},
                             {time_t(650000000 + kReferenceDateUnixSeconds), 0}};
        // Has to follow the write, which would otherwise leave the machine's real time on the
        // file. A failed ASSERT here leaves this helper but does not stop the calling test.
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "Tarnwave_new.crash").c_str(), times, 0), 0);
    }
    FakeClock clock_;
};

TEST_F(LaunchTest, WithoutACrashTheBackgroundCheckRuns) {
    test::LoopbackHttpServer server(200, feed("0.2.0"));
    setFeed(server.url());
    QYCrashAndUpdate::checkForUpdatesAndCrashes();
    ASSERT_TRUE(waitFor(1));
    // No "checking" entry comes first, which tells the background check from a visible one.
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"available 0.2.0 over 0.1.0"});
    EXPECT_TRUE(std::filesystem::is_directory(QYCrashHandler::crashReportsFolder()));
}

// Here "checking" does appear: with a crash pending, the update is presented through a visible
// check. The last report date moves to the fake now, 700000000, so the crash file from 650000000
// no longer counts as new.
TEST_F(LaunchTest, ANewCrashAndAnUpdateLeadToTheUpdateAndDropTheCrash) {
    makeNewCrashLog();
    test::LoopbackHttpServer server(200, feed("0.2.0"));
    setFeed(server.url());
    QYCrashAndUpdate::checkForUpdatesAndCrashes();
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"checking", "available 0.2.0 over 0.1.0"}));
    EXPECT_EQ(UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey),
              Value::date(700000000.0));
    EXPECT_FALSE(QYCrashReporter::isNewCrash());
}

TEST_F(LaunchTest, ANewCrashWithoutAnUpdateOpensTheReportWindow) {
    makeNewCrashLog();
    test::LoopbackHttpServer server(200, feed("0.1.0"));
    setFeed(server.url());
    QYCrashAndUpdate::checkForUpdatesAndCrashes();
    ASSERT_TRUE(waitFor(1));
    // The search for an update stays silent on this path: neither "checking" nor "up to date" is
    // recorded before the window opens.
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"report window Tarnwave_new.crash"});
    EXPECT_TRUE(QYCrashReporter::isNewCrash()); // until it is sent or discarded
}

// A crash is pending, but without an address to send it to the launch behaves as if there were
// none: a background check, with no report window.
TEST_F(LaunchTest, AMissingSubmissionAddressDoesNotStopTheLaunch) {
    makeNewCrashLog();
    UserDefaults::standard().remove(kQYCrashReporterCrashSubmissionURLKey);
    test::LoopbackHttpServer server(200, feed("0.2.0"));
    setFeed(server.url());
    QYCrashAndUpdate::checkForUpdatesAndCrashes();
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"available 0.2.0 over 0.1.0"});
}

// The pending crash has no influence here, as no report window is recorded. A missing feed address
// shows as "failed", while the silent check reports the same situation as "none".
TEST_F(LaunchTest, TheMenuCommandAlwaysChecksVisibly) {
    makeNewCrashLog();
    QYCrashAndUpdate::checkForUpdatesNow();
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"checking", "failed"})); // no feed configured
}

} // namespace
} // namespace tw
