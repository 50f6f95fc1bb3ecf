#pragma once

// DJPlaybackMgr: the hub of the engine. It owns every sound (DJSound), opens
// the primary and monitor output streams through an AudioBackend, and runs
// their callbacks: the primary callback pulls one block from every playing
// sound, sums them, adds the microphone, applies the master pan and the
// limiter, hands the block to the recorder and applies the master volume; the
// monitor callback mixes the sounds' monitor copies. It also keeps the master
// beat clock that the primary stream drives.
//
// Engine audio format: interleaved stereo 32-bit float at 44100 Hz; a block
// of n frames is 2n floats or 8n bytes. Host blocks larger than
// kMaxBlockFrames are mixed in slices of at most kMaxBlockFrames.
//
// Threads:
// - the main thread: Instance, Restart, CreateSound, DeleteSound, settings
//   and recording calls;
// - the analysis thread: GetSound, VisitSharedSound;
// - the stream threads: Callback (primary) and MonitorCallback.
// The list lock guards the sound list for the control threads; creation and
// deletion take it for writing and publish the list anew as a whole (the mix
// list) for the callbacks, which read it without a lock: a sound being added
// or removed never costs a playing sound a block. A deleted sound is destroyed
// only once no callback can still be mixing from a list that held it, after
// the list lock is released (so nothing waits on a producer thread being
// joined while holding it). The clock lock guards the beat clock;
// the primary callback takes it on its own at the start of a block. Volume,
// pan, the limiter settings and the recording flag are atomics.
//
// Streams are opened and closed only on the manager's stream thread, one job
// at a time: closing a stream waits for its callback to return, and a sound
// server that stalls can make that wait last for minutes. Restart,
// CloseStreams and the destructor therefore wait for their job only up to
// kStreamWorkDeadlineSeconds and then return, leaving the job to finish on
// its own. A stream the host has already dropped is never closed (the close
// would wait on a server that no longer answers); it is set aside for good.
// The stream pointers are guarded by the streams mutex, held only to swap
// or read them, never across a call that can wait on the host.

#include "engine/devices/AudioBackend.h"
#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/OutputDeviceChoice.h"
#include "engine/mixer/OutputWatchdog.h"
#include "engine/recording/RealtimeRecorder.h"
#include "engine/sound/BeatMasterClock.h"
#include "engine/util/ReadWriteLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tw {

class DJSound;
class SerialWorker;

// What became of the old output streams when the outputs were restarted.
enum class OutputRestartResult {
    // The chosen outputs were already open on the chosen devices and their
    // callbacks were being called: nothing was closed or opened (the ports a
    // sound server shows, and where the user connected them, stay as they were).
    Unchanged,
    // The streams whose device changed or that no longer sounded closed, and
    // their new ones opened, within the deadline.
    Reopened,
    // The host had dropped an old stream; it was set aside unclosed and the
    // new streams opened.
    OldOutputLeftOpen,
    // An old stream did not close within the deadline (or another restart
    // still waits for one); the new streams open as soon as it has closed.
    OldOutputStillClosing,
};

// How the primary output stands, as CheckOutput sees it.
enum class OutputState {
    // The primary stream runs: its callback keeps being called.
    Sounding,
    // A restart of the outputs is under way.
    Restarting,
    // The audio library offers no output device, or did not initialise.
    NoDevice,
    // The chosen device refused to open or to start.
    OpenFailed,
    // The stream was started and the host stopped calling it (the sound
    // server went away or hangs, the device was removed).
    Stopped,
};

struct OutputStatus {
    OutputState state = OutputState::Sounding;
    // The primary device chosen at the latest restart; empty when there was none.
    std::string deviceName;
    // The audio library's error text, when it gave one.
    std::string detail;
    // True when the audio library keeps a stream the host dropped: the library
    // cannot be started afresh in this process, so a device on a sound server
    // that comes back opens only after Tarnwave is started again.
    bool libraryHoldsDroppedStream = false;
};

class DJPlaybackMgr final : public BeatMasterClock {
public:
    static constexpr unsigned kMaxBlockFrames = 8192;
    static constexpr unsigned kMaxBlockFloats = 2 * kMaxBlockFrames;
    static constexpr unsigned kBytesPerFrame = 8;
    static constexpr double kBytesPerSecond = 352800.0;
    // Sounds beyond this many playing ones (in list order) are not heard.
    static constexpr unsigned kMaxMixedSounds = 64;
    // 100 s per beat until a tempo is set.
    static constexpr std::uint64_t kInitialBeatLengthBytes = 35280000;
    static constexpr std::uint32_t kInitialBeatWindowBytes = 512;
    static constexpr double kMinMasterBPM = 60.0;
    static constexpr double kPrimaryLatencySeconds = 0.01;
    static constexpr double kMonitorLatencySeconds = 0.0;
    // Why an output could not be opened when its sound server dropped one of
    // our streams before (in place of the library's own text: PortAudio's
    // JACK host answers "Insufficient memory").
    static constexpr const char* kServerWentAwayText =
        "Its sound server went away (it was stopped or restarted), and Tarnwave cannot reach it again while it runs";
    static constexpr double kSampleRateHz = 44100.0;
    static constexpr float kDefaultAudioCap = 3.0f;
    static constexpr float kMinAudioCap = 0.5f;
    static constexpr float kMaxAudioCap = 100.0f;
    // The error code reported when the audio library does not initialise.
    static constexpr unsigned kInitFailedErrorCode = 3;
    // How long the calling thread waits for the stream thread to close and
    // open the outputs (a healthy host needs well under a tenth of this).
    static constexpr double kStreamWorkDeadlineSeconds = 1.5;
    // How long a restart waits for an open stream's callback to be called
    // before it takes the stream for stalled and opens it again (longer than
    // any host block).
    static constexpr double kSoundingProbeSeconds = 0.5;
    // An output latency above this is taken for a host's error and not used.
    static constexpr double kLongestBelievableLatencySeconds = 1.0;

    // The parts the manager is built from; an empty recorder or device
    // manager is replaced by the engine's own.
    struct Parts {
        std::unique_ptr<AudioBackend> backend;
        std::unique_ptr<AudioDeviceMgr> deviceMgr;
        std::unique_ptr<RealtimeRecorder> recorder;
    };

    using ErrorCallback = void (*)(int);

    // Initialises the backend and opens the streams (Restart).
    explicit DJPlaybackMgr(Parts parts);
    // Closes the streams, then frees the sounds.
    ~DJPlaybackMgr();
    DJPlaybackMgr(const DJPlaybackMgr&) = delete;
    DJPlaybackMgr& operator=(const DJPlaybackMgr&) = delete;

    // The process-wide manager on PortAudio, created on the first call.
    static DJPlaybackMgr* Instance();
    // Makes the process-wide manager from `parts` unless one exists (then the
    // parts are dropped); answers the process-wide manager. Lets the engine
    // facade start on another backend (tests, the render tool).
    static DJPlaybackMgr* CreateInstance(Parts parts);
    static void Destroy();

    // Applies the limiter settings and brings the output streams in line with
    // the current device choice; waits for that at most
    // kStreamWorkDeadlineSeconds. A stream stays open, untouched, when it is
    // on the device chosen now and its callback is still being called
    // (within kSoundingProbeSeconds); any other is closed (or set aside,
    // when the host dropped it) and opened again. A stream opened again on
    // the device it was on gets the old stream's connections on the sound
    // server (JACK), so routing the user made by hand survives. While a
    // restart is still under way another one returns at once with
    // OldOutputStillClosing.
    OutputRestartResult Restart();
    // Applies the limiter settings as Restart does, leaving open streams as
    // they are (the engine's start: the constructor has just opened them).
    void ApplyLimiterSettings();
    // Closes the output streams until the next Restart (quit: no callback
    // runs while the process ends). False when they did not close within
    // kStreamWorkDeadlineSeconds (they close later, on the stream thread).
    bool CloseStreams();
    // The names of the devices with output channels, in device index order,
    // listed on the stream thread. While no output stream is open (none could
    // open, or none was found) the audio library is first started afresh, so
    // that a sound server or device that appeared since is offered. Waits at
    // most kStreamWorkDeadlineSeconds, and not at all while a restart still
    // waits on the host; then answers the latest listing.
    std::vector<std::string> OutputDeviceNames();
    AudioDeviceMgr& GetAudioDeviceMgr() { return *deviceMgr_; }
    AudioBackend& GetBackend() { return *backend_; }

    // --- sounds ---------------------------------------------------------------
    // A new sound on `path` with the next id, appended to the list; with
    // setUpNow it is then set up from its file. Null without a path.
    DJSound* CreateSound(const char* path, bool setUpNow, bool threaded, float timeLengthHint,
                         bool noCachedBeats);
    // Takes the sound out of the list and destroys it (after the list lock is
    // released). A sound not in the list is left alone, with a warning.
    void DeleteSound(DJSound* sound);
    // Caller holds the list lock for writing: unlinks the sound (publishing
    // the mix list without it) and hands it back for the caller to destroy
    // with DestroyUnlinked once the lock is released; empty (with a warning)
    // when it is not in the list.
    std::unique_ptr<DJSound> nolock_UnlinkSound(DJSound* sound);
    // Test seam: runs `hold` while the calling thread holds the list lock for
    // writing, as a sound's creation or deletion does.
    void RunHoldingListLock(const std::function<void()>& hold);
    // No lock held: destroys a sound nolock_UnlinkSound handed back, once no
    // callback can still be mixing it (at most the block under way). A
    // callback that stays inside its mix past kStreamWorkDeadlineSeconds (a
    // host that hangs) leaves the sound undestroyed, said in the log.
    void DestroyUnlinked(std::unique_ptr<DJSound> sound);
    // Caller holds the list lock: the sound with that id, or null.
    DJSound* nolock_FindSound(unsigned id) const;
    DJSound* GetSound(unsigned id);
    // Runs `visit` on the process-wide manager's sound with that id while the
    // sound cannot be destroyed (the manager kept alive, the list lock held for
    // reading); false, without running it, when there is no manager or no such
    // sound. Never creates the manager. For the analysis thread's hand-overs;
    // `visit` takes only the sound's own locks.
    static bool VisitSharedSound(unsigned id, const std::function<void(DJSound&)>& visit);

    // --- master mix settings --------------------------------------------------
    void SetGlobalVolume(float volume);
    float GetGlobalVolume() const { return masterVolume_.load(std::memory_order_relaxed); }
    void SetGlobalPan(float pan);
    float GetGlobelPan() const { return masterPan_.load(std::memory_order_relaxed); }
    // Accepts 0.5 … 100; takes effect at the next Restart.
    void SetAudioCap(float cap);
    float GetAudioCap() const { return audioCap_.load(std::memory_order_relaxed); }
    // Takes effect at the next Restart.
    void SetDynamicallyCaps(bool dynamic) { dynamicCaps_.store(dynamic, std::memory_order_relaxed); }
    bool GetDynamicallyCaps() const { return dynamicCaps_.load(std::memory_order_relaxed); }

    // --- master beat clock ----------------------------------------------------
    void SetMasterBPM(double bpm);
    void ResetMasterBPM(double bpm, double offsetSeconds);
    double GetMasterBPM() override;
    // The fraction (0 … 1) of the current master beat.
    double GetCurrentBeatPos() override;
    // Whether a beat began within the last primary block.
    bool IsBeat();

    // --- recording ------------------------------------------------------------
    // 0 when the recording started; otherwise the recorder's error code (4
    // while a recording already runs).
    int StartRecording(const char* path, float maxFileSizeSeconds, bool splitFiles, float sampleRate);
    float RecordTimeElapsed() const;
    bool IsRecording() const;
    void StopRecording();
    float RecordFinalProgress() const { return finalProgress_.load(std::memory_order_relaxed); }
    RealtimeRecorder& GetRecorder() { return *recorder_; }

    // --- streams and load -----------------------------------------------------
    // The stream callbacks; userData is the manager. Always return 0.
    static int Callback(const void* input, void* output, unsigned long frames, void* userData);
    static int MonitorCallback(const void* input, void* output, unsigned long frames, void* userData);
    // A primary callback that puts a mono mix of the ordinary sounds on the
    // left and one of the sounds excluded from the main mix on the right.
    static int StereoSplitCallback(const void* input, void* output, unsigned long frames, void* userData);
    float GetMainCPULoad() const;
    float GetMonitorCPULoad() const;
    bool IsPrimaryStreamOpen() const;
    // The ports the open primary stream registered on a sound server that
    // names them (JACK), one per channel; empty otherwise.
    std::vector<std::string> PrimaryPortNames() const;
    bool IsMonitorStreamOpen() const;
    // Whether the host dropped the open primary stream (the sound server went
    // away); the next Restart sets it aside instead of closing it.
    bool IsPrimaryStreamDropped() const;
    // The watchdog: how the primary output stands now. A started stream
    // whose callback has not run for OutputWatchdog::kStallSeconds, or that
    // the host dropped, is Stopped. Never waits on the host: any control
    // thread may call it, as often as every few hundred milliseconds.
    OutputStatus CheckOutput();
    // The same at a given time on the steady clock, in seconds (tests).
    OutputStatus CheckOutputAt(double nowSeconds);
    // Primary callbacks run so far.
    std::uint64_t PrimaryCallbackCount() const { return primaryCallbacks_.load(std::memory_order_relaxed); }
    // Blocks the callbacks gave up, silent, because another thread held a
    // sound's locks past the retry budget, summed over the sounds (each counts
    // its own, DJSound::GetHeldUpBlocks). CheckOutput says when it grew. Not
    // on an audio thread.
    std::uint64_t HeldUpBlocksTotal();
    // An offline render (nothing is heard in real time) sets this: the
    // callbacks then wait for the sounds' locks instead of giving a block up,
    // so that every render of the same input is the same.
    // Never set while a real host runs the streams.
    void SetPullsWaitForLocks(bool wait) { pullsWaitForLocks_.store(wait, std::memory_order_relaxed); }
    // Caller holds the list lock for reading: the limiter over one block.
    void nolock_HandleCapping(float* samples, unsigned count);
    // Primary blocks written by the quiet path: no sound could sound and the
    // microphone was off, so the block was silence without a look at the
    // sounds. The path ends on the first block after a sound begins to play
    // (DJSound::StartCount moved) or the microphone is turned on.
    std::uint64_t QuietBlockCount() const { return quietBlocks_.load(std::memory_order_relaxed); }

    // --- dormant operations ---------------------------------------------------
    void SetCallbackFunc(ErrorCallback* slot);
    void SetSystemAudioPath(unsigned id, const char* path);
    const char* GetSystemAudioPath(unsigned) const { return nullptr; }
    void StopSound(const char*) {}
    void RunTest() {}
    // Adds up to 2 × frames floats of waiting microphone input to `block`,
    // float by float. Output callback only; frames at most kMaxBlockFrames.
    static void CombineMicrophoneSamples(AudioDeviceMgr& deviceMgr, float* block, unsigned long frames);

    bool DidInitializationFail() const { return initFailed_; }

private:
    void mixPrimarySlice(float* out, unsigned frames);
    // A silent primary block of `n` floats; the recording gets it too, so
    // its timeline keeps pace with the output.
    void writeSilentPrimaryBlock(float* out, unsigned n);
    void mixMonitorSlice(float* out, unsigned frames);
    void mixSplitSlice(float* out, unsigned frames);
    // Stream thread: closes (or sets aside) the open streams.
    OutputRestartResult closeStreamsNow();
    // Stream thread: closes the open streams that are not on the chosen
    // devices or no longer sound, and opens the chosen devices for them.
    OutputRestartResult reopenStreamsNow();
    // What an output stream was opened on.
    struct OutputOpened {
        int deviceIndex = kAudioNoDevice;
        std::string name;
        std::string host;
    };
    // An open output stream as a restart finds it.
    struct OpenOutput {
        bool open = false;
        // Started, not dropped by the host, and (for the primary) Sounding.
        bool sounding = false;
        int deviceIndex = kAudioNoDevice;
        std::string name;
        std::string host;
        // Whether entry `position` of `outputs` is the device it is open on.
        bool isOn(std::span<const OutputDeviceEntry> outputs, int position) const;
    };
    struct OpenOutputs {
        OpenOutput primary;
        OpenOutput monitor;
    };
    OpenOutputs openOutputs() const;
    // Stream thread: opens and starts a stream on `entry` and gives it
    // `routing` (the connections of the stream it replaces on that device).
    int openRouted(const OutputDeviceEntry& entry, double latencySeconds, AudioOutputCallback callback,
                   const OutputRouting& routing, std::unique_ptr<AudioStream>& stream);
    // Stream thread: opens the primary (or monitor) stream on entry
    // `position` of `outputs` (none when negative) and puts it in place.
    void openPrimaryNow(std::span<const OutputDeviceEntry> outputs, int position, const OutputRouting& routing);
    void openMonitorNow(std::span<const OutputDeviceEntry> outputs, int position, const OutputRouting& routing);
    // Stream thread: closes a stream taken out of use, or sets it aside when
    // the host dropped it (then true).
    bool retireStream(std::unique_ptr<AudioStream> stream, const std::string& host);
    // Stream thread: which of the asked-for callbacks (primary, monitor) are
    // called within kSoundingProbeSeconds; returns as soon as all of them were.
    struct CallbacksRun {
        bool primary = false;
        bool monitor = false;
    };
    CallbacksRun callbacksRun(bool primary, bool monitor) const;
    // Stream thread: whether the audio library may be started afresh: no
    // output stream open, none ever dropped by the host (the library would
    // close it, waiting on a server that is gone), the microphone off.
    bool mayRestartLibrary() const;
    // Runs `job` on the stream thread and waits up to the deadline; false
    // when it has not finished by then.
    bool runStreamJob(std::function<void()> job);
    // Opens and starts a stream; 0, or the backend's error code (a stream
    // that opened but did not start is kept in `stream`, silent).
    int openStream(int deviceIndex, double latencySeconds, AudioOutputCallback callback,
                   std::unique_ptr<AudioStream>& stream);
    void RecorderStatusCB(float fraction);
    void RecorderErrorCB(int code);

    static DJPlaybackMgr* g_pSingleton;

    std::unique_ptr<AudioBackend> backend_;
    std::unique_ptr<AudioDeviceMgr> deviceMgr_;
    std::unique_ptr<RealtimeRecorder> recorder_;

    std::uint32_t nextSoundId_ = 1; // list lock
    // Set by Restart, cleared by its job on the stream thread.
    std::atomic<bool> restarting_{false};
    ErrorCallback* errorCallback_ = nullptr;
    bool initFailed_ = false;
    unsigned initErrorCode_ = 0;

    ReadWriteLock clockLock_{LockRank::PlaybackClock};
    std::uint64_t beatLengthBytes_ = kInitialBeatLengthBytes; // clock lock
    std::uint64_t beatClockBytes_ = 0;                        // clock lock
    std::uint32_t beatWindowBytes_ = kInitialBeatWindowBytes; // clock lock
    // Bytes the primary callback played while another thread held the clock
    // lock; added the next time it gets the lock. Primary callback only.
    std::uint64_t unpublishedClockBytes_ = 0;
    // The master tempo and beat phase as of the clock's last change, for
    // readers that must not wait for the clock lock (sounds bound to the beat
    // master read them in the output callback).
    std::atomic<double> publishedBPM_{0.0};
    std::atomic<double> publishedBeatPos_{0.0};
    // Publishes the two above from the clock; the caller holds the clock lock.
    void nolock_publishClock();

    std::atomic<float> masterVolume_{1.0f};
    std::atomic<float> masterPan_{0.0f};
    std::atomic<float> audioCap_{kDefaultAudioCap};
    std::atomic<float> activeCap_{kDefaultAudioCap};
    std::atomic<bool> dynamicCaps_{true};
    std::atomic<bool> activeDynamicCaps_{true};
    // Lives across blocks; updated by whichever callback caps.
    std::atomic<double> cappingGain_{1.0};

    ReadWriteLock listLock_{LockRank::SoundList};
    std::vector<std::unique_ptr<DJSound>> sounds_; // list lock, creation order

    // The callbacks' copy of the sound list, replaced whole by the writers.
    struct MixList {
        std::vector<DJSound*> sounds;
    };
    // List lock held for writing: publishes sounds_ as the new mix list; the
    // old one is retired.
    void nolock_publishMixList();
    // No lock held: waits until every callback that was inside a mix has left
    // it, then frees the lists retired before the call. False when a callback
    // did not leave within kStreamWorkDeadlineSeconds (the lists are kept).
    bool awaitCallbacksLeft();
    std::atomic<const MixList*> mixList_{nullptr};
    std::vector<const MixList*> retiredLists_; // list lock
    // Per stream kind (primary or split, monitor): odd while its callback mixes.
    std::array<std::atomic<std::uint64_t>, 2> mixPasses_{};

    // Opens and closes the streams; see the class comment.
    std::unique_ptr<SerialWorker> streamWorker_;
    mutable std::mutex streamsMutex_;
    std::unique_ptr<AudioStream> primaryStream_; // streams mutex
    std::unique_ptr<AudioStream> monitorStream_; // streams mutex
    // Streams the host dropped; never closed. Stream thread only.
    std::vector<std::unique_ptr<AudioStream>> droppedStreams_;
    // What the latest restart made of the primary output (streams mutex):
    // Sounding when it opened and started, else NoDevice or OpenFailed.
    OutputState primaryOpenState_ = OutputState::NoDevice;
    std::string primaryDeviceName_; // streams mutex
    std::string primaryError_;      // streams mutex
    // The host (audio library API) of each open stream, and the hosts whose
    // sound server dropped a stream of ours: the library cannot reach that
    // server again, whatever it says when asked to (streams mutex).
    std::string primaryHostApi_;
    std::string monitorHostApi_;
    // The device index each open stream was opened on, and whether the
    // monitor started (streams mutex).
    int primaryDeviceIndex_ = kAudioNoDevice;
    int monitorDeviceIndex_ = kAudioNoDevice;
    std::string monitorDeviceName_;
    bool monitorStarted_ = false;
    std::set<std::string> goneServerHosts_;
    // Grows with every primary stream put in place (streams mutex).
    std::uint64_t primaryGeneration_ = 0;
    std::atomic<bool> holdsDroppedStream_{false};
    // The latest OutputDeviceNames listing (streams mutex).
    std::vector<std::string> outputNames_;
    std::atomic<std::uint64_t> primaryCallbacks_{0};
    std::atomic<std::uint64_t> monitorCallbacks_{0};
    std::mutex watchdogMutex_;
    OutputWatchdog watchdog_;                            // watchdog mutex
    std::uint64_t watchedGeneration_ = ~std::uint64_t(0); // watchdog mutex
    // Set once a stream job overran its deadline; the destructor then leaves
    // the library and the stream thread alone.
    std::atomic<bool> streamJobOverran_{false};

    // Microphone scratch of the primary callback, one block at most.
    std::unique_ptr<float[]> inputSamples_;
    // Primary callback only: the last scan of the sounds found none to mix
    // and the microphone off, with DJSound::StartCount at quietStarts_.
    bool quiet_ = false;
    std::uint32_t quietStarts_ = 0;
    std::atomic<std::uint64_t> quietBlocks_{0};

    std::atomic<bool> recording_{false};
    std::atomic<float> finalProgress_{0.0f};

    std::atomic<bool> pullsWaitForLocks_{false};
    // The held-up total CheckOutput last said (watchdog mutex).
    std::uint64_t heldUpSaid_ = 0;
};

} // namespace tw
