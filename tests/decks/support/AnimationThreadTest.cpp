// The shared ticker: which callbacks each pass runs and in which order,
// registration and removal (also from inside a pass), expired targets, the
// main thread falling behind, and the thread's start and stop.

#include "decks/support/TWAnimationThread.h"

#include "QYCrashAndUpdate/QYEventLog.h"
#include "platform/MainThread.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;

// Exercises TWAnimationThread in two ways. Tickers driven by hand make one pass at a time: tick()
// runs the animate callbacks on the calling thread and queues an update pass, which runs when the
// test pumps the ManualMainThread. Threaded tickers tick by themselves, so those tests poll with
// waitUntil and count in atomics, pumping when update callbacks have to run. The fixture installs
// its own dispatcher and stops the tickers it keeps before putting the former one back. Tests of
// the shared ticker also replace the current AnimationService and restore it.
constexpr auto kShortTick = std::chrono::microseconds(1000);
// Only a wait that fails lasts this long, so the value can be large without slowing a passing run.
constexpr auto kDeadline = 30s;

// Polls `condition` until it holds or the (generous) deadline passes.
bool waitUntil(const std::function<bool()>& condition) {
    return test::waitUntil(condition, kDeadline);
}

// The calls made, in order, from any thread.
class CallLog {
public:
    // The callback owns its name but holds only a plain pointer to the log, so the log must
    // outlive every ticker that can still call it.
    AnimationService::Callback entry(std::string name) {
        return [this, name = std::move(name)] { add(name); };
    }
    void add(const std::string& name) {
        // Animate callbacks may add from the ticker thread while the test thread adds or takes, so
        // both methods lock.
        std::lock_guard lock(mutex_);
        calls_.push_back(name);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Empties the log as it hands the calls over, so the next check sees only what happened
        // since this one.
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

using Names = std::vector<std::string>;

// The number is irrelevant: a target matters for its lifetime and its address. Registrations do
// not keep it alive, so the test must hold the returned pointer for as long as the callbacks are
// meant to run.
std::shared_ptr<int> makeTarget() {
    return std::make_shared<int>(0);
}

class AnimationThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before installing main_, otherwise TearDown would put the test's own dispatcher
        // back.
        previousDispatcher_ = MainThread::dispatcher();
        MainThread::install(main_);
    }
    void TearDown() override {
        // Stopped before the dispatcher they post to goes.
        for (const auto& ticker : tickers_) {
            ticker->stop();
        }
        MainThread::install(previousDispatcher_);
    }

    // A ticker driven by hand: no thread unless a test starts one.
    TWAnimationThread& manualTicker() {
        return keep(std::make_shared<TWAnimationThread>(kShortTick, TWAnimationThread::StartMode::ExplicitOnly));
    }
    // Uses the default start mode, in which the first registration starts the thread. From then on
    // callbacks can run at any moment, so tests share only atomics or the locked log with them.
    TWAnimationThread& threadedTicker() {
        return keep(std::make_shared<TWAnimationThread>(kShortTick));
    }
    TWAnimationThread& keep(std::shared_ptr<TWAnimationThread> ticker) {
        // Shared ownership keeps the returned reference valid until the fixture goes. When the
        // vector grows it moves the pointers, not the tickers, so a test may ask for several.
        tickers_.push_back(ticker);
        return *ticker;
    }

    // One tick, then its queued update pass.
    void tickAndPump(TWAnimationThread& ticker) {
        ticker.tick();
        main_->pump();
    }

    std::shared_ptr<ManualMainThread> main_ = std::make_shared<ManualMainThread>();
    CallLog log_;

private:
    std::shared_ptr<MainThreadDispatcher> previousDispatcher_;
    // Declared last and so destroyed first, before the log their callbacks write to and the
    // dispatcher they post to.
    std::vector<std::shared_ptr<TWAnimationThread>> tickers_;
};

// --- which callbacks each pass runs ---------------------------------------------

TEST_F(AnimationThreadTest, EachPassSkipsRecordsWithoutItsCallback) {
    TWAnimationThread& ticker = manualTicker();
    const auto a = makeTarget(), b = makeTarget(), c = makeTarget(), d = makeTarget();
    ticker.addAnimation(a, log_.entry("a.animate"), nullptr);
    ticker.addAnimation(b, nullptr, log_.entry("b.update"));
    ticker.addAnimation(c, log_.entry("c.animate"), log_.entry("c.update"));
    // A record with neither callback is accepted and simply adds no call to either pass.
    ticker.addAnimation(d, nullptr, nullptr);

    ticker.tick();
    EXPECT_EQ(log_.take(), (Names{"a.animate", "c.animate"}));
    EXPECT_EQ(main_->pendingCount(), 1u) << "one update pass per tick";
    main_->pump();
    EXPECT_EQ(log_.take(), (Names{"b.update", "c.update"}));
}

TEST_F(AnimationThreadTest, SameTargetTwiceGivesTwoRecordsCalledInRegistrationOrder) {
    TWAnimationThread& ticker = manualTicker();
    const auto deck = makeTarget(), meter = makeTarget();
    ticker.addAnimation(deck, nullptr, log_.entry("deck.drag"));
    ticker.addAnimation(meter, nullptr, log_.entry("meter.poll"));
    // The second record for deck goes to the end of the list instead of joining the first, so
    // deck.redraw follows meter.poll. deck.animate still comes first of all, because the whole
    // animate pass runs before the update pass is pumped.
    ticker.addAnimation(deck, log_.entry("deck.animate"), log_.entry("deck.redraw"));
    EXPECT_EQ(ticker.registrationCount(), 3u);

    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"deck.animate", "deck.drag", "meter.poll", "deck.redraw"}));
}

TEST_F(AnimationThreadTest, RemoveAnimatorRemovesEveryRecordOfTheTargetAndKeepsTheOthersInOrder) {
    TWAnimationThread& ticker = manualTicker();
    const auto a = makeTarget(), t = makeTarget(), b = makeTarget(), c = makeTarget();
    ticker.addAnimation(a, nullptr, log_.entry("a"));
    ticker.addAnimation(t, log_.entry("t1.animate"), log_.entry("t1"));
    ticker.addAnimation(b, nullptr, log_.entry("b"));
    ticker.addAnimation(t, nullptr, log_.entry("t2"));
    ticker.addAnimation(c, nullptr, log_.entry("c"));

    // Matches by address and takes out both of t's records, wherever they stand: five
    // registrations become three.
    ticker.removeAnimator(t.get());
    EXPECT_EQ(ticker.registrationCount(), 3u);
    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"a", "b", "c"}));
}

TEST_F(AnimationThreadTest, RemovingATargetThatWasNeverRegisteredChangesNothing) {
    const auto stranger = makeTarget();
    const struct {
        const char* name;
        const void* target;
    } cases[] = {{"unknown target", stranger.get()}, {"null target", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWAnimationThread& ticker = manualTicker();
        const auto a = makeTarget(), b = makeTarget();
        ticker.addAnimation(a, log_.entry("a.animate"), log_.entry("a"));
        ticker.addAnimation(b, nullptr, log_.entry("b"));

        // Neither address belongs to a record. The null case must not be taken as a wildcard that
        // clears the list.
        ticker.removeAnimator(c.target);
        EXPECT_EQ(ticker.registrationCount(), 2u);
        tickAndPump(ticker);
        EXPECT_EQ(log_.take(), (Names{"a.animate", "a", "b"}));
    }
}

TEST_F(AnimationThreadTest, RecordsWhoseTargetHasGoneAreSkippedAndDropped) {
    TWAnimationThread& ticker = manualTicker();
    auto gone = makeTarget();
    const auto live = makeTarget();
    ticker.addAnimation(gone, log_.entry("gone.animate"), log_.entry("gone"));
    ticker.addAnimation(live, log_.entry("live.animate"), log_.entry("live"));
    // An empty weak pointer counts as expired from the start, so this record is never called.
    ticker.addAnimation(std::weak_ptr<const void>{}, log_.entry("none.animate"), log_.entry("none"));

    gone.reset();
    // Of three registrations one has lost its target and one never had any. The count leaves both
    // out before a pass has run.
    EXPECT_EQ(ticker.registrationCount(), 1u);
    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"live.animate", "live"}));
}

// The animate pass keeps its target alive through the call; when it turns out
// to hold the last reference, the target goes on the main thread.
TEST_F(AnimationThreadTest, TargetDroppedDuringTheAnimatePassIsReleasedOnTheMainThread) {
    TWAnimationThread& ticker = manualTicker();
    std::atomic<bool> destroyed{false};
    // The deleter records the moment of destruction, which is what the checks below compare with
    // the tick and the pump.
    std::shared_ptr<int> owner(new int(0), [&destroyed](int* p) {
        destroyed = true;
        delete p;
    });
    // The record holds the target weakly, so once the callback drops `owner`, the reference taken
    // by the pass for the call is the last one. The pass must hand it to the main thread's queue
    // instead of letting it go there and then.
    ticker.addAnimation(owner, [&] { owner.reset(); }, nullptr);

    ticker.tick();
    EXPECT_FALSE(destroyed) << "released by the pass itself";
    main_->pump();
    EXPECT_TRUE(destroyed);
}

TEST_F(AnimationThreadTest, CallbackThatThrowsIsLoggedAndThePassGoesOn) {
    auto store = std::make_shared<EventLogMemoryStore>();
    // A memory store lets the test read back what the ticker logged. The store is global, so the
    // end of the test takes it out again.
    QYEventLog::installStore(store);
    TWAnimationThread& ticker = manualTicker();
    const auto a = makeTarget(), b = makeTarget();
    // Both callbacks throw, one in each pass, and b comes after a in both, so b's two calls show
    // that neither pass was cut short.
    ticker.addAnimation(a, [] { throw std::runtime_error("platter jammed"); },
                        [] { throw std::runtime_error("meter jammed"); });
    ticker.addAnimation(b, log_.entry("b.animate"), log_.entry("b"));

    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"b.animate", "b"}));
    int caught = 0;
    for (const auto& record : store->read(QYEventLog::setUp().appIdentity)) {
        const auto message = record.find("Message");
        // The store may hold other records, so only messages with both the ticker's wording and
        // the thrown text count. One exception per pass makes two.
        if (message != record.end() && message->second.find("Caught exception") != std::string::npos &&
            message->second.find("jammed") != std::string::npos) {
            ++caught;
        }
    }
    EXPECT_EQ(caught, 2);
    QYEventLog::installStore(nullptr);
}

// --- changes made from inside a pass -------------------------------------------

enum class Pass { Animate, Update };

// Runs each TEST_P once per pass, so the same rule is checked for callbacks called by the tick and
// for those called from the pump.
class AnimationThreadInsidePassTest : public AnimationThreadTest,
                                      public ::testing::WithParamInterface<Pass> {
protected:
    // Registers `callback` as the animate or the update callback of `target`.
    void addIn(TWAnimationThread& ticker, const std::shared_ptr<int>& target, Pass pass,
               AnimationService::Callback callback) {
        if (pass == Pass::Animate) {
            // The other callback stays null, so the target takes part in one pass only and each
            // tick gives it at most one call.
            ticker.addAnimation(target, std::move(callback), nullptr);
        } else {
            ticker.addAnimation(target, nullptr, std::move(callback));
        }
    }
};

TEST_P(AnimationThreadInsidePassTest, RegistrationFromInsideAPassRunsFromTheNextPassOn) {
    TWAnimationThread& ticker = manualTicker();
    const auto first = makeTarget(), newcomer = makeTarget(), last = makeTarget();
    bool registered = false;
    addIn(ticker, first, GetParam(), [&] {
        log_.add("first");
        // Without the flag, every later pass would register another newcomer and the count of
        // three would not hold.
        if (!registered) {
            registered = true;
            addIn(ticker, newcomer, GetParam(), log_.entry("newcomer"));
        }
    });
    addIn(ticker, last, GetParam(), log_.entry("last"));

    tickAndPump(ticker);
    // The newcomer is already registered, hence the count of three below, but the pass under way
    // keeps to the records it began with. From the next pass on it is called last, in registration
    // order.
    EXPECT_EQ(log_.take(), (Names{"first", "last"}));
    EXPECT_EQ(ticker.registrationCount(), 3u);
    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"first", "last", "newcomer"}));
}

TEST_P(AnimationThreadInsidePassTest, RemovalFromInsideAPassTakesEffectAtOnce) {
    TWAnimationThread& ticker = manualTicker();
    const auto remover = makeTarget(), doomed = makeTarget(), kept = makeTarget();
    // The doomed target stands after the remover, so its turn would come later in this very pass.
    // Its absence from the log shows that a removal also reaches records the running pass has not
    // yet called.
    addIn(ticker, remover, GetParam(), [&] {
        log_.add("remover");
        ticker.removeAnimator(doomed.get());
    });
    addIn(ticker, doomed, GetParam(), log_.entry("doomed"));
    addIn(ticker, kept, GetParam(), log_.entry("kept"));

    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"remover", "kept"}));
    EXPECT_EQ(ticker.registrationCount(), 2u);
    // The remover now names a target that is already gone, which must leave the other records
    // alone.
    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"remover", "kept"}));
}

// On the real threads: the animate pass runs on the ticker thread while the
// update pass runs here; a registration from either must not wait on the pass.
TEST_P(AnimationThreadInsidePassTest, RegistrationFromInsideARunningTickerDoesNotDeadlock) {
    TWAnimationThread& ticker = threadedTicker();
    const auto first = makeTarget(), newcomer = makeTarget();
    std::atomic<bool> registered{false};
    std::atomic<int> newcomerCalls{0};
    addIn(ticker, first, GetParam(), [&] {
        // The exchange lets only the first call register the newcomer, however many ticks pass
        // before the wait below ends.
        if (!registered.exchange(true)) {
            addIn(ticker, newcomer, GetParam(), [&] { ++newcomerCalls; });
        }
    });

    // Pumping belongs inside the condition: in the Update case callbacks run only from this
    // thread's pump, so a wait without it would never end well.
    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return newcomerCalls.load() > 0;
    }));
    EXPECT_EQ(ticker.registrationCount(), 2u);
}

TEST_P(AnimationThreadInsidePassTest, StopFromInsideAPassEndsTheTickerWithoutDeadlock) {
    TWAnimationThread& ticker = threadedTicker();
    const auto stopper = makeTarget(), after = makeTarget();
    std::atomic<int> afterCalls{0};
    // In the Animate case this runs on the ticker's own thread, which cannot join itself; in the
    // Update case it runs on the main thread in the middle of a pass. Stop has to return in both.
    addIn(ticker, stopper, GetParam(), [&] { ticker.stop(); });
    // Registered behind the stopper, so it would be next in the same pass. Its count of zero shows
    // that stopping also ends the rest of the pass under way.
    addIn(ticker, after, GetParam(), [&] { ++afterCalls; });

    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return ticker.isStopped();
    }));
    // Runs the passes that were queued before the stop; they must not reach the callbacks either.
    main_->pump();
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(afterCalls.load(), 0) << "no callback runs once the ticker is stopped";
}

// An update callback that runs a nested event loop (a modal alert) lets the
// next queued pass start while its own still holds the pass lock.
TEST_F(AnimationThreadTest, PassStartedFromANestedEventLoopInsideAPassIsSkipped) {
    TWAnimationThread& ticker = manualTicker();
    const auto modal = makeTarget(), meter = makeTarget();
    ticker.addAnimation(modal, nullptr, [&] {
        log_.add("modal");
        main_->pump();
    });
    ticker.addAnimation(meter, nullptr, log_.entry("meter"));
    // Two passes are queued before anything is pumped. The first calls modal, whose inner pump
    // starts the second. Were that one not skipped, the log would read modal, modal, meter, meter
    // instead of modal, meter.
    ticker.tick();
    ticker.tick();

    main_->pump(); // the second pass runs, and is skipped, inside the first
    EXPECT_EQ(main_->pendingCount(), 0u);
    EXPECT_EQ(log_.take(), (Names{"modal", "meter"}));
    // A skipped pass must leave nothing behind: the next ordinary tick calls both callbacks again.
    tickAndPump(ticker);
    EXPECT_EQ(log_.take(), (Names{"modal", "meter"}));
}

INSTANTIATE_TEST_SUITE_P(Passes, AnimationThreadInsidePassTest, ::testing::Values(Pass::Animate, Pass::Update),
                         [](const ::testing::TestParamInfo<Pass>& info) {
                             // Gives the two instances readable suffixes, Animate and Update,
                             // where the default would be their index.
                             return info.param == Pass::Animate ? std::string("Animate") : std::string("Update");
                         });

// --- the thread ------------------------------------------------------------------

TEST_F(AnimationThreadTest, NoThreadRunsBeforeTheFirstRegistration) {
    TWAnimationThread& ticker = threadedTicker();
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(main_->pendingCount(), 0u);

    const auto meter = makeTarget();
    std::atomic<int> polls{0};
    ticker.addAnimation(meter, nullptr, [&] { ++polls; });
    // Checked without waiting: the ticker already counts as running when addAnimation returns.
    EXPECT_TRUE(ticker.isRunning());
    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return polls.load() > 0;
    }));
}

TEST_F(AnimationThreadTest, ExplicitStartModeRunsOnlyAfterStart) {
    TWAnimationThread& ticker = manualTicker();
    const auto meter = makeTarget();
    std::atomic<int> polls{0};
    // In this mode a registration is only stored. Neither a thread nor a queued pass may result
    // before start().
    ticker.addAnimation(meter, nullptr, [&] { ++polls; });
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(main_->pendingCount(), 0u);

    ticker.start();
    EXPECT_TRUE(ticker.isRunning());
    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return polls.load() > 0;
    }));
}

// --- resting while nothing needs ticks ------------------------------------------

TEST_F(AnimationThreadTest, RestsWhenNoTargetNeedsTicksAndTicksAgainOnDemand) {
    TWAnimationThread& ticker = threadedTicker();
    const auto platter = makeTarget();
    const auto meter = makeTarget();
    std::atomic<int> turns{0};
    ticker.addAnimation(platter, [&] { ++turns; }, nullptr);
    // Has no callbacks and matters only through its mark: a registration needs ticks until told
    // otherwise.
    ticker.addAnimation(meter, nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return turns.load() > 0; }));

    // One target still needs ticks: the ticker keeps going.
    ticker.setAnimatorNeedsTicks(meter.get(), false);
    const int before = turns.load();
    // Asks for more than five further turns, so a pass already under way when the mark changed
    // cannot satisfy the wait.
    ASSERT_TRUE(waitUntil([&] { return turns.load() > before + 5; }));
    EXPECT_EQ(ticker.restCount(), 0);

    // Neither does: it rests, and no pass runs while it does.
    ticker.setAnimatorNeedsTicks(platter.get(), false);
    ASSERT_TRUE(waitUntil([&] { return ticker.isResting(); }));
    // Read only once the ticker rests, so any later growth would mean that a pass ran during the
    // rest.
    const int atRest = turns.load();
    // Runs update passes left over from before the rest; these must not wake the ticker.
    main_->pump();
    EXPECT_TRUE(ticker.isResting());
    EXPECT_EQ(turns.load(), atRest);
    EXPECT_TRUE(ticker.isRunning()) << "resting is not stopping";

    // Needed again: every registration is called again, not only the waking one.
    std::atomic<int> polls{0};
    // Removing the meter also removes its mark, so registering it again wakes the ticker. The
    // platter is still marked as not needing ticks, yet its turns go on too.
    ticker.removeAnimator(meter.get());
    ticker.addAnimation(meter, nullptr, [&] { ++polls; });
    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return turns.load() > atRest && polls.load() > 0;
    })) << "a new registration needs ticks from the start";
    // The platter's mark has stayed false throughout, so the meter's alone is enough for a second
    // rest. The rest count tells this one from the first.
    ticker.setAnimatorNeedsTicks(meter.get(), false);
    ASSERT_TRUE(waitUntil([&] { return ticker.restCount() == 2 && ticker.isResting(); }));
    const int atSecondRest = turns.load();
    // This time the changed mark alone has to wake the ticker, with no new registration.
    ticker.setAnimatorNeedsTicks(platter.get(), true);
    ASSERT_TRUE(waitUntil([&] { return turns.load() > atSecondRest + 5; }));
    EXPECT_FALSE(ticker.isResting());
}

TEST_F(AnimationThreadTest, ATargetsRestingMarkGoesWithItsRegistrations) {
    TWAnimationThread& ticker = threadedTicker();
    const auto platter = makeTarget();
    std::atomic<int> turns{0};
    ticker.addAnimation(platter, [&] { ++turns; }, nullptr);
    // The only target no longer needs ticks, so the ticker rests at once or after the pass under
    // way.
    ticker.setAnimatorNeedsTicks(platter.get(), false);
    ASSERT_TRUE(waitUntil([&] { return ticker.isResting(); }));

    // Removed and registered again (or a new object at the same address):
    // the new registration needs ticks.
    ticker.removeAnimator(platter.get());
    ticker.addAnimation(platter, [&] { ++turns; }, nullptr);
    const int before = turns.load();
    ASSERT_TRUE(waitUntil([&] { return turns.load() > before + 5; }));
    EXPECT_FALSE(ticker.isResting());
}

TEST_F(AnimationThreadTest, AnInstalledTickerLearnsTheNeedsSaidBeforeItCame) {
    const auto previous = AnimationService::current();
    AnimationService::install(nullptr);
    const auto idle = makeTarget();
    AnimationService::registerAnimation(idle, nullptr, nullptr);
    // No ticker is installed yet, so the registration and this mark have to be kept until one
    // comes. If the mark were lost in the handover, the target would count as needing ticks and
    // the ticker would not rest.
    AnimationService::setNeedsTicks(idle.get(), false);

    const auto ticker = TWAnimationThread::installShared();
    ASSERT_TRUE(waitUntil([&] { return ticker->isResting(); }));
    AnimationService::setNeedsTicks(idle.get(), true);
    ASSERT_TRUE(waitUntil([&] { return !ticker->isResting(); }));
    TWAnimationThread::shutdownShared();
    // Comes after the shutdown, so the earlier service is the one later tests find installed.
    AnimationService::install(previous);
}

TEST_F(AnimationThreadTest, BusyMainThreadRunsEveryQueuedPassInFull) {
    TWAnimationThread& ticker = threadedTicker();
    const auto left = makeTarget(), right = makeTarget();
    std::atomic<int> animations{0};
    ticker.addAnimation(left, [&] { ++animations; }, log_.entry("left"));
    ticker.addAnimation(right, nullptr, log_.entry("right"));

    // The main thread is busy: nothing pumps while the ticker goes on.
    constexpr std::size_t kQueuedPasses = 8;
    ASSERT_TRUE(waitUntil([&] { return main_->pendingCount() >= kQueuedPasses; }));
    // Each tick runs the animate pass before it queues its update pass, so eight queued passes
    // mean at least eight calls for left.
    EXPECT_GE(animations.load(), static_cast<int>(kQueuedPasses));
    EXPECT_TRUE(log_.take().empty());

    // The ticker goes on queueing meanwhile, so the number of passes comes from what pump reports
    // and not from the count seen above.
    const std::size_t passes = main_->pump();
    ASSERT_GE(passes, kQueuedPasses);
    const Names calls = log_.take();
    // Eight passes would give sixteen calls, which the loop below reads in pairs, left before
    // right.
    ASSERT_EQ(calls.size(), 2 * passes) << "each queued pass calls every update callback";
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i], "left");
        EXPECT_EQ(calls[i + 1], "right");
    }
}

TEST_F(AnimationThreadTest, StopJoinsTheThreadAndNothingRunsOrIsQueuedAfterwards) {
    TWAnimationThread& ticker = threadedTicker();
    const auto deck = makeTarget();
    std::atomic<int> animations{0};
    std::atomic<int> updates{0};
    ticker.addAnimation(deck, [&] { ++animations; }, [&] { ++updates; });
    ASSERT_TRUE(waitUntil([&] { return main_->pendingCount() >= 2; }));

    ticker.stop();
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_TRUE(ticker.isStopped());
    // Taken after stop() has returned, when the thread is joined, so the figure is final and the
    // last check can compare with it.
    const int animationsAtStop = animations.load();
    const std::size_t queuedAtStop = main_->pendingCount();

    // Passes queued before the stop run late and do nothing.
    EXPECT_EQ(main_->pump(), queuedAtStop);
    EXPECT_EQ(updates.load(), 0);

    // Nothing brings it back: not a tick, a start, nor a registration.
    ticker.tick();
    ticker.start();
    const auto meter = makeTarget();
    ticker.addAnimation(meter, nullptr, [&] { ++updates; });
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(main_->pendingCount(), 0u);
    // Calls the update pass directly, past the queue, to show that the pass itself refuses to run
    // after a stop. The zero covers deck's callback and the late meter's alike.
    ticker.updateOnMain();
    EXPECT_EQ(updates.load(), 0);
    EXPECT_EQ(animations.load(), animationsAtStop);
}

TEST_F(AnimationThreadTest, PassQueuedBeforeTheTickerWasDestroyedRunsHarmlessly) {
    const auto deck = makeTarget();
    std::atomic<int> updates{0};
    {
        // A local ticker and not one kept by the fixture, since it has to be destroyed while its
        // passes are still queued.
        TWAnimationThread ticker(kShortTick, TWAnimationThread::StartMode::ExplicitOnly);
        ticker.addAnimation(deck, nullptr, [&] { ++updates; });
        ticker.tick();
        ticker.tick();
    }
    // Both queued passes still run and are counted, but find no ticker. deck is alive here, so the
    // zero updates cannot be put down to an expired target.
    EXPECT_EQ(main_->pump(), 2u);
    EXPECT_EQ(updates.load(), 0);
}

// The application's path: the model registers before any ticker exists; the
// installed animation thread takes those registrations over and starts.
TEST_F(AnimationThreadTest, InstalledTickerTakesOverEarlierRegistrationsAndShutsDown) {
    const auto previous = AnimationService::current();
    AnimationService::install(nullptr);
    const auto autoDJ = makeTarget();
    std::atomic<int> steps{0};
    // With no service installed, this registration waits for a ticker, and its callback can run
    // only after the handover.
    AnimationService::registerAnimation(autoDJ, nullptr, [&] { ++steps; });

    const auto ticker = TWAnimationThread::installShared();
    EXPECT_EQ(TWAnimationThread::shared(), ticker);
    EXPECT_TRUE(ticker->isRunning());
    ASSERT_TRUE(waitUntil([&] {
        main_->pump();
        return steps.load() > 0;
    }));

    // Other suites' model objects may have registered before too.
    const std::size_t registered = ticker->registrationCount();
    TWAnimationThread::unregisterAnimator(autoDJ.get());
    // Compared with the earlier count and not with zero, because only autoDJ's single record is
    // removed here.
    EXPECT_EQ(ticker->registrationCount(), registered - 1);

    TWAnimationThread::shutdownShared();
    // The test's own pointer keeps the ticker alive after the shared one is cleared, so its state
    // can still be asked.
    EXPECT_TRUE(ticker->isStopped());
    EXPECT_EQ(TWAnimationThread::shared(), nullptr);
    // Clears passes queued before the shutdown while this test's dispatcher is still installed and
    // `steps` still exists.
    main_->pump();
    AnimationService::install(previous);
}

} // namespace
} // namespace tw
