#include "engine/recording/RealtimeRecorder.h"

#include "engine/recording/RecordingNames.h"
#include "engine/util/EngineLog.h"
#include "engine/util/PlatformUtils.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tw {
namespace {

static_assert(std::endian::native == std::endian::little,
              "temporary parts hold samples as they lie in memory");

constexpr std::size_t kBytesPerSample = sizeof(std::int32_t);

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
    tempPath_ = RecordingTempPartPath(path_, part);
    tempFile_ = std::fopen(tempPath_.c_str(), "wbe");
    if (tempFile_ == nullptr) {
        engineLog("RealtimeRecorder - ERROR cannot create the temporary file %s (%s)", tempPath_.c_str(),
                  std::strerror(errno));
        nolock_Fail(kRecorderErrorFile);
        return;
    }
    tempPartsMade_ = std::max(tempPartsMade_, part);
    const auto header = MakeTempPartHeader(partBytes_);
    if (std::fwrite(header.data(), 1, header.size(), tempFile_) != header.size()) {
        engineLog("ERROR writing to the temp file");
        nolock_Fail(kRecorderErrorFile);
        return;
    }
    bytesLeftInPart_ = partBytes_;
    state_ = State::WriteToTempFile;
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
    if (std::fwrite(convert_.data(), kBytesPerSample, n, tempFile_) != n) {
        engineLog("ERROR writing to the temp file");
        nolock_Fail(kRecorderErrorFile);
        return;
    }
    ringRead_ = (ringRead_ + n) % kRingFloats;
    ringFill_ -= n;
    bytesLeftInPart_ -= n * kBytesPerSample;
    totalBytes_.fetch_add(n * kBytesPerSample, std::memory_order_relaxed);
    if (nolock_LimitReached()) {
        // Without split the recording ends here; later blocks are not taken.
        accepting_.store(false, std::memory_order_release);
        state_ = State::CloseTempFile;
    } else if (nolock_StopDue() || bytesLeftInPart_ == 0) {
        state_ = State::CloseTempFile;
    }
}

void RealtimeRecorder::nolock_CloseTempFile() {
    std::fill(copyBuffer_.begin(), copyBuffer_.end(), 0);
    bool ok = true;
    while (ok && bytesLeftInPart_ > 0) {
        const std::size_t bytes = std::min<std::uint64_t>(bytesLeftInPart_, kFinalCopyBytes);
        ok = std::fwrite(copyBuffer_.data(), 1, bytes, tempFile_) == bytes;
        bytesLeftInPart_ -= ok ? bytes : 0;
    }
    ok = std::fflush(tempFile_) == 0 && ok;
    ok = std::fclose(tempFile_) == 0 && ok;
    tempFile_ = nullptr;
    if (!ok) {
        engineLog("ERROR writing to the temp file");
        nolock_Fail(kRecorderErrorFile);
        return;
    }
    state_ = nolock_StopDue() || nolock_LimitReached() ? State::PrepareFinalWrite : State::OpenTempFile;
}

void RealtimeRecorder::nolock_PrepareFinalWrite() {
    accepting_.store(false, std::memory_order_release);
    copyTotalBytes_ = totalBytes_.load(std::memory_order_relaxed);
    bytesLeftOverall_ = copyTotalBytes_;
    nextFinalPart_ = 1;
    nextTempPartToRead_ = 1;
    // Nothing recorded: no final file (an MPEG-4 file without audio is no
    // recording); only a padded empty part may need deleting.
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
    finalFile_ = CreateRecordingEncoder(RecordingFormatForPath(path_));
    switch (finalFile_->Open(name)) {
    case RecordingEncoder::OpenResult::Ok:
        state_ = State::WriteToFinalFile;
        return;
    case RecordingEncoder::OpenResult::CannotCreateFile:
        engineLog("Error opening file to write (%i %s)", finalFile_->ErrorCode(),
                  finalFile_->ErrorText().c_str());
        break;
    case RecordingEncoder::OpenResult::FormatRejected:
        engineLog("Error setting client data format (%i)", finalFile_->ErrorCode());
        break;
    }
    nolock_Fail(kRecorderErrorFile);
}

void RealtimeRecorder::nolock_WriteToFinalFile() {
    while (bytesLeftInPart_ > 0) {
        if (tempFile_ == nullptr) {
            tempPath_ = RecordingTempPartPath(path_, nextTempPartToRead_);
            tempFile_ = std::fopen(tempPath_.c_str(), "rbe");
            if (tempFile_ == nullptr || std::fseek(tempFile_, long(kTempPartHeaderBytes), SEEK_SET) != 0) {
                engineLog("ERROR trying to open temp file for reading. %s", tempPath_.c_str());
                nolock_Fail(kRecorderErrorFile);
                return;
            }
            ++nextTempPartToRead_;
            tempBytesLeft_ = partBytes_;
        }
        const std::size_t bytes =
            std::min({bytesLeftInPart_, tempBytesLeft_, std::uint64_t(kFinalCopyBytes)});
        if (std::fread(copyBuffer_.data(), 1, bytes, tempFile_) != bytes) {
            engineLog("ERROR reading from the temp file");
            nolock_Fail(kRecorderErrorFile);
            return;
        }
        if (!finalFile_->Write(copyBuffer_.data(), bytes / kRecordingBytesPerFrame)) {
            engineLog("ERROR writing to the audio ref");
            nolock_Fail(kRecorderErrorEncoder);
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
    finalFile_.reset();
    if (!finished) {
        engineLog("ERROR writing to the audio ref");
        nolock_Fail(kRecorderErrorEncoder);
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
    for (unsigned part = 1; part <= tempPartsMade_; ++part) {
        PlatformUtils::DeleteFile(RecordingTempPartPath(path_, part).c_str());
    }
    nolock_ReportStatus(1.0f);
    state_ = State::Finished;
}

void RealtimeRecorder::nolock_Fail(int code) {
    if (tempFile_ != nullptr) {
        std::fclose(tempFile_);
        tempFile_ = nullptr;
    }
    if (finalFile_ != nullptr) {
        finalFile_->Close();
        finalFile_.reset();
    }
    accepting_.store(false, std::memory_order_release);
    state_ = State::Finished;
    if (errorCallback_) {
        errorCallback_(*this, code);
    }
    // Cleared after the callback, so whoever sees the recording end also sees its error.
    recording_.store(false, std::memory_order_release);
}

void RealtimeRecorder::nolock_ReportStatus(float fraction) {
    if (statusCallback_) {
        statusCallback_(*this, fraction);
    }
}

} // namespace tw
