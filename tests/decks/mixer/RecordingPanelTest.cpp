// The recording panel: the views' refresh while recording, the settings and
// file naming as tables, then the panel over the real engine — a recording made with the mouse that ffprobe
// reads, and starts that cannot happen leaving the button off with a reason.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/mixer/RecordingRefreshTimer.h"
#include "decks/mixer/RecordingSettings.h"
#include "decks/mixer/TWRecordButton.h"
#include "decks/mixer/TWRecordButtonBGView.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "engine/recording/RecordingTempPart.h"
#include "decks/support/YUpGeometry.h"
#include "model/UserDialogs.h"
#include "platform/MainThread.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace tw {
namespace {

// --- the views' refresh while recording ----------------------------------------------

TEST(RecordingRefreshTimerTest, RefreshesOnceAnIntervalWhileRecordingAndNeverAfterItIsGone) {
    // Time moves only when the test calls advance, so the waiting and firing below are exact
    // rather than dependent on real sleeps.
    auto mainThread = std::make_shared<ManualMainThread>();
    MainThread::install(mainThread);
    int refreshes = 0;
    auto timer = std::make_unique<RecordingRefreshTimer>([&] { ++refreshes; });
    timer->continueWhile(false);
    EXPECT_EQ(mainThread->pendingCount(), 0u) << "not recording: nothing asked for";
    timer->continueWhile(true);
    timer->continueWhile(true);
    EXPECT_EQ(mainThread->pendingCount(), 1u) << "one run waits at a time";
    // Half an interval is too early for the waiting run. The whole interval that follows carries
    // the clock to one and a half, past its due time; had the second continueWhile(true) queued
    // another run, the count would be 2.
    mainThread->advance(RecordingRefreshTimer::kIntervalSeconds / 2);
    EXPECT_EQ(refreshes, 0);
    mainThread->advance(RecordingRefreshTimer::kIntervalSeconds);
    EXPECT_EQ(refreshes, 1);
    // Asks again so that a run is certainly waiting when the timer is destroyed. Two more
    // intervals would be enough to fire it, so an unchanged count shows that the destroyed timer's
    // callback is not called.
    timer->continueWhile(true);
    timer.reset();
    mainThread->advance(RecordingRefreshTimer::kIntervalSeconds * 2);
    EXPECT_EQ(refreshes, 1) << "a run still waiting when the timer went";
    // The installed main thread is global state, so it is taken out again before other tests run.
    MainThread::install(nullptr);
}

// --- naming and settings --------------------------------------------------------------

TEST(RecordingNamesTest, TheNextPathNeverNamesAnExistingFile) {
    // Each row's set of existing paths plays the part of the disk. Whole paths are compared,
    // extension included, which is why "Mix.wav" is free while "Mix.m4a" is taken.
    const struct {
        const char* name;
        std::set<std::string> existing;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"first", {}, ".m4a", "/r/Mix.m4a"},
        {"no dot", {}, "m4a", "/r/Mix.m4a"},
        {"two dots", {}, "..m4a", "/r/Mix.m4a"},
        {"wav", {}, ".wav", "/r/Mix.wav"},
        {"second", {"/r/Mix.m4a"}, ".m4a", "/r/Mix 1.m4a"},
        {"third", {"/r/Mix.m4a", "/r/Mix 1.m4a"}, ".m4a", "/r/Mix 2.m4a"},
        {"gap kept", {"/r/Mix.m4a", "/r/Mix 2.m4a"}, ".m4a", "/r/Mix 1.m4a"},
        {"other type free", {"/r/Mix.m4a"}, ".wav", "/r/Mix.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lowest free number wins, not one past the highest. In "gap kept" the plain name is
        // taken and "Mix 1.m4a" is not, so that is the answer although "Mix 2.m4a" exists.
        EXPECT_EQ(nextRecordingPath("/r", "Mix", c.extension,
                                    [&](const std::string& p) { return c.existing.count(p) > 0; }),
                  c.expected);
    }
}

// Separators, backslashes and line ends become dashes, and leading dots become underscores. So
// "../../etc/Mix" gives "__-..-etc-Mix": the second pair of dots may stay, since it no longer
// leads the name and no slash is left to make it a folder step. A blank name falls back to the
// default one.
TEST(RecordingNamesTest, ANameNeverLeavesTheRecordingsFolder) {
    // Longer than the 200 bytes a base name may have; the extension is added after the cut, so it
    // survives whole.
    const std::string longName(300, 'x');
    // 203 bytes in all: the first accented letter takes bytes 200 and 201. Cutting at exactly 200
    // would leave half a UTF-8 character, so the expected name steps back to 199 bytes.
    const std::string longAccented = std::string(199, 'a') + "\xc3\xa9\xc3\xa9"; // "é" straddles byte 200
    const struct {
        const char* name;
        std::string fileName;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"plain", "Mix", ".m4a", "/r/Mix.m4a"},
        {"a folder in it", "sets/Mix", ".m4a", "/r/sets-Mix.m4a"},
        {"climbing out", "../../etc/Mix", ".m4a", "/r/__-..-etc-Mix.m4a"},
        {"only dots", "..", ".m4a", "/r/__.m4a"},
        {"hidden", ".Mix", ".wav", "/r/_Mix.wav"},
        {"absolute", "/tmp/Mix", ".m4a", "/r/-tmp-Mix.m4a"},
        {"backslash and a line end", "a\\b\nc", ".m4a", "/r/a-b-c.m4a"},
        {"dots inside stay", "Set 1.2", ".m4a", "/r/Set 1.2.m4a"},
        {"blank", "   ", ".m4a", "/r/Tarnwave Recording.m4a"},
        {"empty", "", ".m4a", "/r/Tarnwave Recording.m4a"},
        {"extension climbing out", "Mix", "./../x", "/r/Mix.x"},
        {"too long", longName, ".m4a", "/r/" + std::string(200, 'x') + ".m4a"},
        {"cut at a character", longAccented, ".m4a", "/r/" + std::string(199, 'a') + ".m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = nextRecordingPath("/r", c.fileName, c.extension, [](const std::string&) { return false; });
        EXPECT_EQ(path, c.expected);
        // Checked apart from the expected text, so a row added with a wrong expectation still
        // cannot let a path out of the folder unnoticed.
        EXPECT_EQ(std::filesystem::path(path).parent_path(), "/r");
    }
}

// Seconds are cut, not rounded (65.9 reads 1:05), and minutes run on past an hour (3600 reads
// 60:00). NaN and negative times read as zero, and the time is ignored when nothing is recording.
TEST(RecordingNamesTest, ElapsedTimeText) {
    const struct {
        bool recording;
        float seconds;
        const char* text;
    } cases[] = {{false, 12.0f, "Not recording"}, {true, 0.0f, "0:00 REC"}, {true, 65.9f, "1:05 REC"},
                 {true, 3600.0f, "60:00 REC"},    {true, NAN, "0:00 REC"},  {true, -3.0f, "0:00 REC"}};
    for (const auto& c : cases) {
        EXPECT_EQ(recordingNowText(c.recording, c.seconds), c.text) << c.seconds;
    }
}

TEST(RecordingSettingsTest, DefaultsFillMissingKeysAndAFolderThatCannotBeUsedIsKeptButNotUsed) {
    test::TempDir tmp("tarnwave-record-prefs");
    const std::filesystem::path music = tmp.path() / "Music";
    UserDefaults defaults;
    // Starts from empty defaults, so all three settings have to be filled in. The default folder
    // is built from the Music path passed in, which keeps it inside the temporary directory.
    ensureRecordPrefs(defaults, music);
    EXPECT_EQ(defaults.stringForKey(pref_recordFileName.name), "Tarnwave Recording");
    EXPECT_EQ(defaults.stringForKey(pref_recordFileExtension.name), ".m4a");
    EXPECT_EQ(defaults.stringForKey(pref_recordFolderPath.name), (music / "Tarnwave/Recordings").string());
    ensureRecordPrefs(defaults, music);
    EXPECT_TRUE(std::filesystem::is_directory(music / "Tarnwave/Recordings")) << "made at the next call";

    // A name of nothing but white space counts as not set and is replaced. A folder that does not
    // exist yet is treated differently: the setting is kept and the folder is made, parents
    // included.
    defaults.set(pref_recordFileName.name, "  \n");
    const std::filesystem::path missing = tmp.path() / "new" / "deep";
    defaults.set(pref_recordFolderPath.name, missing.string());
    ensureRecordPrefs(defaults, music);
    EXPECT_EQ(defaults.stringForKey(pref_recordFileName.name), "Tarnwave Recording");
    EXPECT_EQ(defaults.stringForKey(pref_recordFolderPath.name), missing.string());
    EXPECT_TRUE(std::filesystem::is_directory(missing));

    // An empty problem is the sign that the chosen folder itself is in use; the cases below are
    // those where the two differ.
    EXPECT_EQ(recordFolderInUse(defaults, music).folder, missing.string());
    EXPECT_EQ(recordFolderInUse(defaults, music).problem, "");

    // Chosen folders that cannot be used now: the DJ's choice stays, the
    // takes go to the default folder, and why is said.
    const std::filesystem::path file = tmp.path() / "plain.txt";
    test::writeFileBytes(file, "x");
    const std::filesystem::path drive = tmp.path() / "drive";
    std::filesystem::create_directories(drive / "Sets");
    // The link outlives its target here. That sets it apart from the "new/deep" folder above,
    // which was simply created: a link that leads nowhere is reported, and its target is not made.
    const std::filesystem::path link = tmp.path() / "Sets on drive";
    std::filesystem::create_directory_symlink(drive / "Sets", link);
    std::filesystem::remove_all(drive); // unplugged
    const struct {
        std::filesystem::path chosen;
        std::string problem;
    } cases[] = {
        {file, "it is a file, not a folder"},
        {link, "it links to " + (drive / "Sets").string() + ", which is missing (a drive not plugged in?)"},
    };
    // The choice and the folder in use are kept as separate values: the setting and inUse.chosen
    // still hold the unusable path, while inUse.folder is the default one that new names are built
    // in.
    for (const auto& c : cases) {
        defaults.set(pref_recordFolderPath.name, c.chosen.string());
        ensureRecordPrefs(defaults, music);
        EXPECT_EQ(defaults.stringForKey(pref_recordFolderPath.name), c.chosen.string()) << "never overwritten";
        const RecordFolderInUse inUse = recordFolderInUse(defaults, music);
        EXPECT_EQ(inUse.folder, (music / "Tarnwave/Recordings").string());
        EXPECT_EQ(inUse.chosen, c.chosen.string());
        EXPECT_EQ(inUse.problem, c.problem);
        // The file name and extension are still the defaults stored earlier in this test, hence
        // "Tarnwave Recording.m4a" in the default folder.
        EXPECT_EQ(nextRecordingPathFromPrefs(defaults, music), (music / "Tarnwave/Recordings/Tarnwave Recording.m4a").string());
        const RecordingOutcomeMessage notice = recordFolderNotice(inUse);
        EXPECT_EQ(notice.message, "Folder unusable: using Recordings");
        EXPECT_EQ(notice.details, "The recordings folder " + c.chosen.string() + " cannot be used: " + c.problem +
                                      ".\nUntil it is back, recordings go to " + inUse.folder + ".");
    }
    EXPECT_FALSE(std::filesystem::exists(drive)) << "nothing made where the link points";

    // An empty Music path means there is no default folder to offer, so even an unusable choice
    // has to stay as it is.
    defaults.set(pref_recordFolderPath.name, file.string());
    ensureRecordPrefs(defaults, {});
    EXPECT_EQ(defaults.stringForKey(pref_recordFolderPath.name), file.string()) << "no Music folder: left alone";
}

TEST(RecordingSettingsTest, TheWriteCheckLeavesNothingBehind) {
    test::TempDir tmp("tarnwave-record-probe");
    // No value means the folder can be written to; otherwise the result holds a problem. A folder
    // that does not exist is a problem as well, rather than something the check creates.
    EXPECT_EQ(folderWriteProblem(tmp.path()), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the check's own file is removed";
    EXPECT_NE(folderWriteProblem("/proc"), std::nullopt) << "not writable, even for root";
    EXPECT_NE(folderWriteProblem(tmp.path() / "missing"), std::nullopt);
}

TEST(RecordButtonGeometryTest, TheButtonSquareAndItsImages) {
    // The square is as high as the largest 467 by 100 box that fits the bounds, and is centred in
    // them. For 233.5 by 100 the width limits it: 233.5 * 100 / 467 = 50, so x = (233.5 - 50) / 2
    // = 91.75 and y = (100 - 50) / 2 = 25. For 1000 by 100 the height limits it to 100, and a
    // height of zero gives an empty square.
    const struct {
        Size bounds;
        Rect rect;
    } cases[] = {
        {{467, 100}, {183.5, 0, 100, 100}},
        {{1000, 100}, {450, 0, 100, 100}},
        {{233.5, 100}, {91.75, 25, 50, 50}},
        {{100, 0}, {50, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Rect r = recordButtonRect(c.bounds);
        EXPECT_NEAR(r.x, c.rect.x, 1e-4) << c.bounds.width;
        EXPECT_NEAR(r.y, c.rect.y, 1e-4);
        EXPECT_NEAR(r.width, c.rect.width, 1e-4);
        EXPECT_NEAR(r.height, c.rect.height, 1e-4);
    }
    // The first argument picks active or off, the second adds the pressed look; the four
    // combinations must each have a name of their own.
    EXPECT_EQ(recordButtonImageName(true, true), "recordbtnactivepressed");
    EXPECT_EQ(recordButtonImageName(true, false), "recordbtnactive");
    EXPECT_EQ(recordButtonImageName(false, true), "recordbtnoffpressed");
    EXPECT_EQ(recordButtonImageName(false, false), "recordbtnoff");
}

// --- the panel over the engine ------------------------------------------------------

class CancellingDialogs : public UserDialogs {
public:
    // No path is the answer of a user who cancelled the panel.
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override {
        return std::nullopt;
    }
    // Keeps what the panel was asked to show, then answers without waiting for anyone. With answer
    // unset this is a cancel; a test that wants a folder chosen sets it before pressing the
    // button.
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions& options) override {
        openPanels.push_back(options);
        return answer;
    }
    // Alerts are collected instead of shown, so a test can check their wording and also that none
    // came.
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
    std::optional<std::filesystem::path> answer;
    std::vector<FilePanelOptions> openPanels;
    std::vector<AlertOptions> alerts;
};

// Runs the shared panel over the real engine with recordings, settings and dialogs all turned
// towards the temporary directory. Much of what it touches is global (environment, standard
// defaults, dialogs, engine, panel instance), so whatever SetUp installs has to be undone in
// TearDown.
class RecordingPanelTest : public test::DeckDisplaysTest {
protected:
    // The base goes first because the paths below are built from its tmp_. Folder, name and
    // extension are stored before a test first asks for the panel, which takes its save path from
    // them.
    void SetUp() override {
        test::DeckDisplaysTest::SetUp();
        const char* old = std::getenv("XDG_MUSIC_DIR");
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // changes the same variable.
        oldMusic_ = old ? std::optional<std::string>(old) : std::nullopt;
        // Moves the default recordings folder under the temporary directory too, so a test that
        // falls back to it does not write into the real Music folder.
        setenv("XDG_MUSIC_DIR", (tmp_.path() / "Music").c_str(), 1);
        UserDialogs::install(dialogs_);
        folder_ = tmp_.path() / "Recordings";
        std::filesystem::create_directories(folder_);
        UserDefaults::standard().set(pref_recordFolderPath.name, folder_.string());
        UserDefaults::standard().set(pref_recordFileName.name, "Set");
        UserDefaults::standard().set(pref_recordFileExtension.name, ".wav");
    }
    void TearDown() override {
        // Taken down from the inside out: a take still running is asked to stop while the panel
        // exists, the panel goes while the dialogs are installed, and the base comes last. Tests
        // may therefore end with a recording running.
        track_.reset();
        if (DJAudioEngine::isRecording()) {
            DJAudioEngine::stopRecording();
        }
        TWRecordButtonVC::releaseSharedInstance();
        UserDialogs::install(nullptr);
        // A variable that was not set is removed again rather than set to an empty text, since the
        // two are different to whoever reads it.
        if (oldMusic_) {
            setenv("XDG_MUSIC_DIR", oldMusic_->c_str(), 1);
        } else {
            unsetenv("XDG_MUSIC_DIR");
        }
        test::DeckDisplaysTest::TearDown();
    }
    // The first call after a release creates the panel, so settings and files it should see must
    // be in place before. Pending Qt events are run so that showing and sizing are done when the
    // labels are read.
    TWRecordButtonVC& shownPanel() {
        TWRecordButtonVC& panel = TWRecordButtonVC::sharedInstance();
        panel.view()->resize(144, 31);
        panel.view()->show();
        QCoreApplication::processEvents();
        return panel;
    }
    // A press in the middle of the record button, as the DJ's.
    static void press(TWRecordToggle& toggle) {
        test::clickAt(toggle, QPointF(toggle.width() / 2, toggle.height() / 2));
    }
    // The left deck plays a track and the record button is pressed.
    TWRecordToggle& startATakeOfThePlayingDeck(TWRecordButtonVC& panel) {
        // The track is kept in a member so that it lives as long as the deck plays it. Whether the
        // take really began is left to the caller to assert, as is stopping the deck afterwards.
        track_ = halvesTrack("mix.wav", true, 1.0, 1.0);
        left().setLoi(track_);
        left().setIsPlayOn(true);
        TWRecordToggle& toggle = *panel.btn_toggleRecord();
        press(toggle);
        return toggle;
    }
    // Plays for `seconds`; whether the take then holds more than `recorded`.
    bool playUntilRecorded(double seconds, float recorded) {
        // The recorded time can trail what was played, hence the wait. Callers ask for less than
        // they play, such as more than 0.5 of 1.0 seconds.
        playFor(seconds);
        return waitUntil([&] { return DJAudioEngine::recordingTimeElapsed() > recorded; });
    }
    // Whether the take, asked to end, ended (its file finished) with the
    // main thread's work run meanwhile and once after.
    bool takeEnded() {
        // Ending a take is not immediate: isRecording stays true until the file is finished. The
        // hand-driven main thread has to be moved on in each poll, or work queued on it would
        // never run.
        const bool ended = waitUntil([&] {
            mainThread_->advance(0.2);
            return !DJAudioEngine::isRecording();
        });
        // The wait stops as soon as the engine reports the end. This further step runs what was
        // queued by then, so labels and the next save path are up to date when the test reads
        // them.
        mainThread_->advance(0.2);
        return ended;
    }

    // Shared with the installed dialogs, so a test can set the answer and read the alerts through
    // this pointer while the panel uses the same object.
    std::shared_ptr<CancellingDialogs> dialogs_ = std::make_shared<CancellingDialogs>();
    std::filesystem::path folder_;
    // Empty when the variable was not set before the test, which TearDown needs to know.
    std::optional<std::string> oldMusic_;
    ItemPtr track_; // what the left deck plays during a take
};

TEST_F(RecordingPanelTest, TheBackgroundSizesBothTextLinesWithThePanelsHeight) {
    TWRecordButtonVC& panel = shownPanel();
    TWRecordButtonBGView* background = panel.buttonBGView();
    ASSERT_TRUE(background);
    EXPECT_EQ(background, panel.view());
    EXPECT_EQ(background->tf_leftText(), panel.lbl_filename());
    EXPECT_EQ(background->tf_rightText(), panel.lbl_time());
    // The font is two elevenths of the height, with a floor of 8 pixels: 88 gives 16 and 66 gives
    // 12, while 31 would give under 6 and so stays at 8.
    const struct {
        int height;
        int fontPixels;
    } cases[] = {{44, 8}, {88, 16}, {66, 12},
                 // Shorter panels keep the smallest readable text.
                 {31, 8}, {20, 8}};
    for (const auto& c : cases) {
        panel.view()->resize(200, c.height);
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.lbl_filename()->font().pixelSize(), c.fontPixels) << c.height;
        EXPECT_EQ(panel.lbl_time()->font().pixelSize(), c.fontPixels) << c.height;
    }
    EXPECT_FALSE(panel.lbl_filename()->text().isEmpty()) << "the text stays";
}

TEST_F(RecordingPanelTest, AClickRecordsTheMixToTheNextFreeNameAndTheNextNameMovesOn) {
    // Occupies the plain name, so the panel has to offer number 1; its content is compared at the
    // end to show that it was not written over.
    test::writeFileBytes(folder_ / "Set.wav", "an earlier recording");
    TWRecordButtonVC& panel = shownPanel();
    EXPECT_EQ(panel.currSavePath(), (folder_ / "Set 1.wav").string());
    EXPECT_EQ(panel.lbl_filename()->text(), QStringLiteral("Set 1.wav"));
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Not recording"));

    TWRecordToggle& toggle = startATakeOfThePlayingDeck(panel);
    ASSERT_TRUE(DJAudioEngine::isRecording()) << panel.lastProblem();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(dialogs_->alerts.empty());
    ASSERT_TRUE(playUntilRecorded(1.0, 0.5f));
    // The time label is refreshed by work on the main thread, so the clock must move before it is
    // read. Only the ending is compared, because the exact seconds depend on how far the take has
    // got.
    mainThread_->advance(0.2);
    EXPECT_TRUE(panel.lbl_time()->text().endsWith(QStringLiteral(" REC")))
        << panel.lbl_time()->text().toStdString();

    press(toggle);
    EXPECT_FALSE(toggle.isChecked()) << "off at once while the file is finished";
    ASSERT_TRUE(takeEnded());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Not recording"));
    // "Set.wav" and the finished "Set 1.wav" now both exist, so the next free number is 2.
    EXPECT_EQ(panel.currSavePath(), (folder_ / "Set 2.wav").string()) << "the next name after the stop";
    const std::string probe =
        test::runTool({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of",
                       "csv=p=0", (folder_ / "Set 1.wav").string()});
    // The csv output is the sample rate, then the channel count: a stereo file at 44100 Hz.
    // Searching for the text rather than comparing it allows for the line end.
    EXPECT_NE(probe.find("44100,2"), std::string::npos) << probe;
    EXPECT_EQ(test::readFileBytes(folder_ / "Set.wav"), "an earlier recording");
    left().setIsPlayOn(false);
}

TEST_F(RecordingPanelTest, ANameTakenByAnotherProgramDuringTheTakeSavesItUnderTheNextNumberAndSaysSo) {
    TWRecordButtonVC& panel = shownPanel();
    TWRecordToggle& toggle = startATakeOfThePlayingDeck(panel);
    ASSERT_TRUE(DJAudioEngine::isRecording()) << panel.lastProblem();
    ASSERT_EQ(panel.currSavePath(), (folder_ / "Set.wav").string());
    ASSERT_TRUE(playUntilRecorded(0.5, 0.2f));
    // The name shown at the start is not held during the take. Once another file sits there,
    // finishing has to look for a free name again: the take becomes "Set 1.wav", and the name
    // offered next moves on to "Set 2.wav".
    test::writeFileBytes(folder_ / "Set.wav", "another program's take");
    press(toggle);
    ASSERT_TRUE(takeEnded());
    EXPECT_TRUE(dialogs_->alerts.empty()) << "nothing failed";
    EXPECT_EQ(test::readFileBytes(folder_ / "Set.wav"), "another program's take");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Set 1.wav"));
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Saved as Set 1.wav"));
    EXPECT_EQ(panel.currSavePath(), (folder_ / "Set 2.wav").string());
    left().setIsPlayOn(false);
}

TEST_F(RecordingPanelTest, AFolderRemovedMidTakeIsToldWithTheFileThatHoldsTheTakeWhilePlaybackGoesOn) {
    TWRecordButtonVC& panel = shownPanel();
    TWRecordToggle& toggle = startATakeOfThePlayingDeck(panel);
    ASSERT_TRUE(DJAudioEngine::isRecording()) << panel.lastProblem();
    // Copied now, because the panel moves on to another name after the take and the checks below
    // need the path this one was recorded under.
    const std::string take = panel.currSavePath();
    ASSERT_TRUE(playUntilRecorded(1.0, 0.9f));
    std::filesystem::remove_all(folder_);
    // The writer sees it at its next header refresh, two seconds of audio on.
    for (int i = 0; i < 40 && DJAudioEngine::isRecording() && !DJAudioEngine::recordingFailure(); ++i) {
        // Plays a quarter of a second, then waits for the writer to report a failure or take in
        // more audio, so that playback does not run far ahead of it. Two seconds need about eight
        // rounds; the limit of 40 ends the loop after ten seconds of audio if no failure is ever
        // reported.
        playFor(0.25);
        const float before = DJAudioEngine::recordingTimeElapsed();
        waitUntil([&] { return DJAudioEngine::recordingFailure() || DJAudioEngine::recordingTimeElapsed() > before; });
    }
    ASSERT_TRUE(takeEnded());

    ASSERT_EQ(dialogs_->alerts.size(), 1u) << "the DJ is told";
    EXPECT_EQ(dialogs_->alerts[0].messageText, "The recording stopped: the recordings folder was removed.");
    // Any time under ten seconds matches; the exact figure depends on when the writer noticed.
    EXPECT_NE(dialogs_->alerts[0].informativeText.find("Everything recorded up to then (0:0"), std::string::npos)
        << dialogs_->alerts[0].informativeText;
    EXPECT_NE(dialogs_->alerts[0].informativeText.find("\n" + take), std::string::npos)
        << dialogs_->alerts[0].informativeText;
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Folder removed: take kept"));
    const std::string probe = test::runTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", take});
    // The take was cut no earlier than the refresh two seconds in, so at least that much must be
    // readable. If ffprobe printed nothing, atof gives 0 and the check fails.
    EXPECT_GE(std::atof(probe.c_str()), 2.0) << probe;
    EXPECT_TRUE(left().isPlayOn()) << "playback goes on";
    EXPECT_NE(panel.currSavePath(), take) << "the next name moves past the kept take";
    left().setIsPlayOn(false);
}

// A temporary part as a crash leaves it: a header that states `statedBytes`
// and `dataBytes` of audio behind it, last written `ageSeconds` ago.
void writeLeftoverPart(const std::filesystem::path& path, std::uint32_t statedBytes, std::size_t dataBytes,
                       double ageSeconds) {
    // The stated size is independent of the bytes that follow, so a header can lag behind its
    // audio as it does when a recorder is killed between two refreshes.
    const auto header = MakeTempPartHeader(statedBytes);
    std::string bytes(header.begin(), header.end());
    for (std::size_t i = 0; i < dataBytes; ++i) {
        // A changing pattern with values from 0 to 250, so the audio is not plain silence.
        bytes.push_back(char(i * 7 % 251));
    }
    test::writeFileBytes(path, bytes);
    // Must come after the write, which would set the time back to now. The age is turned into
    // whole milliseconds, so 0.25 seconds would be 250.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::milliseconds(long(ageSeconds * 1000)));
}

TEST_F(RecordingPanelTest, TakesACrashLeftAreRecoveredAtOnceWholeInOneFileAndToldOnceButLiveOnesAreLeftAlone) {
    // Parts of earlier versions (no take id) and of this one.
    const auto part = [&](const char* base, int n, const char* take = "") {
        // The number is padded to four digits, so part 1 is "temp0001". With a take id, the id
        // follows the number after a dash; snprintf cuts the name rather than run past the buffer.
        char name[160];
        if (*take == '\0') {
            std::snprintf(name, sizeof name, "%s.com.quillory.tarnwave.temp%.4i.wav", base, n);
        } else {
            std::snprintf(name, sizeof name, "%s.com.quillory.tarnwave.temp%.4i-%s.wav", base, n, take);
        }
        return folder_ / name;
    };
    // A second of audio is 352800 bytes here, 8 for each of 44100 stereo frames. The two parts add
    // up to 1.5 seconds although their headers state 0 and 88200 bytes; the 3 extra bytes are less
    // than a frame and are dropped.
    writeLeftoverPart(part("Set", 1), 0, 352800, 3600);      // header behind: a whole second
    writeLeftoverPart(part("Set", 2), 88200, 176400 + 3, 3600); // half a second and a torn frame
    writeLeftoverPart(part("Empty", 1), 0, 0, 3600);
    // Killed a moment ago, its final file half written: recovered at once.
    writeLeftoverPart(part("Fresh", 1, "0a0b0c0d"), 0, 88200, 0);
    // The id in this name matches the one in the part above, which ties the half-written file to
    // that take.
    test::writeFileBytes(folder_ / "Fresh.com.quillory.tarnwave.unfinished-0a0b0c0d.m4a", "half an mp4");
    // A recorder of another program sharing the folder holds its take,
    // however long ago it last wrote.
    writeLeftoverPart(part("Live", 1, "1a1b1c1d"), 0, 8000, 3600);
    // flock locks belong to the opened file, not the process, so this descriptor blocks the
    // recovery even from within the same program. O_CLOEXEC keeps the tools run below from
    // inheriting the descriptor, and with it the lock.
    const int live = ::open(part("Live", 1, "1a1b1c1d").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    TWRecordButtonVC& panel = shownPanel();
    const std::vector<std::string> kept = panel.keepLeftoverParts();

    // Also fixes the order of the result, Fresh before Set, which the alert text below follows.
    const std::vector<std::string> expected = {(folder_ / "Fresh (recovered).wav").string(),
                                               (folder_ / "Set (recovered).wav").string()};
    EXPECT_EQ(kept, expected);
    ASSERT_EQ(dialogs_->alerts.size(), 1u);
    EXPECT_EQ(dialogs_->alerts[0].messageText, "Recordings were cut short when Tarnwave last ended.");
    EXPECT_EQ(dialogs_->alerts[0].informativeText,
              "What had been recorded is kept as uncompressed WAVE in these files:\n" + expected[0] + " (0:00)\n" +
                  expected[1] + " (0:01)\nIt was being saved when Tarnwave ended; the unfinished file was removed.");
    // 88200 bytes at 352800 a second are 0.25 seconds; the joined parts are 1.5. The alert shows
    // whole seconds only, hence 0:00 and 0:01.
    const double seconds[] = {0.25, 1.5};
    for (int i = 0; i < 2; ++i) {
        const std::string probe = test::runTool(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", expected[i]});
        EXPECT_NEAR(std::atof(probe.c_str()), seconds[i], 0.001) << expected[i];
    }
    EXPECT_FALSE(std::filesystem::exists(part("Set", 1)));
    EXPECT_FALSE(std::filesystem::exists(part("Set", 2))) << "joined into the first";
    EXPECT_FALSE(std::filesystem::exists(part("Empty", 1))) << "nothing recorded, nothing kept";
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Fresh.com.quillory.tarnwave.unfinished-0a0b0c0d.m4a"));
    EXPECT_TRUE(std::filesystem::exists(part("Live", 1, "1a1b1c1d"))) << "a take held by a living recorder";

    // Emptied so that anything found in the list afterwards comes from the second call.
    dialogs_->alerts.clear();
    EXPECT_TRUE(panel.keepLeftoverParts().empty()) << "told once";
    EXPECT_TRUE(dialogs_->alerts.empty());

    // Its recorder gone (killed), the next start recovers it at once, off
    // the main thread, and tells on it.
    ::close(live);
    panel.keepLeftoverPartsInBackground();
    ASSERT_TRUE(waitUntil([&] {
        // Advancing by zero runs work that is already due without moving the clock; the alert is
        // delivered that way from the background search.
        mainThread_->advance(0.0);
        return !dialogs_->alerts.empty();
    }));
    // One file now, so the sentence is in the singular, and no unfinished file belonged to this
    // take, so that line is left out. 8000 bytes are about 0.02 seconds, shown as 0:00.
    EXPECT_EQ(dialogs_->alerts[0].informativeText,
              "What had been recorded is kept as uncompressed WAVE in this file:\n" +
                  (folder_ / "Live (recovered).wav").string() + " (0:00)");
}

TEST_F(RecordingPanelTest, AChosenFolderThatIsADanglingLinkIsKeptAndTheTakeGoesToTheDefaultFolderAsSaidBefore) {
    const std::filesystem::path drive = tmp_.path() / "drive";
    std::filesystem::create_directories(drive / "Sets");
    const std::filesystem::path link = tmp_.path() / "Sets on drive";
    std::filesystem::create_directory_symlink(drive / "Sets", link);
    std::filesystem::remove_all(drive); // the drive is unplugged
    // Set before the panel is first asked for, so the broken choice is what it starts with. Only
    // the folder falls back; the name "Set" and the extension from SetUp still apply.
    UserDefaults::standard().set(pref_recordFolderPath.name, link.string());
    const std::filesystem::path recordings = tmp_.path() / "Music" / "Tarnwave" / "Recordings";

    TWRecordButtonVC& panel = shownPanel();
    EXPECT_EQ(UserDefaults::standard().stringForKey(pref_recordFolderPath.name), link.string()) << "the DJ's choice stays";
    EXPECT_EQ(panel.currSavePath(), (recordings / "Set.wav").string());
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Folder unusable: using Recordings"))
        << "said before recording";
    // The label has room for the short notice only; the full reason with the path goes in its
    // tooltip.
    EXPECT_NE(panel.lbl_time()->toolTip().toStdString().find(link.string() + " cannot be used: it links to"),
              std::string::npos)
        << panel.lbl_time()->toolTip().toStdString();

    TWRecordToggle& toggle = startATakeOfThePlayingDeck(panel);
    ASSERT_TRUE(DJAudioEngine::isRecording()) << panel.lastProblem();
    EXPECT_TRUE(dialogs_->openPanels.empty()) << "the take starts at once";
    ASSERT_TRUE(playUntilRecorded(0.5, 0.2f));
    press(toggle);
    ASSERT_TRUE(takeEnded());
    EXPECT_TRUE(std::filesystem::exists(recordings / "Set.wav"));
    EXPECT_EQ(UserDefaults::standard().stringForKey(pref_recordFolderPath.name), link.string());
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Folder unusable: using Recordings"))
        << "said again for the next take";

    // The drive is back: its folder is used again and the notice goes.
    std::filesystem::create_directories(drive / "Sets");
    // Reading the settings again is enough to take up the returned folder. The path goes through
    // the link as chosen, and "Set.wav" is free there although the default folder now holds a file
    // of that name.
    panel.setupFilePathFromPrefs();
    EXPECT_EQ(panel.currSavePath(), (link / "Set.wav").string());
    EXPECT_EQ(panel.lbl_time()->text(), QStringLiteral("Not recording"));
    left().setIsPlayOn(false);
}

TEST(RecordingOutcomeTextTest, TheDJIsToldWhyTheTakeStoppedAndWhereItIs) {
    RecordingOutcome fine;
    fine.files = {"/m/Set.m4a"};
    EXPECT_TRUE(recordingOutcomeMessage(fine).message.empty()) << "a take that ended well needs no word";

    // endedTake separates the two kinds of failure: true when the problem cut the recording short,
    // false when it was recorded whole and only saving it as chosen failed. 83.7 seconds are told
    // as 1:23.
    RecordingOutcome full;
    full.failed = true;
    full.endedTake = true;
    full.systemError = ENOSPC;
    full.files = {"/m/Set.wav"};
    full.keptUncompressed = true;
    full.seconds = 83.7;
    const RecordingOutcomeMessage toldFull = recordingOutcomeMessage(full);
    EXPECT_EQ(toldFull.message, "The recording stopped: the disk is full.");
    EXPECT_EQ(toldFull.details, "Everything recorded up to then (1:23) is kept in this file:\n/m/Set.wav\n"
                                "There was no room to encode it, so it is kept as uncompressed WAVE.");

    RecordingOutcome parts = full;
    parts.endedTake = false;
    parts.files = {"/m/Set - part 1.wav", "/m/Set - part 2.wav"};
    EXPECT_EQ(recordingOutcomeMessage(parts).message, "The recording could not be saved as chosen: the disk is full.");
    // The first 58 characters end just after "/m/Set ", enough to check the changed opening and
    // the plural without repeating both paths.
    EXPECT_EQ(recordingOutcomeMessage(parts).details.substr(0, 58),
              "The whole recording (1:23) is kept in these files:\n/m/Set ");

    // With no files listed there is nothing to point to, so the details say that instead of giving
    // a time and a path.
    RecordingOutcome nothing;
    nothing.failed = true;
    nothing.endedTake = true;
    nothing.systemError = EACCES;
    EXPECT_EQ(recordingOutcomeMessage(nothing).message,
              "The recording stopped: the recordings folder can no longer be written to.");
    EXPECT_EQ(recordingOutcomeMessage(nothing).details, "Nothing had been recorded.");

    // The percentage is cut, not rounded: 0.456 reads 45%. Both 0 and 1 are valid fractions, while
    // values outside that range, such as 2.0 and -1.0, give dots in place of a number.
    const struct {
        bool failed;
        int error;
        float fraction;
        const char* text;
    } saving[] = {{false, 0, 0.456f, "Saving 45%"},
                  {true, ENOSPC, 0.0f, "Disk full: saving 0%"},
                  {true, ENOENT, 1.0f, "Folder removed: saving 100%"},
                  {true, EROFS, 2.0f, "Folder locked: saving..."},
                  {true, EIO, -1.0f, "Stopped: saving..."}};
    for (const auto& c : saving) {
        EXPECT_EQ(recordingSavingText(c.failed, c.error, c.fraction), c.text);
    }
    // The flag says whether a file with the take remains; the error only chooses the words before
    // the colon.
    EXPECT_EQ(recordingEndedText(ENOSPC, true), "Disk full: take kept");
    EXPECT_EQ(recordingEndedText(EIO, false), "Stopped: nothing kept");
}

TEST_F(RecordingPanelTest, AnUnwritableFolderLeavesTheButtonOffWithTheReasonAndNoFileBehind) {
    const std::filesystem::path music = tmp_.path() / "Music";
    // Made beforehand so that the chooser has an existing Music folder to open in.
    std::filesystem::create_directories(music);
    // An existing directory in which no file can be created. It therefore passes as the folder in
    // use and shows up in the save path, and the problem only comes out when the press checks for
    // writing.
    UserDefaults::standard().set(pref_recordFolderPath.name, "/proc");
    TWRecordButtonVC& panel = shownPanel();
    ASSERT_EQ(panel.currSavePath(), "/proc/Set.wav");
    TWRecordToggle& toggle = *panel.btn_toggleRecord();
    // The check fails and the chooser opens; dialogs_->answer is unset, so it counts as cancelled
    // and no recording starts.
    press(toggle);
    EXPECT_FALSE(DJAudioEngine::isRecording());
    EXPECT_FALSE(toggle.isChecked());
    ASSERT_EQ(dialogs_->openPanels.size(), 1u) << "asked for another folder";
    EXPECT_TRUE(dialogs_->openPanels[0].chooseDirectories);
    EXPECT_EQ(dialogs_->openPanels[0].title,
              "Cannot write to the recordings folder. Choose folder for recordings...")
        << "the title says why it opens";
    EXPECT_EQ(dialogs_->openPanels[0].startDirectory, music) << "in the Music folder, not the unwritable one";
    EXPECT_TRUE(panel.lbl_time()->text().startsWith(QStringLiteral("Cannot write")))
        << panel.lbl_time()->text().toStdString();
    EXPECT_FALSE(std::filesystem::exists("/proc/Set.wav"));
}

TEST_F(RecordingPanelTest, AFreshStartRecordsOnTheFirstPressIntoTheDefaultFolderEvenWhenItWentMissing) {
    const std::filesystem::path recordings = tmp_.path() / "Music" / "Tarnwave" / "Recordings";
    for (const bool removeBeforePress : {false, true}) {
        SCOPED_TRACE(removeBeforePress ? "folder removed after start" : "fresh start");
        // Without the stored folder and the Music directory, each round begins like a first start;
        // clearing the directory also frees the name "Set.wav" that the round before has used.
        UserDefaults::standard().remove(pref_recordFolderPath.name);
        std::filesystem::remove_all(tmp_.path() / "Music");
        TWRecordButtonVC& panel = shownPanel();
        EXPECT_EQ(UserDefaults::standard().stringForKey(pref_recordFolderPath.name), recordings.string());
        EXPECT_TRUE(std::filesystem::is_directory(recordings)) << "made when it became the setting";
        if (removeBeforePress) {
            // Removed after the panel has already made it, so the press itself has to make the
            // folder again instead of relying on the earlier step.
            std::filesystem::remove_all(tmp_.path() / "Music");
        }
        TWRecordToggle& toggle = *panel.btn_toggleRecord();
        press(toggle);
        EXPECT_TRUE(DJAudioEngine::isRecording()) << panel.lastProblem();
        EXPECT_TRUE(dialogs_->openPanels.empty()) << "no chooser was needed";
        EXPECT_TRUE(dialogs_->alerts.empty());
        EXPECT_EQ(panel.currSavePath(), (recordings / "Set.wav").string());
        DJAudioEngine::stopRecording();
        // Stopping only asks for the end. The wait keeps the panel from being released, and the
        // next round from deleting the folder, while the file is still being finished.
        ASSERT_TRUE(waitUntil([] { return !DJAudioEngine::isRecording(); }));
        TWRecordButtonVC::releaseSharedInstance();
    }
}

TEST_F(RecordingPanelTest, AnotherFolderChosenAfterAFailedCheckRecordsThere) {
    UserDefaults::standard().set(pref_recordFolderPath.name, "/proc");
    // The chooser will now return this folder instead of a cancel. One press then covers the whole
    // path: failed check, choice, stored setting and a take started in the new place.
    dialogs_->answer = folder_;
    TWRecordButtonVC& panel = shownPanel();
    TWRecordToggle& toggle = *panel.btn_toggleRecord();
    press(toggle);
    ASSERT_TRUE(DJAudioEngine::isRecording());
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(UserDefaults::standard().stringForKey(pref_recordFolderPath.name), folder_.string());
    EXPECT_EQ(panel.currSavePath(), (folder_ / "Set.wav").string());
    // The reason from the failed check must not linger once the recording has started.
    EXPECT_TRUE(panel.lastProblem().empty());
}

TEST_F(RecordingPanelTest, ARecordingStartedElsewhereIsLeftAloneAndAlreadyShownOn) {
    // Started straight on the engine before the panel exists, so the panel can only learn of it
    // from the engine's state. Zero means the start succeeded.
    ASSERT_EQ(DJAudioEngine::startRecordingToPath((folder_ / "Other.wav").string(), 0, false, 44100), 0);
    TWRecordButtonVC& panel = shownPanel();
    TWRecordToggle& toggle = *panel.btn_toggleRecord();
    EXPECT_TRUE(toggle.isChecked()) << "the engine's real state";
    // Asks for recording while the engine is already recording. The handler must neither stop the
    // other recording nor report a failure.
    toggle.setChecked(true);
    panel.btnPress_ToggleRecord();
    EXPECT_TRUE(DJAudioEngine::isRecording());
    EXPECT_TRUE(dialogs_->alerts.empty());
}

TEST_F(RecordingPanelTest, TheRecordControlNeverClaimsARecordingStartedElsewhere) {
    TWRecordButton button;
    button.resize(300, 40);
    button.show();
    // In 300 by 40 the height is the limit: a square of 40 at x = 130, with its centre at (150,
    // 20).
    const Rect r = recordButtonRect(Size{300, 40});
    // Turns the y-up point into Qt's coordinates, which count from the top; the view's height of
    // 40 is needed for that.
    const QPointF centre = toQtPoint(Point{r.x + r.width / 2, r.y + r.height / 2}, 40);
    EXPECT_EQ(button.currSavePath(), (folder_ / "Set.wav").string());

    ASSERT_EQ(DJAudioEngine::startRecordingToPath((folder_ / "Other.wav").string(), 0, false, 44100), 0);
    test::clickAt(button, centre);
    EXPECT_FALSE(button.isOn()) << "another recording runs: the control stays off";
    EXPECT_TRUE(DJAudioEngine::isRecording());
    DJAudioEngine::stopRecording();
    // The engine counts as recording until the other file is finished, and a click before then
    // would be turned down like the one above.
    ASSERT_TRUE(waitUntil([] { return !DJAudioEngine::isRecording(); }));

    test::clickAt(button, centre);
    EXPECT_TRUE(button.isOn());
    EXPECT_TRUE(DJAudioEngine::isRecording());
    // No deck is playing here; the take only has to hold some audio before it is stopped.
    ASSERT_TRUE(playUntilRecorded(0.5, 0.2f));
    test::clickAt(button, centre);
    EXPECT_FALSE(button.isOn());
    ASSERT_TRUE(waitUntil([] { return !DJAudioEngine::isRecording(); }));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Set.wav"));
}

} // namespace
} // namespace tw
