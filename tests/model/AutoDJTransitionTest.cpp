// The auto-DJ's tick on scripted decks and track handles: the first track,
// adopting a deck's track, taking the next item 60 s before the end, the
// countdown and cross-fade inside the last 20 s, the hand-over, the user's
// stops, the throttle, a queue tile dropped on a deck, and the two faults
// mended (the same object queued again; a start with neither deck holding
// the current or the next item).

#include "AutoDJTestSupport.h"

#include <cmath>

namespace tw {
namespace {

using test::AutoDJFiles;
using test::ItemPtr;
using Calls = std::vector<std::string>;

// Drives the auto-DJ through table-style scenarios and compares the recorded deck calls, in exact
// order, with what each tick should produce. A test scripts times and states on the players, moves
// the clock past the throttle with tick() or turnOn(), then reads the calls, the window's
// cross-fader moves and the auto-DJ's own state. Loops over cases call reset() first, then
// playWithNext() to reach "current playing, next waiting", then script() for the final seconds.
// That order matters, since each helper overwrites the times set by the one before.
class AutoDJTransitionTest : public test::AutoDJFixture {
protected:
    // Starts over with a new auto-DJ on empty scripted decks.
    void reset() {
        // The players come first because the auto-DJ is created around this pointer; done the
        // other way round, the test would script decks the auto-DJ doesn't use. The clock, the
        // window and its cross-fader position, the dialogs and the main thread carry over from the
        // previous case.
        players = std::make_shared<test::ScriptedPlayers>();
        autoDJ = AutoDJ::create({players, &clock, seeded(1)});
        window->moves.clear();
    }
    // The auto-DJ on and playing `current` (adopted from the deck `side`),
    // with `next` taken onto the other deck and waiting there.
    void playWithNext(DeckSide side, const ItemPtr& current, const ItemPtr& next) {
        players->deck(side).item = current;
        players->deck(side).playOn = true;
        // 100 s is outside the 60 s window, so the tick inside turnOn() adopts the track and does
        // nothing more.
        players->track(current).setRemaining(100.0f);
        players->track(current).playing = true;
        turnOn();
        // A failed ASSERT leaves only this helper, not the test that called it, so the first
        // failure reported is the one to read.
        ASSERT_EQ(autoDJ->currentLOI(), current);
        autoDJ->addItemToEnd(next);
        // Exactly at the limit, which still counts as inside the window, so this tick moves `next`
        // from the queue to the other deck.
        players->track(current).setRemaining(AutoDJ::kNextItemWindowSeconds);
        tick();
        ASSERT_EQ(autoDJ->nextLOI(), next);
        ASSERT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextWaiting);
        // Drops what the set-up recorded, so a test compares only the calls and moves it causes
        // itself.
        players->clearCalls();
        window->moves.clear();
    }
    // Scripts the current track to `remaining` seconds and the loudness
    // bounds so that endLoud - pos - fade - startLoud == loudnessCountdown.
    void script(const ItemPtr& current, const ItemPtr& next, float remaining, float loudnessCountdown) {
        // Any value would do, as it is added to endLoud and handed to the next track as its
        // startLoud, and so cancels out. With 15 s left of 200 the position is 185; a 5 s fade and
        // a wanted countdown of 0.4 give endLoud = 185 + 5 + 1 + 0.4 = 191.4, and 191.4 - 185 - 5
        // - 1 is 0.4 again.
        constexpr float kStartLoud = 1.0f;
        test::ScriptedTrack& track = players->track(current);
        track.setRemaining(remaining);
        track.endLoud = track.position + AutoDJ::kFadeSeconds + kStartLoud + loudnessCountdown;
        players->track(next).startLoud = kStartLoud;
    }
};

TEST_F(AutoDJTransitionTest, TheFirstTrackPlaysOnTheLeftDeckAndTheNextWaitsOnTheRight) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    autoDJ->addItemsToEnd({a, b});
    // Set before the auto-DJ is turned on, so that its very first tick both starts A and finds it
    // inside the window for taking B.
    players->track(a).setRemaining(AutoDJ::kNextItemWindowSeconds);
    const int tilesBefore = tileRefreshes();
    test::ConsoleCapture console;
    turnOn();

    EXPECT_EQ(players->calls,
              (Calls{"A.loadAudioRef()", "left.setIsPlayOn(1)", "left.setSpeed(1.00)",
                     "left.replaceLOI(A,clean)", "right.replaceLOI(-,clean)",
                     // the same tick: A has 60 s left, so B is taken
                     "B.loadAudioRef()", "right.replaceLOI(B,clean)", "right.setIsPlayOn(0)"}));
    EXPECT_EQ(autoDJ->currentLOI(), a);
    EXPECT_EQ(autoDJ->nextLOI(), b);
    EXPECT_TRUE(autoDJ->upNextQueue()->empty());
    EXPECT_EQ(console.lines(), Calls{"DEBUG - grabbing next track\n"});

    ASSERT_EQ(window->moves.size(), 1u);
    // The fade goes to the deck that starts: left here, which the cross-fader sees as target 0.
    EXPECT_TRUE(window->moves[0].toLeft);
    EXPECT_FLOAT_EQ(window->moves[0].overTimeSeconds, 5.0f);
    EXPECT_FLOAT_EQ(window->moves[0].delaySeconds, 0.0f);
    // The window records a request at once, but the cross-fader gets it only when the main thread
    // runs.
    mainThread->pump();
    ASSERT_EQ(window->crossFader->moves.size(), 1u)
        << "a delay of 0 waits for the next turn of the main loop";
    EXPECT_FLOAT_EQ(window->crossFader->moves[0].target, 0.0f);

    EXPECT_EQ(tileRefreshes(), tilesBefore) << "the tiles are refreshed 0.01 s later";
    mainThread->advance(AutoDJ::kTileRefreshDelaySeconds);
    EXPECT_EQ(tileRefreshes(), tilesBefore + 2);
}

// A deck switched on with 2.5 s left is passed over on two ticks in a row, and with an empty queue
// there is no first track to start instead. The empty call list shows that the deck is left as it
// was.
TEST_F(AutoDJTransitionTest, ATrackWithTooLittleLeftIsNotAdopted) {
    const ItemPtr r = AutoDJFiles::item("R");
    players->right.item = r;
    players->right.playOn = true;
    players->track(r).setRemaining(2.5f);
    turnOn();
    tick();
    EXPECT_EQ(autoDJ->currentLOI(), nullptr);
    EXPECT_TRUE(players->calls.empty());
}

// The cases rank the criteria. Time left comes first: a playing left deck with 2.5 s loses to a
// silent right one with 100 s. Play comes next: a playing right deck wins even with the
// cross-fader fully left. The cross-fader decides only between two playing decks, and the centre
// counts as left. A deck that already plays is adopted without a call; a silent one is switched on
// at normal speed.
TEST_F(AutoDJTransitionTest, AdoptionPicksTheDeckByTimeLeftPlayAndCrossFader) {
    struct Case {
        const char* what;
        float leftRemaining, rightRemaining; // negative: the deck is empty
        bool leftPlays, rightPlays;
        float crossFader;
        const char* adopted; // "L", "R" or "" for none
        bool started;
    };
    const Case cases[] = {
        {"both valid, neither plays", 100, 100, false, false, 0.5f, "L", true},
        {"both play, cross-fader centred", 100, 100, true, true, 0.5f, "L", false},
        {"both play, cross-fader 0.51", 100, 100, true, true, 0.51f, "R", false},
        {"only the right plays", 100, 100, false, true, 0.0f, "R", false},
        {"only the left plays", 100, 100, true, false, 1.0f, "L", false},
        {"only the right has time left", 2.5f, 100, true, false, 0.5f, "R", true},
        {"only the left holds a track", 100, -1, false, false, 0.5f, "L", true},
        {"exactly 3 s left is too little", 3.0f, -1, true, false, 0.5f, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Set for every case, since reset() keeps the window and with it the position left by the
        // case before.
        window->crossFader->setFloatValue(c.crossFader);
        const ItemPtr l = AutoDJFiles::item("L");
        const ItemPtr r = AutoDJFiles::item("R");
        if (c.leftRemaining >= 0) {
            // "Plays" here means the deck's play switch; the track's own playing flag stays false.
            // The speed of 1.1 makes the expected setSpeed(1.00) a real change.
            players->left = {l, c.leftPlays, 1.1f};
            players->track(l).setRemaining(c.leftRemaining);
        }
        if (c.rightRemaining >= 0) {
            players->right = {r, c.rightPlays, 1.1f};
            players->track(r).setRemaining(c.rightRemaining);
        }
        turnOn();
        // For "" the first character is the terminating zero, so both comparisons fail and no item
        // is expected.
        const ItemPtr expected = c.adopted[0] == 'L' ? l : c.adopted[0] == 'R' ? r : nullptr;
        EXPECT_EQ(autoDJ->currentLOI(), expected);
        // Reads "right" when nothing is adopted, which does no harm: `started` is false there and
        // the list built from it isn't used.
        const char* deck = c.adopted[0] == 'L' ? "left" : "right";
        const Calls startCalls{std::string(deck) + ".setIsPlayOn(1)", std::string(deck) + ".setSpeed(1.00)",
                               std::string(deck) + ".notifyChangeListeners()"};
        EXPECT_EQ(players->calls, c.started ? startCalls : Calls{});
    }
}

TEST_F(AutoDJTransitionTest, TheNextItemIsTakenOnceTheCurrentTrackHasSixtySecondsLeft) {
    const ItemPtr a = AutoDJFiles::item("A");
    players->left = {a, true, 1.0f};
    players->track(a).setRemaining(60.5f);
    turnOn();
    ASSERT_EQ(autoDJ->currentLOI(), a);
    test::ConsoleCapture console;

    tick(); // nothing queued: nothing to take, nothing else happens
    players->track(a).setRemaining(30.0f);
    tick();
    EXPECT_EQ(autoDJ->nextLOI(), nullptr);

    // Back outside the window before B is queued; at 30 s the next tick would take it at once.
    players->track(a).setRemaining(60.5f);
    autoDJ->addItemToEnd(AutoDJFiles::item("B"));
    tick();
    EXPECT_EQ(autoDJ->nextLOI(), nullptr) << "60.5 s left";
    // The list hasn't been cleared since the start, so this also shows that adopting an already
    // playing deck makes no calls.
    EXPECT_TRUE(players->calls.empty());

    players->track(a).setRemaining(60.0f);
    tick();
    ASSERT_NE(autoDJ->nextLOI(), nullptr);
    EXPECT_EQ(players->calls,
              (Calls{"B.loadAudioRef()", "right.replaceLOI(B,clean)", "right.setIsPlayOn(0)"}));
    // The line is logged once, for the tick that took B; the ticks that found the queue empty
    // logged nothing.
    EXPECT_EQ(console.lines(), Calls{"DEBUG - grabbing next track\n"});
}

TEST_F(AutoDJTransitionTest, TheNextItemWaitsInTheQueueWhileNoDeckCanTakeIt) {
    // The decks show other tracks than the auto-DJ's: a change still on its
    // way to the main thread, or the user's own choice. Taking the next item
    // now would leave it on no deck.
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    players->left = {a, true, 1.0f};
    players->track(a).setRemaining(30.0f);
    turnOn();
    ASSERT_EQ(autoDJ->currentLOI(), a);
    // Written straight into the decks, as a change from outside the auto-DJ, so nothing is
    // recorded.
    players->left.item = AutoDJFiles::item("X");
    players->right.item = AutoDJFiles::item("Y");
    autoDJ->addItemToEnd(b);
    players->clearCalls();
    tick();
    tick();
    EXPECT_EQ(autoDJ->nextLOI(), nullptr);
    EXPECT_EQ(autoDJ->upNextQueue()->size(), 1u);
    // Not even B.loadAudioRef() appears: B is loaded only once a deck can receive it.
    EXPECT_TRUE(players->calls.empty());

    players->left.item = a; // the deck shows the current track again
    // One deck showing the current track is enough. The right deck still holds Y, and B replaces
    // it.
    tick();
    EXPECT_EQ(autoDJ->nextLOI(), b);
    EXPECT_EQ(players->calls,
              (Calls{"B.loadAudioRef()", "right.replaceLOI(B,clean)", "right.setIsPlayOn(0)"}));
}

// Two rules can start the next track: the loudness countdown, used inside the last 20 s, and the
// plain time left minus the fade. At 5.8 s the second gives 5.8 - 5 = 0.8 and starts; at 6.5 s it
// gives 1.5 and waits. The loudness rule starts at 0.4 and waits at 1.3. With 3 s left the fade
// shrinks to those 3 s and no countdown remains.
TEST_F(AutoDJTransitionTest, TheNextTrackStartsWithACountdownInsideTheFadeWindow) {
    struct Case {
        const char* what;
        float remaining;
        float loudnessCountdown;
        bool starts;
        float countdown, fade;
    };
    const Case cases[] = {
        {"15 s left, loudness gives 0.4 s", 15.0f, 0.4f, true, 0.4f, 5.0f},
        {"15 s left, loudness gives 1.3 s", 15.0f, 1.3f, false, 0, 0},
        {"20 s left, loudness gives 0.4 s", 20.0f, 0.4f, true, 0.4f, 5.0f},
        {"20.5 s left", 20.5f, 0.4f, false, 0, 0},
        {"5.8 s left, loudness no help", 5.8f, -2.0f, true, 0.8f, 5.0f},
        {"6.5 s left, loudness no help", 6.5f, -2.0f, false, 0, 0},
        {"3 s left", 3.0f, 0.4f, true, 0.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        const ItemPtr b = AutoDJFiles::item("B");
        playWithNext(DeckSide::Left, a, b);
        // Must follow playWithNext(), which leaves the current track at 60 s; the loudness end is
        // worked out from the position set here.
        script(a, b, c.remaining, c.loudnessCountdown);
        // Opened after the set-up, so the line logged when B was taken isn't among those compared.
        test::ConsoleCapture console;
        tick();
        if (!c.starts) {
            EXPECT_TRUE(players->calls.empty());
            EXPECT_TRUE(window->moves.empty());
            EXPECT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextWaiting);
            continue;
        }
        // An ASSERT, because the lines below index the list and would read past its end if it were
        // shorter.
        ASSERT_EQ(players->calls.size(), 4u);
        EXPECT_EQ(players->calls[0], "right.setIsPlayOn(1)");
        char countdownCall[64];
        std::snprintf(countdownCall, sizeof countdownCall, "B.playAfterCountdown(%.2f)", double(c.countdown));
        // A countdown of zero is a plain play(), not playAfterCountdown(0.00).
        EXPECT_EQ(players->calls[1], c.countdown > 0 ? std::string(countdownCall) : std::string("B.play()"));
        EXPECT_EQ(players->calls[2], "right.setIsPlayOn(1)");
        EXPECT_EQ(players->calls[3], "right.notifyOfChangeOnMainThread(isPlayOn)");
        EXPECT_EQ(players->lastSender, autoDJ.get());
        ASSERT_EQ(window->moves.size(), 1u);
        EXPECT_FALSE(window->moves[0].toLeft);
        // Compared with a tolerance because the time left is a difference of floats near 200. For
        // 5.8 s the position is 194.2, where neighbouring floats lie about 0.000015 apart, too
        // coarse for EXPECT_FLOAT_EQ on the small result.
        EXPECT_NEAR(window->moves[0].overTimeSeconds, c.fade, 1e-4);
        EXPECT_NEAR(window->moves[0].delaySeconds, c.countdown, 1e-4);
        char line[100];
        std::snprintf(line, sizeof line, "DEBUG - crossfade right overTime: %.2f afterDelay: %.2f\n",
                      double(c.fade), double(c.countdown));
        EXPECT_EQ(console.lines(), Calls{line});
        EXPECT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextPlaying) << "counting down counts as playing";
    }
}

// The mirror image of the case above: with the current track on the right deck, B waits on the
// left and the fade runs left. It also follows the move through to the cross-fader.
TEST_F(AutoDJTransitionTest, ANextTrackOnTheLeftFadesLeftAfterTheCountdown) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    playWithNext(DeckSide::Right, a, b);
    EXPECT_EQ(players->left.item, b);
    script(a, b, 15.0f, 0.4f);
    test::ConsoleCapture console;
    tick();
    EXPECT_EQ(players->calls, (Calls{"left.setIsPlayOn(1)", "B.playAfterCountdown(0.40)",
                                     "left.setIsPlayOn(1)", "left.notifyOfChangeOnMainThread(isPlayOn)"}));
    EXPECT_EQ(console.lines(), Calls{"DEBUG - crossfade left overTime: 5.00 afterDelay: 0.40\n"});
    ASSERT_EQ(window->moves.size(), 1u);
    EXPECT_TRUE(window->moves[0].toLeft);

    // The move reaches the cross-fader after the countdown.
    window->crossFader->moves.clear();
    // Delayed work runs on the main thread's own time; tick() advances only the clock the auto-DJ
    // reads. The probes at 0.39 s and 0.41 s stand on either side of the 0.40 s delay, clear of
    // float rounding.
    mainThread->advance(0.39);
    EXPECT_TRUE(window->crossFader->moves.empty());
    mainThread->advance(0.02);
    ASSERT_EQ(window->crossFader->moves.size(), 1u);
    EXPECT_FLOAT_EQ(window->crossFader->moves[0].target, 0.0f);
    EXPECT_FLOAT_EQ(float(window->crossFader->moves[0].overTimeSeconds), 5.0f);
}

TEST_F(AutoDJTransitionTest, NothingStartsWhileTheNextTrackIsStillBeingAnalysed) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    playWithNext(DeckSide::Left, a, b);
    players->track(b).parsing = true;
    // With 3 s left B would start at once, so only the running analysis holds it back. As soon as
    // that ends, the next tick starts it.
    players->track(a).setRemaining(3.0f);
    tick();
    EXPECT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextLoading);
    EXPECT_TRUE(players->calls.empty());
    players->track(b).parsing = false;
    tick();
    EXPECT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextPlaying);
}

TEST_F(AutoDJTransitionTest, TheHandOverComesAtTheEndOrAfterTheUsersStop) {
    struct Case {
        const char* what;
        bool currentPlays;
        float remaining;
        bool handsOver;
    };
    const Case cases[] = {
        {"still playing, 0.05 s left", true, 0.05f, true},
        {"still playing, 0.2 s left", true, 0.2f, false},
        {"stopped by the user, 30 s left", false, 30.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        const ItemPtr b = AutoDJFiles::item("B");
        playWithNext(DeckSide::Left, a, b);
        // Marks B as started by hand, which skips the tick that would have begun the countdown and
        // fade.
        players->track(b).playing = true;
        players->track(a).playing = c.currentPlays;
        players->track(a).setRemaining(c.remaining);
        tick();
        if (!c.handsOver) {
            EXPECT_TRUE(players->calls.empty());
            EXPECT_EQ(autoDJ->currentLOI(), a);
            continue;
        }
        EXPECT_EQ(players->calls, (Calls{"left.setIsPlayOn(0)", "A.stop()", "left.replaceLOI(-,clean)"}));
        EXPECT_EQ(autoDJ->currentLOI(), b);
        EXPECT_EQ(autoDJ->nextLOI(), nullptr);

        // The decks alternate: the following track goes onto the left deck.
        players->clearCalls();
        autoDJ->addItemToEnd(AutoDJFiles::item("C"));
        // Inside the 60 s window, so the same tick takes C. B stays on the right, which leaves the
        // left deck for it.
        players->track(b).setRemaining(45.0f);
        tick();
        EXPECT_EQ(players->calls,
                  (Calls{"C.loadAudioRef()", "left.replaceLOI(C,clean)", "left.setIsPlayOn(0)"}));
    }
}

// A next track that was started and then stopped counts as waiting again, so the start rule
// applies afresh with the time now left: the second fade lasts 3.5 s where the first had 4. A
// stays current throughout, as it still plays.
TEST_F(AutoDJTransitionTest, AUsersStopOfTheNextTrackBringsBackTheStartRule) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    playWithNext(DeckSide::Left, a, b);
    players->track(a).setRemaining(4.0f);
    tick();
    ASSERT_EQ(autoDJ->nextTrackState(), AutoDJ::kNextPlaying);
    players->clearCalls();
    window->moves.clear();

    players->track(b).playing = false; // the user stops B
    players->track(a).setRemaining(3.5f);
    tick();
    EXPECT_EQ(players->calls, (Calls{"right.setIsPlayOn(1)", "B.play()", "right.setIsPlayOn(1)",
                                     "right.notifyOfChangeOnMainThread(isPlayOn)"}));
    ASSERT_EQ(window->moves.size(), 1u);
    EXPECT_FLOAT_EQ(window->moves[0].overTimeSeconds, 3.5f);
    EXPECT_EQ(autoDJ->currentLOI(), a);
}

TEST_F(AutoDJTransitionTest, TheThrottleAdvancesWhileOffAndHoldsTicksHalfASecondApart) {
    const ItemPtr a = AutoDJFiles::item("A");
    autoDJ->addItemToEnd(a);
    players->track(a).setRemaining(100.0f);
    clock.advance(0.6);
    autoDJ->analyze(); // off: passes the throttle and does nothing
    EXPECT_EQ(autoDJ->currentLOI(), nullptr);
    autoDJ->startPlaying(); // the same moment: throttled
    EXPECT_EQ(autoDJ->currentLOI(), nullptr);
    clock.advance(0.4);
    autoDJ->analyze();
    EXPECT_EQ(autoDJ->currentLOI(), nullptr);
    clock.advance(0.1);
    autoDJ->analyze();
    EXPECT_EQ(autoDJ->currentLOI(), a);
}

// Starting B needs a deck that holds it, whether or not A is still on its own deck. Otherwise B
// would sound with no deck showing it, and the cross-fader would move towards a different track.
TEST_F(AutoDJTransitionTest, WithNoDeckHoldingTheNextItemNothingIsStarted) {
    struct Case {
        const char* what;
        bool replaceCurrent;
    };
    const Case cases[] = {
        {"the user replaced both tracks", true},
        {"the user replaced only the waiting next track", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        const ItemPtr b = AutoDJFiles::item("B");
        playWithNext(DeckSide::Left, a, b);
        if (c.replaceCurrent) {
            players->left.item = AutoDJFiles::item("X");
        }
        players->right.item = AutoDJFiles::item("Y");
        // At this point the start rule would play B at once if a deck held it.
        players->track(a).setRemaining(3.0f);
        tick();
        tick();
        EXPECT_TRUE(players->calls.empty());
        EXPECT_TRUE(window->moves.empty());
        EXPECT_FALSE(players->track(b).playing);
    }
}

// Handles are looked up by item identity. Were the same object current and next, stopping the
// current track at the hand-over would silence its successor as well; the queue therefore hands
// out a copy. The times 60, 3 and 0.05 s lead through taking, starting and handing over.
TEST_F(AutoDJTransitionTest, ThePlayingTrackQueuedAgainComesUpAsACopyAndKeepsPlayingAfterTheHandOver) {
    const ItemPtr a = AutoDJFiles::item("A");
    players->left = {a, true, 1.0f};
    players->track(a).setRemaining(100.0f);
    players->track(a).playing = true;
    turnOn();
    autoDJ->addItemToEnd(a);
    const ItemPtr again = autoDJ->upNextQueue()->at(0);
    ASSERT_NE(again, a);

    players->track(a).setRemaining(60.0f);
    tick();
    ASSERT_EQ(autoDJ->nextLOI(), again);
    EXPECT_EQ(players->right.item, again);
    players->track(a).setRemaining(3.0f);
    tick();
    players->track(a).setRemaining(0.05f);
    tick();
    EXPECT_EQ(autoDJ->currentLOI(), again);
    EXPECT_EQ(players->right.item, again);
    EXPECT_TRUE(players->right.playOn);
    EXPECT_TRUE(players->track(again).playing);
    EXPECT_EQ(players->left.item, nullptr);
}

// What a drop does depends on the item. The current one is reloaded and played again, the next one
// is stopped and left waiting, and another item becomes the next only if there is none. While the
// auto-DJ is off, only the tile goes. The current item stays A in each case.
TEST_F(AutoDJTransitionTest, ATileDroppedOnADeck) {
    struct Case {
        const char* what;
        const char* dropped; // "A" current, "B" next, "C" another
        bool withNext;
        bool on;
        Calls calls;
        const char* nextAfter;
    };
    const Case cases[] = {
        {"the current item",
         "A",
         true,
         true,
         {"A.stop()", "A.loadAudioRef()", "A.play()", "left.setIsPlayOn(1)"},
         "B"},
        {"the next item", "B", true, true, {"B.stop()", "B.stop()", "right.setIsPlayOn(0)"}, "B"},
        {"another item, no next", "C", false, true, {}, "C"},
        {"another item with a next", "C", true, true, {}, "B"},
        {"while off", "C", false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        const ItemPtr b = AutoDJFiles::item("B");
        const ItemPtr other = AutoDJFiles::item("C");
        if (c.withNext) {
            playWithNext(DeckSide::Left, a, b);
        } else {
            players->left = {a, true, 1.0f};
            players->track(a).setRemaining(100.0f);
            turnOn();
            players->clearCalls();
        }
        // Comes after the set-up, which needs the auto-DJ on. The calls aren't cleared afterwards,
        // so the empty list expected for this case also shows that turning off leaves the decks
        // alone.
        if (!c.on) {
            autoDJ->stopPlaying();
        }
        if (c.dropped[0] == 'C') {
            // No tick runs between this and the drop, so it is the drop that takes C out of the
            // queue.
            autoDJ->addItemToEnd(other);
        }
        const ItemPtr dropped = c.dropped[0] == 'A' ? a : c.dropped[0] == 'B' ? b : other;
        autoDJ->acceptedItem(dropped, true);
        EXPECT_TRUE(autoDJ->upNextQueue()->empty()) << "the dropped tile leaves the queue";
        EXPECT_EQ(players->calls, c.calls);
        const ItemPtr next = autoDJ->nextLOI();
        EXPECT_EQ(next ? next->name() : "", c.nextAfter);
        EXPECT_EQ(autoDJ->currentLOI(), a);
    }
}

// The item is still stopped and loaded again, but without a deck to show it the play() and the
// play switch of the ordinary case don't follow.
TEST_F(AutoDJTransitionTest, ADroppedCurrentItemThatNoDeckHoldsIsNotStarted) {
    const ItemPtr a = AutoDJFiles::item("A");
    const ItemPtr b = AutoDJFiles::item("B");
    playWithNext(DeckSide::Left, a, b);
    players->left.item = AutoDJFiles::item("X");
    players->right.item = AutoDJFiles::item("Y");
    autoDJ->acceptedItem(a, true);
    EXPECT_EQ(players->calls, (Calls{"A.stop()", "A.loadAudioRef()"}));
}


// One tick must complete the whole change. If B waits, A is taken off its deck and B is switched
// on where it is. If only the queue has items, C starts as a first track on the left. If nothing
// follows, A itself is played on, without a setSpeed call, so its speed stays as it was.
TEST_F(AutoDJTransitionTest, ASilentCurrentTrackGivesWayToWhatFollows) {
    // The user paused the auto-DJ's track (here while it was off), then
    // turned it on again: it must not stand lit over two silent decks.
    struct Case {
        const char* what;
        bool nextWaits;     // the next item B already waits on the right deck
        bool queued;        // C and D were queued while it was off
        bool offWhilePaused;
        Calls calls;
        const char* sounding; // the item that then plays
        bool faderToLeft;
    };
    const Case cases[] = {
        {"paused while off, two queued", false, true, true,
         Calls{"left.setIsPlayOn(0)", "A.stop()", "left.replaceLOI(-,clean)", "C.loadAudioRef()",
               "left.setIsPlayOn(1)", "left.setSpeed(1.00)", "left.replaceLOI(C,clean)", "right.replaceLOI(-,clean)",
               // C's length is not known yet, so D is taken onto the right deck at once
               "D.loadAudioRef()", "right.replaceLOI(D,clean)", "right.setIsPlayOn(0)"},
         "C", true},
        {"paused while off, the next waiting", true, true, true,
         Calls{"left.setIsPlayOn(0)", "A.stop()", "left.replaceLOI(-,clean)", "right.setIsPlayOn(1)",
               "right.setSpeed(1.00)", "right.notifyChangeListeners()"},
         "B", false},
        {"paused while on, the next waiting", true, false, false,
         Calls{"left.setIsPlayOn(0)", "A.stop()", "left.replaceLOI(-,clean)", "right.setIsPlayOn(1)",
               "right.setSpeed(1.00)", "right.notifyChangeListeners()"},
         "B", false},
        {"paused while off, nothing follows", false, false, true,
         Calls{"left.setIsPlayOn(1)", "left.notifyChangeListeners()"}, "A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        const ItemPtr b = AutoDJFiles::item("B");
        if (c.nextWaits) {
            playWithNext(DeckSide::Left, a, b);
            // A fresh handle reports length 0 and so no time left; B needs a real remainder before
            // it takes over as current.
            players->track(b).setRemaining(150.0f);
        } else {
            players->left.item = a;
            players->left.playOn = true;
            players->track(a).setRemaining(100.0f);
            players->track(a).playing = true;
            turnOn();
            ASSERT_EQ(autoDJ->currentLOI(), a);
        }
        if (c.offWhilePaused) {
            autoDJ->stopPlaying();
        }
        // A pause shows in two places, the deck's switch and the track's playing flag, and both
        // are set here as the deck would leave them.
        players->left.playOn = false; // the user's pause
        players->track(a).playing = false;
        if (c.queued) {
            autoDJ->addItemsToEnd({AutoDJFiles::item("C"), AutoDJFiles::item("D")});
        }
        players->clearCalls();
        window->moves.clear();
        if (c.offWhilePaused) {
            // turnOn() brings its own tick, so both branches run exactly one.
            turnOn();
        } else {
            tick();
        }

        EXPECT_EQ(players->calls, c.calls);
        ASSERT_NE(autoDJ->currentLOI(), nullptr);
        EXPECT_EQ(autoDJ->currentLOI()->name(), c.sounding);
        const bool onLeft = players->left.item == autoDJ->currentLOI();
        EXPECT_TRUE(onLeft || players->right.item == autoDJ->currentLOI()) << "a deck holds it";
        EXPECT_TRUE(players->deck(onLeft ? DeckSide::Left : DeckSide::Right).playOn) << "and plays it";
        // When A simply resumes, no fade is checked, so the last case's faderToLeft isn't used.
        if (std::string(c.sounding) != "A") {
            ASSERT_EQ(window->moves.size(), 1u) << "the cross-fader turns to it";
            EXPECT_EQ(window->moves[0].toLeft, c.faderToLeft);
        }
    }
}

// After the rewind the track shows its full length left, so its position can't tell "played out"
// from "paused". What counts is the time left when it was last seen playing. Ticks are 0.5 s
// apart, and at 1.2 times normal speed a track covers 0.6 s between two of them, so 0.6 s left
// must still count as played out, while 5 s is a pause.
TEST_F(AutoDJTransitionTest, TheLastTrackPlaysOutOnceAndATrackQueuedLaterStartsWithAFade) {
    // One track queued and nothing after it: its deck stops it at its end
    // and rewinds it. The auto-DJ must not start it again; a pause with time
    // left is still played on.
    struct Case {
        const char* what;
        float lastSeenRemaining; // seconds left at the last tick that saw it play
        bool restarted;
    };
    const Case cases[] = {
        {"played out, 0.3 s left when last seen", 0.3f, false},
        {"played out at the fastest speed, 0.6 s left when last seen", 0.6f, false},
        {"paused with 5 s left", 5.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ItemPtr a = AutoDJFiles::item("A");
        autoDJ->addItemToEnd(a);
        turnOn();
        ASSERT_EQ(autoDJ->currentLOI(), a);
        ASSERT_TRUE(players->left.playOn);
        test::ScriptedTrack& track = players->track(a);
        // Set by hand because starting a first track only switches the deck on, and the scripted
        // deck doesn't pass that on to the track.
        track.playing = true;
        track.setRemaining(c.lastSeenRemaining);
        // The tick that sees the track playing with this much left; it has to run before the stop
        // below.
        tick();
        // The deck stops it (at its end it also rewinds it).
        players->left.playOn = false;
        track.playing = false;
        if (!c.restarted) {
            track.position = 0.0f;
        }
        players->clearCalls();
        window->moves.clear();
        // Several ticks, since the decision has to last. A played-out track must stay stopped
        // through all of them, and a paused one is started once, not again at each tick.
        for (int n = 0; n < 6; ++n) {
            tick();
        }
        if (c.restarted) {
            EXPECT_EQ(players->calls, (Calls{"left.setIsPlayOn(1)", "left.notifyChangeListeners()"}));
            continue;
        }
        // The message is built only if the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(players->calls.empty()) << players->calls.front();
        EXPECT_FALSE(players->left.playOn) << "the played-out track is not started again";
        EXPECT_EQ(autoDJ->currentLOI(), a);
        EXPECT_TRUE(autoDJ->isPlaying()) << "the auto-DJ waits for the queue";

        // A track queued afterwards takes over, the cross-fader turning to it.
        const ItemPtr b = AutoDJFiles::item("B");
        autoDJ->addItemToEnd(b);
        // With the old track finished, B comes in as a first track does: in one tick, onto the
        // left deck in A's place, with the opening fade length rather than one cut to the time
        // left.
        tick();
        EXPECT_EQ(autoDJ->currentLOI(), b);
        EXPECT_EQ(players->left.item, b);
        EXPECT_TRUE(players->left.playOn);
        ASSERT_EQ(window->moves.size(), 1u);
        EXPECT_TRUE(window->moves[0].toLeft);
        EXPECT_FLOAT_EQ(window->moves[0].overTimeSeconds, AutoDJ::kFirstCrossFadeSeconds);
    }
}

} // namespace
} // namespace tw
