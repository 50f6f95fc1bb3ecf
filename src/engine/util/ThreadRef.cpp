/*
 * Starts and joins one worker thread per handle, trying real-time scheduling first and default
 * attributes second. Begin turns the fraction into a priority, raises the started flag and creates
 * the thread. Sleep, Yield and Exit act only while that flag is up, so the flag, not the pthread_t
 * value, tells whether there is a thread to join. Two process-wide atomics, shared by all handles,
 * hold the simulated refusal and the log-once state.
 */
#include "engine/util/ThreadRef.h"

#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <thread>

namespace tw {
namespace {

std::atomic<bool> g_realtimeRefusedForTesting{false};
// Set once the refusal of real-time scheduling has been logged.
std::atomic<bool> g_realtimeRefusalLogged{false};

// Starts `entry(arg)` under SCHED_FIFO at `priority`; returns pthread_create's result.
int createRealtime(pthread_t& thread, ThreadRef::EntryFunction entry, void* arg, int priority) {
    if (g_realtimeRefusedForTesting.load(std::memory_order_relaxed)) {
        return EPERM;
    }
    pthread_attr_t attr;
    int result = pthread_attr_init(&attr);
    if (result != 0) {
        return result;
    }
    sched_param param{};
    param.sched_priority = priority;
    // By default a new thread may inherit its creator's scheduling, and the policy and priority
    // set below would then be ignored.
    result = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    if (result == 0) {
        result = pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    }
    if (result == 0) {
        result = pthread_attr_setschedparam(&attr, &param);
    }
    if (result == 0) {
        result = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    }
    if (result == 0) {
        result = pthread_create(&thread, &attr, entry, arg);
    }
    // Reached after a failed step too; destroying the attributes does not affect a thread already
    // created from them.
    pthread_attr_destroy(&attr);
    return result;
}

} // namespace

ThreadRef::~ThreadRef() {
    Exit();
}

// With a range of 1 to 99, a fraction of 0.75 gives 1 + 98 * 0.75 = 74.5, so 74; a fraction of 2
// gives 197, limited to 99.
int ThreadRef::PriorityForFraction(float fraction, int minPriority, int maxPriority) {
    float priority = float(minPriority) + (float(maxPriority) - float(minPriority)) * fraction;
    // Clamp before converting so that a wild fraction cannot overflow the int.
    priority = std::clamp(priority, float(minPriority), float(maxPriority));
    return std::clamp(int(priority), minPriority, maxPriority);
}

int ThreadRef::Begin(EntryFunction entry, void* arg, float priorityFraction) {
    Exit();

    int priority = PriorityForFraction(priorityFraction, sched_get_priority_min(SCHED_FIFO),
                                       sched_get_priority_max(SCHED_FIFO));
    // Published before the thread starts: the thread's own Sleep reads it.
    m_started.store(true, std::memory_order_release);
    int result = createRealtime(m_thread, entry, arg, priority);
    if (result != 0) {
        // The exchange lets one caller log even when several handles are refused at the same
        // moment.
        if (!g_realtimeRefusalLogged.exchange(true)) {
            engineLog("ThreadRef::Begin() - real-time scheduling refused (%s), running at normal priority",
                      std::strerror(result));
        }
        // Tried after any failure above, not just a refusal. Default attributes still make a
        // joinable thread, which Exit relies on.
        result = pthread_create(&m_thread, nullptr, entry, arg);
    }
    if (result != 0) {
        // Taken back so that Exit and the destructor do not join a thread that never existed.
        m_started.store(false, std::memory_order_release);
        engineLog("ThreadRef::Begin() - ERROR could not start thread");
        return -1;
    }
    return 0;
}

void ThreadRef::Sleep(unsigned milliseconds) const {
    if (HasThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void ThreadRef::Yield() const {
    if (HasThread()) {
        sched_yield();
    }
}

void ThreadRef::Exit() {
    if (!HasThread()) {
        return;
    }
    if (pthread_join(m_thread, nullptr) != 0) {
        engineLog("ThreadRef::Exit() - ERROR failed to kill thread!");
    }
    // Cleared only after the join: until then the ending thread's own Sleep and Yield keep
    // working.
    m_thread = pthread_t{};
    m_started.store(false, std::memory_order_release);
}

void ThreadRef::SetRealtimeRefusedForTesting(bool refused) {
    g_realtimeRefusedForTesting.store(refused, std::memory_order_relaxed);
}

void ThreadRef::ResetRealtimeNoticeForTesting() {
    g_realtimeRefusalLogged.store(false);
}

} // namespace tw
