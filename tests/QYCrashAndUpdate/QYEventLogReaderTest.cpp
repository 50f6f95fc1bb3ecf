/*
 * Checks how stored event log records become the EventLogs.log text that goes with a crash report:
 * formatting one line, choosing the run and the records to keep, writing the file, and storing the
 * records themselves. The helpers record() and header() build records in the stored form, so the
 * selection cases need no real logging; one test goes through the real writer with a fake clock.
 * Most expected texts are put together with formatEventLogLine, which has its own table of literal
 * lines, so a change in the line format shows up there first.
 */
#include "QYCrashAndUpdate/QYEventLogReader.h"
#include "QYCrashAndUpdate/QYCrashAndUpdate.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYTestEnvironment.h"
#include "platform/Clock.h"
#include "platform/Value.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tw {
namespace {

// 2024-01-02 14:03:07 UTC.
constexpr double kBaseUnix = 1704204187.0;

// Local time is UTC for the line format.
class UtcTest : public test::QYFrameworkTest {
protected:
    void SetUp() override {
        test::QYFrameworkTest::SetUp();
        // The C library keeps the time zone it has read, so it must be told to read TZ again.
        tzset();
    }
    void TearDown() override {
        test::QYFrameworkTest::TearDown();
        // TZ gets its old value back first and is read again after that; in the other order the
        // later tests would run in UTC.
        tz_.reset();
        tzset();
    }
    // Made with the fixture, so TZ is set before SetUp reads it. It is optional so that TearDown
    // can end the override itself and not leave that to the destructor, which runs too late for
    // tzset.
    std::optional<test::EnvOverride> tz_{std::in_place, "TZ", "UTC"};
};

using EventLogLineTest = UtcTest;

TEST_F(EventLogLineTest, LineFormat) {
    // The depth is split by 30: the quotient stands in brackets and the remainder is drawn as
    // arrows. 65 gives [02] and five arrows, 30 gives [01] and none, 3100 gives [103] and ten.
    // Milliseconds are cut and not rounded, so .9999 prints as .999, and a message that already
    // ends its line gets no second line break.
    struct Case {
        double time;
        int depth;
        int level;
        const char* caller;
        const char* message;
        const char* line;
    } cases[] = {
        {kBaseUnix + 0.25, 7, 2, "TWDeckController::setIsPlayOn", "playing",
         "14:03:07.250 [00] >>>>>>> 02 TWDeckController::setIsPlayOn - playing\n"},
        {kBaseUnix, 65, 0, "f", "x", "14:03:07.000 [02] >>>>> 00 f - x\n"},
        {kBaseUnix, 30, 1, "f", "x", "14:03:07.000 [01]  01 f - x\n"},
        {kBaseUnix, 0, 3, "f", "x", "14:03:07.000 [00]  03 f - x\n"},
        {kBaseUnix + 0.9999, 29, 2, "=== Log Header ===", "Start date: d",
         "14:03:07.999 [00] >>>>>>>>>>>>>>>>>>>>>>>>>>>>> 02 === Log Header === - Start date: d\n"},
        {kBaseUnix, 1, 1, "f", "already ends\n", "14:03:07.000 [00] > 01 f - already ends\n"},
        {kBaseUnix, 3100, 1, "f", "deep", "14:03:07.000 [103] >>>>>>>>>> 01 f - deep\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatEventLogLine(c.time, c.depth, c.level, c.caller, c.message), c.line) << c.message;
    }
}

// Records as the writer stores them.
EventLogRecord record(double unix, int level, const std::string& message, const std::string& func = "f",
                      int depth = 1) {
    EventLogRecord r;
    // Whole seconds and nanoseconds are stored apart: kBaseUnix + 1.5 becomes 1704204188 and
    // 500000000. Using floor keeps the second part from being negative.
    double whole = std::floor(unix);
    r["Time"] = std::to_string((long long)whole);
    r["TimeNanoSec"] = std::to_string((long long)std::llround((unix - whole) * 1e9));
    // Levels are stored three higher, which puts them on the syslog scale: 0 becomes 3 (error) and
    // 2 becomes 5 (notice). The reader has to take the three off again.
    r["Level"] = std::to_string(level + 3);
    r["lvl"] = std::to_string(level + 3);
    r["Message"] = message;
    r["func"] = func;
    r["stck"] = std::to_string(depth);
    r["Facility"] = "com.quillory.tarnwave";
    return r;
}

// The record that opens a run. The "qyfirst" field is what sets it apart from an ordinary record,
// and the reader divides the store into runs at such records.
EventLogRecord header(double unix) {
    EventLogRecord r =
        record(unix, 2, "Start date: run at " + std::to_string((long long)unix), "=== Log Header ===", 29);
    r["qyfirst"] = "1";
    return r;
}

// The line expected for header(unix); the two must be changed together.
std::string headerLine(double unix) {
    return formatEventLogLine(unix, 29, 2,
                              "=== Log Header ===", "Start date: run at " + std::to_string((long long)unix));
}

using EventLogReaderTest = UtcTest;

TEST_F(EventLogReaderTest, NoRecordsGiveTheNoHeaderText) {
    // The heading is followed by two empty lines even when no record comes after it.
    EXPECT_EQ(buildEventLogText({}, kBaseUnix, std::nullopt), "(no log header found)\n\n\n");
}

TEST_F(EventLogReaderTest, KeepsTheLast25LinesOfEachLevelInLoggingOrder) {
    std::vector<EventLogRecord> records{header(kBaseUnix)};
    std::string expected;
    // 26 errors are one more than the limit of 25, while the three notices lie far below it. They
    // are mixed so that a limit shared by all levels, or output grouped by level, would fail.
    for (int i = 0; i < 26; ++i) {
        records.push_back(record(kBaseUnix + 1 + i, 0, "error " + std::to_string(i)));
        if (i == 3 || i == 10 || i == 20) {
            // Half a second after the error of the same round, so each notice belongs between two
            // errors.
            records.push_back(record(kBaseUnix + 1 + i + 0.5, 2, "notice " + std::to_string(i)));
        }
    }
    for (int i = 0; i < 26; ++i) {
        // Error 0 is the oldest of the 26 and the one that drops out; the notices all stay.
        if (i >= 1) {
            expected += formatEventLogLine(kBaseUnix + 1 + i, 1, 0, "f", "error " + std::to_string(i));
        }
        if (i == 3 || i == 10 || i == 20) {
            expected += formatEventLogLine(kBaseUnix + 1 + i + 0.5, 1, 2, "f", "notice " + std::to_string(i));
        }
    }
    EXPECT_EQ(buildEventLogText(records, kBaseUnix + 1000, std::nullopt),
              headerLine(kBaseUnix) + "\n\n\n" + expected);
}

TEST_F(EventLogReaderTest, WithoutACrashDateEveryEarlierRunCountsAndTheLastHeaderWins) {
    std::vector<EventLogRecord> records{header(kBaseUnix),       record(kBaseUnix + 1, 1, "run one"),
                                        header(kBaseUnix + 100), record(kBaseUnix + 101, 1, "run two"),
                                        header(kBaseUnix + 200), record(kBaseUnix + 201, 1, "this run")};
    // The second argument is the start of the present run. The third header lies exactly on it and
    // is left out together with the line after it, so the bound itself is excluded.
    std::string text = buildEventLogText(records, kBaseUnix + 200, std::nullopt);
    EXPECT_EQ(text, headerLine(kBaseUnix + 100) + "\n\n\n" +
                        formatEventLogLine(kBaseUnix + 1, 1, 1, "f", "run one") +
                        formatEventLogLine(kBaseUnix + 101, 1, 1, "f", "run two"));
}

TEST_F(EventLogReaderTest, WithACrashDateOnlyTheCrashedRunUpToTheCrashIsKept) {
    std::vector<EventLogRecord> records{header(kBaseUnix),
                                        record(kBaseUnix + 1, 1, "run one"),
                                        header(kBaseUnix + 100),
                                        record(kBaseUnix + 101, 0, "before the crash"),
                                        record(kBaseUnix + 150, 0, "at the crash"),
                                        record(kBaseUnix + 160, 0, "after the crash"),
                                        header(kBaseUnix + 200)};
    // The crash at +150 picks the run that began at +100. From that run +101 is kept, while the
    // record at exactly +150 and the later one are dropped, as is everything from the first run.
    std::string text = buildEventLogText(records, kBaseUnix + 300, kBaseUnix + 150);
    EXPECT_EQ(text, headerLine(kBaseUnix + 100) + "\n\n\n" +
                        formatEventLogLine(kBaseUnix + 101, 1, 0, "f", "before the crash"));
}

TEST_F(EventLogReaderTest, ForeignAndIncompleteRecords) {
    // A record from another source has no "lvl", "func" or "stck". The reader falls back to
    // "Level", a fixed caller text and depth 0.
    EventLogRecord foreign;
    foreign["Time"] = std::to_string((long long)kBaseUnix + 1);
    foreign["TimeNanoSec"] = "0";
    foreign["Level"] = "4";
    foreign["Message"] = "from elsewhere";
    EventLogRecord tooSevere = foreign;
    tooSevere["Level"] = "2"; // critical: below error after the shift
    EventLogRecord debug = foreign;
    // 7 less the shift of three is 4, above the highest level that is kept.
    debug["Level"] = "7";
    EventLogRecord noMessage = record(kBaseUnix + 2, 0, "x");
    noMessage.erase("Message");
    EventLogRecord noNanos = record(kBaseUnix + 2, 0, "x");
    noNanos.erase("TimeNanoSec");
    EventLogRecord noLevel = foreign;
    noLevel.erase("Level"); // counts as 6, info
    // Six records go in and two come out: Level 4 gives level 1, and a missing Level counts as 6
    // and gives 3. The records without a message or nanoseconds are dropped.
    std::string text = buildEventLogText({foreign, tooSevere, debug, noMessage, noNanos, noLevel},
                                         kBaseUnix + 100, std::nullopt);
    EXPECT_EQ(text, std::string("(no log header found)\n\n\n") +
                        formatEventLogLine(kBaseUnix + 1, 0, 1, "(not from QYLog)", "from elsewhere") +
                        formatEventLogLine(kBaseUnix + 1, 0, 3, "(not from QYLog)", "from elsewhere"));
}

TEST_F(EventLogReaderTest, WritesThePreviousRunAsEventLogsLog) {
    FakeClock clock;
    Clock::install(&clock);
    // A previous run, written through the real writer.
    clock.setWall(kBaseUnix - kReferenceDateUnixSeconds);
    QYLogLevel(0, "earlier error %d", 1);
    clock.advance(1.5);
    QYLogLevel(2, "earlier notice");
    // This run starts later; its own lines are not part of the file.
    clock.advance(60);
    // Begins a new run inside the same process. What was logged before now belongs to an earlier
    // run, and the next line logged opens this one.
    QYEventLog::resetForTesting();
    QYLogLevel(1, "this run");

    std::optional<std::filesystem::path> file = QYCrashAndUpdate::eventLogFileForCrashDate(std::nullopt);
    // The clock is a local variable, so it is taken out before the first ASSERT, which could
    // return early and leave a dangling pointer installed.
    Clock::install(nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, temp_.path() / "runtime" / "com.quillory.tarnwave" / "EventLogs.log");
    std::string text = test::readFileBytes(*file);
    // Position 0 makes rfind a "starts with" check. Of the four line breaks the first ends the
    // header line and the other three are the gap before the records.
    EXPECT_EQ(text.rfind("14:03:07.000 [00] " + std::string(29, '>') +
                             " 02 === Log Header === - Start date: 2024-01-02 14:03:07 +0000\n\n\n\n",
                         0),
              0u)
        << text;
    // The caller's name comes from the compiler's own text for the function, without the outer
    // namespace tw.
    EXPECT_NE(
        text.find(" 00 {anonymous}::EventLogReaderTest_WritesThePreviousRunAsEventLogsLog_Test::TestBody - "
                  "earlier error 1\n"),
        std::string::npos)
        << text;
    // The second line was logged 1.5 s after 14:03:07, so the fraction has passed through the
    // store intact.
    EXPECT_NE(text.find("14:03:08.500 ["), std::string::npos) << text;
    EXPECT_EQ(text.find("this run"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file->parent_path().c_str(), &info), 0);
    // Only the owner may enter the folder, as the log can hold private text.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

using EventLogFileTest = test::QYFrameworkTest;

TEST_F(EventLogFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
    std::filesystem::path folder = temp_.path() / "private";
    std::filesystem::create_directories(folder);
    std::filesystem::path victim = temp_.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    std::filesystem::create_symlink(victim, folder / "EventLogs.log");

    // The link is replaced by a plain file. Opening the name for writing would have followed it
    // and overwritten the victim.
    auto file = writeEventLogFile(folder, "new text");
    ASSERT_TRUE(file);
    EXPECT_EQ(test::readFileBytes(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(*file));
    EXPECT_EQ(test::readFileBytes(*file), "new text");
}

TEST_F(EventLogFileTest, RefusesAFolderThatIsALink) {
    std::filesystem::path real = temp_.path() / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, temp_.path() / "linked");
    // The error goes to standard output, so the capture must start before the call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeEventLogFile(temp_.path() / "linked", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error trying to create temp folder for log file\n");
    // The refusal must come before anything is written through the link into the real folder.
    EXPECT_FALSE(std::filesystem::exists(real / "EventLogs.log"));
}

TEST_F(EventLogFileTest, AFolderThatCannotBeMadeIsReported) {
    // A plain file stands where a parent folder is needed, so the folder cannot be created,
    // whatever the user's rights.
    std::ofstream(temp_.path() / "plain-file") << "x";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeEventLogFile(temp_.path() / "plain-file" / "sub", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error trying to create temp folder for log file\n");
}

TEST_F(EventLogFileTest, ANameTakenByAFolderIsAWriteError) {
    std::filesystem::path folder = temp_.path() / "private";
    // The entry inside keeps the folder from being empty, so a file cannot simply take over its
    // name.
    std::filesystem::create_directories(folder / "EventLogs.log" / "inside");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeEventLogFile(folder, "x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error trying to write log file\n");
    // No temporary file is left behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(EventLogStoreTest, RecordsSurviveTheFileWithEveryCharacter) {
    test::TempDir dir;
    // The folder "log" does not exist yet; the store has to create it, and the mode of that new
    // folder is checked below.
    EventLogFileStore store(dir / "log" / "records");
    EventLogRecord r;
    r["Facility"] = "app";
    // Tabs part the fields, line breaks part the records and an equals sign parts name from value,
    // so these characters and the backslash must be escaped and restored exactly.
    r["Message"] = "tab\there\nnew line\r\\back=slash";
    r["func"] = "a=b";
    EventLogRecord other = r;
    other["Facility"] = "other";
    ASSERT_TRUE(store.append(r));
    ASSERT_TRUE(store.append(other));
    // One store can hold records of several programs, and read() gives back just those of the
    // facility asked for.
    auto back = store.read("app");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], r);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(EventLogStoreTest, SizeIsBoundedAndTheNewestRecordsAreKept) {
    test::TempDir dir;
    EventLogFileStore store(dir / "records");
    EventLogRecord r;
    r["Facility"] = "app";
    std::string filler(1000, 'x');
    // Writes about three times the limit of one file, more than the current and the older file can
    // hold together, so the oldest records have to go.
    const int count = int(3 * kEventLogFileMaxBytes / 1000);
    for (int i = 0; i < count; ++i) {
        r["Message"] = std::to_string(i) + filler;
        ASSERT_TRUE(store.append(r));
    }
    auto size = [](const std::filesystem::path& p) {
        std::error_code ec;
        auto s = std::filesystem::file_size(p, ec);
        // A file that does not exist counts as empty, so the size checks below do not throw.
        return ec ? 0 : s;
    };
    // The slack leaves room for one whole record of somewhat more than 1000 characters beyond the
    // limit.
    EXPECT_LE(size(store.file()), kEventLogFileMaxBytes + 1100);
    EXPECT_LE(size(store.olderFile()), kEventLogFileMaxBytes + 1100);
    auto back = store.read("app");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back().at("Message"), std::to_string(count - 1) + filler);
    for (std::size_t i = 1; i < back.size(); ++i) {
        // stoi stops at the first x of the filler and so reads the running number. Strictly rising
        // numbers show that the older file is read first and no record comes back twice.
        EXPECT_LT(std::stoi(back[i - 1].at("Message")), std::stoi(back[i].at("Message")));
    }
}

TEST(EventLogStoreTest, ATruncatedLastLineLosesOnlyItsMissingFields) {
    // The cut-off "Ti" has no equals sign and is dropped, while the two complete fields before it
    // survive. An empty line gives an empty record and no error.
    EventLogRecord r = decodeEventLogRecord("Facility=app\tMessage=half\tTi");
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.at("Message"), "half");
    EXPECT_TRUE(decodeEventLogRecord("").empty());
}

} // namespace
} // namespace tw
