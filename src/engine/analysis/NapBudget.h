#pragma once

// NapBudget: spreads naps over a long loop so that they add up to a given
// time per iteration, whatever one sleep really costs. The analysis pass naps
// 5 µs per read to stay in the background; on Linux a usleep(5) sleeps for
// the timer slack and the wake-up (about 60 … 250 µs), which would make the
// naps, not the decoding, set the pass's speed, and every wake-up costs the
// processor tens of microseconds. With the budget the pass naps once the time
// owed reaches the shortest nap it takes (a millisecond), sleeping what is
// owed, for the same total.
//
// Threads: one budget belongs to one loop on one thread.

#include <algorithm>

namespace tw {

class NapBudget {
public:
    explicit NapBudget(double napMicrosPerIteration, double shortestNapMicros = 0.0)
        : perIteration_(napMicrosPerIteration), shortest_(std::max(shortestNapMicros, napMicrosPerIteration)) {}

    // Called once per iteration; true when the loop should nap now.
    bool ShouldNap() {
        owedMicros_ += perIteration_;
        return owedMicros_ >= std::max(shortest_, overheadMicros_ + perIteration_);
    }
    // How long to ask the nap due now to sleep: what is owed, less what a
    // nap was seen to cost beyond what it asked.
    double AskMicros() const { return std::max(owedMicros_ - overheadMicros_, perIteration_); }
    // What the nap just taken, asked to sleep `askedMicros`, really cost.
    void Napped(double askedMicros, double costMicros) {
        owedMicros_ -= costMicros;
        overheadMicros_ = std::max(costMicros - askedMicros, 0.0);
    }
    double OwedMicros() const { return owedMicros_; }

private:
    double perIteration_;
    double shortest_;
    double owedMicros_ = 0.0;
    // What a nap costs beyond the time asked (the timer slack and the wake-up);
    // until a nap was measured, nothing.
    double overheadMicros_ = 0.0;
};

} // namespace tw
