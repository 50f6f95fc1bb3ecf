#pragma once

// LongBufferProcessor: a sound's renderer. It turns the sound's decoded track
// (a DJAudioFile chunk store) into the block the output callback plays, at
// the sound's speed, position and segment loop.
//
// For now it is the plain direct reader: every sound reads its store straight
// on the output callback, the audio at normal speed (no resampling, no time
// stretch), while the position advances at the requested speed, so transport,
// loops and position bends behave as they will once rendering is complete.
// Streamed sounds get no producer thread yet; pitch lock is stored only.
//
// Threads: the controls run on the sound's callers (under the sound's state
// lock); GetData runs on the output callback. The pending-change lock guards
// the requested speed, position and loop; the read position belongs to the
// callback; the scratch values are atomic.

#include "engine/ReadWriteLock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tw {

class DJAudioFile;

class LongBufferProcessor {
public:
    // Speeds closer to 0 than this are silence; up to kMinUsableSpeed they are raised to it.
    static constexpr float kSilentSpeedBelow = 0.05f;
    static constexpr float kMinUsableSpeed = 0.1f;
    static constexpr float kMaxScratchSpeed = 10.0f;
    static constexpr float kMinScratchSpeed = 0.001f;

    LongBufferProcessor();
    ~LongBufferProcessor();
    LongBufferProcessor(const LongBufferProcessor&) = delete;
    LongBufferProcessor& operator=(const LongBufferProcessor&) = delete;

    // Opens the track (a null path: nothing). Called once, right after construction.
    void SetFilePath(const char* path, bool threaded);

    void SetSpeed(float speed);
    void SetSpeedAndPosition(float speed, unsigned positionFloats);
    void TrackPosSkipped(unsigned positionFloats);
    void SetSpeedPitchLock(bool on);
    void SetSegmentLoopOn(float startSeconds, float lengthSeconds);
    void SetSegmentLoopOff();

    void SetDoScratch(bool on) { scratching_.store(on, std::memory_order_relaxed); }
    void SetScratchSpeed(float speed) { scratchSpeed_.store(speed, std::memory_order_relaxed); }
    float GetScratchSpeed() const { return scratchSpeed_.load(std::memory_order_relaxed); }
    bool GetScratching() const { return scratching_.load(std::memory_order_relaxed); }

    // Fills `out` with `count` floats of the track from the play position and
    // returns the position (floats) reached after the block; at or past the
    // end it reports the track length.
    double GetData(float* out, unsigned count);

    std::uint64_t GetTrackLength() const { return trackLength_; }

    // The speed small speeds are clamped to (see the constants).
    static float ClampSpeed(float speed);

private:
    std::unique_ptr<DJAudioFile> store_;
    std::uint64_t trackLength_ = 0;
    bool threaded_ = false;

    ReadWriteLock pendingLock_{LockRank::ProcessorPending};
    float pendingSpeed_ = 1.0f;
    bool pitchLocked_ = false;
    bool positionChanged_ = false;
    unsigned pendingPosition_ = 0;
    bool loopOn_ = false;
    unsigned loopStartFloats_ = 0;
    unsigned loopLengthFloats_ = 0;

    // Output callback only.
    double position_ = 0.0;

    std::atomic<bool> scratching_{false};
    std::atomic<float> scratchSpeed_{0.0f};
};

} // namespace tw
