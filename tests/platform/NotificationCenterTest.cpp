/*
 * Exercises a center whose post calls the matching observers on the posting thread. addObserver
 * returns a Token that owns the registration; resetting, destroying or overwriting it ends
 * delivery, so it must be kept for as long as calls are wanted. Callbacks may post, add observers
 * or release tokens, their own included, while a delivery is under way. Release also waits for
 * calls running on other threads, which lets a callback's captured locals go away once it returns.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using Token = NotificationCenter::Token;

TEST(NotificationCenterTest, DeliversOnThePostingThreadBeforePostReturns) {
    NotificationCenter center;
    std::thread::id calledOn;
    int calls = 0;
    Token token = center.addObserver("DJMsg_soundPlaying", [&](const Notification&) {
        calledOn = std::this_thread::get_id();
        ++calls;
    });

    std::thread::id posterId;
    int callsSeenByPoster = -1;
    std::thread poster([&] {
        posterId = std::this_thread::get_id();
        center.post("DJMsg_soundPlaying");
        // Read on the posting thread straight after post, so a value of 1 shows the callback had
        // already returned. The starting -1 would reveal a thread body that did not get this far.
        callsSeenByPoster = calls;
    });
    poster.join();

    EXPECT_EQ(callsSeenByPoster, 1);
    EXPECT_EQ(calledOn, posterId);
    EXPECT_NE(calledOn, std::this_thread::get_id());
}

TEST(NotificationCenterTest, DeliversNameSenderAndPayload) {
    NotificationCenter center;
    int sender = 0;
    auto object = std::make_shared<int>(42);
    // Holds a copy of the notification, so it can be examined after the callback has ended.
    std::optional<Notification> received;
    Token token =
        center.addObserver("TrackArtDoneLoadingNotification", [&](const Notification& n) { received = n; });

    center.post("TrackArtDoneLoadingNotification", &sender, Value(Value::Dictionary{{"id", Value(7)}}),
                object);

    ASSERT_TRUE(received);
    EXPECT_EQ(received->name, "TrackArtDoneLoadingNotification");
    EXPECT_EQ(received->sender, &sender);
    EXPECT_EQ(received->info, Value(Value::Dictionary{{"id", Value(7)}}));
    // any_cast needs the exact stored type and throws on another one. Comparing the pointers shows
    // that the same int arrived, not an equal one.
    EXPECT_EQ(std::any_cast<std::shared_ptr<int>>(received->object), object);
}

TEST(NotificationCenterTest, FiltersByNameAndSender) {
    int senderA = 0;
    int senderB = 0;
    struct Case {
        const char* observedName;
        const void* observedSender;
        const char* postedName;
        const void* postedSender;
        bool delivered;
    };
    // An empty observed name matches any name and a null observed sender any sender. Otherwise
    // names must match in full, case included, and a sender must be the same address: observing
    // &senderA does not match a post with a null sender.
    const Case cases[] = {
        {"Play", nullptr, "Play", nullptr, true},    {"Play", nullptr, "Play", &senderA, true},
        {"Play", nullptr, "Stop", nullptr, false},   {"Play", nullptr, "PlayX", nullptr, false},
        {"Play", nullptr, "play", nullptr, false},   {"Play", &senderA, "Play", &senderA, true},
        {"Play", &senderA, "Play", &senderB, false}, {"Play", &senderA, "Play", nullptr, false},
        {"Play", &senderA, "Stop", &senderA, false}, {"", nullptr, "Play", nullptr, true},
        {"", nullptr, "Stop", &senderB, true},       {"", &senderA, "Stop", &senderA, true},
        {"", &senderA, "Stop", &senderB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("observe '") + c.observedName + "' post '" + c.postedName + "'");
        // A new center for each case keeps earlier registrations out of the count.
        NotificationCenter center;
        int calls = 0;
        Token token =
            center.addObserver(c.observedName, c.observedSender, [&](const Notification&) { ++calls; });
        center.post(c.postedName, c.postedSender);
        EXPECT_EQ(calls, c.delivered ? 1 : 0);
    }
}

TEST(NotificationCenterTest, CallsObserversInRegistrationOrder) {
    NotificationCenter center;
    std::vector<int> order;
    std::vector<Token> tokens;
    tokens.push_back(center.addObserver("N", [&](const Notification&) { order.push_back(1); }));
    tokens.push_back(center.addObserver("", [&](const Notification&) { order.push_back(2); }));
    tokens.push_back(center.addObserver("N", [&](const Notification&) { order.push_back(3); }));
    // Removing one in the middle keeps the others' order.
    tokens[1].reset();
    // An observer of all names takes its place in the same sequence as the named ones, so it is
    // called after 3, not in a group of its own.
    tokens.push_back(center.addObserver("", [&](const Notification&) { order.push_back(4); }));

    center.post("N");

    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

TEST(NotificationCenterTest, TokenRemovesItsObserver) {
    NotificationCenter center;
    int calls = 0;
    auto count = [&](const Notification&) {
        ++calls;
    };

    Token byReset = center.addObserver("N", count);
    EXPECT_TRUE(byReset.active());
    byReset.reset();
    EXPECT_FALSE(byReset.active());
    center.post("N");
    EXPECT_EQ(calls, 0);

    { Token byDestruction = center.addObserver("N", count); }
    // The unnamed block above has ended and destroyed its token, so this post finds no observer.
    center.post("N");
    EXPECT_EQ(calls, 0);

    Token assignedTo = center.addObserver("N", count);
    int replacementCalls = 0;
    // Assigning over an active token releases the registration it held. The post below therefore
    // reaches the replacement and leaves calls at 0.
    assignedTo = center.addObserver("N", [&](const Notification&) { ++replacementCalls; });
    center.post("N");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(replacementCalls, 1);

    // Moving hands the registration over without removing it.
    Token movedTo(std::move(assignedTo));
    EXPECT_FALSE(assignedTo.active());
    // Resetting the moved-from token must not touch the registration that movedTo now owns; the
    // next post still raises the count to 2.
    assignedTo.reset();
    center.post("N");
    EXPECT_EQ(replacementCalls, 2);
    movedTo.reset();
    center.post("N");
    EXPECT_EQ(replacementCalls, 2);
}

TEST(NotificationCenterTest, EmptyCallbackObservesNothing) {
    NotificationCenter center;
    Token token = center.addObserver("N", NotificationCenter::Callback{});
    EXPECT_FALSE(token.active());
    center.post("N"); // must not throw std::bad_function_call
}

TEST(NotificationCenterTest, ObserverCanRemoveItselfFromItsCallback) {
    NotificationCenter center;
    int calls = 0;
    // Declared before registering because the callback refers to this variable, which the
    // assignment below fills.
    Token token;
    token = center.addObserver("N", [&](const Notification&) {
        ++calls;
        token.reset(); // would deadlock if release waited for this very call
    });

    center.post("N");
    center.post("N");

    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(token.active());
}

TEST(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledForIt) {
    NotificationCenter center;
    std::vector<int> order;
    // Declared ahead of the first observer, whose callback captures it, but registered after it.
    // That order makes the first callback run while the second observer is still waiting for its
    // turn in the same post.
    Token second;
    Token first = center.addObserver("N", [&](const Notification&) {
        order.push_back(1);
        second.reset();
    });
    second = center.addObserver("N", [&](const Notification&) { order.push_back(2); });

    center.post("N");

    EXPECT_EQ(order, std::vector<int>{1});
}

TEST(NotificationCenterTest, ObserverAddedDuringAPostIsCalledFromTheNextOne) {
    NotificationCenter center;
    int addedCalls = 0;
    Token added;
    Token adder = center.addObserver("N", [&](const Notification&) {
        // Without this check the second post would overwrite the token and so remove the observer
        // under test.
        if (!added.active()) {
            added = center.addObserver("N", [&](const Notification&) { ++addedCalls; });
        }
    });

    center.post("N");
    EXPECT_EQ(addedCalls, 0);
    center.post("N");
    EXPECT_EQ(addedCalls, 1);
}

TEST(NotificationCenterTest, CallbackMayPostAgain) {
    NotificationCenter center;
    std::vector<std::string> seen;
    Token all = center.addObserver("", [&](const Notification& n) {
        seen.push_back(n.name);
        // The observer takes all names and so receives "inner" too. The name check stops it from
        // posting without end.
        if (n.name == "outer") {
            center.post("inner");
        }
    });

    center.post("outer");

    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenterTest, TokenMayOutliveItsCenter) {
    int calls = 0;
    // Declared outside the block so that it is destroyed after the center. The token still reports
    // active then, and resetting it must work without the center.
    Token token;
    {
        NotificationCenter center;
        token = center.addObserver("N", [&](const Notification&) { ++calls; });
        center.post("N");
    }
    EXPECT_TRUE(token.active());
    token.reset();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default center is shared by the whole process, so the test uses a name of its own. The
    // token's destructor removes the callback, which refers to a local, at the end of the test.
    Token token = NotificationCenter::defaultCenter().addObserver("NotificationCenterTest.default",
                                                                  [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("NotificationCenterTest.default");
    EXPECT_EQ(calls, 1);
}

// Releasing the token while another thread keeps posting: once reset returns,
// the callback is neither running nor called again. `touched` is written by the
// callback and by this thread after reset without a lock, so ThreadSanitizer
// reports any overlap.
TEST(NotificationCenterTest, ReleaseRacingWithDeliveryWaitsForTheCallback) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        NotificationCenter center;
        std::atomic<bool> released{false};
        std::atomic<int> callsAfterRelease{0};
        std::atomic<bool> calledOnce{false};
        int touched = 0;
        Token token = center.addObserver("N", [&](const Notification&) {
            if (released.load()) {
                ++callsAfterRelease;
            }
            ++touched;
            calledOnce = true;
        });
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop.load()) {
                center.post("N");
            }
        });
        // Waits until a callback has run, so the reset below meets a thread that is already
        // delivering rather than one that has not started.
        while (!calledOnce.load()) {
            std::this_thread::yield();
        }

        token.reset();
        // Set after reset has returned, so a callback that sees true has started too late. Such a
        // call would also lift touched from -1 to 0.
        released = true;
        touched = -1;

        stop = true;
        // The poster must be joined before the next round destroys the center and the locals it
        // uses.
        poster.join();
        EXPECT_EQ(callsAfterRelease.load(), 0);
        EXPECT_EQ(touched, -1);
    }
}

// An observer running on two threads: releasing it from inside the call on one
// thread returns only after the call on the other thread has finished.
TEST(NotificationCenterTest, ReleaseFromItsCallbackWaitsForOtherThreadsCalls) {
    NotificationCenter center;
    // Holds both callbacks until the two threads are inside, so the release meets a call in
    // progress elsewhere. This needs deliveries to overlap: if the center ran them one after the
    // other, the first would wait here without end.
    std::barrier bothInside(2);
    bool otherFinished = false; // plain on purpose: ThreadSanitizer checks the ordering
    const std::thread::id releaser = std::this_thread::get_id();
    Token token;
    token = center.addObserver("N", [&](const Notification&) {
        bothInside.arrive_and_wait();
        if (std::this_thread::get_id() == releaser) {
            // Must wait for the other thread's call but not for the one it is made from, which
            // could not finish while waiting for itself.
            token.reset();
            EXPECT_TRUE(otherFinished);
        } else {
            otherFinished = true;
        }
    });

    // Started after the token is assigned, so no callback can run while that assignment is under
    // way.
    std::thread other([&] { center.post("N"); });
    center.post("N");
    other.join();
    EXPECT_FALSE(token.active());
}

} // namespace
} // namespace tw
