#pragma once

// RealtimeRecorder: records the master mix to a file while the engine plays.
//
// The primary output callback hands it every mixed block (AddAudio); a writer
// thread of its own moves the blocks from a lock-free wait queue into its
// ring, stores them in temporary uncompressed WAVE parts beside the final
// file (30 seconds each, the last as long as its audio), and when the
// recording stops (or, without split, reaches its limit) encodes the parts
// into the final file or files and deletes them. The final path's extension picks the format (see
// RecordingEncoder.h); with split on, the output is cut into numbered files
// of at most the limit each.
//
// The writer runs one step of its state machine per cycle and polls every
// millisecond:
//   OpenTempFile -> WriteToTempFile -> CloseTempFile -> OpenTempFile … ;
//   on stop (or the limit without split): PrepareFinalWrite -> OpenFinalFile
//   -> WriteToFinalFile -> CloseFinalFile (-> OpenFinalFile for the next
//   split file) -> DeleteTempFiles -> Finished.
// A stop writes everything that was handed over before it; a recording that
// got no audio at all leaves no final file. Without split, a limit ends the
// recording with exactly that much audio.
//
// Takes never meet (a restart at once, another program sharing the folder):
// - the parts carry the take's own random id in their names and are created
//   exclusively, never over an existing file;
// - the take's first part stays open with an exclusive lock (flock) until
//   the take is saved or kept, so a part whose take no living recorder holds
//   is known to be left by a crash (see RecordingRecovery.h);
// - the final file is written under an unfinished name and renamed to the
//   chosen name when it is whole, never over another file: when the name was
//   taken meanwhile it gets the next number ("Mix 1.m4a"); LastOutcome says
//   where it went.
//
// Nothing recorded is lost to a failing disk:
// - each part's header states the audio written so far, brought up to date
//   every kHeaderRefreshBytes, so that after a crash every part on disk is a
//   playable WAVE file (RepairTempPart adds the last seconds);
// - a part that cannot be created or written (disk full, folder made
//   unwritable or removed) ends the take: the part is cut to the audio that
//   reached it, its header fixed (a part whose folder was removed is written
//   again from the open file), and the final file is made from the parts as
//   after a stop;
// - a final file that cannot be written (no room left to encode) is removed
//   and the parts are kept as uncompressed WAVE files beside it instead
//   (KeptRecordingPartPath), cut to the audio they hold; where they cannot
//   be renamed they stay under their temporary names.
// Each failure prints one line and calls the error callback once with its
// code; LastOutcome then says which files hold the take and why it stopped.
//
// Threads:
// - the output callback: AddAudio only; it copies into the preallocated
//   wait queue (no lock, no allocation, no I/O) and drops and counts what
//   does not fit;
// - the caller's (control) thread: StartRecording, StopRecording,
//   IsRecording, RecordTimeElapsed, the Register calls; only StartRecording
//   and the Register calls take the state lock, the others read atomics and
//   never wait for the disk;
// - the writer thread: holds the state lock while it runs a step; it alone
//   touches the ring, the files and the counters while a recording runs.
//   The status and error callbacks run on it, under the state lock.
// The members are virtual so that tests can stand in a recorder of their own.

#include "engine/api/RecordingFiles.h"
#include "engine/recording/RecorderWaitQueue.h"
#include "engine/recording/RecordingEncoder.h"
#include "engine/recording/RecordingTempPart.h"
#include "engine/util/ReadWriteLock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace tw {

class RealtimeRecorder {
public:
    static constexpr int kRecorderOk = 0;
    // A temporary part or the final file could not be created, written or read.
    static constexpr int kRecorderErrorFile = 1;
    static constexpr int kRecorderErrorAlreadyRecording = 4;
    // The writer thread could not be started.
    static constexpr int kRecorderErrorUnavailable = 5;
    // The encoder refused the data or could not finish the final file.
    static constexpr int kRecorderErrorEncoder = 6;

    // About three seconds of audio between the callback and the writer.
    static constexpr std::size_t kWaitQueueFloats = 262144;
    static constexpr std::size_t kRingFloats = 524288;
    // The final encoding copies the temporary parts in pieces of this size.
    static constexpr std::size_t kFinalCopyBytes = 131072;
    static constexpr unsigned kWriterPollMicroseconds = 1000;

    // The writer's next step.
    enum class State : int {
        OpenTempFile = 0,
        CloseTempFile = 1,
        WriteToTempFile = 2,
        PrepareFinalWrite = 3,
        OpenFinalFile = 4,
        CloseFinalFile = 5,
        WriteToFinalFile = 6,
        DeleteTempFiles = 7,
        Finished = 8,
        // The final file could not be written: keep the parts as they are.
        KeepTempParts = 9,
    };

    // A part's header is brought up to date after this many new sample bytes
    // (two seconds): what a crash can leave out of a part's stated length.
    static constexpr std::uint64_t kHeaderRefreshBytes = 2 * 352800;

    struct Options {
        // Sample bytes per temporary part (rounded down to whole frames);
        // tests pass less than 30 seconds.
        std::uint32_t tempPartDataBytes = kTempPartDataBytes;
    };

    using StatusCallback = std::function<void(RealtimeRecorder&, float fraction)>;
    using ErrorCallback = std::function<void(RealtimeRecorder&, int code)>;

    RealtimeRecorder() : RealtimeRecorder(Options{}) {}
    explicit RealtimeRecorder(Options options);
    // A recording still running is stopped and finished (its final file
    // written) before the recorder goes.
    virtual ~RealtimeRecorder();
    RealtimeRecorder(const RealtimeRecorder&) = delete;
    RealtimeRecorder& operator=(const RealtimeRecorder&) = delete;

    // Starts recording to `path` (UTF-8). maxFileSizeSeconds: the longest
    // output in seconds (0 or less, or not a number: no limit); splitFiles:
    // cut the output into files of at most that length instead of stopping
    // there. sampleRate is kept but recordings are always 44100 Hz.
    // 0 when the recording started; 4 while one runs; 5 when the writer
    // thread cannot start.
    virtual int StartRecording(const char* path, float maxFileSizeSeconds, bool splitFiles, float sampleRate);
    // Asks the writer to finish: what was handed over so far is written, then
    // the final file. Returns at once.
    virtual void StopRecording();
    // True from a successful start until the writer has finished (final file
    // written, temporary parts deleted) or failed.
    virtual bool IsRecording() const;
    // Seconds written to temporary parts.
    virtual float RecordTimeElapsed() const;
    // Recording, but no longer taking audio: the writer finishes the file
    // (after a stop, the limit or a failure).
    bool IsSaving() const;
    // The take ended because of a failure (set at once, before the file is
    // saved); false again at the next start.
    bool HasFailed() const { return failed_.load(std::memory_order_acquire); }
    // The system's error number of that failure (0 when none is known).
    int FailureError() const { return failedErrno_.load(std::memory_order_acquire); }
    // How the last finished recording ended, and a number that grows by one
    // with every recording that finishes (0 before the first).
    RecordingOutcome LastOutcome() const;
    unsigned OutcomeCount() const { return outcomeCount_.load(std::memory_order_acquire); }
    // Output callback: one mixed block of `count` floats.
    virtual void AddAudio(const float* data, unsigned count);

    void RegisterWriteStatusCallback(StatusCallback callback);
    void RegisterWriteErrorCallback(ErrorCallback callback);

    // Floats the wait queue had no room for since the recorder was made.
    std::uint64_t DroppedFloats() const { return queue_.Dropped(); }
    std::uint32_t TempPartDataBytes() const { return partBytes_; }

    // The thread entry; `self` is the recorder.
    static void* WriteThreadFunc(void* self);

protected:
    // Both are called on the writer thread with the state lock held; tests'
    // stand-ins call them directly.
    StatusCallback statusCallback_;
    ErrorCallback errorCallback_;

private:
    void WriteThread();
    // Caller holds the state lock: the ring takes what the wait queue holds.
    void nolock_MoveQueueToRing();
    void nolock_RunStep();

    void nolock_OpenTempFile();
    void nolock_WriteToTempFile();
    void nolock_CloseTempFile();
    void nolock_PrepareFinalWrite();
    void nolock_OpenFinalFile();
    void nolock_WriteToFinalFile();
    void nolock_CloseFinalFile();
    void nolock_DeleteTempFiles();

    void nolock_KeepTempParts();
    // Closes the part being written, unless it is the take's first part,
    // which stays open as the take's lock; false (errno set) when the close failed.
    bool nolock_ClosePart();
    // Closes every file the take holds open, which frees its lock.
    void nolock_ReleaseTake();
    // Renames the finished final file from its unfinished name to the chosen
    // one, or the next free number; false (errno set) when it cannot.
    bool nolock_PlaceFinalFile();

    // A part could not be created or written (after the caller printed its
    // line): the take ends, the open part keeps what reached it, and the
    // final file is made from the parts. `error` is the errno.
    void nolock_FailTake(int code, int error, const char* step);
    // The final file could not be made: it is removed and the parts are kept.
    void nolock_FailFinal(int code, int error, const char* step);
    // The first failure is remembered and reported through the error callback.
    void nolock_NoteFailure(int code, int error, const char* step);
    // Writes `bytes` to the open part; false (errno set) when not all could be.
    bool nolock_WritePart(const void* data, std::size_t bytes);
    // The open part's header states what it holds; false when the part's
    // folder is gone or the write failed (errno set).
    bool nolock_RefreshPartHeader();
    // Closes the open part after a failure with its header fixed to the
    // whole frames written into it; re-creates it from the open file when its
    // folder was removed.
    void nolock_SealPart();
    void nolock_Finish(std::vector<std::string> files, bool keptUncompressed, double seconds);
    void nolock_ReportStatus(float fraction);
    // Whether a stop was asked and everything handed over before it is written.
    bool nolock_StopDue() const;
    bool nolock_LimitReached() const;
    // Joins a writer thread that has ended; caller's thread.
    void JoinWriter();

    const std::uint32_t partBytes_;

    ReadWriteLock stateLock_{LockRank::RecorderState};
    RecorderWaitQueue queue_{kWaitQueueFloats};

    // --- state lock (the writer's while it runs) ------------------------------
    float sampleRate_ = 44100.0f;
    std::unique_ptr<float[]> ring_;
    std::size_t ringRead_ = 0;
    std::size_t ringFill_ = 0;
    std::string path_;
    bool split_ = false;
    std::uint64_t limitBytes_ = 0;
    std::uint64_t bytesLeftInPart_ = 0;
    std::uint64_t bytesLeftOverall_ = 0;
    std::uint64_t copyTotalBytes_ = 0;
    // Sample bytes not yet read from the temporary part open for reading.
    std::uint64_t tempBytesLeft_ = 0;
    unsigned tempPartsMade_ = 0;
    unsigned nextFinalPart_ = 1;
    unsigned nextTempPartToRead_ = 1;
    std::vector<std::int32_t> convert_;
    std::vector<std::int32_t> copyBuffer_;
    // The part being written, and its sample bytes written and stated in its header.
    int partFd_ = -1;
    std::uint64_t partWritten_ = 0;
    std::uint64_t partStated_ = 0;
    // The part being read for the final file.
    std::FILE* tempFile_ = nullptr;
    std::string tempPath_;
    // The first part the final file is made from (earlier ones may have gone
    // with a removed folder).
    unsigned firstPartToRead_ = 1;
    std::vector<std::string> finalFilesMade_;
    // The take's id in its parts' names, and its first part kept open (and
    // locked) for the whole take.
    std::string take_;
    int takeLockFd_ = -1;
    // The final file being written: the name it gets and the unfinished
    // name it is written under ("" once it is renamed).
    std::string finalName_;
    std::string unfinishedPath_;
    // The first failure of this take.
    int failCode_ = 0;
    int failErrno_ = 0;
    bool failEndedTake_ = false;
    std::string failStep_;
    std::unique_ptr<RecordingEncoder> finalFile_;
    State state_ = State::Finished;
    std::uint64_t droppedReported_ = 0;

    // --- atomics, read without the lock ---------------------------------------
    std::atomic<bool> recording_{false};
    std::atomic<bool> stopRequested_{false};
    // AddAudio takes blocks only while this is set.
    std::atomic<bool> accepting_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> failedErrno_{0};
    std::atomic<unsigned> outcomeCount_{0};
    mutable std::mutex outcomeMutex_;
    RecordingOutcome outcome_; // outcomeMutex_
    // Bytes written to temporary parts; written by the writer only.
    std::atomic<std::uint64_t> totalBytes_{0};

    // --- the caller's thread only ---------------------------------------------
    pthread_t writer_{};
    bool writerStarted_ = false;
};

} // namespace tw
