// The preferences: the formulas as tables, the first-run reset, each control
// writing its key, the device lists, the MIDI table and the engine restart
// on every kind of close.

#include "shell/ShellTestSupport.h"

#include "engine/util/DJPrefs.h"

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "controllers/FakeMidiBackend.h"
#include "controllers/MIDIManager.h"
#include "shell/preferences/MIDIDeviceTableCell.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/preferences/PreferencesFormulas.h"
#include "shell/preferences/SettingsWriter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

#include <map>

namespace tw::test {
namespace {

using namespace PreferencesFormulas;

TEST(PreferencesFormulasTest, CapMapping) {
    struct Case {
        float slider;
        float cap;
    };
    for (const Case c : {Case{0.0f, 0.5f}, Case{1.0f, 50.0f}, Case{0.5f, 6.6875f}}) {
        EXPECT_FLOAT_EQ(capForSliderValue(c.slider), c.cap) << c.slider;
        EXPECT_NEAR(sliderValueForCap(c.cap), c.slider, 1e-6) << c.cap;
    }
    // Worked backwards: (3.0 - 0.5) / 49.5 is about 0.0505, and its cube root is 0.3696.
    EXPECT_NEAR(sliderValueForCap(3.0f), 0.3696f, 1e-4);
}

// The sizes follow from 352,800 bytes a second with units of 1024: 1200 seconds are 423,360,000
// bytes, or 403.75 MB. The time drops fractions, so 2.5 seconds read as 0:02. Zero and negative
// lengths mean no limit, while a tiny positive one is still a length.
TEST(PreferencesFormulasTest, LengthTexts) {
    struct Case {
        float seconds;
        const char* text;
    };
    for (const Case c : {Case{1200, "20:00 (about 403.75 MB)"}, Case{60, "1:00 (about 20.19 MB)"},
                         Case{3725, "1:02:05 (about 1253.30 MB)"}, Case{2.5f, "0:02 (about 861.33 kB)"},
                         Case{0, "No limit"}, Case{-1, "No limit"}, Case{0.001f, "0:00 (about 352.80 bytes)"}}) {
        EXPECT_EQ(timeAndByteFormatString(c.seconds), c.text) << c.seconds;
    }
    // The slider's far end stands for no limit and gives -1; a position below it is the length in
    // seconds.
    EXPECT_EQ(lengthForSlider(3600, 3600), -1.0f);
    EXPECT_EQ(lengthForSlider(1200, 3600), 1200.0f);
}

TEST(PreferencesFormulasTest, RecentDevicesAndOfferedOutputs) {
    // The chosen name moves to the front without appearing twice, and the list holds at most
    // three. In the next line "D" is new, so the oldest entry, "C", drops out.
    EXPECT_EQ(recentDeviceList({"A", "B", "C"}, "B"), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(recentDeviceList({"B", "A", "C"}, "D"), (std::vector<std::string>{"D", "B", "A"}));
    EXPECT_EQ(recentDeviceList({}, "A"), (std::vector<std::string>{"A"}));
    // "AirPlay" is left out however its letters are cased, and the other names keep their order.
    EXPECT_EQ(offeredOutputNames({"AirPlay", "Speakers", "airplay", "AIRPLAY", "Phones"}),
              (std::vector<std::string>{"Speakers", "Phones"}));
    // The last argument is the index to fall back on when the name is not in the list. Index 1
    // lies outside a list of one, so the answer is -1, no selection.
    EXPECT_EQ(selectionFor({"Speakers"}, "Gone", 1), -1);
    EXPECT_EQ(selectionFor({"Speakers"}, "Gone", 0), 0); // one device: the monitor is the same device
    EXPECT_EQ(selectionFor({"A", "B"}, "B", 0), 1);
}

// Covers small conversions whose edge values matter: rows to levels and back, the words for the
// sync snap, and the limiting of a number to a range.
TEST(PreferencesFormulasTest, BeatLevelsSyncWordsAndRanges) {
    struct Row {
        int row;
        int level;
    };
    for (const Row r : {Row{0, -1}, Row{1, 1}, Row{2, 2}}) {
        EXPECT_EQ(beatDetectionLevelForRow(r.row), r.level);
    }
    struct Level {
        long long stored;
        int row;
    };
    // Levels 0 and 7 belong to no row. They can still be found in a settings store, and both then
    // show as row 2.
    for (const Level l : {Level{-1, 0}, Level{0, 2}, Level{1, 1}, Level{2, 2}, Level{7, 2}}) {
        EXPECT_EQ(rowForBeatDetectionLevel(l.stored), l.row) << l.stored;
    }
    EXPECT_STREQ(syncSnapDescription(0.0f), "(immediate)");
    // The words change exactly at 0.5: 0.49 still counts as quick, 0.5 already as slow, and zero
    // has a word of its own.
    EXPECT_STREQ(syncSnapDescription(0.49f), "(quickly)");
    EXPECT_STREQ(syncSnapDescription(0.5f), "(slowly)");
    EXPECT_EQ(conformedToRange(-3, 0, 60), 0);
    EXPECT_EQ(conformedToRange(75, 0, 60), 60);
    EXPECT_EQ(conformedToRange(12, 0, 60), 12);
}

// Fixture for the tests that need the real window. The controller is shared across the program, so
// it is released before and after each test; otherwise a window loaded from another test's
// settings would be reused.
class PreferencesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        PreferencesController::releaseController();
    }
    void TearDown() override {
        PreferencesController::releaseController();
        // The shared manager exists only in tests that installed one, hence the null check. Its
        // timer is stopped before the manager is let go.
        if (auto manager = MIDIManager::sharedManager()) {
            manager->stopAutoConnectTimer();
        }
        MIDIManager::installShared(nullptr);
        ShellTest::TearDown();
    }
    // Asking for the window makes the controller load it, and the first load runs the first-run
    // reset unless the store says that it has already run. Settings that a test wants the loading
    // to see must therefore be stored before the first call. Later calls return the same
    // controller until it is released.
    PreferencesController& prefs() {
        PreferencesController& p = PreferencesController::controller();
        p.window();
        return p;
    }
    // A real click, so the group's handler runs as it would for a user. The id must belong to a
    // button in the group, since the result is not checked for null.
    static void click(QButtonGroup* group, int id) { group->button(id)->click(); }
};

TEST_F(PreferencesTest, TheFirstLoadRunsTheResetAndStoresItsDefaults) {
    // The launch step stores the standards, the cap among them, but does not mark the first run as
    // done. That is left to the first loading of the window.
    PreferencesController::ensureStandards();
    UserDefaults& store = UserDefaults::standard();
    EXPECT_FALSE(store.contains(pref_isAfterFirstRun.name));
    prefs();
    EXPECT_TRUE(store.boolForKey(pref_isAfterFirstRun.name));
    EXPECT_EQ(store.integerForKey(pref_beatDetectionLevel.name), 2);
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_maxTurntableTrackLength.name), 1200.0);
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_maxBeatPlayerTrackLength.name), 60.0);
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_maxSFXPlayerTrackLength.name), 60.0);
    EXPECT_EQ(store.stringForKey(pref_autoDJMode.name), pref_autoDJMode_QuickFade);
    // The launch's cap was already stored: the first-run reset keeps it.
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_audioVolumeCap.name), 3.0);
    EXPECT_TRUE(store.boolForKey(pref_audioVolumeDoSmoothCap.name));
    // The reset also asks for an engine restart, which stays pending until the window closes.
    EXPECT_TRUE(prefs().restartEngineOnClose());
    PreferencesController::ensureStandards();
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_audioVolumeCap.name), 3.0);
}

// What a user set in the window, every value other than the one a launch or
// a reset would write.
struct UserSetting {
    const char* key;
    Value value;
};
// Shared by two tests: one expects these values to survive, the other expects a reset to replace
// them. Both work only while each value differs from the defaults: the cap is 4.3 where a launch
// stores 3.0 and a reset 2.0, and the beat player limit is -1, no limit, where the default is 60.
// A setting added here needs a value chosen the same way.
std::vector<UserSetting> settingsAUserChose() {
    return {
        {pref_DraggingTurntableScratches.name, Value(false)},
        {pref_audioVolumeCap.name, Value(4.3)},
        {pref_audioVolumeDoSmoothCap.name, Value(false)},
        {pref_ScratchVinylLinear.name, Value(true)},
        {pref_newTrackChangeEffects.name, Value(true)},
        {pref_beatDetectionLevel.name, Value(1)},
        {pref_syncSnapSpeed.name, Value(0.25)},
        {pref_maxTurntableTrackLength.name, Value(300.0)},
        {pref_maxBeatPlayerTrackLength.name, Value(-1.0)},
        {pref_maxSFXPlayerTrackLength.name, Value(12.0)},
        {pref_autoDJMode.name, Value(pref_autoDJMode_SpeedSet)},
    };
}

TEST_F(PreferencesTest, NeitherALaunchNorTheFirstOpeningChangesWhatTheUserSet) {
    UserDefaults& store = UserDefaults::standard();
    const auto chosen = settingsAUserChose();
    // Stored without the first-run mark, so the opening below does run the first-run reset and has
    // these values in its way.
    for (const UserSetting& s : chosen) {
        store.set(s.key, s.value);
    }
    PreferencesController::ensureStandards(); // a launch
    // The engine plays with the user's cap from the start, not its own.
    EXPECT_FLOAT_EQ(DJAudioEngine::audioCap(), 4.3f);
    EXPECT_FALSE(DJAudioEngine::doesCapAudioDynamically());
    prefs();                                  // the first opening runs the first-run reset
    PreferencesController::ensureStandards(); // the next launch
    EXPECT_TRUE(store.boolForKey(pref_isAfterFirstRun.name));
    EXPECT_FALSE(store.boolForKey(pref_doEnableGestures.name));
    for (const UserSetting& s : chosen) {
        // Compares the stored value itself, so a change of type or a removed key shows up too.
        EXPECT_EQ(store.object(s.key), s.value) << s.key;
    }
    // The ids run against the setting here: button 1 means that dragging does not scratch, which
    // is what the user chose.
    EXPECT_EQ(prefs().controls().mtrx_dragTurntableDoesScratch->checkedId(), 1);
    EXPECT_EQ(prefs().controls().tf_audioOutCapAmount->text(), QStringLiteral("4.3"));
}

TEST_F(PreferencesTest, ResetPreferencesResetsEverySettingTheWindowShows) {
    UserDefaults& store = UserDefaults::standard();
    // With the first run marked as done, opening the window resets nothing, so the changes found
    // below come from resetPreferences alone.
    store.set(pref_isAfterFirstRun.name, Value(true));
    // The library path is not among the settings to be reset; it must come through unchanged.
    store.set(pref_iTunesPath.name, Value("/music/library.xml"));
    for (const UserSetting& s : settingsAUserChose()) {
        store.set(s.key, s.value);
    }
    PreferencesController& p = prefs();
    // Answers the confirmation question with yes, so no dialog waits for a user.
    p.setQuestionAnswererForTesting([](const QString&) { return true; });
    ASSERT_TRUE(p.resetPreferences());
    struct Expected {
        const char* key;
        Value value; // null: unset
    };
    // The cap returns to 2.0 here, not to the 3.0 that a launch stores. Two keys are removed
    // rather than written, and their controls then have to show the default by themselves.
    const Expected expected[] = {
        {pref_DraggingTurntableScratches.name, Value(true)},
        {pref_audioVolumeCap.name, Value(2.0)},
        {pref_audioVolumeDoSmoothCap.name, Value(true)},
        {pref_ScratchVinylLinear.name, Value()},
        {pref_newTrackChangeEffects.name, Value()},
        {pref_beatDetectionLevel.name, Value(2)},
        {pref_syncSnapSpeed.name, Value(0.0)},
        {pref_maxTurntableTrackLength.name, Value(1200.0)},
        {pref_maxBeatPlayerTrackLength.name, Value(60.0)},
        {pref_maxSFXPlayerTrackLength.name, Value(60.0)},
        {pref_autoDJMode.name, Value(pref_autoDJMode_QuickFade)},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(store.object(e.key), e.value) << e.key;
    }
    EXPECT_EQ(store.stringForKey(pref_iTunesPath.name), "/music/library.xml");
    const auto& c = p.controls();
    // The controls must follow the store without the window being opened again. For the effects
    // and dragging groups the id is the reverse of the setting: effects unset selects button 1,
    // dragging on selects button 0.
    EXPECT_EQ(c.mtrx_scratchByRotation->checkedId(), 0);
    EXPECT_EQ(c.mtrx_changeEffectsOnNewTrack->checkedId(), 1);
    EXPECT_EQ(c.mtrx_dragTurntableDoesScratch->checkedId(), 0);
    EXPECT_EQ(c.seg_autoDJMode->checkedId(), 1);
}

// Works each control and reads its key straight back from the store. The window opens after a
// first-run reset, so the starting values are the defaults.
TEST_F(PreferencesTest, ControlsWriteTheirKeys) {
    PreferencesController& p = prefs();
    const auto& c = p.controls();
    UserDefaults& store = UserDefaults::standard();
    click(c.mtrx_scratchByRotation, 1);
    EXPECT_TRUE(store.boolForKey(pref_ScratchVinylLinear.name));
    // Button 1 is the "off" choice of this group, so clicking it stores false. The effects group
    // below is the same way round: its button 0 stores true.
    click(c.mtrx_dragTurntableDoesScratch, 1);
    EXPECT_FALSE(store.boolForKey(pref_DraggingTurntableScratches.name));
    click(c.mtrx_changeEffectsOnNewTrack, 0);
    EXPECT_TRUE(store.boolForKey(pref_newTrackChangeEffects.name));
    click(c.mtrx_beatDetectLevel, 0);
    EXPECT_EQ(store.integerForKey(pref_beatDetectionLevel.name), -1);

    c.sld_audioOutCap->setValue(c.sld_audioOutCap->maximum());
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_audioVolumeCap.name), 50.0);
    EXPECT_EQ(c.tf_audioOutCapAmount->text(), QStringLiteral("50.0"));
    // The window was never shown, so isVisible would be false for any control. isHidden tells
    // whether this one was hidden itself.
    EXPECT_FALSE(c.iv_audioOutHighValueWarning->isHidden());
    c.sld_audioOutCap->setValue(0);
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_audioVolumeCap.name), 0.5);
    EXPECT_EQ(c.tf_audioOutCapAmount->text(), QStringLiteral("0.5"));
    EXPECT_TRUE(c.iv_audioOutHighValueWarning->isHidden());

    // A click toggles the box, and the first-run reset had left it on, so the key turns false and
    // the summary changes to the text about a sudden cap.
    c.btn_audioOutDynamicCap->click();
    EXPECT_FALSE(store.boolForKey(pref_audioVolumeDoSmoothCap.name));
    EXPECT_TRUE(c.tf_audioOutDynamicSummary->text().startsWith(QStringLiteral("A sudden cap")));

    // The slider's end position is stored as -1, the value for no limit, rather than as a number
    // of seconds.
    c.sld_maxSFXTime->setValue(c.sld_maxSFXTime->maximum());
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_maxSFXPlayerTrackLength.name), -1.0);
    EXPECT_EQ(c.tf_maxSFXBytes->text(), QStringLiteral("No limit"));

    c.sld_syncSnapSpeed->setValue(0);
    EXPECT_EQ(c.tf_syncSnapDescription->text(), QStringLiteral("(immediate)"));
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_syncSnapSpeed.name), 0.0);

    click(c.seg_autoDJMode, 0);
    EXPECT_EQ(store.stringForKey(pref_autoDJMode.name), pref_autoDJMode_SpeedSet);
    // The time boxes belong to the speed-set mode: they show when it is chosen and hide again with
    // the quick fade.
    EXPECT_FALSE(c.timeBoxes.front()->isHidden());
    click(c.seg_autoDJMode, 1);
    EXPECT_EQ(store.stringForKey(pref_autoDJMode.name), pref_autoDJMode_QuickFade);
    EXPECT_TRUE(c.timeBoxes.front()->isHidden());

    // A typed number is held to the range of its stepper: 99 is replaced in the field by the
    // stepper's maximum.
    c.timeFields[0]->setText(QStringLiteral("99"));
    p.autoDJMinMaxTextChanged();
    EXPECT_EQ(c.timeFields[0]->text().toDouble(), c.timeSteppers[0]->maximum());
}

TEST_F(PreferencesTest, LoadingClampsTheSyncSnapAndShowsTheStoredCap) {
    UserDefaults& store = UserDefaults::standard();
    // Marked as done so that the window loads the values below instead of running the first-run
    // reset.
    store.set(pref_isAfterFirstRun.name, Value(true));
    store.set(pref_syncSnapSpeed.name, Value(1.7));
    store.set(pref_audioVolumeCap.name, Value(3.0));
    store.set(pref_beatDetectionLevel.name, Value(0));
    const auto& c = prefs().controls();
    // 1.7 lies above the range, and loading writes the limited value back to the store, not just
    // to the slider.
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_syncSnapSpeed.name), 1.0);
    EXPECT_EQ(c.tf_syncSnapDescription->text(), QStringLiteral("(slowly)"));
    // The slider counts in thousandths, so the cap 3.0 sits near position 370. The tolerance is
    // one step.
    EXPECT_NEAR(c.sld_audioOutCap->value() / 1000.0, 0.3696, 1e-3);
    EXPECT_EQ(c.mtrx_beatDetectLevel->checkedId(), 2);
    EXPECT_FALSE(prefs().restartEngineOnClose());
    // Shown, not written back rounded to the slider's step.
    EXPECT_EQ(store.doubleForKey(pref_audioVolumeCap.name), 3.0);
    EXPECT_EQ(c.tf_audioOutCapAmount->text(), QStringLiteral("3.0"));
    prefs().close();
    // Releasing the controller makes the next call build and load a new window, which must leave
    // the cap alone as well.
    PreferencesController::releaseController();
    prefs();
    EXPECT_EQ(store.doubleForKey(pref_audioVolumeCap.name), 3.0);
}

// The settings in a real file, to see when it is written.
class PreferencesFileTest : public PreferencesTest {
protected:
    // The store is pointed at the file after the base set-up has run. The first-run mark then
    // keeps the opening from resetting settings and asking for writes of its own.
    void SetUp() override {
        PreferencesTest::SetUp();
        UserDefaults::resetStandard(file_);
        UserDefaults::standard().set(pref_isAfterFirstRun.name, Value(true));
    }
    void TearDown() override {
        // A write still pending must finish while the file's folder exists and the store still
        // points at it. The store is taken off the file last, so the next test does not inherit
        // it.
        SettingsWriter::shared().flushAndWait();
        PreferencesTest::TearDown();
        UserDefaults::resetStandard({});
    }
    // Reads the file afresh on each call and goes past the store in memory. A file that cannot be
    // read, one that holds no dictionary and an absent key all give a null value, so a test can
    // poll this before the first write.
    Value onDisk(const char* key) const {
        const plist::ParseResult read = plist::readFile(file_);
        if (!read || !read.value->isDictionary()) {
            return {};
        }
        const auto& dictionary = read.value->asDictionary();
        const auto it = dictionary.find(key);
        return it == dictionary.end() ? Value() : it->second;
    }
    TempDir dir_{"tarnwave-prefs-file"};
    // Built from dir_, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path file_ = dir_ / "Preferences.plist";
};

TEST_F(PreferencesFileTest, SliderStepsAreWrittenLaterInOneWriteOffTheMainThread) {
    PreferencesController& p = prefs();
    const auto& c = p.controls();
    SettingsWriter& writer = SettingsWriter::shared();
    // Gets writes left over from opening the window out of the way, so the count and the file
    // content taken next are a steady starting point.
    ASSERT_TRUE(writer.flushAndWait());
    const Value before = onDisk(pref_audioVolumeCap.name);
    const int writesBefore = writer.writesStarted();
    // A drag: many steps of the cap, the sync snap and a length slider.
    for (int step = 0; step <= 50; ++step) {
        // The last step leaves the cap slider at 800, the sync snap at 1000 and the length at 150.
        // The checks below expect those end positions: 0.8 on the cap curve, a snap of 1.0 and 150
        // seconds.
        c.sld_audioOutCap->setValue(300 + step * 10);
        c.sld_syncSnapSpeed->setValue(step * 20);
        c.sld_maxTurntableTime->setValue(100 + step);
    }
    const double cap = UserDefaults::standard().doubleForKey(pref_audioVolumeCap.name);
    EXPECT_FLOAT_EQ(float(cap), capForSliderValue(0.8f)); // stored in memory at once
    EXPECT_EQ(onDisk(pref_audioVolumeCap.name), before);       // the main thread wrote nothing
    // Holds because the write is delayed: the drag and these checks have to be over before the
    // delay runs out.
    EXPECT_EQ(writer.writesStarted(), writesBefore);
    EXPECT_TRUE(writer.isWritePending());
    ASSERT_TRUE(waitUntil([&] { return onDisk(pref_audioVolumeCap.name) == Value(cap); }));
    // The 153 slider steps over three keys end up in a single write, and the two lines below show
    // that it carried the other keys too.
    EXPECT_EQ(writer.writesStarted(), writesBefore + 1);
    EXPECT_EQ(onDisk(pref_maxTurntableTrackLength.name), Value(150.0));
    EXPECT_EQ(onDisk(pref_syncSnapSpeed.name), Value(double(1.0f)));
}

TEST_F(PreferencesFileTest, ClosingTheWindowOrQuittingWritesWhatIsPending) {
    PreferencesController& p = prefs();
    p.showWindow();
    SettingsWriter& writer = SettingsWriter::shared();
    p.controls().sld_maxSFXTime->setValue(42);
    ASSERT_TRUE(writer.isWritePending());
    p.close(); // starts the write at once, without the second's wait
    EXPECT_FALSE(writer.isWritePending());
    // Closing starts the write but does not wait for it, so the file is polled until the value
    // arrives.
    ASSERT_TRUE(waitUntil([&] { return onDisk(pref_maxSFXPlayerTrackLength.name) == Value(42.0); }));

    p.showWindow();
    // A value other than the 42 already in the file, so the check below can only pass through a
    // second write.
    p.controls().sld_maxSFXTime->setValue(43);
    ASSERT_TRUE(writer.flushAndWait()); // what the quit does, on any path (also SIGTERM)
    EXPECT_EQ(onDisk(pref_maxSFXPlayerTrackLength.name), Value(43.0));
}

TEST_F(PreferencesTest, TheOutputsAreNeverReopenedWhileTheApplicationEnds) {
    TWMainWindowWC::showMainWindow();
    PreferencesController& p = prefs();
    int restarts = 0;
    // Counts the restarts instead of performing them, so the test can tell a skipped restart from
    // one that ran.
    p.setEngineRestarterForTesting([&] { ++restarts; });
    p.showWindow();
    p.controls().monitorDevicePopup->setCurrentIndex(0);
    p.monitorAudioOutputSelected();
    // Makes sure that a restart is really asked for; without it, the zero count below would prove
    // nothing.
    ASSERT_TRUE(p.restartEngineOnClose());
    // Closing the main window (the application then ends) closes this one too.
    ASSERT_TRUE(TWMainWindowWC::sharedInstance()->window()->performClose());
    EXPECT_FALSE(p.window()->isVisible());
    EXPECT_EQ(restarts, 0);

    // Once the end has begun, no close restarts them either.
    p.showWindow();
    PreferencesController::applicationWillTerminate();
    p.close();
    EXPECT_EQ(restarts, 0);
    // The quitting flag is shared by the program, so it has to be cleared for later tests. The
    // restart asked for earlier is still pending, and an ordinary close now runs it once, which
    // shows that the closes before were held back by the flag.
    PreferencesController::setApplicationIsQuittingForTesting(false);
    p.showWindow();
    p.close();
    EXPECT_EQ(restarts, 1);
}

TEST_F(PreferencesTest, DeviceChoicesFollowTheRecentListRule) {
    PreferencesController& p = prefs();
    const auto& c = p.controls();
    ASSERT_EQ(c.primaryDevicePopup->count(), 2); // the test engine's "Speakers" and "Phones"
    // With nothing chosen yet, the primary takes the first device and the monitor the second.
    EXPECT_EQ(c.primaryDevicePopup->currentText(), QStringLiteral("Speakers"));
    EXPECT_EQ(c.monitorDevicePopup->currentText(), QStringLiteral("Phones"));
    UserDefaults& store = UserDefaults::standard();
    // "Phones" is put in the middle of the stored list, so choosing it has to move it to the front
    // and close the gap it leaves, with the length still three.
    Value::Array stored{Value("A"), Value("Phones"), Value("C")};
    store.set(pref_recentSelectedPrimaryOut.name, Value(stored));
    c.primaryDevicePopup->setCurrentIndex(1);
    p.primaryAudioOutputSelected();
    const Value::Array got = store.arrayForKey(pref_recentSelectedPrimaryOut.name);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].asString(), "Phones");
    EXPECT_EQ(got[1].asString(), "A");
    EXPECT_EQ(got[2].asString(), "C");
    // This key holds the device that was selected before the choice, not the new one.
    EXPECT_EQ(store.stringForKey(pref_lastSelectedPrimaryOut.name), "Speakers");
}

TEST_F(PreferencesTest, EveryKindOfCloseRestartsTheEngineWhenAChangeAsksForIt) {
    PreferencesController& p = prefs();
    p.showWindow();
    ASSERT_TRUE(p.restartEngineOnClose()); // the first-run reset
    // Closed by its title bar (or the main window): the restart still runs.
    p.window()->close();
    // The close clears the request, so one change leads to one restart. The second half repeats
    // this with the controller's own close.
    EXPECT_FALSE(p.restartEngineOnClose());
    p.showWindow();
    p.controls().monitorDevicePopup->setCurrentIndex(0);
    p.monitorAudioOutputSelected();
    EXPECT_TRUE(p.restartEngineOnClose());
    p.close();
    EXPECT_FALSE(p.restartEngineOnClose());
    // No restarter was installed in this test, so the real restart ran, and the engine has to be
    // running after it.
    EXPECT_TRUE(DJAudioEngine::isEngineStarted());
}

TEST_F(PreferencesTest, ResetAndCacheClearAskFirst) {
    PreferencesController& p = prefs();
    UserDefaults& store = UserDefaults::standard();
    // Stored after the window has loaded, because the first-run reset is over by then and cannot
    // touch these values.
    store.set(pref_iTunesPath.name, Value("/music/library.xml"));
    store.set(pref_maxTurntableTrackLength.name, Value(300.0));
    store.set(pref_beatDetectionLevel.name, Value(1));
    std::vector<QString> asked;
    bool answer = false;
    // Captures the answer by reference, so the test can switch between no and yes without
    // installing a new function. The question is recorded whichever answer is given.
    p.setQuestionAnswererForTesting([&](const QString& message) {
        asked.push_back(message);
        return answer;
    });
    // A refusal must leave the settings as they were, which the unchanged level 1 shows.
    EXPECT_FALSE(p.resetPreferences());
    EXPECT_EQ(store.integerForKey(pref_beatDetectionLevel.name), 1);
    answer = true;
    EXPECT_TRUE(p.resetPreferences());
    EXPECT_EQ(store.integerForKey(pref_beatDetectionLevel.name), 2);
    EXPECT_EQ(store.stringForKey(pref_iTunesPath.name), "/music/library.xml");
    // The length limits are settings the window shows: reset like the others.
    EXPECT_DOUBLE_EQ(store.doubleForKey(pref_maxTurntableTrackLength.name), 1200.0);
    // Two calls, two questions: the refused reset asked once and the accepted one asked again.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], QStringLiteral("Reset Preferences?"));

    answer = false;
    EXPECT_FALSE(p.clearTrackCachePressed());
    answer = true;
    EXPECT_TRUE(p.clearTrackCachePressed());
    EXPECT_TRUE(asked.back().startsWith(QStringLiteral("All track data that is cached")));
    // The cache holds the cue points too, and the warning says so.
    EXPECT_TRUE(asked.back().contains(QStringLiteral("cue points")));
}

TEST_F(PreferencesTest, TheMidiTableShowsEachDevicesStatusAndConnects) {
    auto backend = std::make_shared<FakeMidiBackend>();
    backend->addDevice(MidiDeviceProperties{1, "Deck One", "Tarnwave", "Test Controller", 0, std::nullopt});
    backend->addDevice(MidiDeviceProperties{2, "Deck Two", "Tarnwave", "Test Controller", 1, std::nullopt});
    backend->addDevice(MidiDeviceProperties{3, "Keyboard", "Other", "Keys", 0, std::nullopt});
    // Installed before the window is first asked for, so the table is filled from this manager and
    // its three devices: one ready, one offline and one of an unsupported model.
    MIDIManager::installShared(MIDIManager::create(backend));
    PreferencesController& p = prefs();
    p.showWindow();
    ASSERT_EQ(p.midiDeviceRows().size(), 3u);
    EXPECT_EQ(p.midiDeviceRows()[0]->status, QStringLiteral("Ready to Connect"));
    EXPECT_EQ(p.midiDeviceRows()[1]->status, QStringLiteral("Offline"));
    EXPECT_EQ(p.midiDeviceRows()[2]->status, QStringLiteral("Not Supported"));
    QTableWidget* table = p.controls().tv_connectedMidiDeviceTable;
    ASSERT_EQ(table->rowCount(), 3);
    // The connect button acts on the selected row, so a row has to be selected before its text
    // means anything.
    table->selectRow(0);
    EXPECT_EQ(p.controls().btn_midiDeviceConnectDisconnect->text(), QStringLiteral("Connect"));
    p.controls().btn_midiDeviceConnectDisconnect->click();
    EXPECT_TRUE(MIDIManager::sharedManager()->isDeviceConnected(1));
    EXPECT_EQ(p.controls().btn_midiDeviceConnectDisconnect->text(), QStringLiteral("Disconnect"));
    // The button follows the click at once. The list is read again here before the row's status is
    // checked.
    p.updateMidiDeviceList();
    EXPECT_EQ(p.midiDeviceRows()[0]->status, QStringLiteral("Connected"));
    p.controls().btn_midiDeviceConnectDisconnect->click();
    EXPECT_FALSE(MIDIManager::sharedManager()->isDeviceConnected(1));
    // A device of an unsupported model can be selected, but there is nothing to connect, so the
    // button is disabled.
    table->selectRow(2);
    EXPECT_FALSE(p.controls().btn_midiDeviceConnectDisconnect->isEnabled());
}

TEST_F(PreferencesTest, TheAutoConnectBoxShowsAndWritesTheKeyTheManagerFollows) {
    auto backend = std::make_shared<FakeMidiBackend>();
    backend->addDevice(MidiDeviceProperties{1, "Deck One", "Tarnwave", "Test Controller", 0, std::nullopt});
    MIDIManager::installShared(MIDIManager::create(backend));
    UserDefaults& store = UserDefaults::standard();
    // Stored before the window loads, so the ticked box shows that loading reads the key.
    store.set(pref_midiAutoConnect.name, Value(true));
    PreferencesController& p = prefs();
    QCheckBox* box = p.controls().btn_midiAutoConnect;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Connect supported controllers automatically"));
    EXPECT_TRUE(box->isChecked());

    box->click();
    // Unticking stores an explicit false instead of removing the key, so the user's choice can be
    // told from no choice.
    EXPECT_TRUE(store.contains(pref_midiAutoConnect.name));
    EXPECT_FALSE(store.boolForKey(pref_midiAutoConnect.name));
    // Runs one pass of the search for devices directly, so the test need not wait for a timer.
    // With the key off it must leave the supported device alone; the same call further down
    // connects it.
    MIDIManager::sharedManager()->connectionListeningThread();
    EXPECT_FALSE(MIDIManager::sharedManager()->isDeviceConnected(1));

    box->click();
    EXPECT_TRUE(store.boolForKey(pref_midiAutoConnect.name));
    MIDIManager::sharedManager()->connectionListeningThread();
    EXPECT_TRUE(MIDIManager::sharedManager()->isDeviceConnected(1));
}

TEST_F(PreferencesTest, AReplugMakesTheTableShowWhetherTheControllerIsConnected) {
    auto backend = std::make_shared<FakeMidiBackend>();
    backend->addDevice(MidiDeviceProperties{1, "Deck One", "Tarnwave", "Test Controller", 0, std::nullopt});
    MIDIManager::installShared(MIDIManager::create(backend));
    PreferencesController& p = prefs();
    p.showWindow();
    p.controls().tv_connectedMidiDeviceTable->selectRow(0);
    p.controls().btn_midiDeviceConnectDisconnect->click();
    p.updateMidiDeviceList();
    ASSERT_EQ(p.midiDeviceRows().size(), 1u);
    EXPECT_EQ(p.midiDeviceRows()[0]->status, QStringLiteral("Connected"));

    // Unplugged and back at the same place before anything looked: its input is gone.
    backend->unplug(1);
    // No list update happens between the unplugging and this, so the device looks present both
    // before and after. Only its lost connection gives the replug away.
    ASSERT_TRUE(backend->plugBackIn(1));
    p.updateMidiDeviceList();
    ASSERT_EQ(p.midiDeviceRows().size(), 1u);
    EXPECT_EQ(p.midiDeviceRows()[0]->status, QStringLiteral("Ready to Connect"));
    // The row stays selected; its button follows the device.
    EXPECT_EQ(p.controls().btn_midiDeviceConnectDisconnect->text(), QStringLiteral("Connect"));
    p.controls().btn_midiDeviceConnectDisconnect->click();
    p.updateMidiDeviceList();
    EXPECT_EQ(p.midiDeviceRows()[0]->status, QStringLiteral("Connected"));
    EXPECT_EQ(p.controls().btn_midiDeviceConnectDisconnect->text(), QStringLiteral("Disconnect"));
    // Exactly one subscription after connecting twice: the one from before the replug must not
    // linger, or each message would arrive twice.
    EXPECT_EQ(backend->subscriptionCount(backend->sourceOf(1)), 1);
}

} // namespace
} // namespace tw::test
