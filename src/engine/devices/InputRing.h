#pragma once

// InputRing: the last 8192 stereo frames of microphone input, written by the
// input stream's callback and read by the primary output callback.
//
// Threads: exactly one writer at a time (the callback of the one open input
// stream) and one reader (the primary output callback, or a test). Clear runs
// on the input manager's worker thread while no input stream is open; the
// reader may run meanwhile. Nothing here locks, allocates or waits: the
// samples are relaxed atomics and the two positions are monotonic counters
// published with release/acquire, so neither side can make the other wait.
//
// The writer never waits for the reader. A reader that fell more than one
// ring behind (the writer lapped it) goes on with the newest half ring: the
// older data was overwritten unread, and the half ring left between the two
// keeps the reader clear of the blocks the writer is storing meanwhile.

#include <array>
#include <atomic>
#include <cstdint>

namespace tw {

class InputRing {
public:
    // 8192 interleaved stereo frames, about 0.19 s at 44100 Hz.
    static constexpr unsigned kRingFloats = 16384;
    static constexpr unsigned kRingFrames = kRingFloats / 2;
    // How far behind the newest input a lapped reader resumes.
    static constexpr unsigned kLapResumeFloats = kRingFloats / 2;

    InputRing();
    InputRing(const InputRing&) = delete;
    InputRing& operator=(const InputRing&) = delete;

    // Writer: appends `frames` frames of `channels` interleaved input floats as
    // stereo, each sample times `volume`. Left takes input channel 0, right
    // channel min(channels − 1, 1): a mono device feeds both sides, a device
    // with more than two channels gives its first two. Nothing with
    // `channels` < 1 or null input.
    void Write(const float* input, unsigned long frames, int channels, float volume);

    // Reader: copies up to 2 × `frames` waiting floats into `out` and answers
    // how many it copied (always even; 0 when nothing waits).
    unsigned Read(float* out, unsigned frames);

    // Drops everything written so far. Call only while no writer runs.
    void Clear();

    // Floats waiting for the reader (at most kRingFloats).
    unsigned Available() const;

private:
    std::array<std::atomic<float>, kRingFloats> samples_;
    // Floats ever written; only the writer stores it.
    std::atomic<std::uint64_t> written_{0};
    // Floats ever consumed; only the reader stores it.
    std::atomic<std::uint64_t> read_{0};
    // Clear's mark: the reader skips everything written before it.
    std::atomic<std::uint64_t> floor_{0};
};

} // namespace tw
