/*
 * Follows a log line from QYLogLevel, QYLog or platformLog to its two destinations: a record in
 * the event log and an echo on standard output. The two are filtered separately, the echo by a
 * console level taken from the environment or set by the application. The clock, the store, the
 * run's header and the console level are shared by the whole process, so the fixture installs or
 * resets them around each test. The first record of a run is preceded by a header record, which
 * the tests have to allow for when they count or index.
 */
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYEventLog.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/LogVerbosity.h"
#include "support/EnvOverride.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

constexpr const char* kFacility = "com.quillory.tarnwave";

// Records go to memory; each test is a fresh "run" of the process.
class QYLogLevelTest : public ::testing::Test {
protected:
    // The reset makes the next record count as the first of a run again, so a header is written
    // before it whatever earlier tests logged.
    void SetUp() override {
        clock_.setWall(700000000.0);
        Clock::install(&clock_);
        QYEventLog::resetForTesting();
        QYEventLog::installStore(store_);
    }
    // The clock is installed by plain pointer to a fixture member, so it must be uninstalled
    // before the fixture is destroyed. The console level is reset as well, because some tests
    // change it and it would carry over into the next one.
    void TearDown() override {
        QYEventLog::installStore(nullptr);
        QYEventLog::resetForTesting();
        Clock::install(nullptr);
        resetConsoleLogLevelForTesting();
    }
    // Includes the header, so the first line a test logs is at index 1.
    std::vector<EventLogRecord> records() const { return store_->read(kFacility); }

    FakeClock clock_;
    std::shared_ptr<EventLogMemoryStore> store_ = std::make_shared<EventLogMemoryStore>();
};

// A named function gives the record a caller that can be compared exactly; inside a test body the
// name would come from the gtest macro.
void loggingCaller() {
    QYLogLevel(1, "value %d of %s", 7, "seven");
}

TEST_F(QYLogLevelTest, FirstRecordOfTheRunFollowsTheHeader) {
    loggingCaller();
    QYLogLevel(0, "second");
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].at("func"), "=== Log Header ===");
    EXPECT_EQ(recs[0].at("stck"), "29");
    EXPECT_EQ(recs[0].at("lvl"), "5");
    EXPECT_EQ(recs[0].at("qyfirst"), "1");
    // rfind with position 0 tests for a prefix; the date after it is not compared.
    EXPECT_EQ(recs[0].at("Message").rfind("Start date: ", 0), 0u);

    EXPECT_EQ(recs[1].at("Message"), "value 7 of seven");
    EXPECT_EQ(recs[1].at("func"), "{anonymous}::loggingCaller");
    // The stored priority is the level plus 3, so level 1 gives 4 and level 0, in the last record,
    // gives 3.
    EXPECT_EQ(recs[1].at("lvl"), "4");
    EXPECT_EQ(recs[1].at("Level"), "4");
    EXPECT_GT(std::stoi(recs[1].at("stck")), 0);
    EXPECT_EQ(recs[1].count("qyfirst"), 0u);
    // The clock's 700000000 is shifted by 978307200 when stored, giving 1678307200. The clock
    // holds whole seconds, hence the zero nanoseconds below.
    EXPECT_EQ(recs[1].at("Time"), std::to_string(700000000LL + 978307200LL));
    EXPECT_EQ(recs[1].at("TimeNanoSec"), "0");
    EXPECT_EQ(recs[2].at("lvl"), "3");
}

TEST_F(QYLogLevelTest, StandardOutputOnlyLevelWritesNoRecordAndNoHeader) {
    // Level 4 is not echoed by default, so the console has to be opened up before there is output
    // to capture.
    setConsoleLogLevel(LogLevel::Console);
    testing::internal::CaptureStdout();
    QYLogLevel(4, "just %s", "print");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "just print\n");
    EXPECT_TRUE(records().empty());
}

TEST_F(QYLogLevelTest, EchoAddsALineFeedEvenAfterOne) {
    setConsoleLogLevel(LogLevel::Console);
    testing::internal::CaptureStdout();
    QYLogLevel(2, "ends\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ends\n\n");
    // The extra line feed belongs to the echo alone; the record keeps the text as it was
    // formatted.
    EXPECT_EQ(records().back().at("Message"), "ends\n");
}

TEST_F(QYLogLevelTest, TheConsoleShowsOnlyErrorsAndWarningsUnlessAskedForMore) {
    struct Case {
        const char* environment; // nullptr: unset
        const char* printed;     // of one line at each level 0-4
    };
    // Unset, empty and unknown settings all fall back to the default, which shows levels 0 and 1.
    // Names match in either case, as "INFO" shows, and a digit works as well: "4" prints the same
    // as "debug".
    const Case cases[] = {
        {nullptr, "e0\nw1\n"},
        {"", "e0\nw1\n"},
        {"loud", "e0\nw1\n"},
        {"error", "e0\n"},
        {"notice", "e0\nw1\nn2\n"},
        {"INFO", "e0\nw1\nn2\ni3\n"},
        {"debug", "e0\nw1\nn2\ni3\nd4\n"},
        {"4", "e0\nw1\nn2\ni3\nd4\n"},
    };
    for (const Case& c : cases) {
        test::EnvOverride environment(kLogLevelEnvironmentVariable,
                                      c.environment ? std::optional<std::string>(c.environment) : std::nullopt);
        // Has to come after the override, so that the level is worked out again from this case's
        // environment.
        resetConsoleLogLevelForTesting();
        // The records of earlier cases stay in the store, so each case counts from here on.
        const std::size_t recordsBefore = records().size();
        testing::internal::CaptureStdout();
        QYLogLevel(0, "e0");
        QYLogLevel(1, "w1");
        QYLogLevel(2, "n2");
        QYLogLevel(3, "i3");
        QYLogLevel(4, "d4");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << (c.environment ? c.environment : "unset");
        // The event log keeps levels 0-3 whatever the console shows.
        const auto recs = records();
        std::size_t kept = 0;
        for (std::size_t i = recordsBefore; i < recs.size(); ++i) {
            // The header is written once, during the first case, and must not be counted. That
            // case adds five records, of which four are kept lines.
            kept += recs[i].count("qyfirst") == 0 ? 1 : 0;
        }
        EXPECT_EQ(kept, 4u);
    }
    // A setting the application applies (the environment wins when it names a level).
    test::EnvOverride unset(kLogLevelEnvironmentVariable, std::nullopt);
    resetConsoleLogLevelForTesting();
    EXPECT_FALSE(consoleLogLevelFromEnvironment());
    setConsoleLogLevel(LogLevel::Notice);
    testing::internal::CaptureStdout();
    QYLogLevel(2, "n2");
    // Platform messages pass through the same console threshold: at Notice the level 2 line is
    // printed and this one is not.
    platformLog(LogLevel::Console, "platform debug");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n2\n");
}

TEST_F(QYLogLevelTest, LevelsOutsideTheRangeAreClamped) {
    // Priorities below 3 would reach syslog as critical, alert or emergency.
    struct Case {
        // Negative levels are recorded like level 0. Adding 3 to an unclamped -1 would give
        // priority 2, and -5 would give -2.
        int level;
        const char* priority;
    } cases[] = {{-5, "3"}, {-1, "3"}, {0, "3"}, {3, "6"}, {5, "6"}, {1000, "6"}};
    for (const auto& c : cases) {
        QYLogLevel(c.level, "x");
        EXPECT_EQ(records().back().at("lvl"), c.priority) << c.level;
        EXPECT_EQ(records().back().at("Level"), c.priority) << c.level;
    }
}

TEST_F(QYLogLevelTest, QYLogIsANoticeNamingItsCaller) {
    QYLog("through %s", "QYLog");
    auto rec = records().back();
    EXPECT_EQ(rec.at("lvl"), "5");
    EXPECT_EQ(rec.at("Message"), "through QYLog");
    // gtest builds the enclosing class name around the test's name, so only that part is searched
    // for.
    EXPECT_NE(rec.at("func").find("QYLogIsANoticeNamingItsCaller"), std::string::npos);
}

TEST_F(QYLogLevelTest, LongTextsAreKeptWhole) {
    // Long enough to overrun a formatting buffer of a few kilobytes, so a fixed-size one would
    // show up as a shortened message.
    std::string text(5000, 'a');
    QYLogLevel(2, "%s", text.c_str());
    EXPECT_EQ(records().back().at("Message"), text);
}

TEST_F(QYLogLevelTest, ManyThreadsWriteOneHeader) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                QYLogLevel(2, "thread %d line %d", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto recs = records();
    // 8 threads with 20 lines each make 160 records, plus one header. The checks below also
    // require that header to come first, so no thread may store its line ahead of it.
    ASSERT_EQ(recs.size(), 161u);
    int headers = 0;
    for (const auto& r : recs) {
        headers += int(r.count("qyfirst"));
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(recs.front().count("qyfirst"), 1u);
}

TEST_F(QYLogLevelTest, PlatformDiagnosticsReachTheEventLog) {
    platformLog(LogLevel::Warning, "settings file moved aside");
    auto rec = records().back();
    EXPECT_EQ(rec.at("Message"), "settings file moved aside");
    // platformLog is given no caller, so its records carry this fixed name instead.
    EXPECT_EQ(rec.at("func"), "TarnwavePlatform");
    EXPECT_EQ(rec.at("lvl"), "4");
}

// callerName drops the return type, the parameter list, a trailing const and the leading tw::. The
// return type may hold spaces and commas, as the std::map case shows, and an anonymous namespace
// may bring its own parentheses, so cutting at the first space or the first parenthesis would give
// wrong names. Text that is not a signature comes back unchanged.
TEST(QYEventLogCallerName, CompilerSignaturesGiveQualifiedNames) {
    struct Case {
        const char* signature;
        const char* name;
    } cases[] = {
        {"void tw::TWDeckController::setIsPlayOn(bool)", "TWDeckController::setIsPlayOn"},
        {"int main()", "main"},
        {"std::map<int, std::basic_string<char> > tw::Foo::bar(int) const", "Foo::bar"},
        {"void tw::{anonymous}::f()", "{anonymous}::f"},
        {"void tw::(anonymous namespace)::f()", "(anonymous namespace)::f"},
        {"TarnwavePlatform", "TarnwavePlatform"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QYEventLog::callerName(c.signature), c.name) << c.signature;
    }
}

} // namespace
} // namespace tw
