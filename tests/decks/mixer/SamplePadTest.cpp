// The sample pads: grid geometry, keys and the length limit as tables; then
// pads over the real engine — default sounds, presses, drops and the pad's
// own handle.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/mixer/TWSamplePadView.h"
#include "model/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/EnvOverride.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <random>

namespace tw {
namespace {

TEST(SamplePadGeometryTest, TwoColumnsFourRowsPadZeroBottomLeft) {
    const Size view{140, 120};
    const struct {
        int index;
        Rect frame;
    } cases[] = {
        {0, {1.75, 0.75, 66.5, 28.5}},  {1, {71.75, 0.75, 66.5, 28.5}},  {2, {1.75, 30.75, 66.5, 28.5}},
        {6, {1.75, 90.75, 66.5, 28.5}}, {7, {71.75, 90.75, 66.5, 28.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const Rect r = samplePadFrame(c.index, view);
        EXPECT_NEAR(r.x, c.frame.x, 1e-6);
        EXPECT_NEAR(r.y, c.frame.y, 1e-6);
        EXPECT_NEAR(r.width, c.frame.width, 1e-6);
        EXPECT_NEAR(r.height, c.frame.height, 1e-6);
    }
}

// Keys are the base name with the pad index appended, so changing a base or the numbering would
// orphan sounds already saved. The limit is inclusive, 60 fits 60, and a limit of zero or below
// switches the check off, which is why 500 fits both 0 and -1.
TEST(SamplePadGeometryTest, KeysLimitAndFade) {
    EXPECT_EQ(samplePadKey(pref_savedSamplePathBase, 0), "pref_savedSamplePathBase0");
    EXPECT_EQ(samplePadKey(pref_savedSampleNameBase, 7), "pref_savedSampleNameBase7");
    const struct {
        float length, limit;
        bool fits;
    } limits[] = {{90, 60, false}, {10, 60, true}, {60, 60, true}, {500, 0, true}, {500, -1, true}};
    for (const auto& c : limits) {
        EXPECT_EQ(fitsSamplePadLimit(c.length, c.limit), c.fits) << c.length << " " << c.limit;
    }
    const auto quiet = samplePadGradientStops(0.25f);
    // The size is asserted rather than expected because the stops are indexed right after; a
    // shorter list would be read past its end.
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_NEAR(quiet[0].second, 0.38, 1e-6);
    // The higher value brings a third stop between the two ends, and it has to stay strictly
    // inside 0 to 1.
    const auto loud = samplePadGradientStops(0.6f);
    ASSERT_EQ(loud.size(), 3u);
    EXPECT_NEAR(loud[1].first, 0.5, 1e-6);
    EXPECT_GT(loud[1].first, 0.0);
    EXPECT_LT(loud[1].first, 1.0);
}

class SamplePadTest : public test::DeckDisplaysTest {
protected:
    // The base fixture goes first because the data folder is placed under its temporary directory.
    // Both changes are process-wide, so TearDown has to undo each of them.
    void SetUp() override {
        test::DeckDisplaysTest::SetUp();
        const char* old = std::getenv("XDG_DATA_HOME");
        // An unset variable is kept as nullopt, apart from one set to an empty value, so TearDown
        // can tell whether to restore or to unset.
        oldData_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
        // The clock is a member of the fixture and is installed by address, so it must be
        // uninstalled before the fixture is destroyed.
        Clock::install(&clock_);
    }
    void TearDown() override {
        // The pads go first, while the fake clock, the data folder and the base fixture they were
        // built on are still in place.
        pads_.reset();
        Clock::install(nullptr);
        if (oldData_) {
            setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        test::DeckDisplaysTest::TearDown();
    }
    // Builds the view at the size used in the geometry table and runs its setup, which is when the
    // remembered or default sounds are loaded; preferences a test wants honoured must be written
    // before this call. A second call destroys the earlier view, so references to it or its pads
    // are dead from then on.
    TWSamplePadView& madePads() {
        pads_ = std::make_unique<TWSamplePadView>();
        pads_->resize(140, 120);
        pads_->postSetup();
        pads_->show();
        return *pads_;
    }
    static QPointF centreOf(QWidget& w) { return QPointF(w.width() / 2, w.height() / 2); }

    FakeClock clock_;
    std::unique_ptr<TWSamplePadView> pads_;
    std::optional<std::string> oldData_;
};

TEST_F(SamplePadTest, AFirstLaunchShowsTheDefaultSoundsAndATapPlaysOne) {
    TWSamplePadView& view = madePads();
    ASSERT_EQ(view.samplePadViews().size(), 8u);
    TWSamplePadItemView& first = *view.samplePadViews()[0];
    TWSamplePadItemView& last = *view.samplePadViews()[7];
    ASSERT_TRUE(first.loi() && last.loi());
    EXPECT_EQ(first.loi()->name(), "Shotgun");
    EXPECT_EQ(last.loi()->name(), "Scratch");
    EXPECT_TRUE(first.isDefaultLOI());
    EXPECT_GT(first.y(), last.y()) << "pad 0 in the bottom row (Qt's y runs down)";
    EXPECT_LT(first.x(), view.samplePadViews()[1]->x());
    // Falling back to a default sound must not write it to the preferences as if the user had
    // chosen it.
    EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSamplePathBase0"));

    const auto handle = first.loi()->pAudioRef();
    ASSERT_TRUE(handle);
    // The length becomes known only after a while, so the test waits for it before pressing; the
    // later position checks need a sound that is really loaded.
    ASSERT_TRUE(waitUntil([&] { return handle->timeLength() > 0.5f; }));
    // The fake clock does not move between press and release, so the held time is zero and the
    // release leaves the sound running.
    test::clickAt(first, centreOf(first));
    EXPECT_TRUE(handle->isPlaying()) << "a tap plays to the end";
    playFor(0.2);
    // Waiting until the position is past 0.05 s gives the next check its meaning: a position below
    // 0.05 s can then only come from a jump back to the start.
    ASSERT_TRUE(waitUntil([&] { return handle->currentTimePos() > 0.05f; }));
    test::sendMouse(first, QEvent::MouseButtonPress, centreOf(first));
    EXPECT_LT(handle->currentTimePos(), 0.05f) << "a second press restarts from the start";
    EXPECT_TRUE(handle->isPlaying());
    clock_.advance(0.5);
    test::sendMouse(first, QEvent::MouseButtonRelease, centreOf(first));
    EXPECT_FALSE(handle->isPlaying()) << "held 0.5 s and released inside: stopped";

    test::sendMouse(first, QEvent::MouseButtonPress, centreOf(first));
    clock_.advance(0.5);
    // Dragging off the pad ends the pressed state, so although 0.5 s has passed, the same hold
    // that stopped the sound before now leaves it playing.
    test::sendMouse(first, QEvent::MouseMove, QPointF(-30, -30));
    EXPECT_FALSE(first.isPressed());
    test::sendMouse(first, QEvent::MouseButtonRelease, QPointF(-30, -30));
    EXPECT_TRUE(handle->isPlaying()) << "released outside: plays on";
    handle->stop();
}

// Each row sets the wall clock and the held time against each other. With the wall put back an
// hour and 0.6 s held, a wall-clock difference would be negative and would never stop the sound;
// put forward an hour with 0.1 s held, it would stop it wrongly.
TEST_F(SamplePadTest, HoldToStopCountsTheHeldTimeNotTheWallClock) {
    TWSamplePadView& view = madePads();
    TWSamplePadItemView& pad = *view.samplePadViews()[0];
    ASSERT_TRUE(pad.loi());
    const auto handle = pad.loi()->pAudioRef();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntil([&] { return handle->timeLength() > 0.5f; }));
    const struct {
        double wallStep; // the system clock set while the pad is held
        double held;     // seconds the pad is really held
        bool stops;
    } cases[] = {{-3600.0, 0.6, true}, {3600.0, 0.1, false}, {0.0, 0.6, true}};
    double wall = 800'000'000.0;
    for (const auto& c : cases) {
        clock_.setWall(wall);
        test::sendMouse(pad, QEvent::MouseButtonPress, centreOf(pad));
        ASSERT_TRUE(handle->isPlaying());
        // The wall value carries over between rows, going from 800,000,000 down by 3600 and back
        // up again, so each press starts at the time the previous row ended on.
        wall += c.wallStep;
        clock_.setWall(wall);
        clock_.advance(c.held);
        test::sendMouse(pad, QEvent::MouseButtonRelease, centreOf(pad));
        EXPECT_EQ(!handle->isPlaying(), c.stops) << "wall step " << c.wallStep << ", held " << c.held;
        // The middle row leaves the sound playing, so it is stopped here to let the next row start
        // from silence.
        handle->stop();
    }
}

TEST_F(SamplePadTest, ADeckItemDroppedOnAPadGetsAHandleOfItsOwnAndIsRemembered) {
    TWSamplePadView& view = madePads();
    TWSamplePadItemView& pad = *view.samplePadViews()[3];
    auto item = halvesTrack("deck.wav", true, 0.5, 0.5);
    // Loading the item on a deck first gives it an audio handle, so the later comparison sets the
    // pad's handle against a real one and not against null.
    left().setLoi(item);
    ASSERT_TRUE(item->pAudioRef());
    // The dragged items travel through this static list, while the mime data only announces their
    // type; both are needed for a library drop.
    TWLibraryOutlineItem::setDraggedItems({item});
    QMimeData data;
    data.setData(TWLibraryOutlineItem::kDraggingPasteboardType, QByteArray());
    ASSERT_TRUE(pad.canAcceptDrop(data));
    ASSERT_TRUE(pad.performDrop(data));
    ASSERT_TRUE(pad.loi() && pad.loi()->pAudioRef());
    EXPECT_NE(pad.loi()->pAudioRef(), item->pAudioRef()) << "never the deck's streaming handle";
    EXPECT_EQ(pad.loi()->path(), item->path());
    EXPECT_FALSE(pad.isDefaultLOI());
    EXPECT_EQ(UserDefaults::standard().stringForKey("pref_savedSamplePathBase3"), item->path());
    EXPECT_EQ(UserDefaults::standard().stringForKey("pref_savedSampleNameBase3"), item->name());

    // Going back to the default removes both the path and the name, so the dropped file does not
    // return at the next start.
    pad.restoreDefaultLOI();
    EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSamplePathBase3"));
    EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSampleNameBase3"));
    // The list is static and outlives the test, so it is emptied here to keep the item from
    // reaching a later drop.
    TWLibraryOutlineItem::setDraggedItems({});
}

TEST_F(SamplePadTest, ADropLoadsTheFirstDraggedItemWithinTheLimit) {
    TWSamplePadView& view = madePads();
    TWSamplePadItemView& pad = *view.samplePadViews()[1];
    UserDefaults::standard().set(pref_maxSFXPlayerTrackLength.name, 3.0);
    // Two parts of 2.5 s make 5 s, over the 3 s limit; the short track's two parts of 0.5 s make 1
    // s and fit.
    auto longOne = halvesTrack("long.wav", true, 2.5, 2.5);
    auto shortOne = halvesTrack("short.wav", true, 0.5, 0.5);
    QMimeData data;
    data.setData(TWLibraryOutlineItem::kDraggingPasteboardType, QByteArray());
    TWLibraryOutlineItem::setDraggedItems({longOne});
    EXPECT_FALSE(pad.canAcceptDrop(data)) << "every item too long";
    EXPECT_FALSE(pad.performDrop(data));
    // The long item comes first on purpose: it has to be skipped, not make the whole drop fail.
    TWLibraryOutlineItem::setDraggedItems({longOne, shortOne});
    EXPECT_TRUE(pad.canAcceptDrop(data));
    ASSERT_TRUE(pad.performDrop(data));
    EXPECT_EQ(pad.loi()->path(), shortOne->path());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString((tmp_.path() / "notes.txt").string())),
                   QUrl::fromLocalFile(QString::fromStdString(longOne->path()))});
    // For files, accepting looks only at whether a supported type is among them; the length is
    // checked on the drop itself. Library items differ, since an over-long one is already turned
    // down above.
    EXPECT_TRUE(pad.canAcceptDrop(files)) << "a supported file is there";
    EXPECT_FALSE(pad.performDrop(files)) << "but over the limit";
    EXPECT_EQ(pad.loi()->path(), shortOne->path());
    TWLibraryOutlineItem::setDraggedItems({});
}

// The pad is made on its own, without the surrounding view and its setup, so no default sounds
// exist. It still counts as being on its default while holding no item, and clicking and painting
// must both cope with that null.
TEST_F(SamplePadTest, AMissingDefaultSoundLeavesAnEmptyPadThatPlaysNothing) {
    TWSamplePadItemView pad(2);
    pad.resize(70, 28);
    pad.show();
    pad.restoreDefaultLOI(); // nothing was written: the folder is empty
    EXPECT_FALSE(pad.loi());
    EXPECT_TRUE(pad.isDefaultLOI());
    test::clickAt(pad, centreOf(pad));
    EXPECT_TRUE(pad.waveformImg().isNull());
    test::renderOf(pad);
}

TEST_F(SamplePadTest, ARememberedFileComesBackAndAVanishedOneFallsBackToTheDefault) {
    auto kept = halvesTrack("kept.wav", true, 0.5, 0.5);
    // These are written before the pads are built because setup reads them. Pad 5 points to a file
    // that was never created, and its stale path is expected to be removed as the default takes
    // over.
    UserDefaults::standard().set("pref_savedSamplePathBase4", kept->path());
    UserDefaults::standard().set("pref_savedSampleNameBase4", "My Hit");
    UserDefaults::standard().set("pref_savedSamplePathBase5", (tmp_.path() / "gone.wav").string());
    TWSamplePadView& view = madePads();
    EXPECT_EQ(view.samplePadViews()[4]->loi()->name(), "My Hit");
    EXPECT_FALSE(view.samplePadViews()[4]->isDefaultLOI());
    EXPECT_EQ(view.samplePadViews()[5]->loi()->name(), "Kick Verb");
    EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSamplePathBase5"));
}

// Answers the open panel with a chosen file and keeps the alerts shown.
class PadDialogs : public UserDialogs {
public:
    // An empty result stands for a cancelled panel, and the open panel gives the same answer until
    // a test sets a chosen path.
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions& options) override {
        asked.push_back(options);
        return chosen;
    }
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
    std::optional<std::filesystem::path> chosen;
    std::vector<AlertOptions> alerts;
    std::vector<FilePanelOptions> asked;
};

// The chooser opens where music is, offering the audio files a pad can play
// before anything else, and the file chosen there becomes the pad's sound.
TEST_F(SamplePadTest, TheFileChooserStartsInTheMusicFolderShowingAudioFiles) {
    const std::filesystem::path music = tmp_.path() / "My Music";
    std::filesystem::create_directories(music);
    // The override has to be in place before the chooser is opened, since the start folder is
    // taken from it.
    const test::EnvOverride musicDir("XDG_MUSIC_DIR", music.string());
    auto dialogs = std::make_shared<PadDialogs>();
    UserDialogs::install(dialogs);
    TWSamplePadView& view = madePads();
    TWSamplePadItemView& pad = *view.samplePadViews()[5];
    dialogs->chosen = halvesTrack("chosen.wav", true, 0.5, 0.5)->path();
    pad.menuLoadFile();
    // Pumping runs whatever has been queued for the main thread, so the checks below see the
    // finished load.
    mainThread_->pump();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const FilePanelOptions& asked = dialogs->asked[0];
    EXPECT_EQ(asked.startDirectory, music);
    EXPECT_EQ(asked.allowedFileTypes, Utils::supportedAudioFiles());
    EXPECT_EQ(asked.allowedFileTypesName, kSamplePadFileTypesName);
    EXPECT_TRUE(asked.allowsOtherFileTypes);
    EXPECT_FALSE(asked.chooseDirectories);
    EXPECT_EQ(asked.title, "Load Sample Pad Audio File");
    EXPECT_EQ(asked.prompt, "Choose");
    ASSERT_TRUE(pad.loi());
    EXPECT_EQ(pad.loi()->path(), dialogs->chosen->string());
    EXPECT_FALSE(pad.isDefaultLOI());
    UserDialogs::install(nullptr);
}

TEST_F(SamplePadTest, AFileTheEngineCannotPlayIsRefusedWithAMessageAndThePadKeepsItsSound) {
    auto dialogs = std::make_shared<PadDialogs>();
    UserDialogs::install(dialogs);
    TWSamplePadView& view = madePads();
    TWSamplePadItemView& pad = *view.samplePadViews()[2];
    // Keeping the item itself lets the loop compare identity, so reloading an equal sound in its
    // place would be noticed too.
    const auto original = pad.loi();
    ASSERT_TRUE(original && original->pAudioRef());

    const std::filesystem::path empty = tmp_.path() / "empty.mp3";
    std::ofstream(empty, std::ios::trunc).close();
    // The track is created as a proper file and its contents are overwritten afterwards, so the
    // library item looks normal and only its data cannot be played.
    auto corruptItem = halvesTrack("corrupt.wav", true, 0.5, 0.5);
    const std::filesystem::path corrupt = corruptItem->path();
    {
        // A fixed seed makes mt19937 yield the same 12,000 bytes on each run, so the decoder's
        // answer does not vary.
        std::mt19937 bytes(7);
        std::ofstream out(corrupt, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 12000; ++i) {
            out.put(char(bytes() & 0xff));
        }
    }
    // Menu and drop, file and library item must all end in the same refusal. The lambdas capture
    // the pad by reference, so they may run only while the first view is alive.
    const struct {
        const char* how;
        std::function<void()> load;
    } ways[] = {
        {"menu, empty file", [&] { dialogs->chosen = empty; pad.menuLoadFile(); }},
        {"menu, corrupt file", [&] { dialogs->chosen = corrupt; pad.menuLoadFile(); }},
        {"dropped file",
         [&] {
             QMimeData files;
             files.setUrls({QUrl::fromLocalFile(QString::fromStdString(empty.string()))});
             EXPECT_FALSE(pad.performDrop(files));
         }},
        {"dropped library item",
         [&] {
             TWLibraryOutlineItem::setDraggedItems({corruptItem});
             QMimeData data;
             data.setData(TWLibraryOutlineItem::kDraggingPasteboardType, QByteArray());
             EXPECT_FALSE(pad.performDrop(data));
             TWLibraryOutlineItem::setDraggedItems({});
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Cleared for each way so that the count of one below means exactly one message per
        // refusal.
        dialogs->alerts.clear();
        way.load();
        mainThread_->pump();
        EXPECT_EQ(pad.loi(), original) << "the pad keeps its sound";
        EXPECT_TRUE(pad.isDefaultLOI());
        EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSamplePathBase2")) << "nothing is remembered";
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].messageText, kSamplePadRefusedMessage);
        EXPECT_FALSE(dialogs->alerts[0].informativeText.empty()) << "the decoder's reason";
    }
    // After the loop this is the alert from the last way, the library item with corrupt data.
    EXPECT_EQ(dialogs->alerts[0].informativeText, "Not a recognised audio file.");

    // A bad file remembered earlier falls back to the default sound at start.
    UserDefaults::standard().set("pref_savedSamplePathBase2", corrupt.string());
    // This replaces the first view, so the earlier view and pad references must not be used below.
    TWSamplePadView& again = madePads();
    EXPECT_TRUE(again.samplePadViews()[2]->isDefaultLOI());
    EXPECT_EQ(again.samplePadViews()[2]->loi()->name(), "Car Crash");
    EXPECT_FALSE(UserDefaults::standard().contains("pref_savedSamplePathBase2"));
    UserDialogs::install(nullptr);
}

} // namespace
} // namespace tw
