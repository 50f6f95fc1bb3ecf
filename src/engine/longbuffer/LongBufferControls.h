#pragma once

// LongBufferControls: the pending changes of a long-buffer processor. The
// sound's setters write them from the application's threads; the producer
// takes a snapshot at the start of each cycle, so a setter's effect takes hold
// at once and whole at the next cycle.
//
// Threads: the setters run on any thread but an audio thread, except SetSpeed
// (smooth moves, the beat master) and TrackPosSkipped (a looping sound's wrap
// to the start), which the output callback may call. The pending-change lock
// guards the record; it is held only for copying a few fields (the beat list
// is allocated before it is taken). On an audio thread those two only try the
// lock: when another thread holds it, the change waits in an atomic hand-over
// that the next holder of the lock applies first (the producer's snapshot at
// the latest, one cycle later).
// The whole-file read on the output callback takes no lock: it reads the
// speed, the latest position request and the loop through atomic mirrors
// written under the lock.

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/util/ReadWriteLock.h"
#include "engine/util/WakeSignal.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace tw {

class LongBufferControls {
public:
    // A position request seen by the whole-file read: its sequence number
    // changes with every request.
    struct PositionRequest {
        std::uint32_t sequence = 0;
        std::uint32_t position = 0;
    };
    struct LoopSettings {
        bool on = false;
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };

    void SetSpeed(float speed);
    void SetSpeedAndPosition(float speed, std::uint32_t positionFloats);
    // `fromScratch`: the position is where a scratch ended (a jump in every case).
    void TrackPosSkipped(std::uint32_t positionFloats, bool fromScratch = false);
    void SetSpeedPitchLock(bool on);
    // Copies `count` beat times (ascending seconds); the producer puts them in use.
    void SetBeats(const float* times, std::uint32_t count);
    void SetBeatRemixEnabled(bool on);
    // 2, 4, 8 or 16; other sizes are ignored.
    void SetBeatRemixSize(int size);
    void SetBeatRemixTime(int piece, int toPiece);
    int GetBeatRemixTime(int piece);
    void SetBeatRemixData(const int* order, int size);
    void SetSegmentLoopOn(float startSeconds, float lengthSeconds);
    void SetSegmentLoopOff();

    // Producer: copies the record into `snapshot`, puts pending beats in use
    // and clears the change flags (the values stay).
    void TakeSnapshot(LongBufferInfo& snapshot);
    // A copy of the record as it stands (no flags cleared).
    LongBufferInfo Peek();
    // Producer: true when the only change not taken yet is a tempo step from
    // `speed` that keeps the direction, the pitch lock and the render going
    // (no jump, loop, beat or remix change with it).
    bool OnlyATempoStepPending(float speed, bool pitchLocked);

    // Producer: rests up to `milliseconds`, less when a setter records a
    // change meanwhile (or recorded one since the last rest). True when woken.
    // A speed step made on an audio thread does not wake it (a smooth move
    // makes one every block) unless it starts or stops the render; a jump
    // from there does.
    // kNoDeadline: rests until woken.
    bool RestUntilChange(unsigned milliseconds);
    static constexpr unsigned kNoDeadline = std::numeric_limits<unsigned>::max();
    // Ends the producer's rest now: a refill is due, a scratch ended, or the
    // processor is going. Any thread, the output callback included.
    void WakeProducer() { changeSignal_.Wake(); }

    // Lock-free mirrors.
    float PendingSpeed() const { return speedMirror_.load(std::memory_order_acquire); }
    bool PitchLocked() const { return pitchLockMirror_.load(std::memory_order_acquire); }
    PositionRequest LatestPositionRequest() const;
    LoopSettings Loop() const;

private:
    void nolock_setSpeed(float speed);
    void nolock_skipTo(std::uint32_t positionFloats, bool fromScratch);
    // Applies what an audio thread handed over while another thread held the lock.
    void nolock_applyHandedOver();
    void nolock_setLoopMirror();
    void nolock_wakeIfChanged();
    // Counts the request in newPosition and mirrors it for the callback.
    void nolock_publishPositionRequest();

    ReadWriteLock lock_{LockRank::ProcessorPending};
    LongBufferInfo info_;

    std::atomic<float> speedMirror_{1.0f};
    std::atomic<bool> pitchLockMirror_{false};
    // sequence << 32 | position.
    std::atomic<std::uint64_t> positionMirror_{0};
    // start << 32 | length, and the flag; the flag is written last.
    std::atomic<std::uint64_t> loopMirror_{0};
    std::atomic<bool> loopOnMirror_{false};

    // Changes from an audio thread that found the lock taken; each flag is
    // set after its value.
    std::atomic<float> handedSpeed_{1.0f};
    std::atomic<bool> speedHandedOver_{false};
    std::atomic<std::uint32_t> handedPosition_{0};
    std::atomic<bool> handedFromScratch_{false};
    std::atomic<bool> positionHandedOver_{false};

    WakeSignal changeSignal_;
};

} // namespace tw
