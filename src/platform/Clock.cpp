/*
 * Answers the time from the installed clock, or from one backed by std::chrono while the installed
 * pointer is null. Installing swaps only a borrowed pointer, so a reference already obtained from
 * current() still refers to the earlier clock.
 */
#include "platform/Clock.h"

#include "platform/Value.h"

#include <chrono>

namespace tw {
namespace {

class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    double secondsSinceReferenceDate() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDateUnixSeconds;
    }
};

std::atomic<const Clock*> g_installed{nullptr};

} // namespace

const Clock& Clock::system() {
    // Never destroyed: objects torn down while the process exits may still ask the time.
    static const SystemClock* const clock = new SystemClock;
    return *clock;
}

const Clock& Clock::current() {
    // Acquire pairs with the release in install(): a thread that sees the new pointer also sees
    // the clock's construction.
    const Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : system();
}

void Clock::install(const Clock* clock) {
    g_installed.store(clock, std::memory_order_release);
}

} // namespace tw
