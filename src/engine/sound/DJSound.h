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
// - the analysis thread: DoneParsingFileInfo and the analysis results
//   (AddTrackMeans, SetBeats, SetAverageBPM).
// The state lock guards the transport, the beats and the beat-master binding;
// the effect-list lock guards the effect chain; the means lock guards the
// track means and is never held with the other two. GetData holds the effect-list lock for reading and the
// state lock for writing for the whole block (effect list before state, always), but only tries them: when
// another thread holds either, the sound is silent for that block and its position stays (it goes on from
// there next block), so the callback never waits. Values that getters read without a lock (position, levels,
// play state) are atomics the callback publishes once per block; setters of single values (speed, pitch,
// looping, pitch lock) store atomics without the state lock. The playback manager owns the sound and destroys
// it only once no callback can reach it.

#include "engine/effects/Effect.h"
#include "engine/sound/SmoothMove.h"
#include "engine/util/ReadWriteLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw {

class BeatMasterClock;
class DJPlaybackMgr;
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
    // A sound on `path`. `timeLengthHint` is accepted and not used; with
    // `noCachedBeats` false the track came with its beat list, and its
    // analysis leaves beats and tempo alone.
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
    // The monitor copy, or null (see SetupMonitor).
    DJSound* GetMonitor() const { return monitorCopy_.load(std::memory_order_acquire); }
    // The renderer, for inspection by tests and tools; null before SetupFromFile.
    const LongBufferProcessor* GetRenderer() const { return processor(); }

    static void SetStoppedCallback(StoppedCallback callback);

    // --- transport ------------------------------------------------------------
    void Play();
    void PlayFromTime(float seconds);
    void Stop();
    void PlayAfterCountdown(float seconds);
    // True while scratched, counting down, or the play flag is set. No lock.
    bool IsPlaying() const;
    // Counts, over every sound, each time one may have begun to play: the
    // play flag set, a countdown or a scratch begun (counted after the
    // change). The output callback scans its sounds again only when it moved.
    static std::uint32_t StartCount() { return startCount_.load(std::memory_order_acquire); }
    void SetTrackPos(float fraction);
    void SetTrackTimePos(float seconds);
    float GetTrackPercentPos() const;
    // The heard position (GetHeardPosition) in seconds; negative while a countdown runs.
    float GetTrackTimePos() const;
    // The same for the position the output callback has rendered up to.
    float GetRenderedTimePos() const;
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
    // its next GetData). Output callback only. With `waitForLocks` (an
    // offline render only) it waits for the sound's locks instead of giving
    // the block up.
    float* GetData(unsigned count, bool waitForLocks = false);
    // Blocks GetData gave up because another thread held the sound's locks
    // past the retry budget: silence, the position held where it was; the
    // next block played skips what they would have played (up to 93 ms), so
    // that the sound keeps its timeline.
    std::uint64_t GetHeldUpBlocks() const { return heldUpBlocks_.load(std::memory_order_relaxed); }

    // --- what the listener hears ------------------------------------------------
    // The track position (floats) of the audio leaving the output now: where
    // the output callback's blocks have got to, taken back by the output's
    // latency (HeardDelay::Frames). While the sound is not
    // playing, or the output reports no latency, or no block has been played
    // since play began, the position itself. Any thread; atomics only.
    double GetHeardPosition() const;
    // Whether the next GetData of `count` floats finds its audio rendered and
    // decoded (true when it would be silent anyway: stopped, counting down,
    // at speed 0 or past the end). On the output thread, between blocks: an
    // offline render waits on it so that it plays what real time would.
    bool IsReadyForNextBlock(unsigned count);
    // Caller holds the state lock: `count` zeroed floats (at least) in a
    // buffer the sound keeps; a larger one replaces it when it is too small.
    float* nolock_ZeroBytes(unsigned count);
    // A per-block hook for a scratch sound; it changes nothing.
    void nolock_applyScratchEffect(float*, unsigned) {}

    // --- levels ---------------------------------------------------------------
    float GetRecentMeanLeft();
    float GetRecentMeanRight();
    float GetRecentMean();

    // --- track means and loudness (DJSoundAnalysis.cpp) -----------------------
    // Appends `count` means (one mean level per 512 frames). The analysis
    // thread hands them over in batches while it decodes the track.
    void AddTrackMeans(const float* means, unsigned count);
    // Replaces the means with a copy of `means`.
    void SetTrackMeans(const float* means, unsigned count);
    unsigned GetNumTrackMeans();
    // Fills `out` with `count` values drawn from the means (ResampleTrackMeans);
    // values it does not reach are left as they are. Any thread but the
    // output callback.
    void GetTrackMeans(float* out, unsigned count, bool resample);
    // The time (s) of the first / last mean at or above `threshold`: the
    // means' end when none is / -512/44100 s when none is. Kept once the
    // analysis is done and the result is usable; until then recomputed.
    float GetBeginningOfLoudness(float threshold);
    float GetEndOfLoudness(float threshold);

    // --- beats and BPM (DJSoundAnalysis.cpp) ----------------------------------
    // Replaces the beat list (ascending seconds) with a copy and hands it to
    // the renderer; a count of 0 or less leaves no list (the renderer keeps
    // its beats).
    void SetBeats(int count, const float* times);
    // A copy of the beats (null and 0 when there are none).
    std::unique_ptr<float[]> MakeBeatListCopy(int& count);
    int GetNumBeats();
    // Stores `bpm` doubled or halved into 70 … 150; 0, negative and
    // non-finite values store 0 (no tempo).
    void SetAverageBPM(float bpm);
    float GetAverageBPM() const { return averageBPM_.load(std::memory_order_relaxed); }

    // --- beat remix (DJSoundAnalysis.cpp) -------------------------------------
    void EnableBeatRemix(bool enabled);
    bool IsBeatRemixEnabled() const { return beatRemixEnabled_.load(std::memory_order_relaxed); }
    // Keeps 2, 4, 8 or 16 (other sizes are ignored) and tells the renderer
    // the size kept in either case.
    void SetBeatRemixSize(int size);
    int GetBeatRemixSize() const { return beatRemixSize_.load(std::memory_order_relaxed); }
    void SetBeatRemixPiece(int remixPiece, int playPiece);
    void SetBeatRemixData(const int* order, int count);
    // The piece played for `remixPiece`; itself without a renderer.
    int GetBeatRemixedPiece(int remixPiece);

    // --- beat-master binding (DJSoundBeatMaster.cpp) --------------------------
    // Nothing in the application binds a sound: the decks sync by speed ratio.
    // A bound sound follows `master`'s tempo and beat phase in GetData (the
    // decks' sounds would bind to the playback manager's clock).
    void BindToBeatMaster(BeatMasterClock& master, float offsetSeconds, float fraction);
    void UnbindFromBeatMaster();
    bool IsBoundToBeatMaster() const { return bound_.load(std::memory_order_relaxed); }
    // The binding end time (fraction × length, snapped to a beat); recorded only.
    float GetBindingEndTime();

    // --- monitor copy (DJSoundMonitor.cpp) ------------------------------------
    // Nothing in the application makes one. The copy is a second sound on the
    // same file that plays on the monitor output; it mirrors the effect chain.
    void SetupMonitor();
    // On a copy: takes the owner's effect settings.
    void ResetMonitorChanges();
    // On a copy: a non-zero `pending` marks the owner, whose next GetData then
    // calls ApplyMonitorChanges(0): the owner takes the copy's effect settings.
    void ApplyMonitorChanges(unsigned pending);
    // Hands playback (position, speed, flags, effect settings) to the copy,
    // and back.
    void TogglePlayToMonitor();
    void TogglePlayFromMonitor();
    // Takes every effect setting of `other` (creating missing effects).
    void CopyFromSound(DJSound& other);
    DJSound* GetMonitorOwner() const { return monitorOwner_; }
    bool HasMonitorChangesPending() const { return monitorChangesPending_.load(std::memory_order_acquire); }

    // Test seam: runs `hold` on the calling thread while it holds the sound's
    // state lock for writing, as a control thread's setter does.
    void RunHoldingStateLock(const std::function<void()>& hold);

    // --- debug hooks ----------------------------------------------------------
    static float GetDebugFloat();
    static void SetDebugFloat(float value);
    static std::string GetDebugString();
    static void SetDebugString(const char* text);
    static void DebugActionA();
    static void DebugActionB();
    static void DebugActionC();

private:
    static void noteStart() { startCount_.fetch_add(1, std::memory_order_acq_rel); }
    static inline std::atomic<std::uint32_t> startCount_{0};

    friend class DJPlaybackMgr;
    void SetUID(unsigned id) { id_.store(id, std::memory_order_relaxed); }

    LongBufferProcessor* processor() const { return processor_.load(std::memory_order_acquire); }
    // A track position (floats) in seconds; while a countdown runs, the
    // countdown's time before the start, negative.
    float SecondsAt(double position) const;
    float nolock_getUsableSpeed() const { return speed_.load(std::memory_order_relaxed); }
    void nolock_ensureEffectBufferSize(unsigned count);
    // The chain's effect of `type`, made and inserted (and mirrored on the
    // monitor copy) when there is none; null when it cannot be made. `made`
    // says whether this call inserted it.
    Effect* findOrAddEffect(EffectType type, bool& made);
    // Zeroes `count` floats of the effect buffer and counts them into the recent means.
    float* nolock_silentBlock(unsigned count);
    // The block of a sound whose locks another thread holds: silence, with the
    // position and levels left as they were.
    float* nolock_heldUpBlock(unsigned count);
    // Output callback only, when a lock could not be taken in time: the block
    // is counted as given up, its floats are skipped by the next block that
    // plays, and it is noted as heard where the sound stood (`from`).
    float* giveUpBlock(unsigned count, double from);
    // A delayed start's countdown, moved on by a block of `count` floats; when
    // it runs out the sound plays from the top, the overshoot already played.
    // Answers whether the block is still silent.
    bool nolock_countDown(unsigned count);
    // Renders the next `count` floats into the effect buffer through the
    // processor (first skipping `skipFloats` given up earlier) and the
    // effects, and moves the position; answers whether the block reached the
    // track's end.
    bool nolock_playBlock(unsigned count, std::uint32_t skipFloats, float speed, std::uint32_t lengthFloats,
                          bool loops);
    void nolock_updateRecentMean(const float* block, unsigned count);
    // Output callback only: notes that a block of `count` floats took the
    // position from `from` to `to` (see GetHeardPosition).
    void noteHeardBlock(double from, double to, unsigned count);
    // Control threads: the blocks noted so far are not what follows (play
    // starts from where the sound stands).
    void forgetHeardBlocks() {
        heardFloor_.store(heardCount_.load(std::memory_order_acquire), std::memory_order_release);
    }
    // Moves both positions to `exact` (the position its even truncation,
    // 0 when at or beyond the length).
    void nolock_setPositions(double exact);
    // Lets the renderer get the audio at a position ready before the sound
    // moves there. Called without the state lock.
    void PrepareRendererAt(double positionFloats);
    // The beat-master sync of one block (state lock held); true when the
    // block ends silent (a jump past the end of a sound that does not loop).
    bool nolock_syncToBeatMaster();
    // Binding end time := fraction × length, snapped to the beats.
    void nolock_updateBindingEnd();
    // The copy's effect of each type takes the settings of `from`'s (state of
    // the locks: see the callers).
    static void nolock_copyEffects(DJSound& from, DJSound& to, bool createMissing);

    std::string path_;
    bool hasFile_ = false;
    // False when the track came with its beat list (a cached grid): its
    // analysis then finds the means and length only.
    bool analyseBeats_ = true;
    std::atomic<bool> playing_{false};
    std::atomic<bool> looping_{false};
    const bool excluded_;
    std::atomic<bool> parsingFileInfo_{false};
    const bool threaded_;
    std::atomic<float> lengthSeconds_{0.0f};
    std::atomic<std::uint32_t> lengthFloats_{0};
    std::atomic<std::uint32_t> position_{0};
    std::atomic<double> exactPosition_{0.0};
    std::atomic<std::uint64_t> heldUpBlocks_{0};
    // Output callback only: floats of the blocks given up since the last
    // block played, skipped at the next (at most kMaxSkippedFloats).
    std::uint32_t heldUpFloats_ = 0;
    static constexpr std::uint32_t kMaxSkippedFloats = 8192;

    // The latest blocks the output callback played, each with the sound's
    // output frame count at its end (0 while the slot is being written: a
    // reader that sees the count change under it reads again). Written by the
    // output callback only, read by any thread.
    struct HeardBlock {
        std::atomic<std::uint64_t> end{0};
        std::atomic<std::uint32_t> frames{0};
        std::atomic<double> from{0.0};
        std::atomic<double> to{0.0};
    };
    static constexpr unsigned kHeardBlocks = 256;
    std::array<HeardBlock, kHeardBlocks> heard_{};
    std::uint64_t heardFrames_ = 0; // output callback only
    std::atomic<std::uint64_t> heardCount_{0};
    // The blocks before this one were played before the latest start of play.
    std::atomic<std::uint64_t> heardFloor_{0};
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
    std::unique_ptr<float[]> zeroBuffer_; // state lock
    unsigned zeroBufferCapacity_ = 0;     // state lock
    ReadWriteLock effectListLock_{LockRank::SoundEffectList};
    ReadWriteLock stateLock_{LockRank::SoundState};

    std::atomic<float> speed_{1.0f};
    std::atomic<LongBufferProcessor*> processor_{nullptr}; // owned
    std::atomic<bool> pitchLocked_{false};
    std::atomic<float> pitchShift_{1.0f};

    // The levels the output callback publishes once per block; read without a lock.
    std::atomic<float> recentMeanLeft_{0.0f};
    std::atomic<float> recentMeanRight_{0.0f};
    // The output callback's running sums, its own.
    float recentSumLeft_ = 0.0f;
    float recentSumRight_ = 0.0f;
    int recentFrames_ = 0;

    // Analysis results. The means lock guards the means; the beats are the
    // state lock's; the rest are single values.
    ReadWriteLock meansLock_{LockRank::SoundMeans};
    std::vector<float> trackMeans_;
    std::atomic<float> loudnessBeginning_{-1.0f};
    std::atomic<float> loudnessEnd_{-1.0f};
    std::vector<float> beats_;
    std::atomic<float> averageBPM_{0.0f};
    std::atomic<bool> beatRemixEnabled_{false};
    std::atomic<int> beatRemixSize_{4};

    // Beat-master binding, under the state lock (the flag is also read without).
    std::atomic<bool> bound_{false};
    bool everBound_ = false;
    float bindingFraction_ = 1.0f;
    float bindingEndSeconds_ = 0.0f;
    float syncOffsetSeconds_ = 0.0f;
    double lastMasterTempo_ = 0.0;
    double masterPhaseAtBinding_ = 0.0;
    BeatMasterClock* beatMaster_ = nullptr;

    // The monitor copy is owned here and published once through monitorCopy_
    // (the output callbacks read it); a copy knows its owner.
    std::unique_ptr<DJSound> monitor_;
    std::atomic<DJSound*> monitorCopy_{nullptr};
    DJSound* monitorOwner_ = nullptr;
    std::atomic<bool> monitorChangesPending_{false};
    std::atomic<unsigned> monitorChangeCount_{0};
};

} // namespace tw
