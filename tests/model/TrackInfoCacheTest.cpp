/*
 * Exercises a cache that keeps beats, cue points, length and BPM of audio files in memory and in
 * one property list, keyed by path. Saving depends on elapsed time, so the tests move a fake
 * clock, call process() and then read the file or open a second cache on the same folder to see
 * what survived. The fixture installs the process-wide clock, dialogs and log sink and takes them
 * out again. Later groups damage the file, change the tracks behind the entries, and make writes
 * fail or die in a child process.
 */
#include "model/TrackInfoCache.h"
#include "model/CommonData.h"
#include "model/UserDialogs.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserNotice.h"

#include "support/AudioFixtures.h"
#include "support/ChildTests.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;

// A wall-clock start in the reference-date scale (2023).
constexpr double kStartSeconds = 700000000.0;

// Sets a file's modification time, seconds since the reference date plus nanoseconds.
void setModTime(const fs::path& path, std::int64_t referenceSeconds, long nanoseconds = 0) {
    struct timespec times[2];
    // Shifts from the reference-date scale to the Unix time that utimensat expects. The fraction
    // goes into its own field, so a test can set one without moving the whole second.
    times[0].tv_sec = time_t(referenceSeconds + std::int64_t(kReferenceDateUnixSeconds));
    times[0].tv_nsec = nanoseconds;
    // The first element is the access time and the second the modification time; both get the same
    // value.
    times[1] = times[0];
    // A failed ASSERT leaves only this helper. The calling test goes on, marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<fs::path> filesNamedLike(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> found;
    // The order of the results is unspecified and a folder that does not exist throws, so callers
    // check the number of matches before they use the first one.
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(prefix)) {
            found.push_back(e.path());
        }
    }
    return found;
}

// Records what the dialogs were asked and answers with prepared paths.
class FakeDialogs : public UserDialogs {
public:
    // Left empty, either answer acts as a panel the user cancelled.
    std::optional<fs::path> saveAnswer;
    std::optional<fs::path> openAnswer;
    std::vector<FilePanelOptions> panels;
    std::vector<AlertOptions> alerts;

    std::optional<fs::path> runSavePanel(const FilePanelOptions& options) override {
        panels.push_back(options);
        return saveAnswer;
    }
    std::optional<fs::path> runOpenPanel(const FilePanelOptions& options) override {
        panels.push_back(options);
        return openAnswer;
    }
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
};

// A cache folder and a few audio files in a temporary folder, a fake clock,
// fake dialogs and the platform log captured.
class TrackInfoCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.setWall(kStartSeconds);
        Clock::install(&clock_);
        UserDialogs::install(dialogs_);
        setPlatformLogSink([this](LogLevel, std::string_view line) {
            // The cache also logs from threads that a test starts, so the captured lines need a
            // lock.
            std::lock_guard lock(logMutex_);
            log_.emplace_back(line);
        });
        for (const char* name : {"a.mp3", "b.wav", "c.flac"}) {
            test::writeFileBytes(tmp_ / name, "audio bytes");
            // 1000 s before the fake clock, plus a quarter of a second. The fraction is
            // deliberate: entries hold whole seconds, and comparing one with the exact time on
            // disk would make unchanged files look changed.
            setModTime(tmp_ / name, std::int64_t(kStartSeconds) - 1000, 250000000);
        }
    }
    void TearDown() override {
        // The sink refers to this fixture, so it has to go before the fixture does. Caches local
        // to a test body are destroyed before this runs and still find the fake clock and dialogs
        // installed.
        setPlatformLogSink(nullptr);
        UserDialogs::install(nullptr);
        Clock::install(nullptr);
    }

    fs::path cacheFolder() const { return tmp_ / "Cache"; }
    fs::path cacheFile() const { return cacheFolder() / "TrackInfoCache.plist"; }
    std::string audio(const char* name) const { return (tmp_ / name).string(); }
    bool logged(std::string_view text) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_) {
            // Matches any part of any line logged since the test began, so a match does not show
            // which call wrote it.
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    Value readCacheFile() {
        auto parsed = plist::readFile(cacheFile());
        EXPECT_TRUE(parsed) << parsed.error;
        // A file that cannot be read has already failed the test through the EXPECT above; the
        // empty value lets the remaining checks run without touching a missing result.
        return parsed ? *parsed.value : Value();
    }
    // Writes a cache file with the given entries by path.
    void writeCacheFile(const Value& paths) {
        fs::create_directories(cacheFolder());
        Value root = Value::dictionary();
        // Without this key the cache would treat the file as foreign and move it aside instead of
        // reading the entries.
        root.set("tarnwave_track_cache_version", "1.0");
        root.set("tarnwave_cache_paths", paths);
        ASSERT_TRUE(plist::writeFile(cacheFile(), root));
    }

    test::TempDir tmp_{"tarnwave-cache"};
    FakeClock clock_;
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(TrackInfoCacheTest, WithoutAFileNothingIsKnown) {
    // Opening a cache without a file is no error and creates none. Unknown numbers read as 0 and
    // unknown lists as no value.
    TrackInfoCache cache(cacheFolder());
    EXPECT_EQ(cache.timeLengthForPath(audio("a.mp3")), 0.0f);
    EXPECT_EQ(cache.bpmForPath(audio("a.mp3")), 0.0f);
    EXPECT_FALSE(cache.cueTimesForPath(audio("a.mp3")));
    EXPECT_FALSE(cache.beatTimesForPath(audio("a.mp3")));
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("a.mp3")));
    EXPECT_FALSE(fs::exists(cacheFile()));
}

TEST_F(TrackInfoCacheTest, EntriesSurviveAcrossInstancesInTheExactFileLayout) {
    const std::vector<float> beats = {0.5f, 1.0f, 1.5f};
    const std::vector<float> cues = {1.5f, -1.0f, -1.0f, 7.25f};
    {
        TrackInfoCache cache(cacheFolder());
        cache.setBeatTimes(beats, audio("a.mp3"));
        cache.setCueTimes(cues, audio("a.mp3"));
        cache.setTimeLength(215.5f, audio("a.mp3"));
        cache.setBPM(128.25f, audio("a.mp3"));
        // A BPM of 0 is a value like another: it makes an entry, so the path is known afterwards
        // although reading its BPM answers the same 0 as for an unknown path.
        cache.setBPM(0.0f, audio("b.wav"));
        clock_.advance(1.0);
        EXPECT_TRUE(cache.saveCacheNow());
    }
    const Value root = readCacheFile();
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(root.size(), 2u);
    EXPECT_EQ(root["tarnwave_track_cache_version"].toString(), "1.0");
    const Value& entry = root["tarnwave_cache_paths"][audio("a.mp3")];
    std::set<std::string> keys;
    for (const auto& [k, v] : entry.asDictionary()) {
        keys.insert(k);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"BeatTimes", "CueTimes", "TimeLength", "BPM", "FileModDate"}));
    // Numbers are stored as reals, also those without a fraction, such as the beat at 1.0.
    EXPECT_TRUE(entry["BeatTimes"].at(0).isReal());
    EXPECT_TRUE(entry["FileModDate"].isDate());
    // The file on disk carries a further 0.25 s, which the stored date drops.
    EXPECT_EQ(entry["FileModDate"].toDateSeconds(), kStartSeconds - 1000);

    TrackInfoCache again(cacheFolder());
    // Read by a second instance on the same folder, so these values can only have come from the
    // file.
    EXPECT_EQ(again.beatTimesForPath(audio("a.mp3")), beats);
    EXPECT_EQ(again.cueTimesForPath(audio("a.mp3")), cues);
    EXPECT_FLOAT_EQ(again.timeLengthForPath(audio("a.mp3")), 215.5f);
    EXPECT_FLOAT_EQ(again.bpmForPath(audio("a.mp3")), 128.25f);
    EXPECT_TRUE(again.doesCacheExistForPath(audio("b.wav")));
    EXPECT_EQ(again.bpmForPath(audio("b.wav")), 0.0f);
    // The path is the key exactly, without normalisation.
    EXPECT_FALSE(again.doesCacheExistForPath((tmp_ / "." / "a.mp3").string()));
}

TEST_F(TrackInfoCacheTest, PeriodicSaveWaitsTwentySecondsAfterTheLastWrite) {
    TrackInfoCache cache(cacheFolder());
    cache.setBPM(120.0f, audio("a.mp3"));
    // 19.9 s is just short of the limit, and the further 0.1 s below reaches exactly 20, which is
    // enough.
    clock_.advance(19.9);
    cache.process();
    EXPECT_FALSE(fs::exists(cacheFile()));
    clock_.advance(0.1);
    cache.process();
    ASSERT_TRUE(fs::exists(cacheFile()));

    // Nothing changed since: no further write, however long the wait.
    fs::remove(cacheFile());
    clock_.advance(100.0);
    cache.process();
    EXPECT_FALSE(fs::exists(cacheFile()));

    // A change right after a write waits for the next twenty seconds.
    cache.setBPM(122.0f, audio("a.mp3"));
    // This write restarts the twenty seconds. The change 5 s later waits, and the 15 s after that
    // complete the period counted from the write, not from the change; counted from the change,
    // BPM 123 would not be on disk yet.
    cache.saveCacheNow();
    clock_.advance(5.0);
    cache.setBPM(123.0f, audio("a.mp3"));
    cache.process();
    EXPECT_FLOAT_EQ(float(readCacheFile()["tarnwave_cache_paths"][audio("a.mp3")]["BPM"].toDouble()), 122.0f);
    clock_.advance(15.0);
    cache.process();
    EXPECT_FLOAT_EQ(float(readCacheFile()["tarnwave_cache_paths"][audio("a.mp3")]["BPM"].toDouble()), 123.0f);
}

TEST_F(TrackInfoCacheTest, ImmediateSaveWritesOnlyChangesUnlessForced) {
    TrackInfoCache cache(cacheFolder());
    // Nothing has changed, so the answer is false and no file appears. Forcing writes even an
    // empty cache.
    EXPECT_FALSE(cache.saveCacheNowForce(false));
    EXPECT_FALSE(fs::exists(cacheFile()));
    EXPECT_TRUE(cache.saveCacheNowForce(true));
    EXPECT_TRUE(fs::exists(cacheFile()));
    // A change in the same clock tick as the save still counts.
    cache.setTimeLength(3.0f, audio("a.mp3"));
    EXPECT_TRUE(cache.saveCacheNow());
    // The save before took the change with it, which leaves nothing to write.
    EXPECT_FALSE(cache.saveCacheNow());
}

TEST_F(TrackInfoCacheTest, QuitNoticeSavesAndClearedCacheLeavesAnEmptyFile) {
    TrackInfoCache cache(cacheFolder());
    cache.setCueTimes(std::vector<float>{1.0f}, audio("a.mp3"));
    cache.saveCacheNow();
    // Emptying the cache is itself a change. Were it not, the quit notice would write nothing and
    // a.mp3 would still be in the file.
    cache.clearCache();
    // The clock has not advanced and process() is not called: the notice alone causes the write,
    // and it is done when post returns.
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification);
    const Value root = readCacheFile();
    EXPECT_TRUE(root["tarnwave_cache_paths"].isDictionary());
    EXPECT_EQ(root["tarnwave_cache_paths"].size(), 0u);
}

TEST_F(TrackInfoCacheTest, StartUpDropsEntriesOfChangedFilesAtWholeSecondsAndKeepsThoseOfMissingFiles) {
    const std::int64_t fileSeconds = std::int64_t(kStartSeconds) - 1000; // plus 0.25 s on disk
    Value paths = Value::dictionary();
    // Builds an entry with a BPM, and with a date only if one is given, so the four entries differ
    // in nothing but their date and whether their file exists.
    auto entryWithDate = [](std::optional<double> date) {
        Value e = Value::dictionary();
        e.set("BPM", 100.0);
        if (date) {
            e.set("FileModDate", Value::date(*date));
        }
        return e;
    };
    paths.set(audio("a.mp3"), entryWithDate(double(fileSeconds)));     // same second: kept
    paths.set(audio("b.wav"), entryWithDate(double(fileSeconds - 1))); // a second older: dropped
    paths.set(audio("c.flac"), entryWithDate(std::nullopt));           // no date: kept
    paths.set(audio("gone.mp3"), entryWithDate(double(fileSeconds)));  // no file (drive away): kept
    writeCacheFile(paths);

    // The comparison with the files on disk happens while the cache is constructed.
    TrackInfoCache cache(cacheFolder());
    EXPECT_TRUE(cache.doesCacheExistForPath(audio("a.mp3")));
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("b.wav")));
    EXPECT_TRUE(cache.doesCacheExistForPath(audio("c.flac")));
    EXPECT_TRUE(cache.doesCacheExistForPath(audio("gone.mp3")));
    EXPECT_EQ(cache.entryCount(), 3u);
}

TEST_F(TrackInfoCacheTest, EntriesOfFilesWithFractionalTimesSurviveARestart) {
    {
        TrackInfoCache cache(cacheFolder());
        cache.setCueTimes(std::vector<float>{2.0f, -1, -1, -1}, audio("a.mp3"));
        // More than the twenty-second throttle, so the next pass is sure to write.
        clock_.advance(30.0);
        cache.process(); // records the file's date
    }
    // The file's time ends in .25 and the stored one does not. The entry survives because the
    // comparison is made at whole seconds.
    TrackInfoCache again(cacheFolder());
    EXPECT_TRUE(again.cueTimesForPath(audio("a.mp3")));
}

TEST_F(TrackInfoCacheTest, AFileReplacedWhileRunningLosesItsStaleBeats) {
    TrackInfoCache cache(cacheFolder());
    cache.setBeatTimes(std::vector<float>{1.0f, 2.0f}, audio("a.mp3"));
    cache.setCueTimes(std::vector<float>{1.0f, -1, -1, -1}, audio("b.wav"));
    cache.setBPM(90.0f, audio("c.flac"));

    // Replaced before anything was saved: the first readers already see it.
    test::writeFileBytes(tmp_ / "a.mp3", "another track");
    // Moves the date on by 1000 s. Nothing but the date is needed for the cache to see a replaced
    // file.
    setModTime(tmp_ / "a.mp3", std::int64_t(kStartSeconds));
    EXPECT_FALSE(cache.beatTimesForPath(audio("a.mp3")));
    // The entry held nothing but beats, so once they are dropped the path is unknown again.
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("a.mp3")));

    // A write for a replaced file starts its entry afresh.
    setModTime(tmp_ / "c.flac", std::int64_t(kStartSeconds));
    // The BPM of 90 belonged to the old file. The write must not add the new length to it, so the
    // BPM reads 0 afterwards.
    cache.setTimeLength(12.0f, audio("c.flac"));
    EXPECT_EQ(cache.bpmForPath(audio("c.flac")), 0.0f);
    EXPECT_EQ(cache.timeLengthForPath(audio("c.flac")), 12.0f);

    // The periodic save drops what was learned from the audio of files that
    // changed after it was learned; the cue points stay.
    cache.setBPM(95.0f, audio("b.wav"));
    setModTime(tmp_ / "b.wav", std::int64_t(kStartSeconds) + 5);
    clock_.advance(20.0);
    cache.process();
    const Value paths = readCacheFile()["tarnwave_cache_paths"];
    ASSERT_TRUE(paths.contains(audio("b.wav")));
    EXPECT_FALSE(paths[audio("b.wav")].contains("BPM"));
    // The same entry loses its BPM and keeps its cue points: the first can be measured again from
    // the audio, the second were set by hand.
    EXPECT_EQ(paths[audio("b.wav")]["CueTimes"].at(0).toDouble(), 1.0);
    EXPECT_TRUE(paths.contains(audio("c.flac")));
}

class DamagedCacheFileTest : public TrackInfoCacheTest, public ::testing::WithParamInterface<const char*> {};

// Whatever is wrong with the file, it is kept aside untouched and the cache starts empty.
TEST_P(DamagedCacheFileTest, IsKeptAsideAndNeverOverwritten) {
    fs::create_directories(cacheFolder());
    // The parameter is the file's whole content, kept so that the file put aside can be compared
    // with it byte for byte.
    const std::string bytes = GetParam();
    test::writeFileBytes(cacheFile(), bytes);

    TrackInfoCache cache(cacheFolder());
    EXPECT_EQ(cache.entryCount(), 0u);
    const auto aside = filesNamedLike(cacheFolder(), "TrackInfoCache.plist.corrupt-");
    // Exactly one file put aside; an ASSERT, because the lines below use the first element.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFileBytes(aside[0]), bytes);

    cache.setBPM(100.0f, audio("a.mp3"));
    // Saving works normally afterwards and goes to a new file under the usual name, which leaves
    // the one put aside as it was.
    EXPECT_TRUE(cache.saveCacheNow());
    EXPECT_EQ(test::readFileBytes(aside[0]), bytes);
    EXPECT_TRUE(readCacheFile()["tarnwave_cache_paths"].contains(audio("a.mp3")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCacheFileTest,
    ::testing::Values(
        // Cut off in the middle.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\"><dict><key>tarnwave_track_cache_version</key>"
        "<string>1.0</string><key>tarnwave_cache_paths</key><dict><key>/x.mp3</key><dict><key>CueTi",
        "\x01\x02garbage\xff\xfe", "",
        // Not a track cache: another kind of root, or no version key.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>1.0</string></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>cache</key><dict/></dict></plist>",
        // The paths are not a dictionary.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>tarnwave_track_cache_version</key>"
        "<string>1.0</string><key>tarnwave_cache_paths</key><string>all</string></dict></plist>"));

TEST_F(TrackInfoCacheTest, ADamagedFileThatCannotBeMovedAsideIsNeverOverwritten) {
    fs::create_directories(cacheFolder());
    test::writeFileBytes(cacheFile(), "not a plist");
    // Every name the damaged file could be kept under is taken already.
    const std::string base = "TrackInfoCache.plist.corrupt-" +
                             std::to_string(std::int64_t(kStartSeconds + kReferenceDateUnixSeconds));
    // The name without a suffix is the first choice, then come -2 to -999, which makes 999 names
    // in all. They can be foreseen because the time in them comes from the fake clock, which
    // stands still.
    test::writeFileBytes(cacheFolder() / base, "older");
    for (int n = 2; n < 1000; ++n) {
        test::writeFileBytes(cacheFolder() / (base + "-" + std::to_string(n)), "older");
    }
    TrackInfoCache cache(cacheFolder());
    EXPECT_TRUE(logged("could not be moved aside"));
    cache.setBPM(1.0f, audio("a.mp3"));
    // The unreadable file still sits under the cache's own name, so even a forced save is refused.
    // The periodic save and the quit notice below must hold back in the same way.
    EXPECT_FALSE(cache.saveCacheNowForce(true));
    clock_.advance(60.0);
    cache.process();
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification);
    EXPECT_EQ(test::readFileBytes(cacheFile()), "not a plist");
    EXPECT_EQ(cache.bpmForPath(audio("a.mp3")), 1.0f); // memory keeps working
}

TEST_F(TrackInfoCacheTest, MalformedFieldsAreDroppedAndTheRestKept) {
    const std::string a = audio("a.mp3");
    const std::string b = audio("b.wav");
    const std::string c = audio("c.flac");
    const std::string file =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>tarnwave_track_cache_version</key><string>1.0</string>"
        "<key>tarnwave_cache_paths</key><dict>"
        "<key>" +
        a +
        "</key><dict>"
        "<key>BeatTimes</key><array><real>1</real><string>two</string></array>"
        "<key>CueTimes</key><array><real>1.5</real><integer>-1</integer></array>"
        "<key>BPM</key><string>fast</string>"
        "<key>TimeLength</key><real>-3</real>"
        "<key>Colour</key><string>red</string>"
        "</dict>"
        "<key>" +
        b +
        "</key><dict>"
        "<key>BeatTimes</key><array><real>2</real><real>1</real></array>"
        "<key>CueTimes</key><array><real>1</real><real>2</real><real>3</real><real>4</real>"
        "<real>5</real></array>"
        "<key>BPM</key><real>125</real>"
        "<key>FileModDate</key><string>yesterday</string>"
        "</dict>"
        "<key>" +
        c +
        "</key><string>not an entry</string>"
        "</dict></dict></plist>";
    fs::create_directories(cacheFolder());
    test::writeFileBytes(cacheFile(), file);

    TrackInfoCache cache(cacheFolder());
    // The entry of c.flac is a string and not a dictionary, so it does not count. The other two
    // stay in spite of their bad fields.
    EXPECT_EQ(cache.entryCount(), 2u);
    // One element that is not a number spoils the whole beat list; it is not shortened to the good
    // part.
    EXPECT_FALSE(cache.beatTimesForPath(a));
    // Whole numbers are accepted where reals are usual: the integer -1 comes back as -1.0.
    EXPECT_EQ(cache.cueTimesForPath(a), (std::vector<float>{1.5f, -1.0f}));
    EXPECT_EQ(cache.bpmForPath(a), 0.0f);
    // A negative length is dropped, and an absent one reads as 0.
    EXPECT_EQ(cache.timeLengthForPath(a), 0.0f);
    EXPECT_FALSE(cache.beatTimesForPath(b)); // not ascending
    EXPECT_FALSE(cache.cueTimesForPath(b));  // five cues
    // The unusable date of b.wav counts as no date. Neither it nor the two bad lists cost the
    // entry its BPM.
    EXPECT_EQ(cache.bpmForPath(b), 125.0f);
    EXPECT_FALSE(cache.doesCacheExistForPath(c));
    EXPECT_TRUE(logged("malformed"));
    // A file with entries dropped is still the cache's own: not moved aside.
    EXPECT_TRUE(filesNamedLike(cacheFolder(), "TrackInfoCache.plist.corrupt-").empty());
}

TEST_F(TrackInfoCacheTest, NoNaNOrInfinityReachesTheFile) {
    TrackInfoCache cache(cacheFolder());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    cache.setBPM(nan, audio("a.mp3"));
    cache.setTimeLength(inf, audio("a.mp3"));
    // The position of a cue point matters, so a value that is not finite becomes -1, the mark of
    // an unset cue, instead of closing the gap. The fifth value is cut off: {nan, 2, inf, 4, 5} is
    // stored as {-1, 2, -1, 4}.
    cache.setCueTimes(std::vector<float>{nan, 2.0f, inf, 4.0f, 5.0f}, audio("a.mp3"));
    // Beats have no fixed places: values that are not finite are left out and the rest sorted, so
    // {3, nan, 1, -inf, 2} is stored as {1, 2, 3}.
    cache.setBeatTimes(std::vector<float>{3.0f, nan, 1.0f, -inf, 2.0f}, audio("a.mp3"));
    EXPECT_TRUE(cache.saveCacheNow());
    const std::string text = test::readFileBytes(cacheFile());
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;

    TrackInfoCache again(cacheFolder());
    EXPECT_EQ(again.cueTimesForPath(audio("a.mp3")), (std::vector<float>{-1.0f, 2.0f, -1.0f, 4.0f}));
    EXPECT_EQ(again.beatTimesForPath(audio("a.mp3")), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(again.bpmForPath(audio("a.mp3")), 0.0f);
}

TEST_F(TrackInfoCacheTest, ImportReplacesTheEntriesWithTheExportedOnes) {
    TrackInfoCache cache(cacheFolder());
    cache.setCueTimes(std::vector<float>{1.0f, 2.0f, -1, -1}, audio("a.mp3"));
    cache.setBPM(99.0f, audio("b.wav"));
    // Entries may be made for a path without a file. This one is exported with the others and
    // tests the import's own rule further down.
    cache.setBPM(88.0f, audio("gone.mp3")); // its file is not there
    const fs::path exported = tmp_ / "exported.plist";
    std::string error;
    ASSERT_TRUE(cache.exportCacheTo(exported, &error)) << error;
    EXPECT_TRUE(fs::exists(cacheFile())); // exporting saved the cache as well

    cache.clearCache();
    // Set after the export, so it shows whether the import replaces the entries or merges into
    // them.
    cache.setBPM(70.0f, audio("c.flac"));
    // The track behind b.wav changes after the export.
    setModTime(tmp_ / "b.wav", std::int64_t(kStartSeconds));
    EXPECT_EQ(cache.importCacheFrom(exported, &error), TrackInfoCache::ImportResult::Imported) << error;
    EXPECT_EQ(cache.cueTimesForPath(audio("a.mp3")), (std::vector<float>{1.0f, 2.0f, -1, -1}));
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("b.wav")));
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("c.flac")));
    EXPECT_FALSE(cache.doesCacheExistForPath(audio("gone.mp3"))) << "an import restores only files that exist";
    // Of the three exported entries, b.wav is out because its file has a newer date and gone.mp3
    // because it has no file; a.mp3 remains.
    EXPECT_EQ(cache.entryCount(), 1u);

    // The import counts as a change and is written at the next pass at once.
    ASSERT_TRUE(cache.saveCacheNow());
    fs::remove(cacheFile());
    // The save before left nothing pending and the file was removed, so the file read below can
    // only come from this import. The clock does not move in between, which shows that an import
    // does not wait for the throttle.
    cache.importCacheFrom(exported);
    cache.process();
    const Value paths = readCacheFile()["tarnwave_cache_paths"];
    EXPECT_TRUE(paths.contains(audio("a.mp3")));
    EXPECT_FALSE(paths.contains(audio("c.flac")));
}

TEST_F(TrackInfoCacheTest, ExportAndImportThroughTheDialogs) {
    TrackInfoCache cache(cacheFolder());
    cache.setBPM(111.0f, audio("a.mp3"));
    dialogs_->saveAnswer = tmp_ / "out.plist";
    // An older file under the chosen name, which the export has to replace.
    test::writeFileBytes(tmp_ / "out.plist", "an old export");
    cache.runExportCacheDialog();
    ASSERT_EQ(dialogs_->panels.size(), 1u);
    EXPECT_EQ(dialogs_->panels[0].title, "Export saved cue times");
    EXPECT_EQ(dialogs_->panels[0].prompt, "Export");
    EXPECT_EQ(dialogs_->panels[0].allowedFileTypes, std::vector<std::string>{"plist"});
    EXPECT_TRUE(dialogs_->alerts.empty());
    EXPECT_TRUE(plist::readFile(tmp_ / "out.plist")
                    .value->
                    operator[]("tarnwave_cache_paths")
                    .contains(audio("a.mp3")));

    cache.clearCache();
    dialogs_->openAnswer = tmp_ / "out.plist";
    cache.runImportCacheDialog();
    EXPECT_EQ(dialogs_->panels.back().title, "Import saved track cue times");
    EXPECT_EQ(dialogs_->panels.back().prompt, "Import");
    EXPECT_EQ(cache.bpmForPath(audio("a.mp3")), 111.0f);

    // Cancelled panels do nothing.
    dialogs_->saveAnswer.reset();
    dialogs_->openAnswer.reset();
    cache.runExportCacheDialog();
    cache.runImportCacheDialog();
    EXPECT_TRUE(dialogs_->alerts.empty());
}

TEST_F(TrackInfoCacheTest, ImportOfAForeignOrBrokenFileLeavesTheCacheAlone) {
    TrackInfoCache cache(cacheFolder());
    cache.setBPM(80.0f, audio("a.mp3"));

    Value foreign = Value::dictionary();
    // A well-formed property list with the right paths key but no version key. It parses, so it
    // gets the message about an invalid file and not the one about a parsing error.
    foreign.set("tarnwave_cache_paths", Value::dictionary());
    ASSERT_TRUE(plist::writeFile(tmp_ / "foreign.plist", foreign));
    dialogs_->openAnswer = tmp_ / "foreign.plist";
    cache.runImportCacheDialog();
    ASSERT_EQ(dialogs_->alerts.size(), 1u);
    EXPECT_EQ(dialogs_->alerts[0].messageText, "This is not a valid Tarnwave track info file.");
    EXPECT_EQ(dialogs_->alerts[0].defaultButton, "Okay");
    EXPECT_EQ(dialogs_->alerts[0].informativeText, "");

    // Cut off in the middle of a key, so parsing itself fails. This alert names the file, and the
    // parser's error goes to the log.
    test::writeFileBytes(tmp_ / "broken.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
    dialogs_->openAnswer = tmp_ / "broken.plist";
    cache.runImportCacheDialog();
    ASSERT_EQ(dialogs_->alerts.size(), 2u);
    EXPECT_NE(dialogs_->alerts[1].messageText.find("broken.plist"), std::string::npos);
    EXPECT_TRUE(logged("Error parsing cache property list. Error: "));

    // A chosen file that does not exist: nothing happens.
    dialogs_->openAnswer = tmp_ / "missing.plist";
    cache.runImportCacheDialog();
    // Still two alerts: a missing file is passed over in silence.
    EXPECT_EQ(dialogs_->alerts.size(), 2u);

    EXPECT_EQ(cache.bpmForPath(audio("a.mp3")), 80.0f);
}

TEST_F(TrackInfoCacheTest, ACacheFolderThatCannotBeMadeIsReportedAndRetriedLater) {
    // No folder can be created below a regular file, so the setup fails whatever the user's
    // permissions are.
    test::writeFileBytes(tmp_ / "blocker", "a file where the folder should be");
    TrackInfoCache cache(tmp_ / "blocker" / "Cache");
    EXPECT_FALSE(cache.cachePath());
    cache.setBPM(1.0f, audio("a.mp3"));
    // Refused and logged, while the entry stays in memory for readers and for a later export.
    EXPECT_FALSE(cache.saveCacheNow());
    EXPECT_TRUE(logged("saveCacheNowForce: - error encountered setting up cache."));
    EXPECT_TRUE(logged("cachePath - error encountered setting up cache."));
    EXPECT_EQ(cache.bpmForPath(audio("a.mp3")), 1.0f); // memory keeps working

    // Export still carries the current state.
    std::string error;
    // The export writes to its own target, so it succeeds although the cache's own file cannot be
    // written.
    EXPECT_TRUE(cache.exportCacheTo(tmp_ / "e.plist", &error)) << error;
    dialogs_->saveAnswer = tmp_ / "no-such-folder" / "e.plist";
    cache.runExportCacheDialog();
    EXPECT_EQ(dialogs_->alerts.size(), 1u);
}

// --- damage and recovery ---------------------------------------------------------

// A cache of `count` tracks, each with cue points of its own, written by the
// cache itself; answers the tracks' paths in the file's order.
std::vector<std::string> writeCueCache(const fs::path& folder, const fs::path& tracks, int count,
                                       float cueOffset = 0.0f) {
    std::vector<std::string> paths;
    TrackInfoCache cache(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // The zero padding makes the order of the names as text agree with the order of the
        // numbers: track-002 comes before track-010, which it would not without the zeros.
        std::snprintf(name, sizeof name, "track-%03d.mp3", i);
        paths.push_back((tracks / name).string());
        // The first cue is the track's number plus the offset, so a test can tell whose entry it
        // got back and from which run. The track files are never created; start-up keeps entries
        // of missing files, so these survive.
        cache.setCueTimes(std::vector<float>{float(i) + cueOffset, -1.0f, 2.5f, -1.0f}, paths.back());
        cache.setBeatTimes(std::vector<float>{0.5f, 1.0f, 1.5f}, paths.back());
        cache.setBPM(120.0f + float(i), paths.back());
    }
    EXPECT_TRUE(cache.saveCacheNowForce(true));
    return paths;
}

// Where the entry of `path` ends in the file's text.
std::size_t entryEnd(const std::string& text, const std::string& path) {
    const std::size_t key = text.find("<key>" + path + "</key>");
    // An entry holds arrays and numbers but no dictionary of its own, so the first closing tag
    // after the key is the entry's end.
    const std::size_t end = key == std::string::npos ? key : text.find("</dict>", key);
    // 7 is the length of the closing tag, so the answer is the position just behind it. If the key
    // or the tag is missing, the answer is npos, the largest possible value, which callers
    // comparing it with a cut rightly find to be past the cut.
    return end == std::string::npos ? end : end + 7;
}

struct DamageCase {
    const char* name;
    // Damages the file's text; answers the paths whose entries it spoils.
    std::function<std::set<std::string>(std::string&, const std::vector<std::string>&)> damage;
};

// The test framework finds this function by the argument's type and shows the case's name in its
// messages instead of the bytes of the object.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedCueCacheTest : public TrackInfoCacheTest, public ::testing::WithParamInterface<DamageCase> {};

// Every entry that the damage did not touch comes back with its cue points;
// the DJ is told how many; the damaged file is kept aside as it was.
TEST_P(DamagedCueCacheTest, KeepsEveryEntryTheDamageDidNotTouch) {
    const std::vector<std::string> paths = writeCueCache(cacheFolder(), tmp_.path(), 30);
    std::string text = test::readFileBytes(cacheFile());
    // Changes the text in place and names the entries that need not come back; all others are
    // checked in full below.
    const std::set<std::string> spoiled = GetParam().damage(text, paths);
    test::writeFileBytes(cacheFile(), text);

    std::vector<Value> notices;
    // Registered before the cache is made, because the recovery and its notice happen in the
    // constructor.
    auto token = NotificationCenter::defaultCenter().addObserver(
        TrackInfoCacheRecoveredNotification, [&](const Notification& n) { notices.push_back(n.info); });
    TrackInfoCache cache(cacheFolder());

    std::size_t kept = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (spoiled.count(paths[i])) {
            continue;
        }
        ++kept;
        EXPECT_EQ(cache.cueTimesForPath(paths[i]), (std::vector<float>{float(i), -1.0f, 2.5f, -1.0f})) << paths[i];
        EXPECT_FLOAT_EQ(cache.bpmForPath(paths[i]), 120.0f + float(i));
    }
    // Keeps the loop from passing with too little checked. A cut at two thirds of 30 entries
    // leaves about 20, one of which may be split by the cut, hence 19; the other damages spoil a
    // single entry.
    EXPECT_GE(kept, 19u);
    // Not an exact match, because a spoiled entry may still come back in part and then counts as
    // well.
    EXPECT_GE(cache.entryCount(), kept);
    const auto report = cache.damageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->recovered(), cache.entryCount());
    const auto aside = filesNamedLike(cacheFolder(), "TrackInfoCache.plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    // The copy put aside has the damaged text, byte for byte, and not a repaired one.
    EXPECT_EQ(test::readFileBytes(aside[0]), text);
    EXPECT_EQ(report->keptAs, aside[0]);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0]["detail"].toString().find(std::to_string(cache.entryCount()) + " tracks"),
              std::string::npos)
        << notices[0]["detail"].toString();
    EXPECT_NE(notices[0]["detail"].toString().find(aside[0].string()), std::string::npos);
    EXPECT_TRUE(logged("damaged stretches passed over: 1"));

    // What was recovered reaches a whole file at the next passes.
    clock_.advance(TrackInfoCache::kCueSaveDelaySeconds);
    cache.process();
    TrackInfoCache again(cacheFolder());
    EXPECT_EQ(again.entryCount(), cache.entryCount());
    // The second cache finds a whole file, so it has no damage to report.
    EXPECT_FALSE(again.damageReport());
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedCueCacheTest,
    ::testing::Values(
        DamageCase{"CutAtTwoThirds",
                   [](std::string& text, const std::vector<std::string>& paths) {
                       const std::size_t cut = text.size() * 2 / 3;
                       std::set<std::string> spoiled;
                       for (const std::string& p : paths) {
                           // Entries that end past the cut are lost or split. The ends are looked
                           // up before the text is shortened, while every entry is still there.
                           if (entryEnd(text, p) > cut) {
                               spoiled.insert(p);
                           }
                       }
                       text.resize(cut);
                       return spoiled;
                   }},
        DamageCase{"OneByteOfMarkupInTheMiddle",
                   [](std::string& text, const std::vector<std::string>& paths) {
                       // The "<" of the tenth entry's cue array.
                       const std::size_t key = text.find("<key>" + paths[10] + "</key>");
                       // Overwrites one byte and inserts none, so the entries before and after it
                       // stay as they were.
                       text[text.find("<array>", key)] = 'x';
                       return std::set<std::string>{paths[10]};
                   }},
        DamageCase{"ANulByteInAKeyTag",
                   [](std::string& text, const std::vector<std::string>& paths) {
                       // One past the "<" of the tag, so the zero byte takes the place of the "k".
                       // It also shows that the text is not treated as ending at the first zero
                       // byte.
                       text[text.find("<key>" + paths[15] + "</key>") + 1] = '\0';
                       return std::set<std::string>{paths[15]};
                   }},
        DamageCase{"AnEntrysEndTagDamaged",
                   [](std::string& text, const std::vector<std::string>& paths) {
                       const std::size_t end = entryEnd(text, paths[20]);
                       // `end` lies just behind the ">", so two back is the last letter of the tag
                       // name, and the entry is no longer closed properly.
                       text[end - 2] = 'X';
                       return std::set<std::string>{paths[20]};
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The file as it was before the last write is kept; a damaged file is
// completed from it, the damaged file's newer entries winning.
TEST_F(TrackInfoCacheTest, TheCopyOfTheSaveBeforeFillsInWhatTheDamagedFileLost) {
    const std::vector<std::string> paths = writeCueCache(cacheFolder(), tmp_.path(), 30);
    {
        // A second run moves every cue on by 100 and saves.
        TrackInfoCache cache(cacheFolder());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            cache.setCueTimes(std::vector<float>{float(i) + 100.0f, -1.0f, 2.5f, -1.0f}, paths[i]);
        }
        // Saving puts the file of the first run into the backup, so the main file holds the cues
        // from 100 upwards and the backup those from 0.
        EXPECT_TRUE(cache.saveCacheNow());
    }
    const fs::path backup = cacheFolder() / TrackInfoCache::kBackupFileName;
    ASSERT_TRUE(fs::exists(backup));
    std::string text = test::readFileBytes(cacheFile());
    const std::size_t cut = text.size() / 3;
    // Keeps the first third: some entries stay whole in the main file and the others exist only in
    // the backup.
    text.resize(cut);
    test::writeFileBytes(cacheFile(), text);

    TrackInfoCache cache(cacheFolder());
    EXPECT_EQ(cache.entryCount(), paths.size());
    std::size_t newer = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto cues = cache.cueTimesForPath(paths[i]);
        ASSERT_TRUE(cues) << paths[i];
        // Searches the shortened text, where the end of a lost entry is npos and so never within
        // the cut.
        const bool inTheCutFile = entryEnd(text, paths[i]) <= cut;
        // Track 3, for example, reads 103 if its entry is whole in the damaged file and 3 if it
        // had to come from the backup.
        EXPECT_EQ((*cues)[0], float(i) + (inTheCutFile ? 100.0f : 0.0f)) << paths[i];
        newer += inTheCutFile;
    }
    const auto report = cache.damageReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->fromDamagedFile, newer);
    EXPECT_EQ(report->fromBackup, paths.size() - newer);
    // At least one entry must come from the damaged file, or the rule that newer entries win would
    // not have been tested.
    EXPECT_GT(newer, 0u);
}

// A cue point set by the DJ is on disk a moment later, not after the
// twenty-second throttle that holds back the analysis's results; several
// changes close together make one write.
TEST_F(TrackInfoCacheTest, CuePointsReachTheFileWithinASecondOrTwo) {
    TrackInfoCache cache(cacheFolder());
    cache.setBPM(120.0f, audio("a.mp3"));
    clock_.advance(2.0);
    cache.process();
    EXPECT_FALSE(fs::exists(cacheFile())) << "the analysis's results wait for the throttle";

    cache.setCueTimes(std::vector<float>{3.0f, -1, -1, -1}, audio("a.mp3"));
    clock_.advance(TrackInfoCache::kCueSaveDelaySeconds / 2);
    // A second change halfway through the delay. The write comes one full delay after the first
    // change, so later changes do not put it off; otherwise a DJ who keeps setting cues would
    // postpone it again and again.
    cache.setCueTimes(std::vector<float>{3.0f, 4.0f, -1, -1}, audio("b.wav"));
    cache.process();
    EXPECT_FALSE(fs::exists(cacheFile()));
    clock_.advance(TrackInfoCache::kCueSaveDelaySeconds / 2);
    cache.process();
    ASSERT_TRUE(fs::exists(cacheFile()));
    const Value written = readCacheFile()["tarnwave_cache_paths"];
    EXPECT_EQ(written[audio("a.mp3")]["CueTimes"].at(0).toDouble(), 3.0);
    EXPECT_EQ(written[audio("b.wav")]["CueTimes"].at(1).toDouble(), 4.0);

    // Setting the same cues again (a deck loading a track) writes nothing.
    fs::remove(cacheFile());
    // The values equal those already stored, so this does not count as a change, and even 5 s
    // later nothing is due.
    cache.setCueTimes(std::vector<float>{3.0f, -1, -1, -1}, audio("a.mp3"));
    clock_.advance(5.0);
    cache.process();
    EXPECT_FALSE(fs::exists(cacheFile()));
}

// Readers, writers and the periodic save on several threads at once.
TEST_F(TrackInfoCacheTest, ThreadsShareTheCache) {
    TrackInfoCache cache(cacheFolder());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // One path for each thread. The last value written for a path is therefore known,
                // 199, whatever the order in which the threads run.
                const std::string path = audio(t == 0 ? "a.mp3" : t == 1 ? "b.wav" : "c.flac");
                cache.setCueTimes(std::vector<float>{float(i), -1, -1, -1}, path);
                cache.setBeatTimes(std::vector<float>{0.5f, float(i) + 1}, path);
                cache.cueTimesForPath(path);
                cache.bpmForPath(path);
            }
        });
    }
    std::thread saver([&] {
        while (!stop.load()) {
            // Moves the time on by a second each round, so saves fall due while the writers are
            // still at work.
            clock_.advance(1.0);
            cache.process();
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    // Set after the writers have been joined, so the saver runs beside them for their whole life.
    stop = true;
    saver.join();
    // Forced, because the saver may already have written the last change; an ordinary save would
    // then answer false.
    EXPECT_TRUE(cache.saveCacheNowForce(true));
    TrackInfoCache again(cacheFolder());
    EXPECT_EQ(again.cueTimesForPath(audio("b.wav")), (std::vector<float>{199.0f, -1, -1, -1}));
}

// --- a changed file ---------------------------------------------------------------

// Collects the notices for the DJ.
class NoticeRecorder {
public:
    NoticeRecorder()
        : token_(NotificationCenter::defaultCenter().addObserver(UserNoticeNotification, [this](const Notification& n) {
              std::lock_guard lock(mutex_);
              notices_.push_back({n.info[kUserNoticeMessageKey].toString(), n.info[kUserNoticeDetailKey].toString()});
          })) {}
    std::vector<std::pair<std::string, std::string>> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> notices_;
    // The last member, so the mutex and the list exist before the observer is registered and
    // outlast it on destruction.
    NotificationCenter::Token token_;
};

// Real MP3 tracks of a given length, dated well before the cache's clock.
class ChangedTrackTest : public TrackInfoCacheTest {
protected:
    fs::path mp3(double seconds, const std::string& name) {
        // Real encoded audio is needed, because the cache measures the length of a changed file
        // itself.
        const fs::path wav = test::makeSineWav(tmp_.path(), {.seconds = seconds}, name + ".wav");
        const fs::path file = test::encodeAs(wav, tmp_.path(), test::AudioFormat::Mp3, name + ".mp3");
        setModTime(file, std::int64_t(kStartSeconds) - 1000);
        return file;
    }
    // What a DJ's earlier run learned and set.
    void learn(const fs::path& folder, const std::string& track, std::vector<float> cues) {
        // Lives only inside this function, so the test's own cache later starts from the file, as
        // after a restart.
        TrackInfoCache cache(folder);
        cache.setCueTimes(cues, track);
        cache.setBeatTimes(std::vector<float>{0.5f, 1.0f, 1.5f}, track);
        cache.setBPM(120.0f, track);
        cache.setTimeLength(10.0f, track);
        ASSERT_TRUE(cache.saveCacheNowForce(true));
    }
    NoticeRecorder notices_;
};

// New tags (ffmpeg copying the audio) or only a new date: the beats, length
// and BPM are learned again, the DJ's cue points stay, at once and after
// the next restarts.
TEST_F(ChangedTrackTest, AChangedFileKeepsItsCuePointsAndForgetsWhatWasLearnedFromTheAudio) {
    const fs::path source = mp3(10.0, "source");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"tags edited",
         [&](const fs::path& file) {
             const fs::path edited = tmp_ / "edited.mp3";
             // Copies the audio stream without encoding it again, so the tags and the date change
             // but the length stays 10 s. The output goes to a second file because ffmpeg cannot
             // write to the file it is reading.
             test::runTool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-c", "copy", "-metadata",
                            "title=Edited", edited.string()});
             fs::rename(edited, file); // dated now, long after the entry
         }},
        {"touched", [&](const fs::path& file) { setModTime(file, std::int64_t(kStartSeconds)); }},
    };
    const std::vector<float> cues{2.0f, -1.0f, 7.5f, -1.0f};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no entry of the case before is loaded.
        const fs::path folder = tmp_ / c.name;
        const fs::path track = tmp_ / (std::string(c.name) + ".mp3");
        fs::copy_file(source, track);
        // The copy carries a new date. It is set back before the entry is learned, so that the
        // change afterwards is a step forward in time.
        setModTime(track, std::int64_t(kStartSeconds) - 1000);
        learn(folder, track.string(), cues);
        c.change(track);
        {
            TrackInfoCache cache(folder);
            // The stale values are checked before the cue points are read, because reading the cue
            // points measures the file and fills in the length again.
            EXPECT_EQ(cache.bpmForPath(track.string()), 0.0f);
            EXPECT_EQ(cache.timeLengthForPath(track.string()), 0.0f);
            EXPECT_FALSE(cache.beatTimesForPath(track.string()));
            EXPECT_EQ(cache.cueTimesForPath(track.string()), cues);
            // Reading the cue points measured the new audio.
            EXPECT_NEAR(cache.timeLengthForPath(track.string()), 10.0f, 0.1f);
            ASSERT_TRUE(cache.saveCacheNowForce(true));
        }
        TrackInfoCache again(folder);
        EXPECT_EQ(again.cueTimesForPath(track.string()), cues);
    }
    // The latest cue, at 7.5 s, lies within the 10 s of audio, so nothing was removed and there is
    // nothing to tell.
    EXPECT_TRUE(notices_.notices().empty());
}

// New audio shorter than some cue points: those go, the DJ is told once,
// the others stay and reach the file.
TEST_F(ChangedTrackTest, CuePointsPastTheEndOfNewShorterAudioAreRemovedAndTheDJToldOnce) {
    const fs::path track = mp3(10.0, "Set Opener");
    // With the new length of 5 s, the cue at 2.0 stays, while 8.0 and 9.5 lie past the end and
    // turn into -1. The other places do not move.
    learn(cacheFolder(), track.string(), {2.0f, 8.0f, -1.0f, 9.5f});
    fs::rename(mp3(5.0, "shorter"), track);
    // The helper dates each track alike, so the replacement would carry the date already stored in
    // the entry and pass for the old file. The new date makes the change visible.
    setModTime(track, std::int64_t(kStartSeconds));

    const std::vector<float> kept{2.0f, -1.0f, -1.0f, -1.0f};
    {
        TrackInfoCache cache(cacheFolder());
        EXPECT_TRUE(cache.doesCacheExistForPath(track.string()));
        EXPECT_EQ(cache.cueTimesForPath(track.string()), kept);
        // Read a second time on purpose: the points are already gone, so the DJ must not be told
        // again.
        EXPECT_EQ(cache.cueTimesForPath(track.string()), kept);
        const auto notices = notices_.notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].first.find("Set Opener.mp3"), std::string::npos) << notices[0].first;
        EXPECT_NE(notices[0].second.find("0:08.0, 0:09.5"), std::string::npos) << notices[0].second;
        // Written as a change of cue points is.
        clock_.advance(TrackInfoCache::kCueSaveDelaySeconds);
        cache.process();
        EXPECT_EQ(readCacheFile()["tarnwave_cache_paths"][track.string()]["CueTimes"].at(1).toDouble(), -1.0);
    }
    TrackInfoCache again(cacheFolder());
    EXPECT_EQ(again.cueTimesForPath(track.string()), kept);
    // Still one notice after a restart, since the file now holds the shortened cues.
    EXPECT_EQ(notices_.notices().size(), 1u);
}

// --- failed writes ----------------------------------------------------------------

// Stands in for a full disk while it lives: the folder cannot be made, or
// files cannot grow past a few bytes.
struct DiskFullCase {
    const char* name;
    std::function<void(const fs::path& folder)> fill;
    std::function<void(const fs::path& folder)> makeRoom;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Writing past the limit raises this signal, which by default ends the process. Ignored,
        // it lets the write fail with an error that the cache can handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        // Lowers the soft limit only. The hard limit stays, which allows an ordinary process to
        // raise the soft one again in the destructor.
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Put back after the limit, so no write can meet the low limit together with a signal that
        // ends the process.
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

const DiskFullCase kDiskFullCases[] = {
    {"the folder cannot be made",
     [](const fs::path& folder) {
         // The folder has to go first, since a file cannot take the name of an existing folder.
         // This also allows the case to be filled again when it is full already.
         fs::remove_all(folder);
         test::writeFileBytes(folder, "a file where the folder should be");
     },
     [](const fs::path& folder) { fs::remove(folder); }},
    {"files cannot grow", [](const fs::path&) {}, [](const fs::path&) {}},
};

TEST_F(TrackInfoCacheTest, AFailedWriteIsToldOnceRetriedAndReachesTheFileWhenThereIsRoom) {
    for (const DiskFullCase& c : kDiskFullCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tmp_ / c.name;
        // The second case has empty functions; its failure comes from the size limit, which is
        // chosen by this name. Changing the name in the table means changing it here too.
        const bool limitSize = std::string_view(c.name) == "files cannot grow";
        NoticeRecorder notices;
        TrackInfoCache cache(folder);
        auto pass = [&](bool full) {
            // Moves on by the full throttle, so that a write is due in each pass and a missing one
            // cannot be mistaken for waiting.
            clock_.advance(TrackInfoCache::kSaveThrottleSeconds);
            if (full) {
                c.fill(folder);
            }
            // Lives until the end of the lambda, so the limit covers the pass itself and not the
            // checks and messages of the test, which it would hit as well.
            std::optional<FileSizeLimit> limit;
            if (full && limitSize) {
                // 64 bytes are fewer than the two key names and one path need, so the write is
                // certain to fail.
                limit.emplace(64);
            }
            cache.process();
        };
        cache.setCueTimes(std::vector<float>{1.0f, -1, -1, -1}, audio("a.mp3"));
        pass(true);
        ASSERT_EQ(notices.notices().size(), 1u);
        EXPECT_NE(notices.notices()[0].first.find("cue points"), std::string::npos);
        EXPECT_NE(notices.notices()[0].second.find((folder / "TrackInfoCache.plist").string()), std::string::npos)
            << notices.notices()[0].second;
        cache.setCueTimes(std::vector<float>{2.0f, -1, -1, -1}, audio("a.mp3"));
        pass(true);
        // A pass without a new change in between: the cache tries again and fails again, and still
        // says nothing more.
        pass(true);
        EXPECT_EQ(notices.notices().size(), 1u) << "told once";

        c.makeRoom(folder);
        // No new change is made before this pass, so the write is a retry. It carries the latest
        // state, the cue at 2.0, and not the state at the first failure at 1.0.
        pass(false);
        const auto parsed = plist::readFile(folder / "TrackInfoCache.plist");
        ASSERT_TRUE(parsed) << parsed.error;
        EXPECT_EQ((*parsed.value)["tarnwave_cache_paths"][audio("a.mp3")]["CueTimes"].at(0).toDouble(), 2.0);

        // After a success, the next failure is told again.
        cache.setCueTimes(std::vector<float>{3.0f, -1, -1, -1}, audio("a.mp3"));
        pass(true);
        EXPECT_EQ(notices.notices().size(), 2u);
        c.makeRoom(folder);
    }
}

// --- writes killed mid-way ----------------------------------------------------------

constexpr const char* kKilledWriteFolderVariable = "TW_CACHE_KILLED_WRITE_DIR";

// Runs only in the child of the test below: writes a cache of many entries
// until the file-size limit kills it.
TEST(TrackInfoCacheKilledWriteChild, WritesUntilKilled) {
    const char* folder = std::getenv(kKilledWriteFolderVariable);
    // In an ordinary run the variable is not set and the test skips itself, so it cannot write to
    // a folder by accident.
    if (folder == nullptr) {
        GTEST_SKIP() << "runs only inside the killed-write test";
    }
    TrackInfoCache cache{fs::path(folder)};
    // Each path alone takes at least 18 characters, so 2000 entries come to more than 36000 bytes,
    // well beyond the 20000 that the parent allows.
    for (int i = 0; i < 2000; ++i) {
        cache.setCueTimes(std::vector<float>{float(i) + 1.0f, -1, -1, -1}, "/music/track-" + std::to_string(i) + ".mp3");
    }
    cache.saveCacheNowForce(true);
    // Reached only if the write went through, which means that the limit did not take effect.
    ADD_FAILURE() << "the write was not killed";
}

// Starts this test program in a child that writes the cache in `folder`
// with files limited to `maxFileBytes`; answers the signal that ended it.
int killedWriteInChild(const fs::path& folder, rlim_t maxFileBytes) {
    const test::ChildTestsEnd end = test::runChildTests({
        "TrackInfoCacheKilledWriteChild.*",
        {std::string(kKilledWriteFolderVariable) + "=" + folder.string()},
        {},
        [maxFileBytes] {
            // Both the soft and the hard limit, unlike the class above: the child is meant to die
            // and has no need to raise it again.
            const rlimit size{maxFileBytes, maxFileBytes};
            // Ending by this signal would normally produce a core file, which a limit of 0
            // prevents.
            const rlimit noCore{0, 0};
            std::signal(SIGXFSZ, SIG_DFL); // the limit kills the writer, as kill -9 would
            // The limit holds for every file the child writes: its test
            // output, sent to this program's output (a log file that may
            // already be past the limit), would be killed before the cache's
            // write is reached.
            const int nowhere = ::open("/dev/null", O_WRONLY);
            // Both output streams are redirected before the limits are set below.
            if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) {
                return 125;
            }
            // 0 if both limits are in place and 126 if not, which keeps this failure apart from
            // the 125 of the redirection.
            return ::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0 ? 126 : 0;
        },
    });
    // No signal has the number -1, so a child that could not be run fails the caller's comparison.
    return end.ran ? end.signal : -1;
}

// A writer killed before its rename leaves its temporary file; the next
// start takes every such file away and keeps the last whole cache.
TEST_F(TrackInfoCacheTest, TemporaryFilesOfWritesKilledMidWayAreRemovedAtStart) {
    {
        TrackInfoCache cache(cacheFolder());
        cache.setCueTimes(std::vector<float>{4.0f, -1, -1, -1}, audio("a.mp3"));
        ASSERT_TRUE(cache.saveCacheNowForce(true));
    }
    const std::string whole = test::readFileBytes(cacheFile());
    // The child writes to the same folder and is ended in the middle of its temporary file, before
    // that file could replace the cache.
    ASSERT_EQ(killedWriteInChild(cacheFolder(), 20000), SIGXFSZ);
    // As a kill between the backup's two steps leaves it.
    ASSERT_EQ(::link(cacheFile().c_str(), (cacheFolder() / "TrackInfoCache.backup.plist.new").c_str()), 0);
    ASSERT_EQ(filesNamedLike(cacheFolder(), ".TrackInfoCache.plist.tmp-").size(), 1u);
    // The cache's own file is untouched by the killed write, because the bytes went to the
    // temporary file.
    EXPECT_EQ(test::readFileBytes(cacheFile()), whole);

    // The clean-up is part of construction, so the leftovers are gone as soon as the cache exists.
    TrackInfoCache cache(cacheFolder());
    EXPECT_TRUE(filesNamedLike(cacheFolder(), ".TrackInfoCache.plist.tmp-").empty());
    EXPECT_TRUE(filesNamedLike(cacheFolder(), "TrackInfoCache.backup.plist.new").empty());
    EXPECT_EQ(cache.cueTimesForPath(audio("a.mp3")), (std::vector<float>{4.0f, -1, -1, -1}));
    // One temporary file from the killed write and one link made above.
    EXPECT_TRUE(logged("removed 2 temporary files"));
}

} // namespace
} // namespace tw
