// Sync between the two decks with real tracks: steady kick tracks whose
// tempo the engine's own analysis finds, loaded on the left and the right
// deck; the syncing deck's speed follows the other deck's tempo as heard,
// the engine gets exactly the speed the deck stores, and that speed stays
// within the deck's speed range.

#include "DecksOnEngineTest.h"
#include "RecordingDeckHandle.h"

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/DeckSpeedLimits.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include "support/KickTrack.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <string>

namespace tw {
namespace {

using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

// Long enough for the beat detection to trust the kicks it finds.
constexpr double kTrackSeconds = 60.0;
// How near the analysed tempo must come to the kicks' own.
constexpr float kTempoToleranceBPM = 2.0f;

// The speed that plays a track of `mine` BPM at the heard tempo `other`:
// doubled while too slow, halved while too fast, then kept within the range.
float expectedSyncSpeed(float other, float mine) {
    float s = other / mine;
    while (s < MIN_SPEED) {
        s *= 2.0f;
    }
    while (s > MAX_SPEED) {
        s /= 2.0f;
    }
    return std::clamp(s, MIN_SPEED, MAX_SPEED);
}

class DeckSyncTest : public test::DecksOnEngineTest {
protected:
    // A kick track at `bpm` loaded on the deck, its analysis finished.
    void loadKicks(TWDeckController& deck, double bpm) {
        test::KickTrackSpec spec;
        spec.bpm = bpm;
        spec.seconds = kTrackSeconds;
        const auto path =
            test::makeKickTrackWav(tmp_.path(), spec, "kicks-" + std::to_string(int(bpm)) + ".wav");
        deck.setLoi(TWLibraryOutlineItem::itemWithPath(path.string()));
        const auto handle = deck.audioRef();
        ASSERT_NE(handle, nullptr);
        waitForAnalysis(handle);
        const auto beats = handle->beatTimes();
        ASSERT_TRUE(beats && beats->size() > 10) << "the analysis found the kicks";
        ASSERT_NEAR(handle->bpm(), bpm, kTempoToleranceBPM);
    }
};

TEST_F(DeckSyncTest, TheSyncingDeckTakesTheOtherDecksHeardTempoWithinTheSpeedRange) {
    ASSERT_NO_FATAL_FAILURE(loadKicks(left(), 90.0));
    ASSERT_NO_FATAL_FAILURE(loadKicks(right(), 128.0));
    const auto leftRef = left().audioRef();
    const auto rightRef = right().audioRef();
    auto log = std::make_shared<test::DeckCallLog>();
    right().setEngineHandleFactory(log->factory());
    test::CountingListener speedListener;
    auto token = right().addValueChangeListener(&speedListener, speedListener.method(),
                                                TWDeckController::ValueNames{"speed"});

    struct Case {
        const char* what;
        float leftSpeed;
        // Roughly where the result lies with the kicks' own tempi.
        float about;
    };
    const Case cases[] = {
        // 90 / 128 = 0.70 is too slow, doubled 1.41 too fast, halved 0.70
        // again: held at the slowest speed.
        {"halving ends below the range", 1.0f, 0.75f},
        // 90 × 0.8 / 128 = 0.56, doubled.
        {"doubled into the range", 0.8f, 1.125f},
        // 90 × 1.25 / 128 = 0.88, taken as it is.
        {"inside the range", 1.25f, 0.879f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        left().setSpeed(c.leftSpeed);
        ASSERT_FLOAT_EQ(leftRef->speed(), c.leftSpeed);
        right().setIsSpeedSyncOn(false);
        log->clear();
        speedListener.calls = 0;

        right().setIsSpeedSyncOn(true);

        const float expected = expectedSyncSpeed(leftRef->bpm() * leftRef->speed(), rightRef->medianBPM());
        EXPECT_TRUE(right().isSpeedSyncOn());
        EXPECT_FLOAT_EQ(right().speed(), expected);
        EXPECT_NEAR(right().speed(), c.about, 0.03f);
        EXPECT_GE(right().speed(), MIN_SPEED);
        EXPECT_LE(right().speed(), MAX_SPEED);
        EXPECT_FLOAT_EQ(rightRef->speed(), right().speed()) << "the engine plays the stored speed";
        EXPECT_EQ(speedListener.calls, 1);
        // The engine was given the stored speed, then the pitch lock, once each.
        std::vector<test::DeckCallLog::Call> sets;
        for (const auto& call : log->calls()) {
            if (call.name == "setSpeed" || call.name == "setSpeedPitchLocked") {
                sets.push_back(call);
            }
        }
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].name, "setSpeed");
        EXPECT_EQ(sets[0].handle, rightRef.get());
        EXPECT_EQ(float(sets[0].args[0]), right().speed());
        EXPECT_EQ(sets[1].name, "setSpeedPitchLocked");
        EXPECT_EQ(sets[1].args[0], 1.0);
        EXPECT_FLOAT_EQ(leftRef->speed(), c.leftSpeed) << "the other deck is not touched";
    }
}

TEST_F(DeckSyncTest, EitherDeckSyncsToTheOtherAndMovingTheSpeedEndsSync) {
    ASSERT_NO_FATAL_FAILURE(loadKicks(left(), 128.0));
    ASSERT_NO_FATAL_FAILURE(loadKicks(right(), 120.0));
    const auto leftRef = left().audioRef();
    const auto rightRef = right().audioRef();

    // 120 / 128 = 0.94 for the left deck.
    left().setIsSpeedSyncOn(true);
    EXPECT_FLOAT_EQ(left().speed(), expectedSyncSpeed(rightRef->bpm(), leftRef->medianBPM()));
    EXPECT_NEAR(left().speed(), 0.9375f, 0.03f);
    EXPECT_FLOAT_EQ(leftRef->speed(), left().speed());
    EXPECT_FLOAT_EQ(right().speed(), 1.0f);

    // The right deck syncs to the left one as heard: 128 × 0.94 / 120 = 1.0.
    right().setIsSpeedSyncOn(true);
    EXPECT_NEAR(right().speed(), 1.0f, 0.03f);
    EXPECT_FLOAT_EQ(rightRef->speed(), right().speed());

    // Moving the speed by hand ends sync and keeps what the engine took.
    left().setSpeed(1.1f);
    EXPECT_FALSE(left().isSpeedSyncOn());
    EXPECT_FLOAT_EQ(left().speed(), 1.1f);
    EXPECT_FLOAT_EQ(leftRef->speed(), 1.1f);
    EXPECT_TRUE(right().isSpeedSyncOn()) << "the other deck's sync is its own";
}

TEST_F(DeckSyncTest, WhileSyncIsOnTheDeckFollowsEveryTempoChangeOfTheOtherDeck) {
    // The engine's notices reach the decks as in the program.
    DJCoreNotifications::startService();
    struct StopNotices {
        ~StopNotices() { DJCoreNotifications::stopService(); }
    } stopNotices;
    ASSERT_NO_FATAL_FAILURE(loadKicks(left(), 124.0));
    ASSERT_NO_FATAL_FAILURE(loadKicks(right(), 104.0));
    const auto rightRef = right().audioRef();
    test::CountingListener speedListener;
    auto token = right().addValueChangeListener(&speedListener, speedListener.method(),
                                                TWDeckController::ValueNames{"speed"});
    right().setIsSpeedSyncOn(true);
    auto followsLeft = [&] {
        const auto leftRef = left().audioRef();
        return right().isSpeedSyncOn() &&
               right().speed() == expectedSyncSpeed(leftRef->bpm() * leftRef->speed(), rightRef->medianBPM()) &&
               rightRef->speed() == right().speed();
    };
    ASSERT_TRUE(followsLeft());

    // The other deck's speed, however it is set (slider, MIDI, remote, menu
    // all end in its setter).
    for (const float leftSpeed : {0.9f, 1.2f, 0.8f}) {
        SCOPED_TRACE(leftSpeed);
        speedListener.calls = 0;
        left().setSpeed(leftSpeed);
        EXPECT_TRUE(followsLeft()) << "right " << right().speed() << " for left at " << leftSpeed;
        EXPECT_EQ(speedListener.calls, 1) << "the synced deck's speed is announced";
    }

    // A new track on the other deck: followed once its tempo is known.
    ASSERT_NO_FATAL_FAILURE(loadKicks(left(), 96.0));
    // The analysis's notice reaches the main thread in its own time.
    test::waitUntil(followsLeft, test::kWaitDeadline, [&] { mainThread_->pump(); });
    EXPECT_TRUE(followsLeft()) << "right " << right().speed() << " for a 96 BPM track";
    EXPECT_NEAR(right().speed(), 96.0f / rightRef->medianBPM(), 0.01f);

    // The synced deck's own speed setter still ends its sync; then it no
    // longer follows.
    right().setSpeed(1.0f);
    EXPECT_FALSE(right().isSpeedSyncOn());
    left().setSpeed(1.1f);
    EXPECT_FLOAT_EQ(right().speed(), 1.0f);
    EXPECT_FLOAT_EQ(rightRef->speed(), 1.0f);
}

TEST_F(DeckSyncTest, SyncWithoutTheOtherDecksTrackChangesNoSpeed) {
    ASSERT_NO_FATAL_FAILURE(loadKicks(left(), 128.0));
    left().setIsSpeedSyncOn(true);
    EXPECT_TRUE(left().isSpeedSyncOn());
    EXPECT_FLOAT_EQ(left().speed(), 1.0f);
    EXPECT_FLOAT_EQ(left().audioRef()->speed(), 1.0f);
}

} // namespace
} // namespace tw
