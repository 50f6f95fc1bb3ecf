/*
 * Turns input blocks into scaled stereo in a fixed ring and hands them to the reader in order.
 * Positions are ever-growing float counts, reduced modulo the ring size only to index a sample, so
 * subtracting two gives the amount waiting. Clear moves a mark that Read and Available combine
 * with the read position, and so leaves the reader's own counter alone.
 */
#include "engine/devices/InputRing.h"

#include <algorithm>

namespace tw {

InputRing::InputRing() {
    for (std::atomic<float>& s : samples_) {
        s.store(0.0f, std::memory_order_relaxed);
    }
}

void InputRing::Write(const float* input, unsigned long frames, int channels, float volume) {
    if (input == nullptr || channels < 1) {
        return;
    }
    const std::size_t stride = std::size_t(channels);
    const std::size_t rightChannel = std::min<std::size_t>(stride - 1, 1);
    std::uint64_t position = written_.load(std::memory_order_relaxed);
    for (unsigned long i = 0; i < frames; ++i) {
        const float* frame = input + i * stride;
        // The position grows by 2 and the ring length is even, so `at` is even and at + 1 stays
        // inside the array.
        const std::size_t at = std::size_t(position % kRingFloats);
        samples_[at].store(frame[0] * volume, std::memory_order_relaxed);
        samples_[at + 1].store(frame[rightChannel] * volume, std::memory_order_relaxed);
        position += 2;
    }
    // Released after the samples, so a reader that acquires this count also sees the samples
    // stored before it.
    written_.store(position, std::memory_order_release);
}

unsigned InputRing::Read(float* out, unsigned frames) {
    // The mark first: it never passes the write count, so `from` stays at or below `written`.
    const std::uint64_t floor = floor_.load(std::memory_order_acquire);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    std::uint64_t from = std::max(read_.load(std::memory_order_relaxed), floor);
    if (from >= written) {
        read_.store(from, std::memory_order_relaxed);
        return 0;
    }
    // With 20000 written and 1000 consumed, 19000 exceeds 16384, so reading resumes at 20000 −
    // 8192 = 11808.
    if (written - from > kRingFloats) {
        // Lapped: the writer already overwrote part of what was waiting.
        from = written - kLapResumeFloats;
    }
    const unsigned count = unsigned(std::min<std::uint64_t>(written - from, 2ull * frames));
    for (unsigned i = 0; i < count; ++i) {
        out[i] = samples_[std::size_t((from + i) % kRingFloats)].load(std::memory_order_relaxed);
    }
    read_.store(from + count, std::memory_order_relaxed);
    return count;
}

void InputRing::Clear() {
    floor_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}

unsigned InputRing::Available() const {
    const std::uint64_t floor = floor_.load(std::memory_order_acquire);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::uint64_t from = std::max(read_.load(std::memory_order_relaxed), floor);
    if (from >= written) {
        return 0;
    }
    return unsigned(std::min<std::uint64_t>(written - from, kRingFloats));
}

} // namespace tw
