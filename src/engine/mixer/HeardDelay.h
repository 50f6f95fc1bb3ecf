#pragma once

// HeardDelay: how far behind the latest primary block the audio leaving the
// output now lies, in frames: the primary stream's output latency (as its
// host reports it) and half a block, for a moment somewhere between two
// callbacks. 0 while the host reports no latency (a manual backend, whose
// pulls are heard as they return). The playback manager sets the two figures
// (the latency on its stream thread when the primary stream opens, the block
// size on the primary callback); any thread reads them. Atomics only.

#include <atomic>
#include <cstdint>

namespace tw {

class HeardDelay {
public:
    static void SetOutputLatencyFrames(std::uint32_t frames) {
        outputLatencyFrames_.store(frames, std::memory_order_relaxed);
    }
    static void SetPrimaryBlockFrames(std::uint32_t frames) {
        primaryBlockFrames_.store(frames, std::memory_order_relaxed);
    }
    static std::uint32_t Frames() {
        const std::uint32_t latency = outputLatencyFrames_.load(std::memory_order_relaxed);
        return latency == 0 ? 0 : latency + primaryBlockFrames_.load(std::memory_order_relaxed) / 2;
    }

private:
    static inline std::atomic<std::uint32_t> outputLatencyFrames_{0};
    static inline std::atomic<std::uint32_t> primaryBlockFrames_{0};
};

} // namespace tw
