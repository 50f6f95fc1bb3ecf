#pragma once

// LongBufferProcessor: a sound's renderer. It turns the sound's decoded track
// into the audio the output callback plays at the sound's speed, position,
// pitch lock, segment loop, beat remix and scratch.
//
// - Streamed (turntable) sound: a producer thread renders the track ahead of
//   the play point into a ring of quarter-second chunks (time-stretched when
//   the pitch is locked, resampled otherwise) and hands the output callback
//   one quarter-second output buffer at a time (LongBufferProducer,
//   OutputBlockExchange).
// - Whole-file sound: the callback reads and resamples the decoded track
//   directly (LongBufferConsumer).
// - While scratching, either form reads the decoded track at the scratch speed.
// A chunk loader thread (ChunkLoader) is the only user of the sound's
// DJAudioFile: it decodes ahead of every reader into a DecodedChunkTable.
//
// Threads:
// - controls (Set*, TrackPosSkipped, PrepareToRead): the sound's callers, the
//   application's threads; TrackPosSkipped also from the output callback.
//   They write the pending-change record (LongBufferControls, its own lock).
// - GetData: the output callback, one at a time. It takes no lock and never
//   waits: it adopts finished output buffers through atomic hand-overs and
//   reads decoded chunks that stay put while it copies them.
// - the producer thread (streamed sounds) and the loader thread run
//   RunProducerCycle and RunLoaderPass; with Options::startThreads false a
//   test runs them itself, one at a time.
// The scratch flag and speed are atomics. Destruction stops both threads first.

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/Stretcher.h"
#include "engine/util/ThreadRef.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tw {

class ChunkLoader;
class DJAudioFile;
class DecodedChunkTable;
class LongBufferConsumer;
class LongBufferControls;
class LongBufferProducer;
class OutputBlockExchange;
struct LongBufferRing;

class LongBufferProcessor {
public:
    using InfoStruct = LongBufferInfo;

    static constexpr float kSilentSpeedBelow = tw::kSilentSpeedBelow;
    static constexpr float kMinUsableSpeed = tw::kMinUsableSpeed;
    static constexpr float kMaxScratchSpeed = 10.0f;
    static constexpr float kMinScratchSpeed = 0.001f;
    // The producer's real-time priority, as a fraction of the policy's range.
    static constexpr float kProducerPriorityFraction = 0.1f;

    struct Options {
        // False: no producer or loader thread; the caller runs RunLoaderPass
        // and RunProducerCycle itself (tests).
        bool startThreads = true;
        // The producer's stretcher; Stretcher::Create() when empty.
        std::function<std::unique_ptr<Stretcher>()> makeStretcher;
    };

    LongBufferProcessor();
    explicit LongBufferProcessor(Options options);
    ~LongBufferProcessor();
    LongBufferProcessor(const LongBufferProcessor&) = delete;
    LongBufferProcessor& operator=(const LongBufferProcessor&) = delete;

    // Opens the track (a null path: nothing) and starts the threads; a
    // whole-file sound decodes its first two chunks now, on the calling
    // thread. Called once, right after construction.
    void SetFilePath(const char* path, bool threaded);
    // The producer thread's body.
    static void* Run(void* self);

    // --- controls ------------------------------------------------------------
    void SetSpeed(float speed);
    void SetSpeedAndPosition(float speed, unsigned positionFloats);
    void TrackPosSkipped(unsigned positionFloats);
    void SetSpeedPitchLock(bool on);
    void SetBeats(const float* times, unsigned count);
    void SetBeatRemixEnabled(bool on);
    void SetBeatRemixSize(int size);
    void SetBeatRemixTime(int piece, int toPiece);
    int GetBeatRemixTime(int piece);
    void SetBeatRemixData(const int* order, int size);
    void SetSegmentLoopOn(float startSeconds, float lengthSeconds);
    void SetSegmentLoopOff();
    // Entering starts reading the track at the scratch speed from where the
    // listener is, or from the target of a jump the listener has not heard
    // yet (a stopped deck that was moved); leaving makes the producer restart
    // from where the scratch ended, discarding the audio rendered before it.
    // Not from an audio thread.
    void SetDoScratch(bool on);
    void SetScratchSpeed(float speed) { scratchSpeed_.store(speed, std::memory_order_relaxed); }
    float GetScratchSpeed() const { return scratchSpeed_.load(std::memory_order_relaxed); }
    bool GetScratching() const { return (scratchEpoch_.load(std::memory_order_acquire) & 1u) != 0; }
    // A whole-file sound decodes the chunks at `positionFloats` now (on the
    // calling thread), so that a read there right after finds them; call it
    // before moving the sound there. Streamed sounds need not: their producer
    // waits for its data. Not from an audio thread or under a lock the
    // output callback takes.
    void PrepareToRead(unsigned positionFloats);

    // --- output callback ----------------------------------------------------------
    // Fills `out` with `count` floats and returns the track position (floats)
    // reached after them; at or past the end it reports the track length.
    double GetData(float* out, unsigned count);

    // Whether the next GetData of `count` floats finds its audio ready (see
    // LongBufferConsumer::IsReadyFor); on the output thread, between blocks.
    bool IsReadyFor(unsigned count);

    std::uint64_t GetTrackLength() const { return trackLength_; }
    bool IsThreaded() const { return threaded_; }

    // Small speeds clamped (see LongBufferInfo.h).
    static float ClampSpeed(float speed) { return tw::ClampSpeed(speed); }

    // --- dormant: nothing in the system calls these -----------------------------
    void SetFreeze(bool on);
    void DragTo(double targetSeconds, double seconds);
    // The dragging read (never chosen by GetData).
    double GetDataDragging(float* out, unsigned count);

    // --- cycles and inspection (tests and tools) ------------------------------------
    // One producer cycle; returns the milliseconds it would sleep. Streamed
    // sounds only, and only while no producer thread runs.
    unsigned RunProducerCycle();
    // The producer thread's rest between cycles, up to `milliseconds`; true
    // when something woke it (a change, the callback asking for a refill).
    // Only while no producer thread runs.
    bool RestProducer(unsigned milliseconds);
    // One loader pass; only while no loader thread runs. True when it left
    // work for a later pass (see ChunkLoader::RunPass).
    bool RunLoaderPass();
    // The ring (producer-thread data: read it only while no producer thread runs).
    const LongBufferRing* Ring() const;
    // The pending record as it stands.
    InfoStruct PeekPending();
    // Output-buffer reads that found it used up, and track floats read as
    // silence because their chunk was not decoded yet.
    std::uint64_t GetUnderrunCount() const;
    std::uint64_t GetNotReadyFloats() const;
    // Loader passes run so far, and the times the loader thread began to
    // wait for work with no deadline.
    std::uint64_t GetLoaderPasses() const;
    std::uint64_t GetLoaderIdleRests() const;
    // Whether the loader thread waits for work, every wake taken up.
    bool IsLoaderWaitingForWork() const;

private:
    void Process();

    Options options_;
    std::unique_ptr<Stretcher> stretcher_;
    std::unique_ptr<LongBufferControls> controls_;
    std::unique_ptr<OutputBlockExchange> exchange_;
    std::unique_ptr<DJAudioFile> store_;
    std::unique_ptr<DecodedChunkTable> table_;
    std::unique_ptr<ChunkLoader> loader_;
    std::unique_ptr<LongBufferConsumer> consumer_;
    std::unique_ptr<LongBufferProducer> producer_;
    std::uint64_t trackLength_ = 0;
    bool threaded_ = false;

    // Odd while scratching; every change of the scratch state counts one up.
    std::atomic<std::uint32_t> scratchEpoch_{0};
    std::atomic<float> scratchSpeed_{0.0f};
    std::mutex scratchSwitch_; // serialises SetDoScratch callers

    ThreadRef producerThread_;
    std::atomic<bool> quit_{false};
};

} // namespace tw
