#pragma once

// ChunkLoader: the one thread that uses a sound's DJAudioFile. It decodes the
// chunks the sound is about to read and publishes them in the sound's
// DecodedChunkTable, so that neither the producer nor the output callback ever
// decodes, and the store never has two users. It runs at normal priority
// (decoding never runs at real-time priority).
//
// - Streamed sound: each pass points the store's play window at the
//   producer's latest read (or, while scratching, at the scratch position),
//   keeps a second window around the listener's position (a cue window of the
//   store) and the segment loop decoded, lets the store decode and free
//   (LoadChunks), and mirrors the store's decoded chunks into the table.
// - Whole-file sound: each pass decodes the chunks around the listener's
//   position (a margin of several chunks ahead of it in the direction of
//   play, so that a loader running late never leaves the callback a chunk it
//   has not decoded), a pending jump target and the loop start that are not
//   yet in the table, moves them into the table and keeps them for good.
//
// Threads: the inputs (Set*) are atomics any thread may write, the output
// callback included. RunPass runs on the loader's thread (or a test's). The
// store lock serialises the store between the loader and PrepareToRead, which
// control threads call; no audio thread ever takes it. Wake may be called from
// any thread, the output callback included: it ends the loader's pause
// early without taking a lock or blocking.

#include "engine/decoding/DecodedChunkTable.h"
#include "engine/util/WakeSignal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class DJAudioFile;

class ChunkLoader {
public:
    // The pause between passes while a pass has left work undone (the store
    // decodes a bounded amount per pass, or its file is still to be opened).
    // Once a pass leaves nothing to do, the loader waits with no deadline
    // until something gives it work and wakes it: the listener or the
    // producer's read position entering another chunk, a read that found its
    // data missing, a producer waiting for its source, a new loop, jump
    // target or scratch state, and a new direction or reach of play.
    static constexpr unsigned kPassIntervalMs = 200;
    // The store's cue window that follows the listener's position.
    static constexpr std::uint32_t kListenerCueIndex = 31;
    // Whole-file: chunks kept decoded ahead of the listener (in the direction
    // of play) at speed 1, more at higher speeds: at least three seconds of
    // play before the callback could reach a chunk not decoded yet.
    static constexpr std::uint32_t kWholeFileAheadChunks = 3;

    ChunkLoader(DJAudioFile& store, DecodedChunkTable& table, bool streamed);
    ~ChunkLoader();
    ChunkLoader(const ChunkLoader&) = delete;
    ChunkLoader& operator=(const ChunkLoader&) = delete;

    void Start();
    // Stops and joins the thread; a pass under way finishes first.
    void Stop();
    // One pass (the thread's body; tests call it directly). True when it
    // left work for a later pass; false when everything its inputs ask for
    // is in the table (the next pass would do nothing until an input changes).
    bool RunPass();
    // Asks for a pass now instead of at the end of the interval.
    void Wake();

    // Decodes, on the calling thread, the chunk holding `pos` and the next one
    // (playing backwards, also the one before) when they are not yet in the
    // table (whole-file sounds; a streamed sound's producer waits for its
    // data instead). Control threads only.
    void PrepareToRead(std::uint64_t pos);

    // Inputs.
    void SetReadPosition(double floats);
    void SetListenerPosition(double floats);
    void SetScratching(bool on);
    void SetLoop(bool on, std::uint32_t start, std::uint32_t length);
    void SetJumpTarget(std::uint32_t floats);
    // The speed of play (signed): how far ahead, and in which direction, to decode.
    void SetSpeedHint(float speed);

    std::uint64_t PassCount() const { return passes_.load(std::memory_order_relaxed); }
    // How many times the thread began to wait for work with no deadline.
    std::uint64_t IdleRestCount() const { return idleRests_.load(std::memory_order_acquire); }
    // Whether the thread waits for work with every wake made so far taken
    // up: it has seen every input set before the wakes that came with them.
    bool IsWaitingForWork() const {
        // In this order: a wake the thread has taken up but not yet acted on
        // has cleared the waiting flag before the pending one.
        return !wakeSignal_.IsPending() && waitingForWork_.load(std::memory_order_acquire);
    }

private:
    void ThreadBody();
    // True when the store has required chunks left to decode.
    bool nolock_streamedPass();
    void nolock_wholeFilePass();
    // Decodes `chunk` through the store into a new table chunk (whole-file).
    void nolock_decodeIntoTable(std::uint32_t chunk);
    std::unique_ptr<float[]> nolock_takeSpare();

    DJAudioFile& store_;
    DecodedChunkTable& table_;
    const bool streamed_;

    std::mutex storeLock_;
    std::vector<std::unique_ptr<float[]>> spares_; // under storeLock_

    WakeSignal wakeSignal_;
    std::atomic<bool> quit_{false};
    std::thread thread_;

    std::atomic<double> readPosition_{0.0};
    std::atomic<std::uint32_t> readChunk_{0};
    std::atomic<std::uint32_t> listenerChunk_{0};
    std::atomic<double> listenerPosition_{0.0};
    std::atomic<bool> scratching_{false};
    std::atomic<bool> loopOn_{false};
    std::atomic<std::uint64_t> loop_{0}; // start << 32 | length
    std::atomic<std::uint32_t> jumpTarget_{0};
    std::atomic<float> speedHint_{1.0f};
    // Whole-file: the reach of decoding ahead, signed by the direction of play.
    std::atomic<std::int32_t> reach_{0};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> idleRests_{0};
    std::atomic<bool> waitingForWork_{false};
};

} // namespace tw
