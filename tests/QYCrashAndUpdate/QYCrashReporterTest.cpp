#include "QYCrashAndUpdate/QYCrashReporter.h"
#include "QYCrashAndUpdate/QYCrashHandler.h"
#include "QYCrashAndUpdate/QYTrash.h"
#include "QYTestEnvironment.h"
#include "platform/Clock.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw {
namespace {

// Sets a file's modification time (seconds since the reference date), without following a link.
void setModificationDate(const std::filesystem::path& path, double referenceSeconds) {
    double unix = referenceSeconds + kReferenceDateUnixSeconds;
    timespec times[2];
    times[0].tv_sec = time_t(unix);
    // The fraction cut off by time_t becomes nanoseconds: 5.25 gives 5 s and 250000000 ns. The
    // date must not lie before 1970, where the fraction would be negative and utimensat would
    // refuse it.
    times[0].tv_nsec = long((unix - double(time_t(unix))) * 1e9);
    // utimensat takes a pair, access time first and modification time second; both get the same
    // value.
    times[1] = times[0];
    // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
    // runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CrashLogNameTest, OnlyThisProgramsCrashLogsMatch) {
    struct Case {
        const char* relative;
        bool matches;
    } cases[] = {
        {"Tarnwave_2024-01-02-140307_123.crash", true},
        {"Tarnwave/Tarnwave_2024-01-02-140307_123.crash", true},
        {"TarnwaveLogs/Tarnwave_1.crash", true},
        {"Tarnwave Pro_1.crash", false}, // another program whose name begins the same
        {"TarnwaveHelper_1.crash", false},
        {"Other/Tarnwave_1.crash", false}, // a sub-folder not named for the program
        {"Tarnwave_1.log", false},
        {"Tarnwave_.crash", false},
        {"tarnwave_1.crash", false}, // the prefix is case-sensitive
        {"Tarnwave", false},
        {"Tarnwave.crash", false},
    };
    // The program name must be followed directly by an underscore in the file name, while a
    // sub-folder need only begin with the program name, so "TarnwaveLogs/" passes and
    // "TarnwaveHelper_1.crash" does not.
    for (const auto& c : cases) {
        EXPECT_EQ(QYCrashReporter::isCrashLogName(c.relative, "Tarnwave"), c.matches) << c.relative;
    }
    // An empty program name matches nothing, not even a file that begins with the underscore that
    // would follow the name.
    EXPECT_FALSE(QYCrashReporter::isCrashLogName("_1.crash", ""));
}

TEST(CrashLogNameTest, NewMeansALaterWholeSecond) {
    struct Case {
        double modified;
        double last;
        bool isNew;
    } cases[] = {{101.0, 100.0, true},
                 {100.0, 100.0, false},
                 {100.9, 100.2, false},
                 {99.0, 100.0, false},
                 {-5.5, -7.0, true}};
    // Fractions are dropped before comparing: 100.9 and 100.2 both fall in second 100, so the log
    // is not new although its date is later. The last case shows that dates before the reference
    // date keep their order.
    for (const auto& c : cases) {
        EXPECT_EQ(QYCrashReporter::isNewerThanLastReport(c.modified, c.last), c.isNew)
            << c.modified << " " << c.last;
    }
}

// Gives each test a fixed time, a submission address and an opener that records calls in place of
// showing windows. No last report date is stored here, so a test without one sees a first launch.
class CrashReporterTest : public test::QYFrameworkTest {
protected:
    void SetUp() override {
        test::QYFrameworkTest::SetUp();
        // The wall time is in seconds since the reference date, the same scale as the stored
        // report date and makeLog's argument. It stands still until a test advances it, so dates
        // can be compared exactly.
        clock_.setWall(700000000.0);
        Clock::install(&clock_);
        UserDefaults::standard().set(kQYCrashReporterCrashSubmissionURLKey,
                                     Value("https://reports.example/submit"));
        // Each opened window becomes an entry in opened_, which lets a test count windows and read
        // the path and address passed to each.
        QYCrashReporter::setWindowOpener([this](const std::filesystem::path& path, const std::string& url) {
            opened_.emplace_back(path, url);
        });
    }
    void TearDown() override {
        // The installed clock is a member of this fixture, so it has to be taken out before the
        // fixture is destroyed and the pointer dangles.
        Clock::install(nullptr);
        test::QYFrameworkTest::TearDown();
    }
    std::filesystem::path folder() const { return QYCrashHandler::crashReportsFolder(); }
    // Writes a log below the crash folder, making sub-folders as needed, and dates it in reference
    // seconds.
    std::filesystem::path makeLog(const std::string& relative, double modified) {
        std::filesystem::path path = folder() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement. The date has to be set after
        // that, because writing would move the modification time to the real present.
        std::ofstream(path) << "crash log " << relative;
        setModificationDate(path, modified);
        return path;
    }
    double now() const { return clock_.secondsSinceReferenceDate(); }

    FakeClock clock_;
    std::vector<std::pair<std::filesystem::path, std::string>> opened_;
};

// With no stored date, the first question stores the present time and answers no, so logs from
// before the program first ran are not offered.
TEST_F(CrashReporterTest, FirstLaunchStoresNowAndOldLogsAreNotNew) {
    makeLog("Tarnwave_old.crash", now() - 3600);
    EXPECT_FALSE(QYCrashReporter::isNewCrash());
    Value stored = UserDefaults::standard().object(kQYCrashReporterLastCrashReportDateKey);
    ASSERT_TRUE(stored.isDate());
    EXPECT_EQ(stored.toDateSeconds(), now());
    QYCrashReporter::checkForNewCrashes();
    EXPECT_TRUE(opened_.empty());
}

TEST_F(CrashReporterTest, ANewLogOpensOneWindowUntilTheDateMovesOn) {
    // The last report lies 100 s back: the log at 50 s back is later and counts, the one at
    // exactly 100 s back does not.
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(now() - 100));
    std::filesystem::path log = makeLog("Tarnwave_new.crash", now() - 50);
    makeLog("Tarnwave_same.crash", now() - 100); // equal to the last report date: not new
    ASSERT_EQ(QYCrashReporter::crashLogDirectories(), std::vector<std::filesystem::path>{folder()});
    EXPECT_TRUE(QYCrashReporter::isNewCrash());
    QYCrashReporter::checkForNewCrashes();
    ASSERT_EQ(opened_.size(), 1u);
    // Had the log with the equal date been taken for new, the count or this path could differ.
    EXPECT_EQ(opened_[0].first, log);
    EXPECT_EQ(opened_[0].second, "https://reports.example/submit");

    // Time moves on by a second, then the new crashes are discarded. The next check must add no
    // window, so the count stays at the one opened before.
    clock_.advance(1);
    QYCrashReporter::discardNewCrashes();
    EXPECT_FALSE(QYCrashReporter::isNewCrash());
    QYCrashReporter::checkForNewCrashes();
    EXPECT_EQ(opened_.size(), 1u);
}

// Both logs are new, and the one offered is the first in the walk, not the latest. Directory order
// is not specified, so the expected path is read from crashLogPaths() and not assumed to be "a".
TEST_F(CrashReporterTest, TheFirstNewLogInWalkOrderIsOffered) {
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(now() - 100));
    makeLog("Tarnwave_a.crash", now() - 90);
    makeLog("Tarnwave_b.crash", now() - 10);
    std::vector<std::filesystem::path> paths = QYCrashReporter::crashLogPaths();
    ASSERT_EQ(paths.size(), 2u);
    QYCrashReporter::checkForNewCrashes();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, paths[0]);
}

TEST_F(CrashReporterTest, LinksFoldersAndOtherProgramsLogsAreNeverCrashLogs) {
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(now() - 100));
    std::filesystem::create_directories(folder());
    std::filesystem::path outside = temp_.path() / "secret.txt";
    std::ofstream(outside) << "private";
    // The link's target is dated now, so it would count as new if the link were followed.
    setModificationDate(outside, now());
    std::filesystem::create_symlink(outside, folder() / "Tarnwave_link.crash");
    std::filesystem::create_directories(folder() / "Tarnwave_folder.crash");
    std::filesystem::path elsewhere = temp_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "Tarnwave_x.crash") << "x";
    // "TarnwaveLinked" fits the sub-folder rule just as "TarnwaveLogs" does, so being a link is
    // what must keep it out of the walk.
    std::filesystem::create_directory_symlink(elsewhere, folder() / "TarnwaveLinked");
    makeLog("Tarnwave Pro_1.crash", now());
    makeLog("Other/Tarnwave_1.crash", now());

    EXPECT_TRUE(QYCrashReporter::crashLogPaths().empty());
    EXPECT_FALSE(QYCrashReporter::isNewCrash());

    // The counter-check: a plain file in a fitting sub-folder is found among all the decoys, so
    // the empty result above came from filtering and not from a walk that finds nothing.
    std::filesystem::path real = makeLog("Tarnwave/Tarnwave_real.crash", now());
    EXPECT_EQ(QYCrashReporter::crashLogPaths(), std::vector<std::filesystem::path>{real});
}

// The crash folder has not been made in this test. The walk must give empty lists for it and not
// throw.
TEST_F(CrashReporterTest, NoFolderMeansNoCrash) {
    EXPECT_TRUE(QYCrashReporter::crashLogDirectories().empty());
    EXPECT_TRUE(QYCrashReporter::crashLogPaths().empty());
    EXPECT_FALSE(QYCrashReporter::isNewCrash());
}

// Without an address there is nowhere to send a report, so a log that is new by date still gives
// no new crash.
TEST_F(CrashReporterTest, AMissingSubmissionAddressIsLoggedAndSkipsReporting) {
    UserDefaults::standard().remove(kQYCrashReporterCrashSubmissionURLKey);
    UserDefaults::standard().set(kQYCrashReporterLastCrashReportDateKey, Value::date(now() - 100));
    makeLog("Tarnwave_new.crash", now());
    EXPECT_FALSE(QYCrashReporter::isNewCrash());
    QYCrashReporter::checkForNewCrashes();
    EXPECT_TRUE(opened_.empty());
    auto records = eventLog_->read("com.quillory.tarnwave");
    // Stops here when nothing was logged, as back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    // A notice: a build without an address is no error the user sees at every start.
    EXPECT_EQ(records.back().at("lvl"), "5");
    EXPECT_NE(records.back().at("Message").find("Missing QYCrashReporterCrashSubmissionURL"),
              std::string::npos);

    // The application's info dictionary is the fallback.
    Value::Dictionary info = QYMainBundle::defaultInfoDictionary();
    info[kQYCrashReporterCrashSubmissionURLKey] = Value("https://info.example/submit");
    QYMainBundle::setInfoDictionary(info);
    // The same log is now new, which also shows that the skipped checks above did not move the
    // last report date forward to the present.
    EXPECT_TRUE(QYCrashReporter::isNewCrash());
    QYCrashReporter::checkForNewCrashes();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].second, "https://info.example/submit");
}

using CrashHandlerTest = test::QYFrameworkTest;

// Each signal kills a forked child, and the parent then checks how the child died and what log it
// left.
TEST_F(CrashHandlerTest, AFatalSignalLeavesACrashLogTheNextLaunchFinds) {
    struct Case {
        const char* name;
        int signal;
        void (*crash)();
    } cases[] = {
        {"SIGSEGV", SIGSEGV,
         [] {
             // The volatile pointer keeps the compiler from dropping the write that is meant to
             // fault.
             volatile int* nowhere = nullptr;
             *nowhere = 1;
         }},
        {"SIGABRT", SIGABRT,
         [] {
             std::abort();
         }},
        {"SIGBUS", SIGBUS,
         [] {
             ::raise(SIGBUS);
         }},
    };
    for (const auto& c : cases) {
        // Clears the log of the round before; otherwise the second case would find two logs where
        // one is expected.
        std::filesystem::remove_all(QYCrashHandler::crashReportsFolder());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No core file from the deliberate crash.
            struct rlimit noCore {};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::close(STDERR_FILENO);
            // Installed in the child, so the signal handling of the test program itself stays as
            // it was.
            QYCrashHandler::install();
            // If the crash function came back, _exit would end the child normally without running
            // the parent's exit handlers, and the WIFSIGNALED check would then fail.
            c.crash();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // After writing its log the handler must still let the process die of the same signal, so
        // that whoever waits for it sees the true cause.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;

        std::vector<std::filesystem::path> logs = QYCrashReporter::crashLogPaths();
        ASSERT_EQ(logs.size(), 1u) << c.name;
        std::string name = logs[0].filename().string();
        EXPECT_TRUE(name.starts_with("Tarnwave_")) << name;
        // The file name ends with the child's process number: for 4321 the suffix is
        // "_4321.crash".
        std::string suffix = std::to_string(child);
        suffix.insert(suffix.begin(), '_');
        suffix.append(".crash");
        EXPECT_TRUE(name.ends_with(suffix)) << name;
        std::string text = test::readFileBytes(logs[0]);
        EXPECT_NE(text.find("Process: Tarnwave\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Identifier: com.quillory.tarnwave\n"), std::string::npos);
        EXPECT_NE(text.find("Version: 0.1.0\n"), std::string::npos);
        EXPECT_NE(text.find("PID: " + std::to_string(child) + "\n"), std::string::npos);
        EXPECT_NE(text.find("Signal: " + std::string(c.name) + " (" + std::to_string(c.signal) + ")\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" UTC\n"), std::string::npos);
        std::size_t backtrace = text.find("\nBacktrace:\n");
        ASSERT_NE(backtrace, std::string::npos);
        // The heading with its line breaks takes 12 characters, so more than 28 characters must
        // follow it.
        EXPECT_GT(text.size(), backtrace + 40) << "the back-trace has frames";
        struct stat info {};
        ASSERT_EQ(::stat(logs[0].c_str(), &info), 0);
        // The mask leaves the permission bits; the owner may read and write, and group and others
        // have no access.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

using TrashTest = test::QYFrameworkTest;

TEST_F(TrashTest, MovesIntoTheTrashWithItsRecord) {
    std::filesystem::path dir = temp_.path() / "my logs";
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / "Tarnwave_1%.crash";
    std::ofstream(file) << "first";
    // The percent sign and the space in the folder name are there to be escaped in the record,
    // while the file in the trash keeps its plain name.
    ASSERT_EQ(QYMoveToTrash(file), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::path trash = temp_.path() / "data" / "Trash";
    EXPECT_EQ(test::readFileBytes(trash / "files" / "Tarnwave_1%.crash"), "first");
    std::string record = test::readFileBytes(trash / "info" / "Tarnwave_1%.crash.trashinfo");
    // rfind with position 0 tests the start of the text alone, so this is a "starts with" check.
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + QYTrashEncodePath(file.string()) + "\nDeletionDate=", 0),
              0u)
        << record;
    EXPECT_NE(record.find("my%20logs/Tarnwave_1%25.crash\n"), std::string::npos) << record;
    // 13 characters of key, 19 of date and one line break: the date is the record's last line and
    // nothing follows it.
    EXPECT_EQ(record.size(), record.find("DeletionDate=") + 13 + 19 + 1) << "YYYY-MM-DDThh:mm:ss";

    std::ofstream(file) << "second";
    // The name is taken by the first file, so the second gets " 2" before its extension, and its
    // record takes the same new name.
    ASSERT_EQ(QYMoveToTrash(file), 0);
    EXPECT_EQ(test::readFileBytes(trash / "files" / "Tarnwave_1% 2.crash"), "second");
    EXPECT_TRUE(std::filesystem::exists(trash / "info" / "Tarnwave_1% 2.crash.trashinfo"));
}

TEST_F(TrashTest, ALinkIsMovedAsALinkAndAMissingFileIsAnError) {
    std::filesystem::path target = temp_.path() / "target";
    std::ofstream(target) << "stays";
    std::filesystem::path link = temp_.path() / "link.crash";
    std::filesystem::create_symlink(target, link);
    // The link itself is moved, so its target stays in place with its content.
    ASSERT_EQ(QYMoveToTrash(link), 0);
    EXPECT_EQ(test::readFileBytes(target), "stays");
    EXPECT_TRUE(std::filesystem::is_symlink(temp_.path() / "data" / "Trash" / "files" / "link.crash"));

    // The result is an errno value, 0 for success. A failed move must not leave a record for a
    // file that never reached the trash.
    EXPECT_EQ(QYMoveToTrash(temp_.path() / "nothing.crash"), ENOENT);
    EXPECT_FALSE(
        std::filesystem::exists(temp_.path() / "data" / "Trash" / "info" / "nothing.crash.trashinfo"));
}

} // namespace
} // namespace tw
