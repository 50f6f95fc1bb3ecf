#pragma once

// Clock: monotonic and wall time, replaceable by tests.

#include <atomic>
#include <memory>

namespace tw {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a clock that never jumps; the origin is arbitrary.
    virtual double monotonicSeconds() const = 0;
    // Wall time, seconds since the reference date 2001-01-01 00:00 UTC.
    virtual double secondsSinceReferenceDate() const = 0;

    // The installed clock (the system clock unless a test installed another).
    static const Clock& current();
    // nullptr restores the system clock. The caller keeps the clock alive while installed.
    static void install(const Clock* clock);
    static const Clock& system();
};

class FakeClock : public Clock {
public:
    double monotonicSeconds() const override { return mono_.load(); }
    double secondsSinceReferenceDate() const override { return wall_.load(); }
    // Moves both clocks; safe to call while other threads read or advance.
    void advance(double seconds) {
        mono_.fetch_add(seconds);
        wall_.fetch_add(seconds);
    }
    void setWall(double secondsSinceReference) { wall_.store(secondsSinceReference); }

private:
    std::atomic<double> mono_{0.0};
    std::atomic<double> wall_{0.0};
};

} // namespace tw
