// Decks loading library items onto real track handles (engine on a manual
// audio backend) and driving them: values pushed at load, the cross-fader
// curve, copies for the other deck's item, unreadable files, loops, cues
// and the track-id rule of DJ messages.

#include "DecksOnEngineTest.h"

#include "engine/api/DJAudioRef.h"
#include "model/DJMessage.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/UserDialogs.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>

namespace tw {
namespace {

namespace fs = std::filesystem;
using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

// Both panels answer with no path, as if nothing had been picked. Alerts are kept in the order
// they came, so a test can count them and read their text.
class FakeDialogs : public UserDialogs {
public:
    std::optional<fs::path> runSavePanel(const FilePanelOptions&) override { return std::nullopt; }
    std::optional<fs::path> runOpenPanel(const FilePanelOptions&) override { return std::nullopt; }
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
    std::vector<AlertOptions> alerts;
};

class DeckLoadTest : public test::DecksOnEngineTest {
protected:
    // The fake goes in once the base fixture is up and before the test body runs, so an alert
    // raised by a load lands in dialogs_.
    void SetUp() override {
        test::DecksOnEngineTest::SetUp();
        UserDialogs::install(dialogs_);
    }
    // Runs in the reverse order of SetUp: the installed dialogs are taken out before the base
    // fixture goes down, and the next test does not inherit this fake.
    void TearDown() override {
        UserDialogs::install(nullptr);
        test::DecksOnEngineTest::TearDown();
    }

    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
};

// The values are set while the deck is still empty and read from the handle afterwards, which
// shows that the load itself carries them over.
TEST_F(DeckLoadTest, LoadMakesAHandleAndPushesEveryDeckValue) {
    decks_->window->crossFader->value = 0.75f;
    left().setGain(0.5f);
    left().setEqMid(0.8f);
    left().setIsEQLowKilled(true);
    left().setIsPitchLockOn(false);
    left().setSpeed(1.1f);
    left().setIsFXEchoOn(true);
    left().setFxEchoY(0.3f);
    left().setIsFXFlangerOn(true);
    // Registered after the setters, so the count covers the load alone. It asks for a name that is
    // none of the values set above, and the load calls it all the same.
    test::CountingListener listener;
    auto token =
        left().addValueChangeListener(&listener, listener.method(), TWDeckController::ValueNames{"none"});

    const ItemPtr track = item("a.wav");
    left().setLoi(track);
    ASSERT_EQ(left().loi(), track);
    const auto ref = left().audioRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref, track->pAudioRef());
    EXPECT_EQ(listener.calls, 1) << "a load tells every listener";

    // Gain 0.5 with the fader three quarters right: g = 0.5 x 2 x 0.25, and
    // (2^(10 g) - 1) / 1024 x 0.5 = (2^2.5 - 1) / 2048.
    EXPECT_FLOAT_EQ(ref->gain(), 0.0022738546f);
    // The low kill silences bands 0 to 3. Bands 4 to 6 take the mid value 0.8, and bands 7 to 9
    // the high value, which was left at its default of 0.5.
    for (int band = 0; band < 10; ++band) {
        EXPECT_FLOAT_EQ(ref->getEQValue(band), band < 4 ? 0.0f : band < 7 ? 0.8f : 0.5f) << band;
    }
    EXPECT_FLOAT_EQ(left().speed(), 1.0f) << "a load resets the speed";
    EXPECT_FLOAT_EQ(ref->speed(), 1.0f);
    EXPECT_FALSE(ref->isSpeedPitchLocked());
    EXPECT_FLOAT_EQ(ref->chorusDisparity(), left().fxEchoX());
    EXPECT_FLOAT_EQ(ref->chorusThickness(), 0.3f);
    EXPECT_FALSE(ref->isPlaying());
    // -1 marks a cue as unset. Cue numbers start at 0 here, while the setters count from 1, so
    // number 0 is cueTime1.
    for (int n = 0; n < 4; ++n) {
        EXPECT_FLOAT_EQ(left().cueTimeForNum(n), -1.0f);
    }
}

TEST_F(DeckLoadTest, GainFollowsTheCrossFaderOnBothDecks) {
    left().setLoi(item("l.wav"));
    right().setLoi(item("r.wav"));
    const auto l = left().audioRef();
    const auto r = right().audioRef();
    struct Case {
        float crossFader, left, right;
    };
    // At gain 1 and fader 0.75 the left deck has g = 2 x 0.25 = 0.5, and (2^5 - 1) / 2048 =
    // 0.015136719. At 0.25 the product is 1.5, but g stops at 1, so the result is (2^10 - 1) /
    // 2048 = 0.49951172. The right deck mirrors this, and in the middle both are at their full
    // level.
    const Case cases[] = {{0.5f, 0.49951172f, 0.49951172f},
                          {0.75f, 0.015136719f, 0.49951172f},
                          {0.25f, 0.49951172f, 0.015136719f},
                          {1.0f, 0.0f, 0.49951172f},
                          {0.0f, 0.49951172f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crossFader);
        // The fader's value is written directly into the control, so both decks are then told to
        // work out their gain again.
        decks_->window->crossFader->value = c.crossFader;
        left().updateActualGain();
        right().updateActualGain();
        EXPECT_FLOAT_EQ(l->gain(), c.left);
        EXPECT_FLOAT_EQ(r->gain(), c.right);
    }
}

TEST_F(DeckLoadTest, LoadingTheOtherDecksItemLoadsACopy) {
    const ItemPtr track = item("shared.wav");
    left().setLoi(track);
    const auto leftRef = left().audioRef();
    right().setLoi(track);
    ASSERT_NE(right().loi(), nullptr);
    // An item carries one handle, so two decks on the same item would share play position and
    // gain. The second deck gets another item for the same path, and the first deck keeps its own
    // item and handle.
    EXPECT_NE(right().loi(), track);
    EXPECT_EQ(right().loi()->path(), track->path());
    EXPECT_NE(right().audioRef(), nullptr);
    EXPECT_NE(right().audioRef(), leftRef);
    EXPECT_EQ(left().loi(), track);
    EXPECT_EQ(left().audioRef(), leftRef);
}

TEST_F(DeckLoadTest, AnUnreadableFileTellsTheUserAndLeavesTheDeckAsItWas) {
    const ItemPtr kept = item("kept.wav");
    left().setLoi(kept);
    const ItemPtr gone = item("gone.wav");
    // The item is made first and its file removed afterwards, so the failure comes from the load
    // and not from making the item.
    fs::remove(gone->path());
    // A successful load would set this cue back to -1, so its surviving value shows that the
    // failed one stopped before touching the deck.
    left().setCueTime2(1.0f);
    left().setLoi(gone);
    EXPECT_EQ(left().loi(), kept);
    EXPECT_FLOAT_EQ(left().cueTime2(), 1.0f);
    ASSERT_EQ(dialogs_->alerts.size(), 1u);
    EXPECT_NE(dialogs_->alerts[0].informativeText.find("gone.wav"), std::string::npos);
}

TEST_F(DeckLoadTest, NewTrackChangeEffectsPreference) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        // Set before the tracks are loaded, because the replacement below is the step that depends
        // on it.
        UserDefaults::standard().set(TWDeckController::kPrefNewTrackChangeEffects.name, Value(reset));
        left().setLoi(item("first.wav"));
        left().setEqHigh(0.9f);
        left().setIsEQMidKilled(true);
        left().setGain(0.4f);
        left().setIsFXReverbOn(true);
        left().setFxReverbX(0.1f);
        left().setBrmSize(4);
        left().setBRMValue(2, 0);
        left().replaceLOI(item("second.wav"), true);
        EXPECT_FLOAT_EQ(left().eqHigh(), reset ? 0.5f : 0.9f);
        EXPECT_TRUE(left().isEQMidKilled()) << "kills stay";
        EXPECT_FLOAT_EQ(left().gain(), 0.4f) << "gain stays";
        EXPECT_EQ(left().isFXReverbOn(), !reset);
        EXPECT_FLOAT_EQ(left().fxReverbX(), reset ? 0.78571427f : 0.1f);
        EXPECT_EQ(left().brmSize(), 4) << "the grid size stays";
        EXPECT_EQ(left().brmValueAtTime(0), reset ? 0 : 2);
        // Holds in both passes: even where the deck's reverb switch stays on, the new handle
        // starts with no reverb wetness.
        EXPECT_FLOAT_EQ(left().audioRef()->reverbWetness(), 0.0f);
        // Puts the deck back to its starting values and empties it, so that the second pass does
        // not build on what the first one left.
        left().setIsEQMidKilled(false);
        left().setIsFXReverbOn(false);
        left().setBrmSize(8);
        left().setFxReverbX(0.78571427f);
        left().setEqHigh(0.5f);
        left().setGain(1.0f);
        left().replaceLOI(nullptr, true);
    }
}

TEST_F(DeckLoadTest, PlayOnSurvivesEmptyingTheDeckAndTheNextTrackStartsAtOnce) {
    left().setLoi(item("one.wav"));
    left().setIsPlayOn(true);
    // Held here so that the item outlives its time on the deck and its handle can still be looked
    // at after the replacement.
    const ItemPtr old = left().loi();
    EXPECT_TRUE(left().audioRef()->isPlaying());
    left().replaceLOI(nullptr, true);
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_EQ(old->pAudioRef(), nullptr) << "a clean replacement drops the old handle";
    EXPECT_TRUE(left().isPlayOn());
    left().setLoi(item("two.wav"));
    EXPECT_TRUE(left().audioRef()->isPlaying());
}

TEST_F(DeckLoadTest, BeatLoopsAndCueJumps) {
    left().setLoi(item("loop.wav"));
    const auto ref = left().audioRef();
    // Beats half a second apart, with the track at its start: a loop of 2 beats runs from 0 to 1.0
    // s, and one of 1 beat from 0 to 0.5 s.
    ref->setBeatTimes({0.0f, 0.5f, 1.0f, 1.5f});
    test::CountingListener listener;
    auto token = left().addValueChangeListener(&listener, listener.method(),
                                               TWDeckController::ValueNames{"loopFraction"});
    left().setLoopFraction(2.0f);
    EXPECT_TRUE(left().isLoopActive());
    EXPECT_FLOAT_EQ(left().loopTime1(), 0.0f);
    EXPECT_FLOAT_EQ(left().loopTime2(), 1.0f);
    EXPECT_TRUE(ref->isLoopingSegment());
    EXPECT_FLOAT_EQ(ref->segmentLoopTime2(), 1.0f);
    EXPECT_EQ(listener.calls, 1);
    left().setLoopFraction(1.0f);
    EXPECT_FLOAT_EQ(left().loopTime2(), 0.5f);
    EXPECT_FLOAT_EQ(left().loopPreviousFraction(), 2.0f);

    // The loop now spans 0 to 0.5 s, so the first cue at 0.25 lies inside it and the second at 1.5
    // lies outside.
    left().setCueTime1(0.25f);
    left().setCueTime2(1.5f);
    left().gotoCue(0);
    EXPECT_TRUE(left().isLoopActive()) << "a cue inside the loop keeps it";
    left().gotoCue(1);
    EXPECT_FALSE(left().isLoopActive()) << "a cue outside breaks it";
    EXPECT_FALSE(ref->isLoopingSegment());
    mainThread_->pump();
    // Two calls came from setting the fraction to 2 and then to 1. The third is for the break and
    // is checked after the queue has been pumped.
    EXPECT_EQ(listener.calls, 3) << "the broken loop is announced on the main thread";

    left().setLoopFraction(2.0f);
    left().turnOffLoop();
    EXPECT_FALSE(left().isLoopActive());
    EXPECT_FLOAT_EQ(left().loopFraction(), 0.0f);
}

TEST_F(DeckLoadTest, CuesNeverSetOrClearedStayUnsetAfterTheTrackIsLoadedAgain) {
    const ItemPtr track = item("cues.wav");
    left().setLoi(track);
    left().setCueTime1(0.75f);
    left().setCueTime2(1.25f);
    left().setCueTime2(-1.0f); // the cue button's clear
    left().replaceLOI(nullptr, true);

    // A new item for the same path, so the cues cannot simply come from the item object used
    // above.
    left().setLoi(TWLibraryOutlineItem::itemWithPath(track->path()));
    const auto ref = left().audioRef();
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(ref, track->pAudioRef()) << "a new handle, its cues from the cache";
    const float expected[4] = {0.75f, -1.0f, -1.0f, -1.0f};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FLOAT_EQ(left().cueTimeForNum(n), expected[n]);
        EXPECT_FLOAT_EQ(ref->cueTime(n), expected[n]);
        EXPECT_FLOAT_EQ(left().loi()->savedCueTime(n), expected[n]);
    }
    // Starts well away from 0, so a jump to the start of the track would show as well.
    ref->setTrackTimePosition(1.5f);
    const float before = ref->currentTimePos();
    left().gotoCue(1);
    EXPECT_FLOAT_EQ(ref->currentTimePos(), before) << "going to a cleared cue goes nowhere";
}

TEST_F(DeckLoadTest, ALoopThatWouldNotEndAfterItsStartIsRefused) {
    left().setLoi(item("badloop.wav"));
    // Two beats at the same time leave the loop no length. The refusal also sets the fraction back
    // to 0.
    left().audioRef()->setBeatTimes({1.0f, 1.0f});
    left().setLoopFraction(2.0f);
    EXPECT_FALSE(left().isLoopActive());
    EXPECT_FLOAT_EQ(left().loopFraction(), 0.0f);
    EXPECT_FALSE(left().audioRef()->isLoopingSegment());
}

TEST_F(DeckLoadTest, ACueWithoutANumberIsMarkedAtThePlayPosition) {
    left().setLoi(item("cue.wav"));
    const auto ref = left().audioRef();
    ref->setTrackTimePosition(1.0f);
    // Read back from the handle instead of taken as 1.0, so the checks compare with the position
    // the handle really reports.
    const float now = ref->currentTimePos();
    NotificationCenter::defaultCenter().post("DJMsg_soundSetCue", nullptr, [] {
        DJMessage m = Value::dictionary();
        m.set("type", "DJMsg_soundSetCue");
        m.set("id", DJDeckIdLeft);
        m.set("cueidx", 1);
        // NaN is how a message says it has no time. The index counts from 0, so 1 is cueTime2.
        m.set("timepos", std::numeric_limits<double>::quiet_NaN());
        return m;
    }());
    EXPECT_FLOAT_EQ(left().cueTime2(), now);
    EXPECT_FLOAT_EQ(ref->cueTime(1), now);
    EXPECT_FLOAT_EQ(left().loi()->savedCueTime(1), now) << "the cache gets a real time";
}

TEST_F(DeckLoadTest, AMessageForATracksIdReachesOnlyItsDeckWhileLoaded) {
    left().setLoi(item("uid.wav"));
    // Read while the track is loaded, because the second send needs the id after the deck has let
    // the track go.
    const std::uint32_t uid = left().audioRef()->UID();
    auto send = [&](float gain) {
        DJMessage m = Value::dictionary();
        m.set("type", "DJMsg_soundSetGain");
        m.set("id", uid);
        m.set("gain", gain);
        NotificationCenter::defaultCenter().post("DJMsg_soundSetGain", nullptr, m);
    };
    send(0.3f);
    EXPECT_FLOAT_EQ(left().gain(), 0.3f);
    EXPECT_FLOAT_EQ(right().gain(), 1.0f);
    left().replaceLOI(nullptr, true);
    // The deck is empty now and the old id matches nothing, so 0.6 is dropped and the gain stays
    // at 0.3.
    send(0.6f);
    EXPECT_FLOAT_EQ(left().gain(), 0.3f);
    EXPECT_FLOAT_EQ(right().gain(), 1.0f);
}

} // namespace
} // namespace tw
