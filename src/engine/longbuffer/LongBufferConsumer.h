#pragma once

// LongBufferConsumer: the output callback's side of a long-buffer processor,
// the reads that fill each block.
// - Streamed sound: copies from the output buffer the producer handed over
//   (adopting a newer one at the start of a read); silence with the position
//   held while none is ready, silence with the position at the buffer's end
//   when it has run out.
// - Whole-file sound: reads and resamples straight from the decoded chunks
//   (the direct read), following the segment loop.
// - Both, while scratching: reads and resamples the decoded chunks at the
//   scratch speed from where the listener was when the scratch began (or the
//   target of a jump the listener had not heard yet, as on a stopped deck).
// Chunks that are not decoded yet read as silence and are counted; meeting
// one, or entering another chunk, wakes the chunk loader (without blocking).
// Passing the middle of a streamed sound's output buffer wakes the producer
// for its refill, the same way.
//
// Threads: Read runs on the output callback only and owns everything here
// except the published atomics (listener position, counters), which any
// thread may read. The buffers are sized at construction for the largest
// block: the callback never allocates, locks or waits. The dormant dragging
// read (ReadDragging) is never called by the callback; its state is guarded
// by its own mutex.

#include "engine/decoding/DecodedChunkTable.h"
#include "engine/longbuffer/LongBufferControls.h"
#include "engine/longbuffer/OutputBlockExchange.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tw {

class ChunkLoader;

class LongBufferConsumer {
public:
    // The largest block the output callbacks hand over (8192 frames); larger
    // requests are read in slices of this size.
    static constexpr std::uint32_t kMaxBlockFloats = 16384;
    static constexpr float kMaxScratchSpeed = 10.0f;
    static constexpr float kMinScratchSpeed = 0.001f;
    // The whole-file read resamples at most this many track floats at once.
    static constexpr std::uint32_t kDirectWorkFloats = 4 * kMaxBlockFloats + 8;
    // Dormant dragging read: every this many floats handed out above normal
    // speed, the position jumps ahead by the excess.
    static constexpr std::uint32_t kDragJumpFloats = 24000;
    // A buffer that asks to be faded in takes over from what the buffer it
    // replaces would have played next over this many floats (about 36 ms).
    static constexpr std::uint32_t kFadeFloats = 3200;

    // `exchange` is null for a whole-file sound.
    LongBufferConsumer(const DecodedChunkTable& table, OutputBlockExchange* exchange,
                       LongBufferControls& controls, ChunkLoader& loader);

    // Fills `out` with `count` floats and returns the track position (floats)
    // reached after them. `scratchEpoch` is odd while scratching.
    double Read(float* out, std::uint32_t count, std::uint32_t scratchEpoch, float scratchSpeed);

    // Whether the next Read of `count` floats finds everything it reads ready:
    // the output buffer (streamed) or the decoded chunks (whole-file,
    // scratch). Waking the loader when it is not. Call it on the thread that
    // calls Read, between reads (an offline render waits on it).
    bool IsReadyFor(std::uint32_t count, std::uint32_t scratchEpoch, float scratchSpeed);

    // The position returned by the latest read: where the listener is.
    double ListenerPosition() const { return listener_.load(std::memory_order_acquire); }
    // Reads of the output buffer that found it used up ("No smaller buffer data!").
    std::uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Track floats read as silence because their chunk was not decoded yet.
    std::uint64_t NotReadyFloats() const { return notReady_.load(std::memory_order_relaxed); }

    // --- dormant freeze and drag ------------------------------------------------
    void Freeze(bool on, LongBufferControls& controls);
    void DragTo(double targetSeconds, double seconds);
    bool IsFrozen() const;
    double ReadDragging(float* out, std::uint32_t count);

private:
    double ReadSlice(float* out, std::uint32_t count, std::uint32_t scratchEpoch, float scratchSpeed);
    double ReadBuffered(float* out, std::uint32_t count, std::uint32_t epoch);
    // Before a buffer that fades in is adopted: keeps what the current one
    // (with any fade still under way) would play next.
    void KeepWhatPlaysNext();
    // Mixes the kept audio, fading out, into the `count` floats just read.
    void FadeOutKept(float* out, std::uint32_t count);
    // The kept audio's share at float `index` of the fade: 1 down to 0.
    float KeptShare(std::uint32_t index) const;
    // Where a scratch that begins now starts: the target of a position
    // request the listener has not heard yet, else where the listener is.
    double PositionHeardNext();
    // Resamples the `n` track floats read into scratch_ at speed `s` (from
    // `phase`) into `count` output floats, zero-filling what the resampler did
    // not produce and turning the frames around when playing backwards.
    void nolock_emitAdjusted(float* out, std::uint32_t count, std::uint32_t n, float s, float phase);
    double nolock_GetDataScratch(float* out, std::uint32_t count, float speed);
    double nolock_GetDataNonThreaded(float* out, std::uint32_t count);
    // Reads [from, from + n) of the track into dst, counting what was not ready.
    void ReadTrack(float* dst, std::int64_t from, std::uint32_t n);
    void Publish(double position);

    const DecodedChunkTable& table_;
    OutputBlockExchange* exchange_;
    LongBufferControls& controls_;
    ChunkLoader& loader_;
    const std::uint64_t trackLength_;

    // Streamed: the block being played and how far.
    OutputBlock* current_ = nullptr;
    std::uint32_t readIndex_ = 0;
    bool refillAsked_ = false; // the producer was woken for a refill of the current buffer
    // The fade: what the replaced buffer would have played, how much of it
    // is kept and how far the fade has gone; the fade's curve, per frame.
    std::array<float, kFadeFloats> kept_{};
    std::uint32_t keptLength_ = 0;
    std::uint32_t keptRead_ = 0;
    std::array<float, kFadeFloats / 2> fadeCurve_{};
    // Scratch and whole-file reads: the track position they continue from.
    double startPosition_ = 0.0;
    bool inScratch_ = false;
    std::uint32_t seenEpoch_ = 0;
    std::uint32_t seenRequest_ = 0;
    std::uint32_t listenerChunk_ = 0;
    std::vector<float> scratch_;
    std::vector<float> work_;

    std::atomic<double> listener_{0.0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> notReady_{0};

    mutable std::mutex dragLock_;
    bool frozen_ = false;
    double dragTargetSeconds_ = 0.0;
    double dragSecondsLeft_ = 0.0;
    double dragAccumulator_ = 0.0;
    double dragPosition_ = 0.0;
};

} // namespace tw
