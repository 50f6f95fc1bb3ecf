// The auto-DJ on the real decks and track handles (engine on a manual audio
// backend): a whole transition from the first track through the start of
// the next to the hand-over after the user's stop, and the tick running on
// another thread while the main thread edits the queue and the engine
// finishes analysing the decks' tracks (run under ThreadSanitizer).

#include "AutoDJTestSupport.h"
#include "DeckTestSupport.h"

#include "engine/PlaybackTestSupport.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/ManualAudioBackend.h"
#include "model/AnimationService.h"
#include "model/TWDeckController.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tw {
namespace {

using test::AutoDJFiles;
using test::ItemPtr;

// A cross-fader whose position may be read on one thread while moves land on another.
class AtomicCrossFader : public CrossFader {
public:
    float floatValue() const override { return value.load(); }
    void moveToValue(float target, double) override { value.store(target); }
    std::atomic<float> value{0.5f};
};

class DecksWindow : public test::FakeMainWindow {
public:
    std::shared_ptr<CrossFader> crossFadeSlider() const override { return fader; }
    std::shared_ptr<AtomicCrossFader> fader = std::make_shared<AtomicCrossFader>();
};

class AutoDJDecksTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        backend_ = restartOnKeptBackend();
        ASSERT_NE(backend_, nullptr);
        decks_.emplace(mainThread_);
        window_->left = decks_->left;
        window_->right = decks_->right;
        MainWindowService::install(window_);
        AnimationService::install(animation_);
        autoDJ_ = AutoDJ::create({nullptr, &clock_, test::seededRandom(7)});
    }
    void TearDown() override {
        autoDJ_.reset();
        decks_->left->replaceLOI(nullptr, true);
        decks_->right->replaceLOI(nullptr, true);
        mainThread_->pump();
        window_->left.reset();
        window_->right.reset();
        decks_.reset();
        AnimationService::install(nullptr);
        test::EngineTest::TearDown();
    }
    void tick() {
        clock_.advance(AutoDJ::kTickThrottleSeconds);
        autoDJ_->analyze();
        mainThread_->pump();
    }
    TWDeckController& left() { return *decks_->left; }
    TWDeckController& right() { return *decks_->right; }
    // Pulls `seconds` of primary output in 512-frame blocks: the playing tracks move on.
    void playFor(double seconds) {
        const int stream = test::openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds);
        for (long i = 0; i < long(seconds * 44100.0 / 512.0); ++i) {
            backend_->Pull(stream, 512);
        }
    }

    void shortNextTrackHandsOverAtOnce(bool turntableStops);

    // Pulls output until `done` answers true (true) or a generous deadline
    // passes (false): a streamed track moves on only as fast as its producer
    // thread fills it.
    bool playUntil(const std::function<bool()>& done) {
        return test::waitUntil(done, test::kWaitDeadline, [&] { playFor(512.0 / 44100.0); });
    }

    ManualAudioBackend* backend_ = nullptr;
    std::optional<test::TwoDecks> decks_;
    std::shared_ptr<DecksWindow> window_ = std::make_shared<DecksWindow>();
    std::shared_ptr<testing::FakeAnimationService> animation_ =
        std::make_shared<testing::FakeAnimationService>();
    FakeClock clock_;
    std::shared_ptr<AutoDJ> autoDJ_;
};

TEST_F(AutoDJDecksTest, AWholeTransitionOnTheRealDecks) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    autoDJ_->addItemsToEnd({a, b});
    clock_.advance(AutoDJ::kTickThrottleSeconds);
    autoDJ_->startPlaying();
    mainThread_->pump();

    // A plays on the left; its two seconds are within a minute of the end,
    // so B waits stopped on the right.
    EXPECT_EQ(left().loi(), a);
    EXPECT_TRUE(left().isPlayOn());
    ASSERT_NE(a->pAudioRef(), nullptr);
    EXPECT_TRUE(a->pAudioRef()->isPlaying());
    EXPECT_EQ(right().loi(), b);
    EXPECT_FALSE(right().isPlayOn());
    ASSERT_NE(b->pAudioRef(), nullptr);
    EXPECT_FALSE(b->pAudioRef()->isPlaying());
    EXPECT_FLOAT_EQ(window_->fader->value, 0.0f);

    // Once B is analysed it starts at once (A has less than the fade time
    // left) and the cross-fader goes right.
    waitForAnalysis(a->pAudioRef());
    waitForAnalysis(b->pAudioRef());
    tick();
    EXPECT_TRUE(right().isPlayOn());
    EXPECT_TRUE(b->pAudioRef()->isPlaying());
    mainThread_->advance(AutoDJ::kFadeSeconds);
    EXPECT_FLOAT_EQ(window_->fader->value, 1.0f);
    EXPECT_EQ(autoDJ_->currentLOI(), a);

    // The user stops A: the next tick hands over to B and clears the left deck.
    left().setIsPlayOn(false);
    tick();
    EXPECT_EQ(autoDJ_->currentLOI(), b);
    EXPECT_EQ(autoDJ_->nextLOI(), nullptr);
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_EQ(a->pAudioRef(), nullptr) << "the cleared deck let A's handle go";
    EXPECT_EQ(right().loi(), b);
    EXPECT_TRUE(b->pAudioRef()->isPlaying());
}

// Queue [A (2 s), a 0.5 s blip, C]: the blip starts at once with a
// two-second fade and plays out while A still plays. `turntableStops`: its
// deck is stopped and rewound at the track's end, as the turntable does in
// the window; otherwise it stands at its end.
void AutoDJDecksTest::shortNextTrackHandsOverAtOnce(bool turntableStops) {
    test::TempDir dir("tarnwave-autodj-blip");
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr blip = TWLibraryOutlineItem::itemWithPath(
        test::makeSineWav(dir.path(), test::ToneSpec{660.0, 0.5, 44100, 2, 0.5}, "blip.wav").string());
    const ItemPtr c = AutoDJFiles::item("C");
    ASSERT_TRUE(blip);
    autoDJ_->addItemsToEnd({a, blip, c});
    clock_.advance(AutoDJ::kTickThrottleSeconds);
    autoDJ_->startPlaying();
    mainThread_->pump();
    ASSERT_EQ(left().loi(), a);
    ASSERT_EQ(right().loi(), blip);
    waitForAnalysis(a->pAudioRef());
    waitForAnalysis(blip->pAudioRef());

    tick();
    ASSERT_TRUE(blip->pAudioRef()->isPlaying());
    const auto blipRef = blip->pAudioRef();
    ASSERT_TRUE(playUntil(
        [&] { return blipRef->currentTimePos() >= blipRef->timeLength() - AutoDJ::kEndMarginSeconds; }))
        << "the blip stayed at " << blipRef->currentTimePos();
    ASSERT_TRUE(a->pAudioRef()->isPlaying());
    ASSERT_LT(a->pAudioRef()->currentTimePos(), a->pAudioRef()->timeLength() - 0.5f) << "A still plays";
    if (turntableStops) {
        right().setIsPlayOn(false);
        blip->pAudioRef()->setTrackTimePosition(0.0f);
    }

    tick();
    EXPECT_EQ(autoDJ_->currentLOI(), a);
    EXPECT_EQ(autoDJ_->nextLOI(), c) << "the queue's next item follows the ended blip at once";
    EXPECT_EQ(right().loi(), c);
    ASSERT_NE(c->pAudioRef(), nullptr);
    EXPECT_FALSE(blip->pAudioRef() && blip->pAudioRef()->isPlaying()) << "the blip is not played again";
    waitForAnalysis(c->pAudioRef());
    tick();
    EXPECT_TRUE(c->pAudioRef()->isPlaying()) << "C starts within A's last second";
    EXPECT_TRUE(right().isPlayOn());

    // A ends: C takes over; the auto-DJ never sat with a queue and two silent decks.
    playFor(1.5);
    left().setIsPlayOn(false);
    tick();
    EXPECT_EQ(autoDJ_->currentLOI(), c);
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_TRUE(c->pAudioRef()->isPlaying());
}

TEST_F(AutoDJDecksTest, ANextTrackShorterThanTheFadeHandsOverToTheFollowingItemAtOnce) {
    shortNextTrackHandsOverAtOnce(false);
}

TEST_F(AutoDJDecksTest, ANextTrackTheTurntableStoppedAtItsEndHandsOverToTheFollowingItemAtOnce) {
    shortNextTrackHandsOverAtOnce(true);
}

TEST_F(AutoDJDecksTest, AUsersStopOfAStartedNextTrackBeforeItsEndKeepsIt) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    const ItemPtr c = AutoDJFiles::item("C");
    autoDJ_->addItemsToEnd({a, b, c});
    clock_.advance(AutoDJ::kTickThrottleSeconds);
    autoDJ_->startPlaying();
    mainThread_->pump();
    waitForAnalysis(a->pAudioRef());
    waitForAnalysis(b->pAudioRef());
    tick();
    ASSERT_TRUE(b->pAudioRef()->isPlaying());
    playFor(0.5);
    right().setIsPlayOn(false);
    tick();
    EXPECT_EQ(autoDJ_->nextLOI(), b) << "stopped with time left: the start rule applies again";
    EXPECT_TRUE(b->pAudioRef()->isPlaying());
}

// Ticks on another thread while the main thread is busy: the decks take what
// the auto-DJ gave them only when the main thread runs it. Meanwhile the
// current track is on its way, not silent, and must not give way to the
// queue's next items one tick after another.
TEST_F(AutoDJDecksTest, TicksBeforeTheDecksTookTheirTracksKeepTheCurrentTrackAndTheQueue) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    autoDJ_->addItemsToEnd({a, b, AutoDJFiles::item("C"), AutoDJFiles::item("D")});
    autoDJ_->startPlaying();
    std::thread([&] {
        for (int i = 0; i < 4; ++i) {
            clock_.advance(AutoDJ::kTickThrottleSeconds);
            autoDJ_->analyze();
        }
    }).join();
    EXPECT_EQ(left().loi(), nullptr) << "the main thread has not run the deck changes yet";
    EXPECT_EQ(autoDJ_->currentLOI(), a);
    EXPECT_EQ(autoDJ_->nextLOI(), b);
    EXPECT_EQ(autoDJ_->upNextQueue()->size(), 2u);

    mainThread_->pump();
    EXPECT_EQ(left().loi(), a);
    EXPECT_TRUE(left().isPlayOn());
    EXPECT_EQ(right().loi(), b);
    tick();
    EXPECT_EQ(autoDJ_->currentLOI(), a);
    EXPECT_EQ(autoDJ_->upNextQueue()->size(), 2u);
}

TEST_F(AutoDJDecksTest, TheTickRunsWhileTheQueueChangesAndTracksFinishLoading) {
    constexpr int kMinimumTicks = 200;
    constexpr auto kHangGuard = std::chrono::seconds(60);

    std::vector<ItemPtr> items;
    for (const char* name : {"T0", "T1", "T2", "T3", "T4", "T5"}) {
        items.push_back(AutoDJFiles::item(name));
    }
    // Listening before the first track goes onto a deck, so that its
    // announcement is counted whenever the engine finishes with it.
    std::atomic<int> loads{0};
    const auto countLoad = [&] {
        ++loads;
    };
    const TWDeckController::ValueNames loaded{"audioFinishedLoad"};
    auto leftToken = left().addValueChangeListener(&loads, countLoad, loaded);
    auto rightToken = right().addValueChangeListener(&loads, countLoad, loaded);
    autoDJ_->addItemsToEnd(items);
    autoDJ_->startPlaying();

    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            clock_.advance(AutoDJ::kTickThrottleSeconds);
            autoDJ_->analyze();
            ++ticks;
            // The timer's ticks come with time between them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The main thread edits the queue and runs what the decks posted, until
    // the ticker has run enough and the decks have announced that two of
    // their tracks finished loading (the engine's notice arrives on its own
    // thread while the ticker runs).
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    int round = 0;
    while ((ticks < kMinimumTicks || loads < 2) && std::chrono::steady_clock::now() < giveUp) {
        switch (round++ % 5) {
        case 0:
            autoDJ_->addItemToEnd(items[std::size_t(round) % items.size()]);
            break;
        case 1:
            autoDJ_->setShuffle(round % 2 == 0);
            break;
        case 2:
            autoDJ_->removeItemAtIndex(0);
            break;
        case 3:
            autoDJ_->insertItemsAtIndex({items[0], items[1]}, 1);
            break;
        default:
            (void)autoDJ_->upNextQueue()->size();
            break;
        }
        mainThread_->advance(AutoDJ::kTileRefreshDelaySeconds);
        std::this_thread::yield();
    }
    stop = true;
    ticker.join();
    mainThread_->pump();

    EXPECT_GE(ticks.load(), kMinimumTicks);
    EXPECT_GE(loads.load(), 2);
    EXPECT_NE(autoDJ_->currentLOI(), nullptr);
}

} // namespace
} // namespace tw
