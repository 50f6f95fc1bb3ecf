#pragma once

// DJAudioRef: the track handle, the one object through which the application
// reaches a sound of the engine. Each handle wraps exactly one DJSound that
// the playback manager made for it, is known by that sound's id, and
// forwards transport, loop and cue requests to it. Handles are made by the
// static initWithFile and live in std::shared_ptr; the process-wide registry
// (DJAudioRefRegistry) lists every live handle weakly. When the last owner
// lets go, the handle calls the tearDown hook and deletes its sound through
// the playback manager.
//
// Units: times and positions in seconds; operations named "percent" take or
// give fractions 0.0-1.0 of the track; speeds are factors (1.0 normal); data
// positions index interleaved stereo floats (two per frame, always even).
//
// Bad input: a time, fraction, speed or loop bound that is not a finite
// number is refused (the command does nothing) and never reaches the sound.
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
// global-waveform flag and the public-data slot are atomics. The registry
// lock comes before every engine lock; no handle operation takes it except
// the static registry operations.

#include "engine/SharedSnapshot.h"
#include "engine/api/AudioRefPlaystateChanges.h"
#include "engine/api/DJAudioRefHooks.h"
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

class DJAudioRef : public std::enable_shared_from_this<DJAudioRef> {
public:
    static constexpr std::uint32_t kNoSoundUID = 0xFFFFFFFF;
    static constexpr int kCueCount = 4;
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
    // The play position; 0 while a countdown runs.
    float currentTimePos() const;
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
    // negative time is stored as 0. An unchanged time changes nothing;
    // otherwise the time is stored and the saveCueTimes hook called.
    void setCue(int index, float seconds);
    // 0 for an index outside 0-3.
    float cueTime(int index) const;
    // The four cue times as one snapshot.
    CueTimes cueTimes() const;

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

    const std::string filePath_;
    const std::shared_ptr<DJAudioRefHooks> hooks_;
    // The manager that made the sound, which deletes it again.
    std::atomic<DJPlaybackMgr*> mgr_{nullptr};
    std::atomic<DJSound*> sound_{nullptr};
    std::atomic<std::uint32_t> uid_{0};
    SharedSnapshot<BeatList> beatTimesCache_;
    SharedSnapshot<CueTimes> cueTimes_{std::make_shared<const CueTimes>(CueTimes{})};

    mutable std::mutex propertiesMutex_;
    std::string shortName_; // propertiesMutex_
    std::atomic<int> portNumber_{0};
    std::atomic<bool> showsInGlobalWaveform_{false};
    std::atomic<void*> publicData_{nullptr};
};

} // namespace tw
