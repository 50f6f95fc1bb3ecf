/*
 * Drives main-thread work by hand on a virtual clock. MainThread holds process-wide state, the
 * main thread's id and the installed dispatcher, and its post calls hand work to that dispatcher.
 * A ManualMainThread queues the work until pump runs what is due now, or advance moves the clock
 * and runs what falls due on the way; both return how many items they ran. Work is ordered by due
 * time, then by posting order. Tests that change the shared state put it back at their end,
 * because later tests in the process start from it.
 */
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(MainThreadTest, MainIsTheLoadingThreadUntilOverridden) {
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_TRUE(MainThread::isMainThread());
    bool mainOnOtherThread = true;
    // The flag starts as true, so a false result can come only from the call on the new thread.
    // Joining first makes the plain bool readable here.
    std::thread([&] { mainOnOtherThread = MainThread::isMainThread(); }).join();
    EXPECT_FALSE(mainOnOtherThread);

    std::thread other([&] {
        MainThread::setMainThread(std::this_thread::get_id());
        mainOnOtherThread = MainThread::isMainThread();
    });
    other.join();
    EXPECT_TRUE(mainOnOtherThread);
    EXPECT_FALSE(MainThread::isMainThread());

    // The id is process-wide. Left at the finished thread's value, it would make later checks on
    // this thread answer false.
    MainThread::setMainThread(self);
    EXPECT_TRUE(MainThread::isMainThread());
}

TEST(MainThreadTest, PostGoesToTheInstalledDispatcherAndNullRestoresTheBuiltIn) {
    const std::shared_ptr<MainThreadDispatcher> builtIn = MainThread::dispatcher();
    ASSERT_TRUE(builtIn);
    EXPECT_TRUE(std::dynamic_pointer_cast<ManualMainThread>(builtIn));

    auto manual = std::make_shared<ManualMainThread>();
    MainThread::install(manual);
    EXPECT_EQ(MainThread::dispatcher(), manual);
    std::vector<std::string> ran;
    MainThread::postDelayed([&] { ran.push_back("delayed"); }, 2.0);
    MainThread::post([&] { ran.push_back("now"); });
    EXPECT_EQ(manual->pendingCount(), 2u);
    EXPECT_TRUE(ran.empty());
    // Work due exactly at the end of the window is included. "now" is due at 0 and "delayed" at
    // 2.0, so they run in that order although they were posted the other way round.
    EXPECT_EQ(manual->advance(2.0), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "delayed"}));

    MainThread::install(nullptr);
    EXPECT_EQ(MainThread::dispatcher(), builtIn);
    MainThread::post([&] { ran.push_back("late"); });
    EXPECT_EQ(manual->pendingCount(), 0u);
}

// Work posted to an object runs only while the object lives when the main
// thread gets to it, and the post never keeps the object alive.
TEST(MainThreadTest, WorkPostedToAnObjectRunsOnlyWhileItLives) {
    struct Target {
        int calls = 0;
    };
    // Released destroys the lifeline or drops the last strong reference to the target. Cut ends a
    // lifeline's posts while the object itself still exists.
    enum class End { Lives, Released, Cut };
    const struct {
        const char* name;
        bool lifeline, delayed;
        End end;
        int expected;
    } cases[] = {
        {"pointer lives", false, false, End::Lives, 1},   {"pointer released", false, false, End::Released, 0},
        {"delayed, lives", false, true, End::Lives, 1},   {"delayed, released", false, true, End::Released, 0},
        {"lifeline lives", true, false, End::Lives, 1},   {"lifeline destroyed", true, false, End::Released, 0},
        {"lifeline cut", true, false, End::Cut, 0},       {"delayed lifeline cut", true, true, End::Cut, 0},
        {"delayed lifeline lives", true, true, End::Lives, 1},
    };
    auto manual = std::make_shared<ManualMainThread>();
    MainThread::install(manual);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ran = 0;
        if (c.lifeline) {
            auto line = std::make_unique<Lifeline>();
            // Posting from a second thread and joining it fixes the order: the work is queued
            // first, then the object is ended, then the queue runs.
            std::thread([&] {
                if (c.delayed) {
                    MainThread::postDelayedTo(*line, [&] { ++ran; }, 1.0);
                } else {
                    MainThread::postTo(*line, [&] { ++ran; });
                }
            }).join();
            if (c.end == End::Cut) {
                line->cut();
            } else if (c.end == End::Released) {
                line.reset();
            }
            // One second covers immediate and delayed posts alike. The cases share one dispatcher
            // whose clock keeps moving: the third case starts at 2.0, so its work is due at 3.0.
            manual->advance(1.0);
        } else {
            auto target = std::make_shared<Target>();
            std::thread([&] {
                if (c.delayed) {
                    MainThread::postDelayedTo(target, [](Target& t) { ++t.calls; }, 1.0);
                } else {
                    MainThread::postTo(target, [](Target& t) { ++t.calls; });
                }
            }).join();
            // Checked while the work is still queued, when a strong reference inside the post
            // would make the count 2.
            EXPECT_EQ(target.use_count(), 1) << "the post holds it weakly";
            std::weak_ptr<Target> watch = target;
            if (c.end == End::Released) {
                target.reset();
            }
            manual->advance(1.0);
            ran = target ? target->calls : 0;
            // Tests both directions: a released target is gone, and running the work has not
            // destroyed a living one.
            EXPECT_EQ(watch.expired(), c.end == End::Released);
        }
        EXPECT_EQ(ran, c.expected);
    }
    MainThread::install(nullptr);
}

TEST(ManualMainThreadTest, PumpRunsDueWorkInPostingOrderIncludingWorkItPosts) {
    ManualMainThread main;
    std::vector<std::string> ran;
    main.post([&] {
        ran.push_back("a");
        main.post([&] { ran.push_back("a.child"); });
    });
    main.post([&] { ran.push_back("b"); });
    main.postDelayed([&] { ran.push_back("later"); }, 0.001);

    // "a.child" joins the queue behind "b" but still runs in this call, which makes three. "later"
    // stays behind because pump does not move the clock.
    EXPECT_EQ(main.pump(), 3u);

    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a.child"}));
    EXPECT_EQ(main.pendingCount(), 1u);
    EXPECT_EQ(main.now(), 0.0);
    EXPECT_EQ(main.pump(), 0u);
}

TEST(ManualMainThreadTest, DelayedWorkRunsInTimeOrderThenPostingOrder) {
    const double delaysSeconds[] = {0.5, 0.1, 0.3, 0.1, 0.0, 0.3, 2.0, 0.1, 1.0};
    // Indices sorted by delay, equal delays in posting order; 2.0 lies outside the window.
    const std::vector<int> expectedOrder = {4, 1, 3, 7, 2, 5, 0, 8};
    ManualMainThread main;
    std::vector<int> order;
    std::vector<double> clockWhenRun;
    for (int i = 0; i < int(std::size(delaysSeconds)); ++i) {
        main.postDelayed(
            [&, i] {
                order.push_back(i);
                // While a task runs, now() gives that task's own due time, not the end of the
                // window. The clock reaches 1.5 after the last due task.
                clockWhenRun.push_back(main.now());
            },
            delaysSeconds[i]);
    }

    EXPECT_EQ(main.advance(1.5), expectedOrder.size());

    EXPECT_EQ(order, expectedOrder);
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(clockWhenRun[k], delaysSeconds[order[k]]) << "task " << order[k];
    }
    EXPECT_EQ(main.now(), 1.5);
    EXPECT_EQ(main.pendingCount(), 1u);
    // Takes the clock from 1.5 to 2.0, exactly when task 6 is due.
    EXPECT_EQ(main.advance(0.5), 1u);
    EXPECT_EQ(order.back(), 6);
}

TEST(ManualMainThreadTest, WorkPostedDuringAdvanceRunsWithinTheWindowInOrder) {
    // Times are multiples of 1/8 s so that sums are exact; labels carry the
    // virtual clock at the time of the call, in eighths.
    ManualMainThread main;
    std::vector<std::string> ran;
    auto record = [&](std::string name) {
        // The name is captured by copy because the returned closure runs after record has returned
        // and its parameter is gone.
        return [&ran, &main, name] {
            ran.push_back(name + "@" + std::to_string(int(main.now() * 8)));
        };
    };
    main.postDelayed(
        [&] {
            record("a")();
            main.post(record("a.now"));
            // A delay given by running work counts from the clock at that moment. "a" runs at
            // 0.25, so "a.soon" is due at 0.5 and "a.late" at 1.125, past the window's end at 1.0.
            main.postDelayed(record("a.soon"), 0.25);
            main.postDelayed(record("a.late"), 0.875);
        },
        0.25);
    main.postDelayed(record("b"), 0.375);
    main.postDelayed(record("c"), 0.5);

    EXPECT_EQ(main.advance(1.0), 5u);

    // c was posted before a.soon, so it runs first at their shared time 4/8.
    EXPECT_EQ(ran, (std::vector<std::string>{"a@2", "a.now@2", "b@3", "c@4", "a.soon@4"}));
    EXPECT_EQ(main.now(), 1.0);
    EXPECT_EQ(main.pendingCount(), 1u);
    EXPECT_EQ(main.advance(0.125), 1u);
    EXPECT_EQ(ran.back(), "a.late@9");
}

TEST(ManualMainThreadTest, BadDelaysCountAsNowAndTheClockNeverGoesBack) {
    ManualMainThread main;
    int ran = 0;
    main.postDelayed([&] { ++ran; }, -3.0);
    // NaN compares false with any number, so it could not be ordered by due time. Like the
    // negative delay, it must be due at once, and pump runs both without moving the clock.
    main.postDelayed([&] { ++ran; }, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(main.pump(), 2u);
    EXPECT_EQ(ran, 2);

    main.advance(1.0);
    main.advance(-5.0);
    EXPECT_EQ(main.now(), 1.0);
    main.post(std::function<void()>{}); // empty work is dropped, not run
    EXPECT_EQ(main.pendingCount(), 0u);
}

TEST(ManualMainThreadTest, PumpAndAdvanceMayBeCalledFromRunningWork) {
    ManualMainThread main;
    std::vector<std::string> ran;
    std::size_t nestedPumpRan = 0;
    std::size_t nestedAdvanceRan = 0;
    main.post([&] {
        ran.push_back("outer");
        // Runs the rest of the due queue from inside "outer". "third" then advances the clock from
        // within this pump, so three calls are nested, and "outer.end" is recorded after they have
        // all returned.
        nestedPumpRan = main.pump();
        ran.push_back("outer.end");
    });
    main.post([&] {
        ran.push_back("second");
        main.post([&] { ran.push_back("second.child"); });
    });
    main.post([&] {
        ran.push_back("third");
        nestedAdvanceRan = main.advance(1.0);
    });
    main.postDelayed([&] { ran.push_back("delayed"); }, 1.0);

    const std::size_t outerRan = main.pump();

    // The nested advance runs what is due first: second.child (now) before delayed.
    EXPECT_EQ(ran,
              (std::vector<std::string>{"outer", "second", "third", "second.child", "delayed", "outer.end"}));
    // An item is counted by the innermost call that ran it: "outer" here, "second" and "third" in
    // the nested pump, "second.child" and "delayed" in the nested advance. That is 1 + 2 + 2 for
    // five items.
    EXPECT_EQ(outerRan, 1u);
    EXPECT_EQ(nestedPumpRan, 2u);
    EXPECT_EQ(nestedAdvanceRan, 2u);
    EXPECT_EQ(main.pendingCount(), 0u);
    EXPECT_EQ(main.now(), 1.0);
}

// The work object is destroyed after it runs; its captures may post again.
TEST(ManualMainThreadTest, WorkCapturesMayPostWhenDestroyed) {
    ManualMainThread main;
    struct PostsWhenDestroyed {
        ManualMainThread& main;
        int& ran;
        ~PostsWhenDestroyed() {
            // The capture binds to the int itself, not to this object's member, because the posted
            // work runs after this object is gone.
            main.post([&ran = ran] { ++ran; });
        }
    };
    int ran = 0;
    std::shared_ptr<PostsWhenDestroyed> capture(new PostsWhenDestroyed{main, ran});
    main.post([capture] {});
    // Leaves the queued work with the last reference, so the destructor runs inside pump when that
    // work is destroyed. The post it makes is picked up by the same pump. A queue that destroyed
    // work while holding a non-recursive lock would block here.
    capture.reset();

    main.pump();

    EXPECT_EQ(ran, 1);
}

TEST(ManualMainThreadTest, PostingFromManyThreadsKeepsEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPostsPerThread = 500;
    ManualMainThread main;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPostsPerThread; ++i) {
                // The vectors need no lock: the posters only queue this work, and it runs on the
                // test thread inside pump.
                main.post([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    std::size_t ran = 0;
    // Pumps while the posters are still posting, so the two overlap. The round limit ends the loop
    // even if they are slow or an item is lost.
    for (int round = 0; round < 1000 && ran < std::size_t(kThreads * kPostsPerThread); ++round) {
        ran += main.pump();
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // After the joins nothing more can arrive, so this pump collects whatever the loop left and
    // the total must be 4 * 500 = 2000.
    ran += main.pump();

    EXPECT_EQ(ran, std::size_t(kThreads * kPostsPerThread));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kPostsPerThread));
        for (int i = 0; i < kPostsPerThread; ++i) {
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}

} // namespace
} // namespace tw
