#pragma once

// OutputWatchdog: tells, from outside the audio thread, whether an output
// stream that is meant to run still runs. The primary callback only counts
// its blocks (one relaxed atomic add); the watchdog, asked now and then by a
// control thread, sees whether that count moved. A stream whose count has not
// moved for kStallSeconds is taken for stopped: the host stopped calling it
// (a sound server that died or hangs, a device that went away).
//
// A host block is at most a few hundred milliseconds, so a healthy stream
// moves the count many times within kStallSeconds.
//
// Threads: one control thread at a time (the caller serialises); no lock.

#include <cstdint>

namespace tw {

class OutputWatchdog {
public:
    // Longest time without a block before the stream counts as stopped.
    static constexpr double kStallSeconds = 1.0;

    // A new stream was started at `nowSeconds` with the callback count at
    // `count`: it is given kStallSeconds from now to deliver its first block.
    void Restart(std::uint64_t count, double nowSeconds) {
        lastCount_ = count;
        lastMoveSeconds_ = nowSeconds;
    }
    // Whether the stream still runs, given the callback count at `nowSeconds`.
    bool Observe(std::uint64_t count, double nowSeconds) {
        if (count != lastCount_) {
            lastCount_ = count;
            lastMoveSeconds_ = nowSeconds;
            return true;
        }
        return nowSeconds - lastMoveSeconds_ < kStallSeconds;
    }

private:
    std::uint64_t lastCount_ = 0;
    double lastMoveSeconds_ = 0.0;
};

} // namespace tw
