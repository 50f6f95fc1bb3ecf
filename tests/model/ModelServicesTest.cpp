// The slots through which the model reaches the views and windows: the
// animation ticker, the main window's decks, cross-fader and up-next strip.

#include "model/AnimationService.h"
#include "model/MainWindowService.h"
#include "model/ModelServiceFakes.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

// Checks the static helpers of AnimationService and MainWindowService against recording fakes,
// with a service installed and without one. The slots are shared by the whole process, so the
// fixture puts a ManualMainThread in place before a test and empties all three slots after it.
// Work that the helpers hand to the main thread stays queued until the test calls pump() or
// advance(), which makes delays and thread changes visible without real waiting. The results are
// read from what the fakes recorded: registrations, moves and update counts.
class ModelServicesTest : public ::testing::Test {
protected:
    void SetUp() override { MainThread::install(mainThread_); }
    void TearDown() override {
        AnimationService::install(nullptr);
        MainWindowService::install(nullptr);
        MainThread::install(nullptr);
    }

    std::shared_ptr<ManualMainThread> mainThread_ = std::make_shared<ManualMainThread>();
};

TEST_F(ModelServicesTest, RegistrationsBeforeTheTickerExistAreHandedToIt) {
    AnimationService::install(nullptr);
    auto target = std::make_shared<int>(0);
    std::vector<int> calls;
    AnimationService::registerAnimation(target, nullptr, [&] { calls.push_back(1); });
    AnimationService::registerAnimation(
        target, [&] { calls.push_back(0); }, [&] { calls.push_back(2); });

    auto ticker = std::make_shared<testing::FakeAnimationService>();
    AnimationService::install(ticker);
    EXPECT_EQ(AnimationService::current(), ticker);
    ASSERT_EQ(ticker->registrations().size(), 2u);

    // Later registrations go straight to it, after the earlier ones.
    AnimationService::registerAnimation(target, nullptr, [&] { calls.push_back(3); });
    ticker->tick();
    // The fake runs all animate callbacks before the update callbacks, so the second
    // registration's 0 comes first; then the updates give 1, 2, 3 in the order of registration.
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3}));

    // A registration whose target has gone is skipped.
    target.reset();
    // The registrations are still in the fake's list; with the int freed their weak pointers have
    // expired, and tick() passes over them.
    calls.clear();
    ticker->tick();
    EXPECT_TRUE(calls.empty());
}

TEST_F(ModelServicesTest, RegistrationsOfTargetsGoneBeforeTheTickerExistsAreNeverHandedOn) {
    // Views made and destroyed while no ticker was installed (a test before
    // this one, a window closed early) must not reach the next ticker.
    AnimationService::install(nullptr);
    std::vector<std::string> calls;
    // Each int dies at the end of its round, so all three targets have expired before a ticker is
    // installed.
    for (int i = 0; i < 3; ++i) {
        auto gone = std::make_shared<int>(i);
        AnimationService::registerAnimation(gone, [&] { calls.push_back("gone"); }, [&] { calls.push_back("gone"); });
    }
    auto kept = std::make_shared<int>(3);
    AnimationService::registerAnimation(kept, nullptr, [&] { calls.push_back("kept"); });

    auto ticker = std::make_shared<testing::FakeAnimationService>();
    AnimationService::install(ticker);
    // The count is checked before ticking because tick() skips expired targets itself and would
    // hide dead registrations that had been handed over.
    ASSERT_EQ(ticker->registrations().size(), 1u);
    ticker->tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"kept"}));
}

TEST_F(ModelServicesTest, AnUnregisteredTargetLeavesTheWaitingListAndTheInstalledTicker) {
    AnimationService::install(nullptr);
    std::vector<std::string> calls;
    auto unregistered = std::make_shared<int>(1);
    auto kept = std::make_shared<int>(2);
    // This target is registered on both sides of the kept one, so unregistering has to remove
    // every entry it has and not just the first.
    AnimationService::registerAnimation(unregistered, nullptr, [&] { calls.push_back("unregistered"); });
    AnimationService::registerAnimation(kept, nullptr, [&] { calls.push_back("kept"); });
    AnimationService::registerAnimation(unregistered, [&] { calls.push_back("unregistered"); }, nullptr);
    // The target is still alive here, so its entries can't disappear merely because their weak
    // pointers expired.
    AnimationService::unregisterAnimation(unregistered.get());

    auto ticker = std::make_shared<testing::FakeAnimationService>();
    AnimationService::install(ticker);
    ASSERT_EQ(ticker->registrations().size(), 1u);
    ticker->tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"kept"}));

    // A service that removes registrations is told about an unregistered target.
    struct RemovingService : testing::FakeAnimationService {
        std::vector<const void*> removed;
        void removeAnimator(const void* target) override { removed.push_back(target); }
    };
    auto removing = std::make_shared<RemovingService>();
    AnimationService::install(removing);
    AnimationService::unregisterAnimation(kept.get());
    EXPECT_EQ(removing->removed, (std::vector<const void*>{kept.get()}));
}

TEST_F(ModelServicesTest, WithoutAMainWindowTheHelpersAnswerNothing) {
    EXPECT_EQ(MainWindowService::current(), nullptr);
    EXPECT_EQ(MainWindowService::leftDeck(), nullptr);
    EXPECT_EQ(MainWindowService::rightDeck(), nullptr);
    EXPECT_EQ(MainWindowService::crossFaderValue(), std::nullopt);
    // There is nothing to assert: the call has to return quietly when no window is installed.
    MainWindowService::updateQueueTiles();

    auto window = std::make_shared<testing::FakeMainWindow>();
    // A window may be there while its parts are null, so the helpers have to check the cross-fader
    // and the strip as well as the window.
    window->crossFader = nullptr;
    window->queue = nullptr;
    MainWindowService::install(window);
    EXPECT_EQ(MainWindowService::crossFaderValue(), std::nullopt);
    MainWindowService::updateQueueTiles();
    window->moveCrossFadeLeftOverTime(1.0f, 0.0f);
    // The one piece of work is the zero-delay move, which runs and finds no cross-fader. The tile
    // update before it left nothing in the queue.
    EXPECT_EQ(mainThread_->pump(), 1u);
}

TEST_F(ModelServicesTest, HelpersReachTheInstalledWindow) {
    auto window = std::make_shared<testing::FakeMainWindow>();
    window->crossFader->setFloatValue(0.25f);
    MainWindowService::install(window);
    EXPECT_EQ(MainWindowService::crossFaderValue(), 0.25f);
    MainWindowService::updateQueueTiles();
    // No pump() is needed: on the main thread the update runs inside the call.
    EXPECT_EQ(window->queue->updates, 1);
}

TEST_F(ModelServicesTest, AQueueChangeOffTheMainThreadRefreshesTheTilesOnIt) {
    auto window = std::make_shared<testing::FakeMainWindow>();
    MainWindowService::install(window);
    std::thread other([] { MainWindowService::updateQueueTiles(); });
    // Joining first makes the next check certain: the other thread has finished, and the strip
    // still has no update.
    other.join();
    EXPECT_EQ(window->queue->updates, 0) << "nothing happens on the other thread";
    EXPECT_EQ(mainThread_->pump(), 1u);
    EXPECT_EQ(window->queue->updates, 1);
    EXPECT_TRUE(window->queue->onMainThread);
}

// A timed cross-fade is scheduled on the main thread after its delay (a zero
// delay still waits for the next pass) and is not cancelled.
TEST_F(ModelServicesTest, CrossFadeMovesWaitForTheirDelay) {
    auto window = std::make_shared<testing::FakeMainWindow>();
    MainWindowService::install(window);
    auto& moves = window->crossFader->moves;

    // The arguments are the length of the fade and then the delay before it starts, so this one
    // takes 4 seconds and begins after half a second.
    window->moveCrossFadeLeftOverTime(4.0f, 0.5f);
    window->moveCrossFadeRightOverTime(2.0f, 0.0f);
    EXPECT_TRUE(moves.empty());

    // Only the rightward move, whose delay is zero, is due. Right is 1.0 on the fader, and the 2.0
    // is its fade time.
    mainThread_->pump();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].target, 1.0f);
    EXPECT_EQ(moves[0].overTimeSeconds, 2.0);

    mainThread_->advance(0.25);
    EXPECT_EQ(moves.size(), 1u);
    // 0.25 and 0.25 add up to exactly 0.5 in binary floating point, so the second step lands on
    // the due time of the first move.
    mainThread_->advance(0.25);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].target, 0.0f);
    EXPECT_EQ(moves[1].overTimeSeconds, 4.0);
    EXPECT_EQ(MainWindowService::crossFaderValue(), 0.0f);
}

TEST_F(ModelServicesTest, AMoveDueAfterTheWindowWentAwayDoesNothing) {
    auto window = std::make_shared<testing::FakeMainWindow>();
    auto crossFader = window->crossFader;
    MainWindowService::install(window);
    // The test holds the window and the cross-fader throughout, so emptying the slot is what has
    // to stop this move, not the death of an object.
    window->moveCrossFadeRightOverTime(1.0f, 1.0f);
    MainWindowService::install(nullptr);
    mainThread_->advance(2.0);
    EXPECT_TRUE(crossFader->moves.empty());
}

} // namespace
} // namespace tw
