// The auto-DJ's up-next queue: copies instead of the same object twice (also
// for the items it plays and the decks hold), the playability check and its
// alert texts, tile refreshes, inserts and removals by index, shuffle with an
// injected and a self-seeded generator, the snapshot, taking the head, the
// operations nothing calls yet, and the hook-up to the animation ticker.

#include "AutoDJTestSupport.h"

#include "engine/decoding/AudioDecoder.h"

#include <algorithm>
#include <functional>

namespace tw {
namespace {

using test::AutoDJFiles;
using test::ItemPtr;

// The auto-DJ keeps two orders, the one it plays and the source order that shuffle-off restores.
// queueNames() reads the first; the second is reached through sourceOrder() below, using public
// calls only.
class AutoDJQueueTest : public test::AutoDJFixture {
protected:
    // Items A, B, C, ... queued in order.
    std::vector<ItemPtr> queue(const std::vector<std::string>& names) {
        // The items are handed back because many tests compare by object. They are new and
        // distinct, so the queue holds these very objects and not copies. They go in with one
        // call, which means one tile refresh.
        std::vector<ItemPtr> items;
        for (const std::string& name : names) {
            items.push_back(AutoDJFiles::item(name));
        }
        autoDJ->addItemsToEnd(items);
        return items;
    }
    std::vector<std::string> sourceOrder() {
        // Switching shuffle off rebuilds the queue from the source order. The round trip leaves
        // shuffle off and draws from the generator on the way, so it would use up a fixed list of
        // draws. It does not refresh the tiles, so refresh counts taken around it still hold.
        autoDJ->setShuffle(true);
        autoDJ->setShuffle(false);
        return queueNames();
    }
};

TEST_F(AutoDJQueueTest, TheSameItemTwiceIsQueuedAsTwoEntries) {
    const ItemPtr a = AutoDJFiles::item("A");
    autoDJ->addItemToEnd(a);
    autoDJ->addItemToEnd(a);
    // The single adds above meet a duplicate already in the queue; this batch also holds the same
    // object twice within itself.
    autoDJ->addItemsToEnd({a, a});

    // The list is copied out, so entries still names all four objects after the removal below.
    const auto entries = *autoDJ->upNextQueue();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], a);
    // Each entry is compared with all those before it, six pairs for four entries. Comparing with
    // the original alone would miss one copy being queued twice.
    for (std::size_t n = 1; n < entries.size(); ++n) {
        EXPECT_NE(entries[n], a) << n;
        EXPECT_EQ(entries[n]->path(), a->path()) << n;
        for (std::size_t m = 0; m < n; ++m) {
            EXPECT_NE(entries[n], entries[m]) << "entries " << m << " and " << n << " are one object";
        }
    }
    // Asking whether an item is queued goes by the object, not the track.
    EXPECT_TRUE(autoDJ->isQueued(a));
    EXPECT_TRUE(autoDJ->isQueued(entries[3]));
    // A fresh copy has the same path but is another object, so it does not count as queued.
    EXPECT_FALSE(autoDJ->isQueued(a->copy()));
    EXPECT_FALSE(autoDJ->isQueued(nullptr));
    autoDJ->removeItem(a);
    EXPECT_EQ(autoDJ->upNextQueue()->size(), 3u) << "removing the first leaves the copies";
    EXPECT_FALSE(autoDJ->isQueued(a));
    EXPECT_TRUE(autoDJ->isQueued(entries[1]));
}

TEST_F(AutoDJQueueTest, ItemsItPlaysOrTheDecksHoldAreQueuedAsCopies) {
    const ItemPtr current = AutoDJFiles::item("current");
    const ItemPtr next = AutoDJFiles::item("next");
    const ItemPtr onLeft = AutoDJFiles::item("left");
    const ItemPtr onRight = AutoDJFiles::item("right");
    autoDJ->addItemToEnd(current);
    // Taking the head of the queue is how the item becomes the current one; the accepted item
    // below becomes the next one. The two deck items are simply set on the fake players, without
    // the auto-DJ having placed them.
    autoDJ->loadNextItemToLeft(true);
    ASSERT_EQ(autoDJ->currentLOI(), current);
    autoDJ->startPlaying(); // its tick is throttled: nothing moves
    autoDJ->acceptedItem(next, false);
    ASSERT_EQ(autoDJ->nextLOI(), next);
    players->left.item = onLeft;
    players->right.item = onRight;

    for (const ItemPtr& held : {current, next, onLeft, onRight}) {
        SCOPED_TRACE(held->name());
        // The temporary snapshot lives until the end of the statement, so the list passed in stays
        // valid while the queue it came from is changed.
        autoDJ->removeItems(*autoDJ->upNextQueue());
        autoDJ->addItemToEnd(held);
        autoDJ->insertItemsAtIndex({held}, 0);
        const auto entries = *autoDJ->upNextQueue();
        // The insert at 0 lands in entry 0 and the earlier append in entry 1, so both ways into
        // the queue are checked for copying.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_NE(entries[0], held);
        EXPECT_NE(entries[1], held);
        EXPECT_EQ(entries[1]->path(), held->path());
        EXPECT_FALSE(autoDJ->isQueued(held)) << "held is not queued";
    }
}

TEST_F(AutoDJQueueTest, AnUnplayableTrackIsRefusedWithTheDecodersReason) {
    autoDJ->addItemToEnd(AutoDJFiles::badItem("bad"));
    EXPECT_TRUE(autoDJ->upNextQueue()->empty());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Unable to add track to queue."});
    EXPECT_EQ(dialogs->details, std::vector<std::string>{"Not a recognised audio file."});
    // A refusal refreshes the tiles as well, although the queue did not change.
    EXPECT_EQ(tileRefreshes(), 1);
}

TEST_F(AutoDJQueueTest, RefusalAlertsNameEachTrackWithItsReasonAndKeepTheDRMTextForProtectedFiles) {
    const int notAudio = int(AudioDecodeStatus::NotAnAudioFile);
    const int empty = int(AudioDecodeStatus::EmptyFile);
    const int drm = int(AudioDecodeStatus::Protected);
    struct Case {
        std::vector<AutoDJ::Refusal> refusals;
        long total;
        std::string message;
        std::string detail;
    };
    // The DRM sentence is used only when all refusals are DRM ones, as in 2 of 3. A mixed batch
    // gets the plain sentence and one line per track with its reason. A single track's reason
    // stands without its name. At most five tracks are listed: seven refusals give five lines and
    // "and 2 more."
    const Case cases[] = {
        {{{"a", drm}}, 1, "Unable to add track to queue.  It may be restricted by DRM.", ""},
        {{{"a", drm}, {"b", drm}}, 3, "Unable to add 2 of 3 tracks to queue.  They may be restricted by DRM.", ""},
        {{{"a", empty}}, 1, "Unable to add track to queue.", "The file is empty."},
        {{{"a", notAudio}, {"b", drm}},
         4,
         "Unable to add 2 of 4 tracks to queue.",
         "\u201Ca\u201D: Not a recognised audio file.\n\u201Cb\u201D: The audio is protected by DRM."},
        {{{"1", empty}, {"2", empty}, {"3", empty}, {"4", empty}, {"5", empty}, {"6", empty}, {"7", empty}},
         7,
         "Unable to add 7 of 7 tracks to queue.",
         "\u201C1\u201D: The file is empty.\n\u201C2\u201D: The file is empty.\n\u201C3\u201D: The file is "
         "empty.\n\u201C4\u201D: The file is empty.\n\u201C5\u201D: The file is empty.\nand 2 more."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The texts depend only on the refusals and the number of tracks offered, so no queue is
        // needed to check them.
        const AlertOptions alert = AutoDJ::refusalAlert(c.refusals, c.total);
        EXPECT_EQ(alert.messageText, c.message);
        EXPECT_EQ(alert.informativeText, c.detail);
    }
}

TEST_F(AutoDJQueueTest, BatchesQueueThePlayableTracksInOrderAndAlertOnce) {
    struct Case {
        std::string pattern; // one letter per item: 'g' playable, 'b' not
        std::vector<std::string> queued;
        std::vector<std::string> alerts;
    };
    const Case cases[] = {
        {"gbgbg", {"0", "2", "4"}, {"Unable to add 2 of 5 tracks to queue."}},
        {"ggbgg", {"0", "1", "3", "4"}, {"Unable to add 1 of 5 tracks to queue."}},
        {"bb", {}, {"Unable to add 2 of 2 tracks to queue."}},
        {"b", {}, {"Unable to add track to queue."}},
        {"gg", {"0", "1"}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Each batch is both appended and inserted at 0. The queue is empty beforehand, so the two
        // ways must give the same order.
        for (const bool insert : {false, true}) {
            // The baseline is reset for each round: the queue and the alert list are emptied
            // before the refresh count is read.
            autoDJ->clearQueue();
            dialogs->alerts.clear();
            const int tilesBefore = tileRefreshes();
            std::vector<ItemPtr> items;
            for (std::size_t n = 0; n < c.pattern.size(); ++n) {
                // An item's name is its position in the batch, so the queued names show which were
                // kept: "gbgbg" leaves 0, 2 and 4 and reports 2 of 5.
                const std::string name = std::to_string(n);
                items.push_back(c.pattern[n] == 'g' ? AutoDJFiles::item(name) : AutoDJFiles::badItem(name));
            }
            if (insert) {
                autoDJ->insertItemsAtIndex(items, 0);
            } else {
                autoDJ->addItemsToEnd(items);
            }
            EXPECT_EQ(queueNames(), c.queued);
            EXPECT_EQ(alerts(), c.alerts);
            EXPECT_EQ(tileRefreshes(), tilesBefore + 1) << "the tiles are refreshed in every case";
        }
    }
}

TEST_F(AutoDJQueueTest, InsertsGoToTheirIndexAndPastTheEndAppend) {
    queue({"A", "B", "C"});
    autoDJ->insertItemsAtIndex({AutoDJFiles::item("X"), AutoDJFiles::item("Y")}, 1);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"A", "X", "Y", "B", "C"}));
    // The queue has five entries here, so index 5 is exactly its end, and 99 in the next call is
    // treated the same way.
    autoDJ->insertItemsAtIndex({AutoDJFiles::item("Z")}, 5);
    autoDJ->insertItemsAtIndex({AutoDJFiles::item("W")}, 99);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"A", "X", "Y", "B", "C", "Z", "W"}));
}

TEST_F(AutoDJQueueTest, RemovalsByIndexIgnoreIndexesOutOfRangeAndRefreshTheTiles) {
    queue({"A", "B", "C", "D", "E"});
    const int tilesBefore = tileRefreshes();
    // With five entries, 5 is the first index out of range.
    autoDJ->removeItemAtIndex(5);
    autoDJ->removeItemsAtIndexes({7, 9});
    EXPECT_EQ(queueNames().size(), 5u);
    autoDJ->removeItemAtIndex(1);
    // The indexes refer to the queue before the call. After B has gone it is A, C, D, E; 0 and 2
    // take A and D, leaving C and E. Counting again after each removal would have taken A and E.
    // The 40 is skipped without affecting the others.
    autoDJ->removeItemsAtIndexes({0, 2, 40});
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"C", "E"}));
    EXPECT_EQ(sourceOrder(), (std::vector<std::string>{"C", "E"}));
    // Four removal calls, four refreshes: the two that removed nothing count too.
    EXPECT_EQ(tileRefreshes(), tilesBefore + 4);
}

TEST_F(AutoDJQueueTest, ShuffleDrawsFromTheInjectedGeneratorAndOffRestoresTheSourceOrder) {
    // The draws 2, 5, 1, 0 give C (of ABCD), D (of ABD), B (of AB), A.
    std::vector<std::uint32_t> draws{2, 5, 1, 0};
    std::size_t drawn = 0;
    autoDJ = AutoDJ::create({players, &clock, [&] {
                                 // at() throws once the list is used up, so a shuffle of four
                                 // items may draw four times and no more. The last item takes a
                                 // draw as well, although there is no choice left. A draw may
                                 // exceed the number of items left: 5 with three left picks index
                                 // 2, as 5 mod 3 would.
                                 return draws.at(drawn++);
                             }});
    queue({"A", "B", "C", "D"});
    autoDJ->setShuffle(true);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"C", "D", "B", "A"}));
    autoDJ->setShuffle(true);
    EXPECT_EQ(drawn, 4u) << "turning shuffle on while on does not draw again";
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"C", "D", "B", "A"}));

    // While shuffled, additions go to the end of the source order.
    autoDJ->insertItemsAtIndex({AutoDJFiles::item("E")}, 0);
    autoDJ->addItemToEnd(AutoDJFiles::item("F"));
    // The index given to the insert applies to the order being played, so E comes first there. An
    // index in the shuffled order says nothing about a place in the source order, which takes E
    // and F at its end.
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"E", "C", "D", "B", "A", "F"}));
    autoDJ->setShuffle(false);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
}

TEST_F(AutoDJQueueTest, ItemsAddedWhileShuffledComeBackInTheOrderAdded) {
    // Shuffle is switched on while the queue is still empty, so each item arrives through an add
    // made in shuffled mode: a batch of three letters cut down to one, a single add and a list.
    autoDJ->setShuffle(true);
    queue({"A"});
    autoDJ->addItemToEnd(AutoDJFiles::item("B"));
    autoDJ->addItemsToEnd({AutoDJFiles::item("C")});
    autoDJ->setShuffle(false);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(AutoDJQueueTest, RemovalsWhileShuffledTakeTheSameItemsOutOfTheSourceOrder) {
    queue({"A", "B", "C", "D", "E"});
    autoDJ->setShuffle(true);
    // The shuffled order is read and not assumed, so the test does not depend on what the
    // generator draws.
    const auto shuffled = queueNames();
    autoDJ->removeItemsAtIndexes({0, 2});
    autoDJ->removeItemAtIndex(0);
    autoDJ->setShuffle(false);
    std::vector<std::string> left{"A", "B", "C", "D", "E"};
    // After positions 0 and 2 have gone, the item at the front is the one that was at position 1,
    // so the third removal takes shuffled[1]. The names are distinct and each is erased once, so
    // find always hits.
    for (const std::string& gone : {shuffled[0], shuffled[2], shuffled[1]}) {
        left.erase(std::find(left.begin(), left.end(), gone));
    }
    EXPECT_EQ(queueNames(), left);
}

TEST_F(AutoDJQueueTest, TheShuffleGeneratorIsSeededOnce) {
    // Two auto-DJs with their own generators shuffle ten tracks differently
    // (the same order twice has a chance of 1 in 3628800).
    std::vector<std::vector<std::string>> orders;
    for (int run = 0; run < 2; ++run) {
        // A null generator makes the auto-DJ use its own. Each run replaces the object, so a fixed
        // seed would show up as the same order twice.
        autoDJ = AutoDJ::create({players, &clock, nullptr});
        queue({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
        autoDJ->setShuffle(true);
        orders.push_back(queueNames());
    }
    EXPECT_NE(orders[0], orders[1]);
}

TEST_F(AutoDJQueueTest, TheSnapshotStaysTheSameObjectUntilTheQueueChanges) {
    queue({"A", "B"});
    const auto first = autoDJ->upNextQueue();
    // The pointers are compared, not the contents: reading an unchanged queue twice hands out the
    // same list.
    EXPECT_EQ(autoDJ->upNextQueue(), first);
    autoDJ->removeItemAtIndex(0);
    const auto second = autoDJ->upNextQueue();
    // first is still held here, so its address cannot have been reused and different pointers
    // really mean different objects.
    EXPECT_NE(second, first);
    EXPECT_EQ(first->size(), 2u) << "a holder keeps its snapshot";
    EXPECT_EQ(second->size(), 1u);
}

TEST_F(AutoDJQueueTest, ClearingEmptiesBothOrdersWithoutRefreshingTheTiles) {
    queue({"A", "B"});
    // While shuffled the two orders are separate lists, so clearing has to empty both. Items left
    // in the source order would come back when shuffle is switched off below.
    autoDJ->setShuffle(true);
    const int tilesBefore = tileRefreshes();
    autoDJ->clearQueue();
    EXPECT_TRUE(autoDJ->upNextQueue()->empty());
    autoDJ->setShuffle(false);
    EXPECT_TRUE(autoDJ->upNextQueue()->empty());
    // Clearing differs here from adding and removing, which refresh the tiles on each call.
    EXPECT_EQ(tileRefreshes(), tilesBefore);
}

TEST_F(AutoDJQueueTest, LoadingTheNextItemTakesTheHeadAndMakesItsHandleOnly) {
    autoDJ->loadNextItemToLeft(true);
    EXPECT_EQ(autoDJ->currentLOI(), nullptr) << "an empty queue changes nothing";

    const auto items = queue({"A", "B"});
    // Drops the calls recorded so far, so the list below holds only what taking the head causes.
    players->clearCalls();
    autoDJ->loadNextItemToLeft(false);
    EXPECT_EQ(autoDJ->currentLOI(), items[0]);
    EXPECT_EQ(queueNames(), std::vector<std::string>{"B"});
    // The head leaves the source order too; otherwise A would return to the queue when shuffle is
    // switched off.
    EXPECT_EQ(sourceOrder(), std::vector<std::string>{"B"});
    EXPECT_EQ(players->calls, std::vector<std::string>{"A.loadAudioRef()"}) << "no deck is touched";
}

TEST_F(AutoDJQueueTest, StoppingAndStartingKeepsTheCurrentAndNextItems) {
    const auto items = queue({"A", "B", "C"});
    // With 50 seconds left the first item is within its last minute, so the tick also picks the
    // next item and the queue is left with C.
    players->track(items[0]).setRemaining(50.0f);
    turnOn();
    ASSERT_EQ(autoDJ->currentLOI(), items[0]);
    ASSERT_EQ(autoDJ->nextLOI(), items[1]);

    autoDJ->stopPlaying();
    EXPECT_FALSE(autoDJ->isPlaying());
    players->clearCalls();
    // Two seconds before the end is where a running auto-DJ would act on the next track, so an
    // empty call list shows that the tick does nothing while it is off.
    players->track(items[0]).setRemaining(2.0f);
    tick();
    EXPECT_TRUE(players->calls.empty()) << "while off the tick changes nothing";

    turnOn();
    EXPECT_TRUE(autoDJ->isPlaying());
    EXPECT_EQ(autoDJ->currentLOI(), items[0]);
    EXPECT_EQ(autoDJ->nextLOI(), items[1]);
    // C is still queued: switching on again resumes with the two items it had and takes no new
    // one.
    EXPECT_EQ(queueNames(), std::vector<std::string>{"C"});
}

TEST_F(AutoDJQueueTest, TheOperationsNothingCallsYetDoWhatTheySay) {
    struct Case {
        const char* what;
        std::function<void(AutoDJ&, const std::vector<ItemPtr>&)> op;
        std::vector<std::string> expected;
    };
    const auto x = [] {
        return AutoDJFiles::item("X");
    };
    // Target indexes count after the moved item has been taken out: moving index 0 to 2 turns A,
    // B, C, D into B, C, D and then B, C, A, D. A source index past the end means the last item,
    // so 9 to 0 brings D to the front. Note that insertItemAfterItem puts the new item ahead of
    // its reference, X before C, while moveItemAfterItem puts it behind, A after C.
    const Case cases[] = {
        {"addItemToFront", [&](AutoDJ& dj, auto&) { dj.addItemToFront(x()); }, {"X", "A", "B", "C", "D"}},
        {"addItemsToFront",
         [&](AutoDJ& dj, auto&) {
             // Both items go in as a block and keep their order, X before Y.
             dj.addItemsToFront({x(), AutoDJFiles::item("Y")});
         },
         {"X", "Y", "A", "B", "C", "D"}},
        {"insertItemAfterItem (ahead of the reference)",
         [&](AutoDJ& dj, auto& q) { dj.insertItemAfterItem(x(), q[2]); },
         {"A", "B", "X", "C", "D"}},
        {"insertItemAfterItem, reference not queued",
         [&](AutoDJ& dj, auto&) { dj.insertItemAfterItem(x(), AutoDJFiles::item("Q")); },
         {"A", "B", "C", "D", "X"}},
        {"insertItemAtIndex",
         [&](AutoDJ& dj, auto&) { dj.insertItemAtIndex(x(), 1); },
         {"A", "X", "B", "C", "D"}},
        {"insertItemAtIndex past the end",
         [&](AutoDJ& dj, auto&) { dj.insertItemAtIndex(x(), 9); },
         {"A", "B", "C", "D", "X"}},
        {"removeItems",
         [](AutoDJ& dj, auto& q) {
             dj.removeItems({q[0], q[3]});
         },
         {"B", "C"}},
        {"moveItemToFront", [](AutoDJ& dj, auto& q) { dj.moveItemToFront(q[2]); }, {"C", "A", "B", "D"}},
        {"moveItemToEnd", [](AutoDJ& dj, auto& q) { dj.moveItemToEnd(q[1]); }, {"A", "C", "D", "B"}},
        {"moveItemAfterItem",
         [](AutoDJ& dj, auto& q) { dj.moveItemAfterItem(q[0], q[2]); },
         {"B", "C", "A", "D"}},
        {"moveItemAfterItem, the last",
         [](AutoDJ& dj, auto& q) { dj.moveItemAfterItem(q[1], q[3]); },
         {"A", "C", "D", "B"}},
        {"moveItemToIndex", [](AutoDJ& dj, auto& q) { dj.moveItemToIndex(q[3], 1); }, {"A", "D", "B", "C"}},
        {"moveItemToIndex past the end",
         [](AutoDJ& dj, auto& q) { dj.moveItemToIndex(q[0], 9); },
         {"B", "C", "D", "A"}},
        {"moveItemAtIndexToIndex",
         [](AutoDJ& dj, auto&) { dj.moveItemAtIndexToIndex(0, 2); },
         {"B", "C", "A", "D"}},
        {"moveItemAtIndexToIndex clamped",
         [](AutoDJ& dj, auto&) { dj.moveItemAtIndexToIndex(9, 0); },
         {"D", "A", "B", "C"}},
        {"moveItemAtIndexToEnd", [](AutoDJ& dj, auto&) { dj.moveItemAtIndexToEnd(1); }, {"A", "C", "D", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from A, B, C, D, so an operation does not see the result of the
        // one before.
        autoDJ->clearQueue();
        const auto items = queue({"A", "B", "C", "D"});
        c.op(*autoDJ, items);
        EXPECT_EQ(queueNames(), c.expected);
        // This check comes last because sourceOrder() toggles shuffle and rebuilds the queue.
        EXPECT_EQ(sourceOrder(), c.expected) << "the source order follows while not shuffled";
    }

    // The adds check playability like the others.
    autoDJ->clearQueue();
    autoDJ->addItemToFront(AutoDJFiles::badItem("bad"));
    autoDJ->insertItemAtIndex(AutoDJFiles::badItem("bad"), 0);
    EXPECT_TRUE(autoDJ->upNextQueue()->empty());
    // The cases above used only playable items and raised no alert, so these two come from the two
    // refused adds, one for each call.
    EXPECT_EQ(alerts().size(), 2u);
}

TEST_F(AutoDJQueueTest, MovingAnItemThatWasNotQueuedWhileShuffledKeepsItInTheSourceOrder) {
    queue({"A", "B"});
    autoDJ->setShuffle(true);
    // An item that is not queued is treated as an addition. Y goes to the front of the order being
    // played, yet both end up at the end of the source order, in the order they were given.
    autoDJ->moveItemToEnd(AutoDJFiles::item("X"));
    autoDJ->moveItemToIndex(AutoDJFiles::item("Y"), 0);
    autoDJ->setShuffle(false);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"A", "B", "X", "Y"}));
}

TEST_F(AutoDJQueueTest, TheProgramHasOneAutoDJ) {
    AutoDJ& shared = AutoDJ::sharedInstance();
    // The addresses are compared, since repeated calls must answer one object. The other tests
    // make their own auto-DJs with create(), so this one has not been switched on.
    EXPECT_EQ(&AutoDJ::sharedInstance(), &shared);
    EXPECT_FALSE(shared.isPlaying());
}

TEST_F(AutoDJQueueTest, ItTicksFromTheAnimationTickerAndFromItsTimer) {
    const auto registrations = animation->registrations();
    // Creating the auto-DJ registers it once with the ticker, with an update callback and no
    // animate callback.
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_FALSE(registrations[0].animate);
    EXPECT_TRUE(registrations[0].update);

    const auto items = queue({"A", "B"});
    // With 100 seconds left the first item is outside its last minute, so the coming tick sets
    // only the current item and leaves the next one empty for the timer check below.
    players->track(items[0]).setRemaining(100.0f);
    autoDJ->startPlaying(); // throttled
    EXPECT_EQ(autoDJ->currentLOI(), nullptr);
    // The tick made by startPlaying() came too early after the last one and was dropped. The
    // throttle reads this clock, so it has to move before a tick takes effect.
    clock.advance(AutoDJ::kTickThrottleSeconds);
    animation->tick();
    EXPECT_EQ(autoDJ->currentLOI(), items[0]) << "a ticker round ran the tick";

    autoDJ->startTimerOnMainThread();
    players->track(items[0]).setRemaining(30.0f);
    // Two times run here and both must move: the clock lets the tick past the throttle, and the
    // main thread's time makes the timer due. With 30 seconds left the tick will pick the next
    // item.
    clock.advance(AutoDJ::kTimerIntervalSeconds);
    // Stops 0.01 s short of the interval to show that the timer has not fired yet; the last 0.01 s
    // then sets it off.
    mainThread->advance(AutoDJ::kTimerIntervalSeconds - 0.01);
    EXPECT_EQ(autoDJ->nextLOI(), nullptr);
    mainThread->advance(0.01);
    EXPECT_EQ(autoDJ->nextLOI(), items[1]) << "the timer ran the tick";
}

TEST_F(AutoDJQueueTest, TheTickerMayRestWhileTheAutoDJIsOff) {
    // The ticker identifies a registration by this address, so it is used for comparison only.
    const void* target = autoDJ.get();
    EXPECT_FALSE(animation->needsTicks(target)) << "made off: its tick would do nothing";
    queue({"A"});
    autoDJ->startPlaying();
    // The answer follows the on/off state and changes at once with each call; no tick has to run
    // in between.
    EXPECT_TRUE(animation->needsTicks(target));
    autoDJ->stopPlaying();
    EXPECT_FALSE(animation->needsTicks(target));
}

} // namespace
} // namespace tw
