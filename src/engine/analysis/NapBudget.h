#pragma once

// NapBudget: spreads short naps over a long loop so that they add up to a
// given time per iteration, whatever one sleep really costs. The analysis pass
// naps 5 µs per read to stay in the background; on Linux a usleep(5) sleeps
// for the timer slack and the wake-up (about 60 … 250 µs), which would make the
// naps, not the decoding, set the pass's speed. With the budget the pass naps
// once every few reads, for the same total.
//
// Threads: one budget belongs to one loop on one thread.

namespace tw {

class NapBudget {
public:
    explicit NapBudget(double napMicrosPerIteration) : perIteration_(napMicrosPerIteration) {}

    // Called once per iteration; true when the loop should nap now.
    bool ShouldNap() {
        owedMicros_ += perIteration_;
        return owedMicros_ >= expectedNapMicros_;
    }
    // What the nap just taken really cost.
    void Napped(double costMicros) {
        owedMicros_ -= costMicros;
        expectedNapMicros_ = costMicros > perIteration_ ? costMicros : perIteration_;
    }
    double OwedMicros() const { return owedMicros_; }

private:
    double perIteration_;
    double owedMicros_ = 0.0;
    // Until a nap was measured, a nap is taken to cost what was asked.
    double expectedNapMicros_ = perIteration_;
};

} // namespace tw
