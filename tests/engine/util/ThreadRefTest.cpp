/*
 * Starts real threads through the handle and checks what they report about themselves. Tests that
 * start a thread pass a probe to one entry function, which records its scheduling, uses the handle
 * from inside if given one, and sets its flag last. The probe is read after a join, made by Exit,
 * by the next Begin or by the destructor. Refused real-time scheduling is simulated by a static
 * switch.
 */
#include "engine/util/ThreadRef.h"
#include "engine/util/EngineLog.h"

#include "../EngineLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <sched.h>
#include <string>
#include <vector>

namespace tw {
namespace {

using test::LogCapture;

// What a started thread saw of itself.
struct Probe {
    // May stay null, in which case the entry leaves the handle alone.
    ThreadRef* handle = nullptr;
    std::atomic<bool> ran{false};
    bool sawHandleStarted = false;
    int policy = -1;
    int priority = -1;
};

void* probeEntry(void* arg) {
    auto* probe = static_cast<Probe*>(arg);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &probe->policy, &param);
    probe->priority = param.sched_priority;
    if (probe->handle) {
        // The handle must already count as started when the entry runs, even if Begin has not
        // returned yet.
        probe->sawHandleStarted = probe->handle->HasThread();
        probe->handle->Sleep(1);
        probe->handle->Yield();
    }
    probe->ran.store(true);
    return nullptr;
}

class ThreadRefTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Both settings are static and would otherwise carry over into the next test.
        ThreadRef::SetRealtimeRefusedForTesting(false);
        ThreadRef::ResetRealtimeNoticeForTesting();
    }
};

TEST_F(ThreadRefTest, PriorityIsAFractionOfTheRange) {
    struct Case {
        float fraction;
        int expected;
    };
    const Case cases[] = {
        {0.0f, 1}, {1.0f, 99}, {0.1f, 10}, {0.5f, 50}, {-0.5f, 1}, {2.0f, 99}, {1e30f, 99}, {-1e30f, 1},
    };
    // 1e30 is far beyond what an int can hold, so the value has to be limited before it is
    // converted.
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadRef::PriorityForFraction(c.fraction, 1, 99), c.expected) << c.fraction;
    }
}

TEST_F(ThreadRefTest, BeginRunsTheEntryAndExitJoins) {
    ThreadRef thread;
    Probe probe;
    probe.handle = &thread;
    ASSERT_EQ(thread.Begin(probeEntry, &probe, 0.1f), 0);
    EXPECT_TRUE(thread.HasThread());
    thread.Exit();
    EXPECT_FALSE(thread.HasThread());
    EXPECT_TRUE(probe.ran.load());
    EXPECT_TRUE(probe.sawHandleStarted);
    // Whatever the system grants, a real-time grant carries the asked priority.
    if (probe.policy == SCHED_FIFO) {
        EXPECT_EQ(probe.priority, ThreadRef::PriorityForFraction(0.1f, sched_get_priority_min(SCHED_FIFO),
                                                                 sched_get_priority_max(SCHED_FIFO)));
    }
}

TEST_F(ThreadRefTest, BeginWaitsForThePreviousThread) {
    ThreadRef thread;
    Probe first, second;
    ASSERT_EQ(thread.Begin(probeEntry, &first, 0.1f), 0);
    ASSERT_EQ(thread.Begin(probeEntry, &second, 0.1f), 0);
    // Checked before Exit: the second Begin itself must have joined the first thread.
    EXPECT_TRUE(first.ran.load());
    // Joins while the probes still exist; they are declared after the handle and so destroyed
    // before it.
    thread.Exit();
    EXPECT_TRUE(second.ran.load());
}

TEST_F(ThreadRefTest, DestructorJoins) {
    // Declared outside the block, so it outlives the thread and can be read after the join.
    Probe probe;
    {
        ThreadRef thread;
        ASSERT_EQ(thread.Begin(probeEntry, &probe, 0.1f), 0);
    }
    EXPECT_TRUE(probe.ran.load());
}

TEST_F(ThreadRefTest, RefusedRealtimeFallsBackToNormalSchedulingAndLogsOnce) {
    LogCapture log;
    ThreadRef::SetRealtimeRefusedForTesting(true);
    // The notice is logged once until reset, so one given by an earlier test would leave this log
    // empty.
    ThreadRef::ResetRealtimeNoticeForTesting();
    Probe probes[3];
    ThreadRef threads[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(threads[i].Begin(probeEntry, &probes[i], 1.0f), 0);
        threads[i].Exit();
        EXPECT_TRUE(probes[i].ran.load());
        EXPECT_EQ(probes[i].policy, SCHED_OTHER);
    }
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("real-time scheduling refused"), std::string::npos) << lines[0];
}

TEST_F(ThreadRefTest, HandleWithoutThreadDoesNothing) {
    LogCapture log;
    ThreadRef thread;
    EXPECT_FALSE(thread.HasThread());
    // Would sleep for weeks if it slept at all.
    thread.Sleep(UINT_MAX);
    thread.Yield();
    thread.Exit();
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace tw
