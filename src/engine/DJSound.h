#pragma once

// DJSound: one loaded track, deck or sample pad of the engine. It keeps the
// track's transport (play flag, position, countdown, whole-track and segment
// loops, speed, scratch, smooth moves), owns the renderer that reads its
// audio (LongBufferProcessor) and the chain of effects that reworks it, and
// answers the output callback's request for the next block (GetData).
//
// Units: positions count floats of the engine format (interleaved stereo,
// kFloatsPerSecond per second); the position is always even (it points at a
// left sample) and the exact position is a double. Times are seconds.
//
// Threads:
// - the main and animation threads (through the track handle): transport,
//   speed, effects, smooth moves;
// - the output callback: GetData, IsPlaying, GetMonitor;
// - the analysis thread: DoneParsingFileInfo.
// The state lock guards the transport; the effect-list lock guards the effect
// chain. GetData holds the effect-list lock for reading and the state lock for
// writing for the whole block (effect list before state, always). Values that
// getters read without a lock are atomics written under the state lock. The
// playback manager owns the sound and destroys it only once no callback can
// reach it.

#include "engine/Effect.h"
#include "engine/ReadWriteLock.h"
#include "engine/SmoothMove.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

class LongBufferProcessor;

class DJSound {
public:
    static constexpr double kFloatsPerSecond = 88200.0;
    // The effect buffer is sized at construction for the largest output block
    // (8192 frames), so the output callback never allocates.
    static constexpr unsigned kInitialEffectBufferFloats = 16384;
    // The recent means cover runs of this many frames.
    static constexpr int kRecentMeanFrames = 400;

    using StoppedCallback = void (*)(DJSound*);

    // A sound without a file.
    DJSound(bool excluded, bool threaded);
    // A sound on `path`; the last two arguments are accepted and not used.
    DJSound(const char* path, bool excluded, bool threaded, float timeLengthHint, bool noCachedBeats);
    ~DJSound();
    DJSound(const DJSound&) = delete;
    DJSound& operator=(const DJSound&) = delete;

    // --- set-up ---------------------------------------------------------------
    // Queues the file for analysis, creates the renderer on the file (a
    // whole-file sound decodes on the calling thread) and fixes the length.
    // Called once, after the sound has its id.
    void SetupFromFile();
    void DoneParsingFileInfo() { parsingFileInfo_.store(false, std::memory_order_relaxed); }
    bool IsParsingFileInfo() const { return parsingFileInfo_.load(std::memory_order_relaxed); }
    int GetUID() const { return int(id_.load(std::memory_order_relaxed)); }
    const std::string& GetFilePath() const { return path_; }
    bool HasFile() const { return hasFile_; }
    bool IsExcludedFromMainMix() const { return excluded_; }
    bool IsThreaded() const { return threaded_; }
    // The monitor copy, or null (nothing creates one yet).
    DJSound* GetMonitor() const { return monitor_.get(); }

    static void SetStoppedCallback(StoppedCallback callback);
    // `floats` truncated and made even (down); negative and not-a-number give 0.
    static std::uint32_t EvenPosition(double floats);

    // --- transport ------------------------------------------------------------
    void Play();
    void PlayFromTime(float seconds);
    void Stop();
    void PlayAfterCountdown(float seconds);
    // True while scratched, counting down, or the play flag is set. No lock.
    bool IsPlaying() const;
    void SetTrackPos(float fraction);
    void SetTrackTimePos(float seconds);
    float GetTrackPercentPos() const;
    float GetTrackTimePos() const;
    float GetTrackTimeLength() const { return lengthSeconds_.load(std::memory_order_relaxed); }
    unsigned GetTrackValLength() const { return lengthFloats_.load(std::memory_order_relaxed); }
    unsigned GetDataPos();
    void SetDataPos(unsigned positionFloats);
    double GetExactPosition() const { return exactPosition_.load(std::memory_order_relaxed); }
    void SetLooping(bool looping);
    bool DoesLoop() const { return looping_.load(std::memory_order_relaxed); }

    // --- segment loops --------------------------------------------------------
    void PlaySegment(float startSeconds, float endSeconds, bool loops, bool partial);
    void BreakSegment();
    bool IsLoopingSegment() const;
    float GetLoopSegmentTime1() const { return segmentStart_.load(std::memory_order_relaxed); }
    float GetLoopSegmentTime2() const { return segmentEnd_.load(std::memory_order_relaxed); }

    // --- speed, pitch and scratch ---------------------------------------------
    void SetSpeed(float speed);
    float GetSpeed() const { return speed_.load(std::memory_order_relaxed); }
    void SetLockSpeedPitch(bool locked);
    bool DoLockSpeedPitch() const { return pitchLocked_.load(std::memory_order_relaxed); }
    void SetPitchShift(float factor);
    float GetPitchShift() const { return pitchShift_.load(std::memory_order_relaxed); }
    void SetDoScratch(bool on);
    void SetScratchSpeed(float speed);
    float GetScratchSpeed() const;
    // Bends the position by `seconds` through a short change of render speed.
    void SmoothMoveAdjustBy(float seconds);

    // --- effects --------------------------------------------------------------
    // The sound's effect of that type, created and inserted when missing; null
    // (after printing a line) when the type has no effect class.
    Effect* GetEffect(EffectType type);
    // The same; the caller holds the effect-list lock for writing.
    Effect* GetEffect_nolock(EffectType type);
    // Like GetEffect, but null when the sound already holds that type.
    Effect* AddEffect(EffectType type);
    // The types of the chain in the order they are applied.
    std::vector<EffectType> GetEffectChainTypes();

    // --- output ---------------------------------------------------------------
    // The next `count` processed floats, in the sound's own buffer (valid until
    // its next GetData). Output callback only.
    float* GetData(unsigned count);
    // A zeroed buffer of at least `count` floats kept by the sound.
    float* nolock_ZeroBytes(unsigned count);
    void nolock_applyScratchEffect(float*, unsigned) {}

    // --- levels ---------------------------------------------------------------
    float GetRecentMeanLeft();
    float GetRecentMeanRight();
    float GetRecentMean();

    // --- debug hooks ----------------------------------------------------------
    static float GetDebugFloat();
    static void SetDebugFloat(float value);
    static std::string GetDebugString();
    static void SetDebugString(const char* text);
    static void DebugActionA();
    static void DebugActionB();
    static void DebugActionC();

private:
    friend class DJPlaybackMgr;
    void SetUID(unsigned id) { id_.store(id, std::memory_order_relaxed); }

    LongBufferProcessor* processor() const { return processor_.load(std::memory_order_acquire); }
    float nolock_getUsableSpeed() const { return speed_.load(std::memory_order_relaxed); }
    void nolock_ensureEffectBufferSize(unsigned count);
    // Zeroes `count` floats of the effect buffer and counts them into the recent means.
    float* nolock_silentBlock(unsigned count);
    void nolock_updateRecentMean(const float* block, unsigned count);
    // Moves both positions to `exact` (the position its even truncation,
    // 0 when at or beyond the length).
    void nolock_setPositions(double exact);
    // Lets the renderer get the audio at a position ready before the sound
    // moves there. Called without the state lock.
    void PrepareRendererAt(double positionFloats);

    std::string path_;
    bool hasFile_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<bool> looping_{false};
    const bool excluded_;
    std::atomic<bool> parsingFileInfo_{false};
    const bool threaded_;
    std::atomic<float> lengthSeconds_{0.0f};
    std::atomic<std::uint32_t> lengthFloats_{0};
    std::atomic<std::uint32_t> position_{0};
    std::atomic<double> exactPosition_{0.0};
    std::atomic<float> countdown_{0.0f};

    std::atomic<bool> segmentOn_{false};
    std::atomic<bool> segmentLoops_{false};
    bool segmentPartial_ = false;
    std::atomic<float> segmentStart_{0.0f};
    std::atomic<float> segmentEnd_{0.0f};

    SmoothMoveState smoothMove_; // state lock
    std::atomic<std::uint32_t> id_{0};

    // The effect chain in application order; reserved for one effect of every
    // type so that inserting never moves the buffer the callback walks.
    std::vector<std::unique_ptr<Effect>> effects_;
    std::unique_ptr<float[]> effectBuffer_;
    unsigned effectBufferCapacity_ = 0;
    std::vector<float> zeroBytes_;
    ReadWriteLock effectListLock_{LockRank::SoundEffectList};
    ReadWriteLock stateLock_{LockRank::SoundState};

    std::atomic<float> speed_{1.0f};
    std::atomic<LongBufferProcessor*> processor_{nullptr}; // owned
    std::atomic<bool> pitchLocked_{false};
    std::atomic<float> pitchShift_{1.0f};

    // Written by the output callback under the state lock; read under it.
    float recentMeanLeft_ = 0.0f;
    float recentMeanRight_ = 0.0f;
    float recentSumLeft_ = 0.0f;
    float recentSumRight_ = 0.0f;
    int recentFrames_ = 0;

    std::unique_ptr<DJSound> monitor_;
};

} // namespace tw
