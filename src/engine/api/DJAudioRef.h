#pragma once

// DJAudioRef: the track handle, the one object through which the application
// reaches a sound of the engine. Each handle wraps exactly one DJSound that
// the playback manager made for it, is known by that sound's id, and
// forwards transport, loop, cue, speed, scratch, beat, effect, equaliser,
// remix, meter and monitor requests to it. Handles are made by the
// static initWithFile and live in std::shared_ptr; the process-wide registry
// (DJAudioRefRegistry) lists every live handle weakly. When the last owner
// lets go, the handle calls the tearDown hook and deletes its sound through
// the playback manager.
//
// Units: times and positions in seconds; operations named "percent" take or
// give fractions 0.0-1.0 of the track; speeds are factors (1.0 normal); data
// positions index interleaved stereo floats (two per frame, always even).
//
// Bad input: a time, fraction, speed, loop bound or effect value that is not
// a finite number is refused (the command does nothing) and never reaches
// the sound.
// A handle without a sound answers neutral values (0, false, 0xFFFFFFFF for
// UID) and ignores every command.
//
// Threads: handles are used from the main thread, the animation thread, the
// MIDI input thread and the engine notification thread, never from an audio
// callback, and the last reference must never be dropped on one. The sound
// pointer and id are set once during creation (atomics); the sound guards
// its own state. The cue times and the cached beat list are immutable
// snapshots swapped under a short lock (SharedSnapshot), so readers on any
// thread see a whole list; two cue changes never lose one another. The short
// name is guarded by the handle's property mutex; the port number, the
// global-waveform flag and the public-data slot are atomics; the monitor
// handle is made once under the monitor mutex. Effect settings go straight
// to the effects, which publish them to the output callback through atomics
// and settings snapshots; remix settings go through the renderer's pending
// record. The registry
// lock comes before every engine lock; no handle operation takes it except
// the static registry operations.

#include "engine/api/AudioRefPlaystateChanges.h"
#include "engine/api/DJAudioRefHooks.h"
#include "engine/util/SharedSnapshot.h"
#include "platform/Value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

class DJPlaybackMgr;
class DJSound;

// Posted on the default NotificationCenter, on the calling thread, with the
// handle as sender (no object), after every handle operation that may move
// the play position or start or end the motion of a sound that does not
// play: play, stop, a countdown, a seek or jump of any kind, a loop start,
// a remote's time or segment message, and a scratch beginning or ending.
// Views that follow a position may rest while the handle does not play and
// wake on it.
inline constexpr const char* DJAudioRefMovedNotif = "DJAudioRefMovedNotif";

class DJAudioRef : public std::enable_shared_from_this<DJAudioRef> {
public:
    static constexpr std::uint32_t kNoSoundUID = 0xFFFFFFFF;
    static constexpr int kCueCount = 4;
    // A cue time that is not set: a new handle has four of them, and a
    // negative time given to setCue clears the cue.
    static constexpr float kUnsetCue = -1.0f;
    static constexpr float kNoTimeLengthHint = -1.0f;
    // What fractionLoaded reports while the analysis thread still reads the file.
    static constexpr float kParsingFractionLoaded = 0.2f;

    using CueTimes = std::array<float, kCueCount>;
    using Handles = std::vector<std::shared_ptr<DJAudioRef>>;

    // --- creation -------------------------------------------------------------
    // A handle on the file at `path`: isTT makes a streamed sound (decks),
    // otherwise one read on demand from memory (sample pads). Starts the
    // engine first if it is not running. Null, after a log line, when there
    // is no path (the engine has no file-less sounds).
    static std::shared_ptr<DJAudioRef> initWithFile(const std::string& path, bool isTT,
                                                    float timeLengthHint = kNoTimeLengthHint);
    // A handle without a file: refused (null, after a log line), since the
    // engine cannot make a sound without a file.
    static std::shared_ptr<DJAudioRef> init();
    // Makes sure the playback manager exists.
    static void initSystem();
    ~DJAudioRef();
    DJAudioRef(const DJAudioRef&) = delete;
    DJAudioRef& operator=(const DJAudioRef&) = delete;

    // --- application hooks ----------------------------------------------------
    // Installs the hooks that handles made from now on call; null restores
    // the defaults (no-ops). A handle keeps the hooks it was made with.
    static void setHooks(std::shared_ptr<DJAudioRefHooks> hooks);
    static std::shared_ptr<DJAudioRefHooks> hooks();

    // --- the registry ---------------------------------------------------------
    // Each takes the registry lock for its whole run.
    static Handles allAudioRefs();
    static std::shared_ptr<DJAudioRef> audioRefForSoundRef(const DJSound* sound);
    // The first handle of each sound, in the order of `sounds`; sounds
    // without a handle are skipped.
    static Handles audioRefsForSoundRefs(const DJSound* const* sounds, int count);
    static Handles allPlayingAudio();
    static Handles allGlobalAudio();
    static Handles allAudioWithPort(int port);
    // Empties the registry; the handles live on with their owners.
    static void clearAllAudio();
    // StopPlayback on every registered handle.
    static void stopAll();

    // --- identity and loading state -------------------------------------------
    const std::string& filePath() const { return filePath_; }
    std::uint32_t UID() const;
    // The wrapped sound (engine-internal callers only); may be null.
    DJSound* soundRef() const { return sound_.load(std::memory_order_acquire); }
    bool hasFile() const { return !filePath_.empty(); }
    bool isParsingTrackData() const;
    float fractionLoaded() const;
    bool isLoading() const;
    // 0 when the file can be played, otherwise the decoder's error code.
    static int checkIfFileIsPlayable(const std::string& path);
    // A short English reason for an answer of checkIfFileIsPlayable, e.g.
    // "not a recognised audio file".
    static std::string describePlayableStatus(int status);
    // Whether that answer says the file is protected by DRM.
    static bool isProtectedStatus(int status);

    // --- transport ------------------------------------------------------------
    // Always true.
    bool play();
    void playFromTime(float seconds);
    // Always true.
    bool stop();
    // True, except for a countdown that is not a finite number (refused).
    bool playAfterCountdown(float seconds);
    bool isPlaying() const;
    float currentPercentPos() const;
    // The play position: the audio leaving the output now (the output's
    // latency taken into account); 0 while a countdown runs.
    float currentTimePos() const;
    // Where the output callback's rendering has got to: ahead of
    // currentTimePos by the output's latency while playing. A jump meant to
    // keep a beat phase reads both phases here, where the jump takes effect.
    float renderedTimePos() const;
    // Seconds left of a running countdown, else 0.
    float getCountdownSeconds() const;
    // The sound's time position: negative while a countdown runs.
    float getTrackTimePos() const;
    float timeLength() const;
    void setTrackTimePosition(float seconds);
    void seekToPercent(float fraction);
    // Playing: a smooth catch-up move by `seconds`. Stopped: a jump, kept
    // between the start and the last frame of the track.
    void bendPositionBy(float seconds);
    unsigned getDataPos() const;
    // Made even; a position at or beyond the track's end is refused.
    void setDataPos(unsigned positionFloats);
    // Speed 0 and back to the start.
    void StopPlayback();
    void playToTime(float, float) {}
    void setFreeze(bool) {}

    // --- loops and cue points -------------------------------------------------
    void loopFromTime(float startSeconds, float endSeconds);
    void breakLoopSegment();
    bool isLoopingSegment() const;
    float segmentLoopTime1() const;
    float segmentLoopTime2() const;
    void playPartialPercent(float fraction, bool doLoop);
    bool looping() const;
    void setLooping(bool looping);
    // Index outside 0-3 or a time that is not a finite number: ignored. A
    // negative time clears the cue (stored as kUnsetCue). An unchanged time
    // changes nothing; otherwise the time is stored and the saveCueTimes hook
    // called.
    void setCue(int index, float seconds);
    // kUnsetCue for a cue that is not set; 0 for an index outside 0-3.
    float cueTime(int index) const;
    // The four cue times as one snapshot.
    CueTimes cueTimes() const;

    // --- beats (the sound's beat list as the handle caches it) -----------------
    // The beat list. Rebuilt from the sound whenever the sound's list changed
    // since the last build (also to a list of the same length); a rebuild
    // calls the hooks notifyDataChanged and saveBeatTimes and asks the main
    // thread for delayedWaveformValueMessage. Null while the sound has no
    // beats and nothing was built yet. A list once returned stays valid.
    std::shared_ptr<const BeatList> beatTimes();
    // Replaces the sound's beat list (an empty list clears it). A list with a
    // time that is not a finite number is refused whole.
    void setBeatTimes(const BeatList& times);
    float bpm() const;
    float medianBPM() const { return bpm(); }
    // The searches read the list through beatTimes (see BeatGridSearch.h).
    std::int64_t beatIndexLessThanOrEqualTo(float seconds);
    float nextBeatAfterTime(float seconds);
    float nearestBeatTimeTo(float seconds);
    void jumpToNearestBeatNear(float seconds);
    float beatFractionalPosOf(float seconds);
    void jumpToNearestRelativeBeatNear(float seconds, float beatFraction);
    void jumpByNumberOfBeats(int beatCount, bool keepRelative);
    // -1 when no beat lies at or after the time.
    float beatClosestToTime(float seconds);
    // The same; also stores the chosen beat interval in minutes through
    // `intervalMinutes` (when not null) when a beat is found.
    float beatClosestToTime(float seconds, float* intervalMinutes);

    // --- speed and pitch --------------------------------------------------------
    // Fastest speed either way the handle passes on; faster requests are clamped.
    static constexpr float kMaxSpeed = 32.0f;
    float speed() const;
    // A speed that is not a finite number is refused; otherwise clamped to
    // ±kMaxSpeed and passed on, then the notifySpeedChanged hook is called.
    void setSpeed(float speed);
    // setSpeed on every registered handle, under the registry lock.
    static void setSpeedForAll(float speed);
    bool isSpeedPitchLocked() const;
    void setSpeedPitchLocked(bool locked);
    float pitchShift() const;
    void setPitchShift(float factor);

    // --- beat-master sync -------------------------------------------------------
    static double masterBPM();
    static void setMasterBPM(double bpm);
    // The fraction of the current master beat.
    static float getMasterBeatPos();
    bool isBoundToBeatMaster() const;
    // Binds to the beat master (offset 0, the whole track) or unbinds.
    void setSyncWithMasterBPM(bool sync);
    void setSyncWithMasterBPM(bool sync, float offsetSeconds);
    // These two first make the sound loop, whether binding or not.
    void setSyncWithMasterBPMPercentLoop(bool sync, float percentLoop);
    void setSyncWithMasterBPM(bool sync, float offsetSeconds, float percentLoop);

    // --- scratch ----------------------------------------------------------------
    // Fastest scratch either way; faster requests are clamped.
    static constexpr float kMaxScratchSpeed = 10.0f;
    // Entering hands the position to the scratch speed.
    void setDoScratch(bool on);
    // A speed that is not a finite number is refused.
    void setScratchSpeed(float speed);
    float scratchSpeed() const;
    static void toggleSmoothing();
    static bool isSmoothingOn();

    // --- effects by type (each made on first use) -------------------------------
    // A value that is not a finite number is refused (and makes no effect).
    float gain() const;
    void setGain(float level);
    float pan() const;
    void setPan(float pan);
    void setFlangerOn(bool on);
    void toggleFlanger();
    void setFlangerDepth(float depth);
    float flangerDepth() const;
    void setDepth(float depth);
    float depth() const;
    void setDelay(float delay);
    float delay() const;
    // The flanger's sweep period in floats.
    void setLFO(int periodFloats);
    int LFO() const;
    // The flanger's rate, 0.0 (slowest) to 1.0 (fastest); see flangerPeriodForRate.
    void setFlangerLFO(float rate);
    float flangerLFO() const;
    void setReverbDecay(float decay);
    float reverbDecay() const;
    void setReverbWetness(float wetness);
    float reverbWetness() const;
    void setChorusDisparity(float disparity);
    float chorusDisparity() const;
    void setChorusThickness(float thickness);
    float chorusThickness() const;
    void setWahWahStrength(float strength);
    float wahWahStrength() const;
    void setWahWahFrequency(float frequency);
    float wahWahFrequency() const;
    void setWahWahUsesBeats(bool uses);
    void setApplyDoubleBass(bool apply);
    bool isDoubleBassEnabled() const;
    void setBitcrusherBitLevel(float level);
    float bitcrusherBitLevel() const;
    void setBitcrusherWetLevel(float level);
    float bitcrusherWetLevel() const;
    // Each under the registry lock, on every registered handle.
    static void SetForAllSounds(float depth, float delay, int periodFloats);
    static void ToggleAllForFlanger();
    // The flanger period for a rate (clamped to 0-1): 1990000 × (1 − rate) +
    // 10000 floats, truncated; and back, clamped to 0-1.
    static int flangerPeriodForRate(float rate);
    static float flangerRateForPeriod(int periodFloats);

    // --- equaliser (10 bands, values 0.0-1.0) -----------------------------------
    // A group of bands set together; read and kill-tested at one band.
    struct EqBandGroup {
        int firstBand;
        int lastBand;
        int representativeBand;
    };
    static constexpr EqBandGroup kLowBands{0, 3, 2};
    static constexpr EqBandGroup kMidBands{4, 6, 5};
    static constexpr EqBandGroup kHighBands{7, 9, 9};
    // Band clamped to 0-9, value to 0.0-1.0.
    void setEQ(int band, float value);
    float getEQValue(int band) const;
    void setLowFrequency(float value) { setBandGroup(kLowBands, value); }
    void setMidFrequency(float value) { setBandGroup(kMidBands, value); }
    void setHiFrequency(float value) { setBandGroup(kHighBands, value); }
    float lowFrequency() const { return bandGroupValue(kLowBands); }
    float midFrequency() const { return bandGroupValue(kMidBands); }
    float hiFrequency() const { return bandGroupValue(kHighBands); }
    void killLowFrequency(bool kill) { killBandGroup(kLowBands, kill); }
    void killMidFrequency(bool kill) { killBandGroup(kMidBands, kill); }
    void killHiFrequency(bool kill) { killBandGroup(kHighBands, kill); }
    bool isLowFrequencyKilled() const { return isBandGroupKilled(kLowBands); }
    bool isMidFrequencyKilled() const { return isBandGroupKilled(kMidBands); }
    bool isHiFrequencyKilled() const { return isBandGroupKilled(kHighBands); }

    // --- beat remix ---------------------------------------------------------------
    // What beatRemixSize answers without a sound.
    static constexpr int kNoSoundBeatRemixSize = 2;
    void setBeatRemixEnabled(bool enabled);
    bool isBeatRemixEnabled() const;
    // 2, 4, 8 or 16; other sizes keep the current one.
    void setBeatRemixSize(int size);
    int beatRemixSize() const;
    // Remix slot `slot` plays slot `sourceSlot`.
    void setBeatRemixPiece(int slot, int sourceSlot);
    // The slot that plays in `slot`; `slot` itself without a sound.
    int beatRemixPiecePlayedAtTime(int slot) const;
    // The whole mapping, `count` slots (nothing for a null list or no slots).
    void setBeatRemixData(const int* order, int count);

    // --- meters and waveform ------------------------------------------------------
    // The recent mean level of each channel and of both (after effects).
    float leftAverageNow() const;
    float rightAverageNow() const;
    float averageNow() const;
    float maxNow() const { return averageNow(); }
    float leftMaxNow() const { return leftAverageNow(); }
    float rightMaxNow() const { return rightAverageNow(); }
    // `count` waveform values over the whole track (none negative); zeros
    // before the analysis has produced any. Empty for a count below 1.
    std::vector<float> getMeanValues(int count) const;
    // Where the track first and last reaches `threshold`, in seconds.
    float startTimeOfLoudness(float threshold) const;
    float endTimeOfLoudness(float threshold) const;
    // Does nothing; beatTimes asks the main thread for it after a rebuild.
    void delayedWaveformValueMessage() {}

    // --- monitor routing ----------------------------------------------------------
    // The handle of the sound's monitor copy, made on first call; later calls
    // answer the same handle. Holding it keeps this handle alive. Null without
    // a sound.
    std::shared_ptr<DJAudioRef> monitorRef();
    bool isMonitorHandle() const { return isMonitorHandle_; }
    // This sound takes the other's effect settings (both need a sound).
    void copyValuesFromAudioRef(DJAudioRef& other);
    void applyChangesToMonitor();
    void applyChangesFromMonitor();
    void togglePlayToMonitor();
    void togglePlayFromMonitor();

    // --- remote control -------------------------------------------------------
    // Each applies one DJ message and reports the change to the main thread
    // (AudioRefPlaystateChangedNotif). A message whose values are missing or
    // not finite numbers is ignored.
    void fromMsgSetSpeed(const Value& message);
    void fromMsgSetTimePos(const Value& message);
    void fromMsgSegment(const Value& message);
    // Index clamped to 0-3; the time is stored as it is (no hook).
    void fromMsgSetCue(const Value& message);
    void fromMsgScratch(const Value&) {}
    void fromMsgFreeze(const Value&) {}
    void handleAudioMessage(const Value&) {}
    // Posts AudioRefPlaystateChangedNotif with the record. Main thread.
    static void delayedNotifyPlaystateChange(const std::shared_ptr<const AudioRefPlaystateChanges>& changes);
    // Messages to a remote peer; there is no peer to send them to.
    void sendMsgIsPlaying(bool, std::uint32_t) {}
    void sendMsgTimePos(float, std::uint32_t) {}
    void sendMsgSpeed(float, std::uint32_t) {}
    void sendMsgFreeze(bool, std::uint32_t) {}
    void sendMsgScratchTo(float, float, std::uint32_t) {}
    void sendMsgStartSegment(float, float, std::uint32_t) {}
    void sendMsgStopSegment(std::uint32_t) {}
    void sendMsgSetCue(int, float, std::uint32_t) {}

    // --- properties -----------------------------------------------------------
    std::string shortName() const;
    void setShortName(std::string name);
    // Always null: nothing fills it.
    const Value* trackInfo() const { return nullptr; }
    int portNumber() const { return portNumber_.load(std::memory_order_relaxed); }
    void setPortNumber(int port) { portNumber_.store(port, std::memory_order_relaxed); }
    bool bShowsInGlobalWaveform() const { return showsInGlobalWaveform_.load(std::memory_order_relaxed); }
    void setBShowsInGlobalWaveform(bool shows) {
        showsInGlobalWaveform_.store(shows, std::memory_order_relaxed);
    }
    // One slot for the application layer; the handle only keeps it (null at creation).
    void* publicData() const { return publicData_.load(std::memory_order_acquire); }
    void setPublicData(void* data) { publicData_.store(data, std::memory_order_release); }

    // --- debug and test operations --------------------------------------------
    static void tempPlaySound(const std::string& path);
    static void beginTest();
    static float GetDebugFloat();
    static std::string GetDebugString();
    static void SetDebugFloat(float value);
    static void SetDebugString(const std::string& text);
    static void DebugActionA();
    static void DebugActionB();
    static void DebugActionC();
    static float keyFrequency(int key, int octave);

private:
    friend struct DJAudioRefTestAccess;
    struct PrivateTag {};

public:
    // Use initWithFile; public only so that std::make_shared can reach it.
    DJAudioRef(PrivateTag, std::string path, std::shared_ptr<DJAudioRefHooks> hooks);

private:
    // Creation steps after construction: hooks, sound, registration, cues.
    bool attachSound(bool isTT, float timeLengthHint);
    void reportChange(AudioRefPlaystateChanges changes);
    // Posts DJAudioRefMovedNotif for this handle.
    void announceMove();
    // Binds the sound to the beat master with the two values, or unbinds it.
    void bindToBeatMaster(bool sync, float offsetSeconds, float fraction);
    void setBandGroup(EqBandGroup group, float value);
    float bandGroupValue(EqBandGroup group) const;
    void killBandGroup(EqBandGroup group, bool kill);
    bool isBandGroupKilled(EqBandGroup group) const;
    // A handle on the monitor copy of `main`'s sound: not registered, owns
    // nothing, borrows main's path and copies its cue times.
    static std::shared_ptr<DJAudioRef> initMonitor(DJAudioRef& main);
    // Called by the destructor: lets the monitor handle go before the sound
    // (and with it the monitor copy) is deleted.
    void releaseMonitorHandle();

    const std::string filePath_;
    const std::shared_ptr<DJAudioRefHooks> hooks_;
    // The manager that made the sound, which deletes it again.
    std::atomic<DJPlaybackMgr*> mgr_{nullptr};
    std::atomic<DJSound*> sound_{nullptr};
    std::atomic<std::uint32_t> uid_{0};
    SharedSnapshot<BeatList> beatTimesCache_;
    SharedSnapshot<CueTimes> cueTimes_{
        std::make_shared<const CueTimes>(CueTimes{kUnsetCue, kUnsetCue, kUnsetCue, kUnsetCue})};

    mutable std::mutex propertiesMutex_;
    std::string shortName_; // propertiesMutex_
    std::atomic<int> portNumber_{0};
    std::atomic<bool> showsInGlobalWaveform_{false};
    std::atomic<void*> publicData_{nullptr};

    // Set before the handle is shared, read-only afterwards.
    bool isMonitorHandle_ = false;
    std::mutex monitorMutex_;
    std::shared_ptr<DJAudioRef> monitorHandle_; // monitorMutex_
};

} // namespace tw
