#include "engine/recording/RealtimeRecorder.h"

#include "engine/recording/RecordingNames.h"
#include "engine/util/EngineLog.h"
#include "engine/util/PlatformUtils.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

static_assert(std::endian::native == std::endian::little,
              "temporary parts hold samples as they lie in memory");

constexpr std::size_t kBytesPerSample = sizeof(std::int32_t);

std::uint64_t wholeFrames(std::uint64_t bytes) {
    return bytes / kRecordingBytesPerFrame * kRecordingBytesPerFrame;
}

// Creates `path` for the writer alone: never over an existing file, and
// held with an exclusive lock for as long as it stays open, which tells any
// other recorder looking for parts left by a crash that this one lives.
// A part that someone else locked or removed between its creation and the
// lock (a recovery finding it empty) is given up. -1 (errno set) on failure.
int createHeldFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    // A file system without locks (flock failing otherwise) keeps the file unlocked.
    const bool takenMeanwhile = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat info {};
    if (takenMeanwhile || (::fstat(fd, &info) == 0 && info.st_nlink == 0)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// Claims the name `path` for a file the encoder then opens: created
// exclusively and closed. False (errno set) when it exists or cannot be made.
bool claimName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

RealtimeRecorder::RealtimeRecorder(Options options)
    : partBytes_(WholeFrameBytes(options.tempPartDataBytes)), ring_(new float[kRingFloats]()),
      convert_(kRingFloats), copyBuffer_(kFinalCopyBytes / kBytesPerSample) {
}

RealtimeRecorder::~RealtimeRecorder() {
    {
        // The owner may be going away too: nothing calls back into it from here on.
        Lock_Write state(stateLock_);
        statusCallback_ = nullptr;
        errorCallback_ = nullptr;
    }
    StopRecording();
    JoinWriter();
    if (takeLockFd_ >= 0) {
        ::close(takeLockFd_);
    }
}

// --- the caller's thread ------------------------------------------------------

int RealtimeRecorder::StartRecording(const char* path, float maxFileSizeSeconds, bool splitFiles,
                                     float sampleRate) {
    if (recording_.load(std::memory_order_acquire)) {
        return kRecorderErrorAlreadyRecording;
    }
    if (path == nullptr || *path == '\0') {
        engineLog("RealtimeRecorder - ERROR there is no file to record to");
        return kRecorderErrorFile;
    }
    JoinWriter();

    Lock_Write state(stateLock_);
    ringRead_ = 0;
    ringFill_ = 0;
    path_ = path;
    split_ = splitFiles;
    limitBytes_ = RecordingLimitBytes(maxFileSizeSeconds);
    sampleRate_ = sampleRate;
    bytesLeftInPart_ = 0;
    bytesLeftOverall_ = 0;
    copyTotalBytes_ = 0;
    tempBytesLeft_ = 0;
    tempPartsMade_ = 0;
    nextFinalPart_ = 1;
    nextTempPartToRead_ = 1;
    tempFile_ = nullptr;
    partFd_ = -1;
    partWritten_ = 0;
    partStated_ = 0;
    firstPartToRead_ = 1;
    finalFilesMade_.clear();
    unfinishedPath_.clear();
    take_.clear();
    failCode_ = 0;
    failErrno_ = 0;
    failEndedTake_ = false;
    failStep_.clear();
    failed_.store(false);
    failedErrno_.store(0);
    finalFile_.reset();
    totalBytes_.store(0);
    stopRequested_.store(false);
    queue_.Discard();
    droppedReported_ = queue_.Dropped();
    state_ = State::OpenTempFile;

    // Set before the thread starts: a writer that fails at once clears them.
    recording_.store(true, std::memory_order_release);
    accepting_.store(true, std::memory_order_release);
    if (const int error = pthread_create(&writer_, nullptr, &RealtimeRecorder::WriteThreadFunc, this);
        error != 0) {
        recording_.store(false);
        accepting_.store(false);
        state_ = State::Finished;
        engineLog("ERROR while trying to start write thread for recording. Error code: %i", error);
        return kRecorderErrorUnavailable;
    }
    writerStarted_ = true;
    return kRecorderOk;
}

void RealtimeRecorder::StopRecording() {
    accepting_.store(false, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
}

bool RealtimeRecorder::IsRecording() const {
    return recording_.load(std::memory_order_acquire);
}

bool RealtimeRecorder::IsSaving() const {
    return recording_.load(std::memory_order_acquire) && !accepting_.load(std::memory_order_acquire);
}

RecordingOutcome RealtimeRecorder::LastOutcome() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
}

float RealtimeRecorder::RecordTimeElapsed() const {
    return float(double(totalBytes_.load(std::memory_order_relaxed)) / kRecordingBytesPerSecond);
}

void RealtimeRecorder::RegisterWriteStatusCallback(StatusCallback callback) {
    Lock_Write state(stateLock_);
    statusCallback_ = std::move(callback);
}

void RealtimeRecorder::RegisterWriteErrorCallback(ErrorCallback callback) {
    Lock_Write state(stateLock_);
    errorCallback_ = std::move(callback);
}

void RealtimeRecorder::JoinWriter() {
    if (writerStarted_) {
        pthread_join(writer_, nullptr);
        writerStarted_ = false;
    }
}

// --- the output callback ------------------------------------------------------

void RealtimeRecorder::AddAudio(const float* data, unsigned count) {
    if (data == nullptr || count == 0 || !accepting_.load(std::memory_order_acquire)) {
        return;
    }
    queue_.Push(data, count);
}

// --- the writer thread --------------------------------------------------------

void* RealtimeRecorder::WriteThreadFunc(void* self) {
    static_cast<RealtimeRecorder*>(self)->WriteThread();
    return nullptr;
}

void RealtimeRecorder::WriteThread() {
    for (;;) {
        bool finished = false;
        {
            Lock_Write state(stateLock_);
            nolock_MoveQueueToRing();
            nolock_RunStep();
            finished = state_ == State::Finished;
        }
        if (finished) {
            recording_.store(false, std::memory_order_release);
            return;
        }
        usleep(kWriterPollMicroseconds);
    }
}

void RealtimeRecorder::nolock_MoveQueueToRing() {
    if (const std::uint64_t dropped = queue_.Dropped(); dropped != droppedReported_) {
        droppedReported_ = dropped;
        engineLog("ERROR!!!!!   wait queue filled up!!!!!");
    }
    // What finds no room in the ring stays queued for the next cycle.
    const std::size_t n = std::min(queue_.Size(), kRingFloats - ringFill_);
    const std::size_t at = (ringRead_ + ringFill_) % kRingFloats;
    const std::size_t first = std::min(n, kRingFloats - at);
    queue_.Pop(ring_.get() + at, first);
    queue_.Pop(ring_.get(), n - first);
    ringFill_ += n;
}

void RealtimeRecorder::nolock_RunStep() {
    switch (state_) {
    case State::OpenTempFile:
        nolock_OpenTempFile();
        break;
    case State::WriteToTempFile:
        nolock_WriteToTempFile();
        break;
    case State::CloseTempFile:
        nolock_CloseTempFile();
        break;
    case State::PrepareFinalWrite:
        nolock_PrepareFinalWrite();
        break;
    case State::OpenFinalFile:
        nolock_OpenFinalFile();
        break;
    case State::WriteToFinalFile:
        nolock_WriteToFinalFile();
        break;
    case State::CloseFinalFile:
        nolock_CloseFinalFile();
        break;
    case State::DeleteTempFiles:
        nolock_DeleteTempFiles();
        break;
    case State::KeepTempParts:
        nolock_KeepTempParts();
        break;
    case State::Finished:
        break;
    }
}

bool RealtimeRecorder::nolock_StopDue() const {
    return stopRequested_.load(std::memory_order_acquire) && ringFill_ == 0 && queue_.Size() == 0;
}

bool RealtimeRecorder::nolock_LimitReached() const {
    return !split_ && limitBytes_ > 0 && totalBytes_.load(std::memory_order_relaxed) >= limitBytes_;
}

void RealtimeRecorder::nolock_OpenTempFile() {
    if (nolock_StopDue() || nolock_LimitReached()) {
        state_ = State::PrepareFinalWrite;
        return;
    }
    const auto part = unsigned(totalBytes_.load(std::memory_order_relaxed) / partBytes_ + 1);
    if (take_.empty()) {
        // The take's id is drawn until its first part's name is free.
        constexpr int kTakeIdAttempts = 16;
        for (int attempt = 0; attempt < kTakeIdAttempts && partFd_ < 0; ++attempt) {
            take_ = NewRecordingTakeId();
            tempPath_ = RecordingTempPartPath(path_, take_, part);
            partFd_ = createHeldFile(tempPath_);
            if (partFd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        // The first part stays open, and so locked, until the take is saved
        // or kept: while it is held, no other recorder takes the parts for
        // leftovers of a crash.
        takeLockFd_ = partFd_;
    } else {
        tempPath_ = RecordingTempPartPath(path_, take_, part);
        partFd_ = createHeldFile(tempPath_);
    }
    if (partFd_ < 0) {
        const int error = errno;
        engineLog("RealtimeRecorder - ERROR cannot create the temporary file %s (%s)", tempPath_.c_str(),
                  std::strerror(error));
        nolock_FailTake(kRecorderErrorFile, error, "creating the recording's file");
        return;
    }
    tempPartsMade_ = std::max(tempPartsMade_, part);
    partWritten_ = 0;
    partStated_ = 0;
    // The header states no audio yet; it grows with what is written.
    const auto header = MakeTempPartHeader(0);
    if (!nolock_WritePart(header.data(), header.size())) {
        const int error = errno;
        engineLog("ERROR writing to the temp file");
        nolock_FailTake(kRecorderErrorFile, error, "writing the recording");
        return;
    }
    bytesLeftInPart_ = partBytes_;
    state_ = State::WriteToTempFile;
}

bool RealtimeRecorder::nolock_WritePart(const void* data, std::size_t bytes) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(partFd_, at, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        at += n;
        bytes -= std::size_t(n);
    }
    return true;
}

bool RealtimeRecorder::nolock_RefreshPartHeader() {
    struct stat info {};
    if (::fstat(partFd_, &info) == 0 && info.st_nlink == 0) {
        // The part (or its whole folder) was removed while it was written.
        errno = ENOENT;
        return false;
    }
    const std::uint64_t stated = wholeFrames(partWritten_);
    if (!WriteTempPartSizes(partFd_, std::uint32_t(stated))) {
        return false;
    }
    partStated_ = stated;
    return true;
}

void RealtimeRecorder::nolock_WriteToTempFile() {
    if (ringFill_ == 0) {
        if (nolock_StopDue() || bytesLeftInPart_ == 0) {
            state_ = State::CloseTempFile;
        }
        return;
    }
    std::uint64_t roomBytes = bytesLeftInPart_;
    if (!split_ && limitBytes_ > 0) {
        // Without split the recording holds exactly the limit, no more.
        roomBytes = std::min(roomBytes, limitBytes_ - totalBytes_.load(std::memory_order_relaxed));
    }
    const std::size_t n = std::min<std::uint64_t>(ringFill_, roomBytes / kBytesPerSample);
    const std::size_t first = std::min(n, kRingFloats - ringRead_);
    std::size_t notNumbers = ConvertRecordingSamples(ring_.get() + ringRead_, convert_.data(), first);
    notNumbers += ConvertRecordingSamples(ring_.get(), convert_.data() + first, n - first);
    if (notNumbers > 0) {
        engineLog("oh noz!!!!!");
    }
    // What a short write put on the disk counts as written.
    const off_t before = ::lseek(partFd_, 0, SEEK_CUR);
    const bool written = nolock_WritePart(convert_.data(), n * kBytesPerSample);
    const int error = errno;
    const off_t after = ::lseek(partFd_, 0, SEEK_CUR);
    const std::uint64_t wrote =
        written ? n * kBytesPerSample : (before >= 0 && after > before ? std::uint64_t(after - before) : 0);
    partWritten_ += wrote;
    totalBytes_.fetch_add(wrote, std::memory_order_relaxed);
    if (!written) {
        engineLog("ERROR writing to the temp file");
        nolock_FailTake(kRecorderErrorFile, error, "writing the recording");
        return;
    }
    ringRead_ = (ringRead_ + n) % kRingFloats;
    ringFill_ -= n;
    bytesLeftInPart_ -= n * kBytesPerSample;
    if (partWritten_ - partStated_ >= kHeaderRefreshBytes && !nolock_RefreshPartHeader()) {
        const int refreshError = errno;
        engineLog("ERROR writing to the temp file");
        nolock_FailTake(kRecorderErrorFile, refreshError,
                        refreshError == ENOENT ? "writing the recording: its folder was removed"
                                               : "writing the recording");
        return;
    }
    if (nolock_LimitReached()) {
        // Without split the recording ends here; later blocks are not taken.
        accepting_.store(false, std::memory_order_release);
        state_ = State::CloseTempFile;
    } else if (nolock_StopDue() || bytesLeftInPart_ == 0) {
        state_ = State::CloseTempFile;
    }
}

void RealtimeRecorder::nolock_CloseTempFile() {
    // A part holds what was recorded into it and no more: the last one of a
    // take is as short as its audio.
    const bool stated = WriteTempPartSizes(partFd_, std::uint32_t(wholeFrames(partWritten_)));
    const int statedError = errno;
    const bool closed = nolock_ClosePart();
    const bool ok = closed && stated;
    bytesLeftInPart_ = 0;
    if (!ok) {
        engineLog("ERROR writing to the temp file");
        nolock_FailTake(kRecorderErrorFile, stated ? errno : statedError, "writing the recording");
        return;
    }
    state_ = nolock_StopDue() || nolock_LimitReached() ? State::PrepareFinalWrite : State::OpenTempFile;
}

bool RealtimeRecorder::nolock_ClosePart() {
    const int fd = partFd_;
    partFd_ = -1;
    if (fd < 0 || fd == takeLockFd_) {
        // The take's first part stays open as its lock.
        return true;
    }
    return ::close(fd) == 0;
}

void RealtimeRecorder::nolock_ReleaseTake() {
    if (partFd_ >= 0) {
        nolock_ClosePart();
    }
    if (takeLockFd_ >= 0) {
        ::close(takeLockFd_);
        takeLockFd_ = -1;
    }
}

void RealtimeRecorder::nolock_PrepareFinalWrite() {
    accepting_.store(false, std::memory_order_release);
    const std::uint64_t total = totalBytes_.load(std::memory_order_relaxed);
    firstPartToRead_ = 1;
    if (failed_.load(std::memory_order_relaxed) && total > 0) {
        // A removed folder took the parts closed before with it: the final
        // file is made from the parts that are still there.
        const auto lastPart = unsigned((total + partBytes_ - 1) / partBytes_);
        for (unsigned part = lastPart; part >= 1; --part) {
            struct stat info {};
            if (::stat(RecordingTempPartPath(path_, take_, part).c_str(), &info) != 0) {
                firstPartToRead_ = part + 1;
                break;
            }
        }
    }
    copyTotalBytes_ = total - std::min<std::uint64_t>(total, std::uint64_t(firstPartToRead_ - 1) * partBytes_);
    bytesLeftOverall_ = copyTotalBytes_;
    nextFinalPart_ = 1;
    nextTempPartToRead_ = firstPartToRead_;
    // Nothing recorded: no final file (an MPEG-4 file without audio is no
    // recording); only an empty part may need deleting.
    state_ = copyTotalBytes_ > 0 ? State::OpenFinalFile : State::DeleteTempFiles;
}

void RealtimeRecorder::nolock_OpenFinalFile() {
    std::string name = path_;
    if (split_) {
        const std::uint64_t parts =
            std::max<std::uint64_t>((copyTotalBytes_ + partBytes_ - 1) / partBytes_, 1);
        name = RecordingSplitPartPath(path_, nextFinalPart_, RecordingSplitDigits(parts));
    }
    bytesLeftInPart_ = bytesLeftOverall_;
    if (split_ && limitBytes_ > 0) {
        bytesLeftInPart_ = std::min(bytesLeftInPart_, limitBytes_);
    }
    if (failed_.load(std::memory_order_relaxed)) {
        // The take's folder may have gone with its parts: it is made again.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ignored);
    }
    // The file is written under a name that says it is unfinished and
    // takes the chosen name only when it is whole: a crash while saving
    // leaves no broken file that looks like the take (the parts hold it).
    finalName_ = name;
    unfinishedPath_ = RecordingUnfinishedPath(name, take_);
    if (!claimName(unfinishedPath_)) {
        const int error = errno;
        unfinishedPath_.clear();
        engineLog("Error opening file to write (%i %s)", error, std::strerror(error));
        nolock_FailFinal(kRecorderErrorFile, error, "creating the final file");
        return;
    }
    finalFile_ = CreateRecordingEncoder(RecordingFormatForPath(path_));
    switch (finalFile_->Open(unfinishedPath_)) {
    case RecordingEncoder::OpenResult::Ok:
        state_ = State::WriteToFinalFile;
        return;
    case RecordingEncoder::OpenResult::CannotCreateFile:
        engineLog("Error opening file to write (%i %s)", finalFile_->ErrorCode(),
                  finalFile_->ErrorText().c_str());
        nolock_FailFinal(kRecorderErrorFile, finalFile_->SystemError(), "creating the final file");
        return;
    case RecordingEncoder::OpenResult::FormatRejected:
        engineLog("Error setting client data format (%i)", finalFile_->ErrorCode());
        nolock_FailFinal(kRecorderErrorFile, 0, "creating the final file");
        return;
    }
}

bool RealtimeRecorder::nolock_PlaceFinalFile() {
    // Never over another file: a name taken meanwhile (another recorder
    // sharing the folder) moves the take to the next free number.
    constexpr unsigned kNumberedAttempts = 1000;
    for (unsigned number = 0; number < kNumberedAttempts; ++number) {
        const std::string name = number == 0 ? finalName_ : RecordingNumberedPath(finalName_, number);
        if (RenameNoReplace(unfinishedPath_, name)) {
            if (number > 0) {
                engineLog("RealtimeRecorder - %s was taken: the recording is saved as %s", finalName_.c_str(),
                          name.c_str());
            }
            unfinishedPath_.clear();
            finalFilesMade_.push_back(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

void RealtimeRecorder::nolock_WriteToFinalFile() {
    while (bytesLeftInPart_ > 0) {
        if (tempFile_ == nullptr) {
            tempPath_ = RecordingTempPartPath(path_, take_, nextTempPartToRead_);
            tempFile_ = std::fopen(tempPath_.c_str(), "rbe");
            if (tempFile_ == nullptr || std::fseek(tempFile_, long(kTempPartHeaderBytes), SEEK_SET) != 0) {
                const int error = errno;
                engineLog("ERROR trying to open temp file for reading. %s", tempPath_.c_str());
                nolock_FailFinal(kRecorderErrorFile, error, "reading the recording back");
                return;
            }
            ++nextTempPartToRead_;
            tempBytesLeft_ = partBytes_;
        }
        const std::size_t bytes =
            std::min({bytesLeftInPart_, tempBytesLeft_, std::uint64_t(kFinalCopyBytes)});
        if (std::fread(copyBuffer_.data(), 1, bytes, tempFile_) != bytes) {
            const int error = std::ferror(tempFile_) ? errno : EIO;
            engineLog("ERROR reading from the temp file");
            nolock_FailFinal(kRecorderErrorFile, error, "reading the recording back");
            return;
        }
        if (!finalFile_->Write(copyBuffer_.data(), bytes / kRecordingBytesPerFrame)) {
            engineLog("ERROR writing to the audio ref");
            nolock_FailFinal(kRecorderErrorEncoder, finalFile_->SystemError(), "writing the final file");
            return;
        }
        bytesLeftInPart_ -= bytes;
        bytesLeftOverall_ -= bytes;
        tempBytesLeft_ -= bytes;
        if (tempBytesLeft_ == 0) {
            // The next cycle opens the following part.
            std::fclose(tempFile_);
            tempFile_ = nullptr;
            break;
        }
    }
    if (bytesLeftInPart_ == 0) {
        state_ = State::CloseFinalFile;
    }
    // Nothing recorded means nothing left to copy: all of it is done.
    nolock_ReportStatus(
        copyTotalBytes_ == 0 ? 1.0f : float(1.0 - double(bytesLeftOverall_) / double(copyTotalBytes_)));
}

void RealtimeRecorder::nolock_CloseFinalFile() {
    const bool finished = finalFile_->Close();
    if (!finished) {
        engineLog("ERROR writing to the audio ref");
        nolock_FailFinal(kRecorderErrorEncoder, finalFile_->SystemError(), "writing the final file");
        return;
    }
    finalFile_.reset();
    if (!nolock_PlaceFinalFile()) {
        const int error = errno;
        engineLog("RealtimeRecorder - ERROR cannot name the final file %s (%s)", finalName_.c_str(),
                  std::strerror(error));
        nolock_FailFinal(kRecorderErrorFile, error, "naming the final file");
        return;
    }
    if (split_ && bytesLeftOverall_ > 0) {
        ++nextFinalPart_;
        state_ = State::OpenFinalFile;
        return;
    }
    state_ = State::DeleteTempFiles;
    nolock_ReportStatus(0.99f);
}

void RealtimeRecorder::nolock_DeleteTempFiles() {
    if (tempFile_ != nullptr) {
        std::fclose(tempFile_);
        tempFile_ = nullptr;
    }
    // The first part last: it holds the take until the others are gone.
    for (unsigned part = tempPartsMade_; part >= 1; --part) {
        PlatformUtils::DeleteFile(RecordingTempPartPath(path_, take_, part).c_str());
    }
    nolock_ReportStatus(1.0f);
    nolock_Finish(finalFilesMade_, false, double(copyTotalBytes_) / kRecordingBytesPerSecond);
}

void RealtimeRecorder::nolock_KeepTempParts() {
    if (tempFile_ != nullptr) {
        std::fclose(tempFile_);
        tempFile_ = nullptr;
    }
    const std::uint64_t total = totalBytes_.load(std::memory_order_relaxed);
    const auto lastPart = unsigned((total + partBytes_ - 1) / partBytes_);
    const std::string base(path_.substr(0, RecordingExtensionDot(path_)));
    const unsigned count = lastPart >= firstPartToRead_ ? lastPart - firstPartToRead_ + 1 : 0;
    std::vector<std::string> kept;
    std::uint64_t keptBytes = 0;
    for (unsigned part = firstPartToRead_; part <= lastPart; ++part) {
        const std::string partPath = RecordingTempPartPath(path_, take_, part);
        const std::uint64_t data =
            std::min<std::uint64_t>(partBytes_, total - std::uint64_t(part - 1) * partBytes_);
        // A part is cut back to the audio counted in it (shrinking needs no room).
        if (::truncate(partPath.c_str(), off_t(kTempPartHeaderBytes + data)) != 0) {
            engineLog("RealtimeRecorder - ERROR cannot cut the kept part %s (%s)", partPath.c_str(),
                      std::strerror(errno));
        }
        const std::int64_t held = RepairTempPart(partPath.c_str());
        if (held < 0) {
            struct stat info {};
            if (::stat(partPath.c_str(), &info) == 0) {
                // A folder that cannot be written: the part stays as it was
                // (its header as of its last refresh).
                keptBytes += data;
                kept.push_back(partPath);
            }
            continue;
        }
        keptBytes += std::uint64_t(held);
        std::string keptPath = partPath;
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = KeptRecordingPartPath(base, part - firstPartToRead_ + 1, count, attempt);
            if (RenameNoReplace(partPath, candidate)) {
                keptPath = candidate;
                break;
            }
            if (errno != EEXIST) {
                break; // the folder cannot be written: the part stays as it is
            }
        }
        kept.push_back(keptPath);
    }
    // Parts made but holding no audio are not kept.
    for (unsigned part = std::max(lastPart + 1, 1u); part <= tempPartsMade_; ++part) {
        ::unlink(RecordingTempPartPath(path_, take_, part).c_str());
    }
    nolock_ReportStatus(1.0f);
    nolock_Finish(std::move(kept), true, double(keptBytes) / kRecordingBytesPerSecond);
}

void RealtimeRecorder::nolock_Finish(std::vector<std::string> files, bool keptUncompressed, double seconds) {
    nolock_ReleaseTake();
    RecordingOutcome outcome;
    outcome.failed = failCode_ != 0;
    outcome.systemError = failErrno_;
    outcome.failedStep = failStep_;
    outcome.endedTake = failEndedTake_;
    outcome.files = std::move(files);
    outcome.keptUncompressed = keptUncompressed;
    outcome.seconds = outcome.files.empty() ? 0.0 : seconds;
    {
        std::lock_guard lock(outcomeMutex_);
        outcome_ = std::move(outcome);
    }
    outcomeCount_.fetch_add(1, std::memory_order_acq_rel);
    state_ = State::Finished;
}

void RealtimeRecorder::nolock_NoteFailure(int code, int error, const char* step) {
    const bool first = failCode_ == 0;
    if (first) {
        failCode_ = code;
        failErrno_ = error;
        failStep_ = step;
        failedErrno_.store(error, std::memory_order_release);
    }
    accepting_.store(false, std::memory_order_release);
    failed_.store(true, std::memory_order_release);
    if (first && errorCallback_) {
        errorCallback_(*this, code);
    }
}

void RealtimeRecorder::nolock_SealPart() {
    if (partFd_ < 0) {
        return;
    }
    const std::uint64_t whole = wholeFrames(partWritten_);
    totalBytes_.fetch_sub(partWritten_ - whole, std::memory_order_relaxed);
    partWritten_ = whole;
    struct stat info {};
    if (::fstat(partFd_, &info) == 0 && info.st_nlink == 0) {
        // Its folder was removed: the part is written again from the open
        // file, in the folder made anew.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(tempPath_).parent_path(), ignored);
        const int copy = createHeldFile(tempPath_);
        bool copied = copy >= 0;
        const std::uint64_t bytes = kTempPartHeaderBytes + whole;
        for (std::uint64_t at = 0; copied && at < bytes;) {
            const std::size_t piece = std::min<std::uint64_t>(kFinalCopyBytes, bytes - at);
            copied = ::pread(partFd_, copyBuffer_.data(), piece, off_t(at)) == ssize_t(piece) &&
                     ::write(copy, copyBuffer_.data(), piece) == ssize_t(piece);
            at += piece;
        }
        copied = copied && WriteTempPartSizes(copy, std::uint32_t(whole));
        if (!copied) {
            engineLog("RealtimeRecorder - ERROR cannot write the part %s again (%s)", tempPath_.c_str(),
                      std::strerror(errno));
            ::unlink(tempPath_.c_str());
            if (copy >= 0) {
                ::close(copy);
            }
        } else {
            // The earlier parts went with the folder: the copy holds the take now.
            nolock_ClosePart();
            partFd_ = copy;
            if (takeLockFd_ >= 0) {
                ::close(takeLockFd_);
            }
            takeLockFd_ = copy;
        }
    } else if (::ftruncate(partFd_, off_t(kTempPartHeaderBytes + whole)) != 0 ||
               !WriteTempPartSizes(partFd_, std::uint32_t(whole))) {
        engineLog("RealtimeRecorder - ERROR cannot fix the header of %s (%s)", tempPath_.c_str(),
                  std::strerror(errno));
    }
    nolock_ClosePart();
}

void RealtimeRecorder::nolock_FailTake(int code, int error, const char* step) {
    failEndedTake_ = failEndedTake_ || failCode_ == 0;
    nolock_NoteFailure(code, error, step);
    nolock_SealPart();
    bytesLeftInPart_ = 0;
    // What the ring still holds came after the failure.
    ringFill_ = 0;
    queue_.Discard();
    state_ = State::PrepareFinalWrite;
}

void RealtimeRecorder::nolock_FailFinal(int code, int error, const char* step) {
    nolock_NoteFailure(code, error, step);
    if (finalFile_ != nullptr) {
        finalFile_->Close();
        finalFile_.reset();
    }
    // An unfinished final file is no recording: the parts hold the take.
    for (const std::string& name : finalFilesMade_) {
        ::unlink(name.c_str());
    }
    finalFilesMade_.clear();
    if (!unfinishedPath_.empty()) {
        ::unlink(unfinishedPath_.c_str());
        unfinishedPath_.clear();
    }
    state_ = State::KeepTempParts;
}

void RealtimeRecorder::nolock_ReportStatus(float fraction) {
    if (statusCallback_) {
        statusCallback_(*this, fraction);
    }
}

} // namespace tw
