/*
 * Drives the settings store through real files in temporary folders and checks what it holds in
 * memory, what reaches the disk, and how it copes with damaged files and failed writes. A live
 * store does not re-read its file by itself, so many tests open a second UserDefaults on the same
 * path to see what was saved. The log sink, the clock and the main thread are process-wide: a test
 * installs its own before the store action it wants to watch, and puts the normal one back before
 * it ends.
 */
#include "platform/UserDefaults.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserNotice.h"
#include "support/EnvOverride.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Lists names only, hidden ones included, so a leftover temporary file that starts with a dot
// shows up too. They are sorted because directory_iterator gives no fixed order and the callers
// compare whole vectors.
std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Builds names such as "t2-17". The dash keeps the pairs apart: without it thread 1, index 11 and
// thread 11, index 1 would both be "t111".
std::string keyName(int thread, int index) {
    std::string name = "t";
    name += std::to_string(thread);
    name += '-';
    name += std::to_string(index);
    return name;
}

// Collects platform log lines for the life of the object.
class LogCapture {
public:
    // The sink is global and holds this object's address, so only one capture can be in use at a
    // time.
    LogCapture() {
        setPlatformLogSink([this](LogLevel level, std::string_view line) {
            std::lock_guard lock(mutex_);
            // Copied into a string, because the view need not stay valid after the sink returns.
            lines_.emplace_back(level, std::string(line));
        });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone before lines_
    // and mutex_ are.
    ~LogCapture() { setPlatformLogSink(nullptr); }
    // Returns a copy made under the lock, so a caller can look through it while further lines come
    // in.
    std::vector<std::pair<LogLevel, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Mutable so that the const lines() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

// Holds the process clock at a fixed time for the life of the object, so that file names made from
// the time can be predicted. Time is counted from the reference date, where 0 is unix time
// 978307200; 700000000 is therefore 1678307200.
class FakeClockScope {
public:
    explicit FakeClockScope(double secondsSinceReference) {
        clock_.setWall(secondsSinceReference);
        Clock::install(&clock_);
    }
    // Taken out before clock_ is destroyed, so the global pointer never refers to a dead clock.
    ~FakeClockScope() { Clock::install(nullptr); }

private:
    FakeClock clock_;
};

TEST(UserDefaultsTest, StoredValuesWinOverRegisteredDefaults) {
    UserDefaults defaults;
    defaults.registerDefaults({{"volume", Value(0.8)}, {"deck", Value("left")}, {"sync", Value(true)}});
    defaults.registerDefaults({{"deck", Value("right")}}); // a later registration overrides
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.8);
    EXPECT_EQ(defaults.stringForKey("deck"), "right");
    // A key that only has a registered default counts as contained.
    EXPECT_TRUE(defaults.contains("sync"));

    defaults.set("volume", 0.3);
    // A stored false has to win over the registered true, so the store must tell false apart from
    // unset.
    defaults.set("sync", false);
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.3);
    EXPECT_FALSE(defaults.boolForKey("sync"));

    defaults.remove("volume"); // the registered default shows again
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.8);
    defaults.set("sync", Value()); // a null Value removes too
    EXPECT_TRUE(defaults.boolForKey("sync"));
    EXPECT_FALSE(defaults.contains("missing"));
    EXPECT_TRUE(defaults.object("missing").isNull());
}

// Each getter answers its own kind; numbers and bools convert among
// themselves; anything else, or nothing, answers the neutral value.
TEST(UserDefaultsTest, GettersAnswerTheNeutralValueForMissingOrWronglyTypedKeys) {
    UserDefaults defaults;
    defaults.set("bool", true);
    defaults.set("int", 42);
    defaults.set("real", 2.5);
    defaults.set("string", "7");
    defaults.set("array", Value(Value::Array{1, 2}));
    defaults.set("dict", Value::dictionary().set("k", 1));
    defaults.set("data", Value(Value::Data{9, 8}));
    defaults.set("date", Value::date(100));

    struct Case {
        const char* key;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
        std::string asString;
        std::size_t arraySize;
        std::size_t dictSize;
        std::size_t dataSize;
    };
    // The numeric columns show the conversions: 2.5 answers true, 2 and 2.5, cut towards zero for
    // the integer. The string "7" is not parsed and answers false, 0 and 0.0, and the number 42
    // does not turn into the string "42".
    const Case cases[] = {
        {"missing", false, 0, 0.0, "", 0, 0, 0}, {"bool", true, 1, 1.0, "", 0, 0, 0},
        {"int", true, 42, 42.0, "", 0, 0, 0},    {"real", true, 2, 2.5, "", 0, 0, 0},
        {"string", false, 0, 0.0, "7", 0, 0, 0}, {"array", false, 0, 0.0, "", 2, 0, 0},
        {"dict", false, 0, 0.0, "", 0, 1, 0},    {"data", false, 0, 0.0, "", 0, 0, 2},
        {"date", false, 0, 0.0, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.boolForKey(c.key), c.asBool);
        EXPECT_EQ(defaults.integerForKey(c.key), c.asInt);
        EXPECT_EQ(defaults.doubleForKey(c.key), c.asDouble);
        // Narrowed to float first, so both sides go through the same rounding.
        EXPECT_EQ(defaults.floatForKey(c.key), float(c.asDouble));
        EXPECT_EQ(defaults.stringForKey(c.key), c.asString);
        EXPECT_EQ(defaults.arrayForKey(c.key).size(), c.arraySize);
        EXPECT_EQ(defaults.dictionaryForKey(c.key).size(), c.dictSize);
        EXPECT_EQ(defaults.dataForKey(c.key).size(), c.dataSize);
    }
    // None of the getters above answers a date; object() hands back the stored Value whatever its
    // kind.
    EXPECT_EQ(defaults.object("date"), Value::date(100));
}

// A stored value of the wrong kind answers the neutral value, not the
// registered default: the stored value is what the user has.
TEST(UserDefaultsTest, WronglyTypedStoredValueDoesNotFallBackToTheRegisteredDefault) {
    UserDefaults defaults;
    defaults.registerDefaults({{"name", Value("Deck")}});
    defaults.set("name", 5);
    // The stored 5 gives neither "5" nor the registered "Deck".
    EXPECT_EQ(defaults.stringForKey("name"), "");
}

TEST(UserDefaultsTest, ValuesPersistAcrossInstancesAndRegisteredDefaultsStayOffDisk) {
    test::TempDir dir;
    const fs::path file = dir / "Tarnwave" / "Preferences.plist"; // the folder does not exist yet
    // Both numbers are exact in binary, so equality after the round trip through the file needs no
    // tolerance.
    const Value cues(Value::Array{1.5, 30.25});
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"registered", Value(1)}});
        defaults.set("pref_syncSnapSpeed", true);
        defaults.set("pref_audioVolumeCap", 0.75);
        defaults.set("name", "Ünïcödé");
        defaults.set("cues", cues);
        defaults.set("when", Value::date(311940000));
        defaults.set("temporary", 3);
        defaults.remove("temporary");
    }
    ASSERT_TRUE(fs::exists(file));
    UserDefaults again(file);
    EXPECT_TRUE(again.boolForKey("pref_syncSnapSpeed"));
    EXPECT_EQ(again.doubleForKey("pref_audioVolumeCap"), 0.75);
    EXPECT_EQ(again.stringForKey("name"), "Ünïcödé");
    EXPECT_EQ(again.arrayForKey("cues"), cues.asArray());
    EXPECT_EQ(again.object("when"), Value::date(311940000));
    EXPECT_FALSE(again.contains("temporary"));
    EXPECT_FALSE(again.contains("registered"));

    // Read without UserDefaults, so the check sees the file's real contents and not what a store
    // makes of them.
    plist::ParseResult onDisk = plist::readFile(file);
    ASSERT_TRUE(onDisk) << onDisk.error;
    // Five keys are left: two pref_ settings, name, cues and when. The removed key and the
    // registered default are not among them.
    EXPECT_EQ(onDisk.value->size(), 5u);
    EXPECT_FALSE(onDisk.value->contains("registered"));
    // Only the settings file itself: no temporary file left behind.
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{"Preferences.plist"});
}

TEST(UserDefaultsTest, ReloadReadsTheFileAgain) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    UserDefaults defaults(file);
    defaults.set("a", 1);
    // Replaces the file behind the store's back with one that holds only b.
    ASSERT_TRUE(plist::writeFile(file, Value::dictionary().set("b", 2)));
    EXPECT_EQ(defaults.integerForKey("a"), 1); // not re-read by itself
    // reload() replaces the stored values and does not merge them: a was saved earlier, but the
    // file no longer has it, so it goes.
    EXPECT_TRUE(defaults.reload());
    EXPECT_FALSE(defaults.contains("a"));
    EXPECT_EQ(defaults.integerForKey("b"), 2);

    fs::remove(file);
    EXPECT_TRUE(defaults.reload()); // a missing file reads as empty
    EXPECT_FALSE(defaults.contains("b"));
}

// A damaged settings file must never be overwritten: it is renamed aside
// (bytes untouched), reported once, and the store starts empty.
TEST(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsKeptAside) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    const Value arrayRoot = Value(Value::Array{1, 2});
    const struct {
        const char* name;
        // A std::string with its own length, since the garbage row begins with a NUL and would be
        // empty if built from a plain C string. Its length of 11 is the ten bytes written out plus
        // the literal's terminator.
        std::string bytes;
    } cases[] = {
        {"garbage", std::string("\x00\x01garbage\xFF", 11)},
        {"truncated XML", plist::serialize(Value::dictionary().set("a", 1)).substr(0, 150)},
        {"truncated binary",
         plist::serialize(Value::dictionary().set("a", 1), plist::Format::Binary).substr(0, 20)},
        {"empty file", ""},
        {"an array instead of a dictionary", plist::serialize(arrayRoot)},
    };
    FakeClockScope clock(700000000.0); // unix time 1678307200
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so a file kept aside by the row before would have the same name
        // and push this one to a suffixed name. Each row therefore starts with an empty folder.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        test::writeFileBytes(file, c.bytes);

        // Installed before the store is made, because the damaged file is found, renamed and
        // reported in the constructor.
        LogCapture log;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("a"));
        const fs::path aside = dir / "Preferences.plist.corrupt-1678307200";
        // With nothing recovered, no new file is written yet; the path stays free until the first
        // save.
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(test::readFileBytes(aside), c.bytes);
        const auto lines = log.lines();
        // ASSERT and not EXPECT, since lines[0] below must exist.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, LogLevel::Warning);
        EXPECT_NE(lines[0].second.find("Preferences.plist.corrupt-1678307200"), std::string::npos)
            << lines[0].second;

        // Saving afterwards writes a fresh file and leaves the damaged one alone.
        defaults.set("fresh", 1);
        EXPECT_EQ(test::readFileBytes(aside), c.bytes);
        // The first store is still alive here, so this shows that set() writes the file at once
        // and not on destruction.
        EXPECT_EQ(UserDefaults(file).integerForKey("fresh"), 1);
    }
}

TEST(UserDefaultsTest, SecondCorruptFileInTheSameSecondGetsItsOwnName) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    FakeClockScope clock(0.0); // unix time 978307200
    LogCapture log;
    test::writeFileBytes(file, "first damage");
    UserDefaults defaults(file);
    // The constructor has renamed the first file away, so this makes a new one at the same path.
    test::writeFileBytes(file, "second damage");
    // Damage makes reload() answer false, whereas a missing file answers true.
    EXPECT_FALSE(defaults.reload());
    EXPECT_EQ(test::readFileBytes(dir / "Preferences.plist.corrupt-978307200"), "first damage");
    // The plain name is taken within the same second, so the next one gets "-2"; renaming onto the
    // first would destroy the bytes it was meant to keep.
    EXPECT_EQ(test::readFileBytes(dir / "Preferences.plist.corrupt-978307200-2"), "second damage");
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(UserDefaultsTest, SaveFailureIsReportedAndTheValueKeptInMemory) {
    test::TempDir dir;
    test::writeFileBytes(dir / "not-a-folder", "x");
    // A file where the folder should be: unwritable even for root.
    UserDefaults defaults(dir / "not-a-folder" / "Preferences.plist");
    // Starts after the store is made, so the single line counted below comes from the failed write
    // in set().
    LogCapture log;
    defaults.set("k", 5);
    EXPECT_EQ(defaults.integerForKey("k"), 5);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, LogLevel::Warning);

    std::string error;
    // The error text is optional: the call below passes no pointer and still gets false.
    EXPECT_FALSE(defaults.save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(defaults.save());
}

TEST(UserDefaultsTest, InMemoryStoreNeedsNoFile) {
    UserDefaults defaults;
    // An empty path is what marks a store as memory only.
    EXPECT_TRUE(defaults.file().empty());
    defaults.set("k", "v");
    EXPECT_EQ(defaults.stringForKey("k"), "v");
    EXPECT_TRUE(defaults.save());
    // Reloading without a file acts like reloading a missing one: it succeeds and drops the stored
    // values, so k is lost.
    EXPECT_TRUE(defaults.reload());
    EXPECT_FALSE(defaults.contains("k"));
}

TEST(UserDefaultsTest, ConcurrentSetsFromSeveralThreadsAreAllSaved) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    constexpr int kThreads = 6;
    constexpr int kKeysPerThread = 40;
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"shared", Value(0)}});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run. The store
            // is captured by reference, which holds because the threads are joined before the
            // scope ends.
            threads.emplace_back([&defaults, t] {
                for (int k = 0; k < kKeysPerThread; ++k) {
                    // With fewer than 1000 keys per thread, each pair has its own value: thread 3,
                    // key 7 stores 3007, so a value saved under the wrong key would show.
                    defaults.set(keyName(t, k), t * 1000 + k);
                    // One key that all the threads write, to make them compete for the same entry
                    // as well as for the file.
                    defaults.set("shared", t);
                    (void)defaults.integerForKey("shared");
                    (void)defaults.contains("t0-0");
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // This store has only the file to go by, so all 240 keys must have been saved although the
    // saves overlapped.
    UserDefaults again(file);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            EXPECT_EQ(again.integerForKey(keyName(t, k)), t * 1000 + k);
        }
    }
    // Which thread wrote last is open, so only presence is checked. Nothing is registered on this
    // store, so the key can only come from the file.
    EXPECT_TRUE(again.contains("shared"));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Preferences.plist"});
}

// Changes made without saving reach the file with the next save, which a
// writer thread makes while others keep changing values: the file ends with
// the newest values, never an older copy over a newer one.
TEST(UserDefaultsTest, UnsavedChangesReachTheFileWithTheNextSaveFromAnyThread) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    UserDefaults defaults(file);
    // Saved at once, so a valid file exists before the unsaved changes begin.
    defaults.set("kept", 1);
    defaults.setWithoutSaving("pref_audioVolumeCap", 4.25);
    EXPECT_EQ(defaults.doubleForKey("pref_audioVolumeCap"), 4.25);
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    // A second store sees only the file, while the first already answers 4.25 from memory.
    EXPECT_FALSE(UserDefaults(file).contains("pref_audioVolumeCap")); // not written yet

    constexpr int kSteps = 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            std::string error;
            // Saving must succeed even when nothing has changed since the last round, which can
            // happen in a loop this tight.
            EXPECT_TRUE(defaults.saveSnapshot(&error)) << error;
        }
    });
    for (int step = 1; step <= kSteps; ++step) {
        // The last step stores 300 / 300, exactly 1.0, which is the value looked for at the end.
        defaults.setWithoutSaving("pref_syncSnapSpeed", double(step) / kSteps);
    }
    done.store(true);
    writer.join();
    // The writer may have taken its last snapshot before the final change, so one more save after
    // the join is what makes the newest value certain to be in the file.
    ASSERT_TRUE(defaults.saveSnapshot());
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    UserDefaults again(file);
    EXPECT_EQ(again.doubleForKey("pref_syncSnapSpeed"), 1.0);
    EXPECT_EQ(again.doubleForKey("pref_audioVolumeCap"), 4.25);
    EXPECT_EQ(again.integerForKey("kept"), 1);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Preferences.plist"});
}

TEST(UserDefaultsTest, ResetStandardPointsTheSharedStoreElsewhere) {
    test::TempDir dir;
    const fs::path file = dir / "Other.plist";
    UserDefaults::resetStandard(file);
    EXPECT_EQ(UserDefaults::standard().file(), file);
    // standard() is asked again after each reset, and no reference is kept across one.
    UserDefaults::standard().set("k", 1);
    EXPECT_EQ(UserDefaults(file).integerForKey("k"), 1);

    // An empty path turns the shared store into one in memory, so later tests in this process do
    // not write into this temporary folder. Values from the old store do not carry over.
    UserDefaults::resetStandard({});
    EXPECT_TRUE(UserDefaults::standard().file().empty());
    EXPECT_FALSE(UserDefaults::standard().contains("k"));
}

// The default location needs a process where nothing has touched the shared
// store yet, so the check runs in a freshly started copy of this program.
TEST(UserDefaultsTest, StandardStoreLivesInTheConfigFolder) {
    // In this style the child starts the program afresh and runs this test from the top, so it
    // makes its own TempDir and sets XDG_CONFIG_HOME itself before the statement below asks for
    // the store.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    test::EnvOverride config("XDG_CONFIG_HOME", dir.path().string());
    // Expectations that fail in the child do not fail the parent's test, so the three results are
    // folded into the exit code, where 0 means that all held.
    EXPECT_EXIT(
        {
            UserDefaults& defaults = UserDefaults::standard();
            const bool placed = defaults.file() == dir / "Tarnwave" / "Preferences.plist";
            const bool same = &defaults == &UserDefaults::standard();
            defaults.set("k", 1);
            const bool written = fs::exists(dir / "Tarnwave" / "Preferences.plist");
            fs::remove_all(dir.path()); // exit skips this copy's destructors
            std::exit(placed && same && written ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A settings file of the kinds of values the program keeps.
Value sampleSettings() {
    Value setups = Value::dictionary();
    // The nested dictionary reuses the name of a root entry on purpose. When the root
    // pref_recordFileName is damaged, the recovery must report it as lost and not pick up this
    // inner value.
    setups.set("Echo wash", Value::dictionary().set("pref_recordFileName", "nested, never a root entry").set("mix", 0.5));
    setups.set("Filter sweep", Value::dictionary().set("cutoff", 1200.0));
    Value settings = Value::dictionary();
    settings.set("pref_fxSetupList", setups);
    settings.set("pref_maxTurntableTrackLength", 2400.0);
    settings.set("pref_recentTracks", Value(Value::Array{"/music/a.mp3", "/music/b.mp3"}));
    settings.set("pref_recordFileName", "Friday Set");
    settings.set("pref_recordFolderPath", "/media/dj/Sets");
    settings.set("pref_showClock", true);
    return settings;
}

// One NUL byte, a cut, garbage over a tag: the file is kept aside as it was,
// every setting the damage did not touch is read from it (and written to a
// fresh file at once), the rest answer their defaults, and the report names
// the kept-aside file.
TEST(UserDefaultsTest, ADamagedFileKeepsEverySettingTheDamageDidNotTouch) {
    const Value settings = sampleSettings();
    const std::string text = plist::serialize(settings);
    // Finds where to do the damage. A text that is not found is reported here, because npos plus 3
    // wraps round to 2 and the wrong byte would be changed without a word.
    auto at = [&](const std::string& what) {
        const std::size_t found = text.find(what);
        EXPECT_NE(found, std::string::npos) << what;
        return found;
    };
    const std::set<std::string> all{"pref_fxSetupList", "pref_maxTurntableTrackLength", "pref_recentTracks",
                                    "pref_recordFileName", "pref_recordFolderPath", "pref_showClock"};
    // Entries stand in the text in key order, so the cut at "/media/dj" loses that entry and
    // pref_showClock after it. Damage inside a nested dictionary costs the whole root entry: a NUL
    // in "cutoff" loses pref_fxSetupList, "Echo wash" included. A NUL between two entries costs
    // nothing.
    const struct {
        const char* name;
        // Run inside the loop, so a text that is not found is reported under the row's name. Each
        // one returns a changed copy and leaves the shared text whole.
        std::function<std::string()> damage;
        std::set<std::string> lost;
    } cases[] = {
        {"a NUL byte in a value",
         [&] { std::string t = text; t[at("Friday") + 3] = '\0'; return t; },
         {"pref_recordFileName"}},
        {"a NUL byte between entries",
         [&] { std::string t = text; t.insert(at("\t<key>pref_recordFolderPath"), 1, '\0'); return t; },
         {}},
        {"a NUL byte in a nested dictionary",
         [&] { std::string t = text; t[at("cutoff") + 2] = '\0'; return t; },
         {"pref_fxSetupList"}},
        {"garbage over a tag",
         [&] { std::string t = text; t.replace(at("<real>2400"), 6, "<\xFF\x01\x02>"); return t; },
         {"pref_maxTurntableTrackLength"}},
        {"cut short",
         [&] { return text.substr(0, at("/media/dj")); },
         {"pref_recordFolderPath", "pref_showClock"}},
    };
    FakeClockScope clock(700000000.0); // unix time 1678307200
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so the kept-aside name, which is the same under the fixed
        // clock, is free every time.
        test::TempDir dir;
        const fs::path file = dir / "Preferences.plist";
        const std::string damaged = c.damage();
        test::writeFileBytes(file, damaged);

        LogCapture log;
        UserDefaults defaults(file);
        const fs::path aside = dir / "Preferences.plist.corrupt-1678307200";
        EXPECT_EQ(test::readFileBytes(aside), damaged);
        for (const std::string& key : all) {
            if (c.lost.count(key)) {
                EXPECT_FALSE(defaults.contains(key)) << key;
            } else {
                // Compares whole values, so a list or nested dictionary that came back only in
                // part would fail.
                EXPECT_EQ(defaults.object(key), settings[key]) << key;
            }
        }
        const auto report = defaults.damageReport();
        ASSERT_TRUE(report);
        // Counts root entries only: the row that is cut short recovers 6 - 2 = 4, the NUL between
        // entries all 6.
        EXPECT_EQ(report->recovered, all.size() - c.lost.size());
        EXPECT_EQ(report->keptAs, aside);
        EXPECT_NE(report->detail().find(aside.string()), std::string::npos) << report->detail();

        // What was read is on disk again before anything changes.
        EXPECT_FALSE(defaults.hasUnsavedChanges());
        // Opened while the first store is still there, to show that the recovered settings are
        // already in a new, whole file. It therefore has no damage report of its own.
        UserDefaults again(file);
        EXPECT_EQ(again.stringForKey("pref_recordFolderPath"), c.lost.count("pref_recordFolderPath") ? "" : "/media/dj/Sets");
        EXPECT_FALSE(again.damageReport());
    }
}

// Counts the notices for the DJ.
class NoticeCount {
public:
    // The observer holds this object's address, so the object must stay where it was made.
    NoticeCount()
        : token_(NotificationCenter::defaultCenter().addObserver(UserNoticeNotification, [this](const Notification& n) {
              details.push_back(n.info[kUserNoticeDetailKey].toString());
          })) {}
    // Declared before token_, so the vector exists by the time the observer that appends to it is
    // registered.
    std::vector<std::string> details;

private:
    NotificationCenter::Token token_;
};

// A write that fails (here the folder cannot be made) is told once, with
// what and why; the store tries again on the main thread until the file can
// be written, and a later failure is told again.
TEST(UserDefaultsTest, AFailedSaveIsToldOnceAndRetriedUntilItReachesTheFile) {
    test::TempDir dir;
    auto mainThread = std::make_shared<ManualMainThread>();
    // Installed before the store is made, so its retries go to this thread, where time passes only
    // when the test calls advance().
    MainThread::install(mainThread);
    const fs::path folder = dir / "config";
    const fs::path file = folder / "Preferences.plist";
    test::writeFileBytes(folder, "a file where the folder should be");
    {
        LogCapture log;
        NoticeCount notices;
        UserDefaults defaults(file);
        defaults.set("pref_recordFolderPath", "/media/dj/Sets");
        defaults.setWithoutSaving("pref_recordFileName", "Friday Set");
        EXPECT_FALSE(defaults.saveSnapshot());
        // Two writes have failed by now, one in set() and one in saveSnapshot(), yet there is a
        // single notice.
        ASSERT_EQ(notices.details.size(), 1u);
        EXPECT_NE(notices.details[0].find(file.string()), std::string::npos) << notices.details[0];
        EXPECT_NE(notices.details[0].find("cannot create the folder"), std::string::npos) << notices.details[0];

        // Lets several retry periods go by with the folder still blocked. The changes stay pending
        // and no further notice is sent.
        mainThread->advance(UserDefaults::kSaveRetrySeconds * 3);
        EXPECT_EQ(notices.details.size(), 1u) << "told once";
        EXPECT_TRUE(defaults.hasUnsavedChanges());

        fs::remove(folder); // room again
        // No call to save: the retry alone writes both values, the one that was set and the one
        // set without saving.
        mainThread->advance(UserDefaults::kSaveRetrySeconds);
        EXPECT_FALSE(defaults.hasUnsavedChanges());
        UserDefaults written(file);
        EXPECT_EQ(written.stringForKey("pref_recordFolderPath"), "/media/dj/Sets");
        EXPECT_EQ(written.stringForKey("pref_recordFileName"), "Friday Set");

        // The write that went through ended the first failure, so blocking the folder again counts
        // as a new one and brings the second notice.
        fs::remove_all(folder);
        test::writeFileBytes(folder, "full again");
        defaults.set("pref_recordFileName", "Saturday Set");
        EXPECT_EQ(notices.details.size(), 2u);
        fs::remove(folder);
        mainThread->advance(UserDefaults::kSaveRetrySeconds);
        EXPECT_EQ(UserDefaults(file).stringForKey("pref_recordFileName"), "Saturday Set");
    }
    // Done after the inner scope, so the store and its retries are finished before the main thread
    // they use is taken away.
    MainThread::install(nullptr);
}

// Temporary files that killed writes left beside the file go when the store is made.
TEST(UserDefaultsTest, TemporaryFilesOfKilledWritesGoWhenTheStoreIsMade) {
    test::TempDir dir;
    const fs::path file = dir / "Preferences.plist";
    ASSERT_TRUE(plist::writeFile(file, Value::dictionary().set("k", 1)));
    // Gets the id of a process that did exist and has ended. The wait matters: until the parent
    // collects it, an ended child still holds its id and would look alive.
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            // _exit skips the exit handlers and stream flushing the child inherited from the test
            // program.
            _exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // A hidden name made of the settings file's name and the ended child's process id, so the file
    // looks like the leftover of a write whose process is gone.
    const std::string stale = ".Preferences.plist.tmp-" + std::to_string(gone) + "-0-42";
    test::writeFileBytes(dir / stale, std::string(5000, 'x'));
    // The constructor alone does the clearing; no save or reload follows. The settings file beside
    // the leftover must come through unharmed.
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.integerForKey("k"), 1);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Preferences.plist"});
}

} // namespace
} // namespace tw
