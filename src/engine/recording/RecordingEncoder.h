#pragma once

// RecordingEncoder: writes a recording's final file from the samples of its
// temporary parts (interleaved stereo 32-bit integers at 44100 Hz, where 2^30
// is the engine's full scale; the encoders read them as 32-bit PCM, so 2^31
// is full scale of the file).
//
// The final path's extension picks the format:
// - "wav": 32-bit PCM WAVE, switched to RF64 when the file grows past what a
//   RIFF size field holds (4 GiB);
// - "amr": AMR-NB at 12.2 kbit/s through libopencore-amrnb in an "#!AMR\n"
//   file; AMR-NB is 8 kHz mono, so the two channels are averaged and
//   resampled to 8000 Hz;
// - anything else (no extension included): AAC in an MPEG-4 file through
//   FFmpeg's own AAC encoder, whatever the extension says.
//
// An encoder is used by one thread at a time (the recorder's writer thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

enum class RecordingFormat { Aac, Wav, Amr };

// The format for the lower-cased extension of the file name in `path`.
RecordingFormat RecordingFormatForPath(std::string_view path);

class RecordingEncoder {
public:
    enum class OpenResult {
        Ok,
        // The file could not be created (missing or read-only folder, …).
        CannotCreateFile,
        // The file was created but the encoder refused the audio format.
        FormatRejected,
    };

    virtual ~RecordingEncoder() = default;

    // Creates `path` (erasing any file there) and readies the encoder. On a
    // failure ErrorCode and ErrorText say why and nothing stays open.
    // The recorder claims the name (creates it exclusively) before it opens
    // it here, so erasing never meets another program's file.
    virtual OpenResult Open(const std::string& path) = 0;
    // Encodes `frames` stereo frames (2 × frames integers). False when the
    // data could not be encoded or written (a full disk among other causes).
    virtual bool Write(const std::int32_t* samples, std::size_t frames) = 0;
    // Flushes the encoder, finishes the file and closes it. False when the
    // file could not be finished; it is closed either way. Does nothing when
    // nothing is open.
    virtual bool Close() = 0;

    // The last failure: an errno or FFmpeg error number, and its text.
    int ErrorCode() const { return errorCode_; }
    // The system's error number behind the last failure (ENOSPC for a full
    // disk, whether the errno came as it is or wrapped in an FFmpeg error
    // number); 0 when the failure was no system error.
    int SystemError() const;
    const std::string& ErrorText() const { return errorText_; }

protected:
    void SetError(int code, std::string text) {
        errorCode_ = code;
        errorText_ = std::move(text);
    }

private:
    int errorCode_ = 0;
    std::string errorText_;
};

// The encoder for `format`.
std::unique_ptr<RecordingEncoder> CreateRecordingEncoder(RecordingFormat format);

// The WAVE writer on its own. `maxRiffBytes` is the largest RIFF size a plain
// WAVE file may carry before it becomes RF64 (tests pass a small one).
inline constexpr std::uint64_t kMaxRiffSizeBytes = 0xFFFFFFFFu;
std::unique_ptr<RecordingEncoder> CreateWavRecordingEncoder(std::uint64_t maxRiffBytes = kMaxRiffSizeBytes);
std::unique_ptr<RecordingEncoder> CreateAacRecordingEncoder();
std::unique_ptr<RecordingEncoder> CreateAmrRecordingEncoder();

} // namespace tw
