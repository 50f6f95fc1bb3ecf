// A deck whose track runs out while it plays stops and goes back to the
// track's start on its own, with no view at all: the engine's stopped notice
// reaches the deck controller through the notification service, as in the
// program.

#include "DeckTestSupport.h"
#include "ModelTestSupport.h"

#include "engine/PlaybackTestSupport.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "engine/devices/ManualAudioBackend.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tw {
namespace {

class DeckEndOfTrackTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        backend_ = restartOnKeptBackend();
        ASSERT_NE(backend_, nullptr);
        DJCoreNotifications::startService();
        decks_.emplace(mainThread_);
    }
    void TearDown() override {
        decks_->left->replaceLOI(nullptr, true);
        decks_->right->replaceLOI(nullptr, true);
        DJCoreNotifications::stopService();
        mainThread_->pump();
        decks_.reset();
        test::EngineTest::TearDown();
    }
    TWLibraryOutlineItem::Ptr tone(const char* name, double seconds) {
        return TWLibraryOutlineItem::itemWithPath(
            test::makeSineWav(tmp_.path(), test::ToneSpec{440.0, seconds, 44100, 2, 0.5}, name).string());
    }
    // Pulls output in 512-frame blocks, running the main thread between
    // blocks, until `done` answers true (true) or a generous deadline passes.
    bool playUntil(const std::function<bool()>& done) {
        const int stream = test::openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds);
        return test::waitUntil(done, test::kWaitDeadline, [&] {
            backend_->Pull(stream, 512);
            mainThread_->pump();
        });
    }
    TWDeckController& left() { return *decks_->left; }
    TWDeckController& right() { return *decks_->right; }

    test::TempDir tmp_{"tarnwave-deck-end"};
    ManualAudioBackend* backend_ = nullptr;
    std::optional<test::TwoDecks> decks_;
};

TEST_F(DeckEndOfTrackTest, ATrackThatRunsOutStopsItsDeckAndGoesBackToItsStartOnly) {
    left().setLoi(tone("short.wav", 0.5));
    right().setLoi(tone("long.wav", 30.0));
    const auto shortRef = left().audioRef();
    const auto longRef = right().audioRef();
    ASSERT_TRUE(shortRef && longRef);
    waitForAnalysis(shortRef);
    waitForAnalysis(longRef);
    test::CountingListener played;
    auto token = left().addValueChangeListener(&played, played.method(), TWDeckController::ValueNames{"isPlayOn"});
    left().setIsPlayOn(true);
    right().setIsPlayOn(true);

    ASSERT_TRUE(playUntil([&] { return !left().isPlayOn(); }))
        << "the deck still plays at " << shortRef->currentTimePos() << " of " << shortRef->timeLength();
    EXPECT_FALSE(shortRef->isPlaying());
    EXPECT_EQ(shortRef->currentTimePos(), 0.0f) << "rewound to the start";
    EXPECT_EQ(played.calls.load(), 1) << "the stop is announced once";
    // More blocks (and their notices) change nothing.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(playUntil([] { return true; }));
    }
    EXPECT_EQ(played.calls.load(), 1);
    // The other deck's longer track plays on (its producer may have started
    // late on a busy machine).
    EXPECT_TRUE(right().isPlayOn());
    EXPECT_TRUE(longRef->isPlaying());
    EXPECT_TRUE(playUntil([&] { return longRef->currentTimePos() > 0.4f; }))
        << "the other deck stays at " << longRef->currentTimePos();
}

TEST_F(DeckEndOfTrackTest, AStopBeforeTheEndLeavesThePositionWhereItIs) {
    left().setLoi(tone("middle.wav", 30.0));
    const auto ref = left().audioRef();
    ASSERT_TRUE(ref);
    waitForAnalysis(ref);
    left().setIsPlayOn(true);
    ASSERT_TRUE(playUntil([&] { return ref->currentTimePos() > 0.3f; }));
    // The engine's notice of a stop by hand, or of a sound heard only while
    // scratched, is not the end of the track.
    left().setIsPlayOn(false);
    const float stoppedAt = ref->currentTimePos();
    NotificationCenter::defaultCenter().post(DJCore_AudioStoppedNotif, ref.get(), {}, ref);
    left().setIsPlayOn(true);
    NotificationCenter::defaultCenter().post(DJCore_AudioStoppedNotif, ref.get(), {}, ref);
    mainThread_->pump();
    EXPECT_TRUE(left().isPlayOn());
    EXPECT_GE(ref->currentTimePos(), stoppedAt);
}

} // namespace
} // namespace tw
