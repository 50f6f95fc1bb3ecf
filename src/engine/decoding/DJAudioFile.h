#pragma once

// DJAudioFile: the store through which a sound reads its decoded track. The
// track is decoded on demand into one-second chunks of engine-format audio
// (interleaved stereo float at 44100 Hz, kChunkFloats floats per chunk) and any
// span of it is handed out by position in floats.
//
// Two uses:
// - streamed (turntable) sound, set up with SetupFromFile: the producer thread
//   calls LoadChunks every cycle; that decodes the chunks of the required
//   windows (2 s behind to 8 s ahead of the latest read) within a budget of
//   about ten seconds of audio per call, and frees every other chunk.
// - whole-file sound, set up with PreloadEntireFile: nothing decodes ahead;
//   CopyData decodes each chunk the first time it is read and keeps it.
// Nothing decodes a whole file up front.
//
// Threads: the store has no lock. For a streamed sound it is used by the
// producer thread, and, while the sound scratches, by the output callback
// (CopyData); the owning processor must hand it over so that the two never use
// it at once. A whole-file store is read only by the output callback, which
// then decodes a missing chunk on first read (at most the chunks the read
// touches). GetTrackLength and IsTrackLengthEstimated are fixed by set-up and
// may be read by the thread that set the store up.
//
// Errors never throw: set-up returns a code (0 = success, else an
// AudioDecodeStatus value) and logs one line; reads of what cannot be decoded
// give zeros. CopyData never logs (it may run on the output callback); decode
// failures it meets are kept for GetLastError.

#include "engine/decoding/AudioDecoder.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw {

// A run of chunk indices.
struct TrackRangeI {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

class DJAudioFile {
public:
    // One second of engine-format audio.
    static constexpr std::uint32_t kChunkFloats = 88200;
    static constexpr std::uint32_t kCueCount = 32;
    static constexpr std::uint64_t kPositionNotSet = ~std::uint64_t(0);
    // LoadChunks with this position: decode the required windows (the producer's call).
    static constexpr std::uint64_t kLoadRequiredChunks = ~std::uint64_t(0);

    using DecoderFactory = std::function<std::unique_ptr<AudioDecoder>()>;

    // A new store decoding through the current decoder factory (FFmpeg unless
    // a test installed another).
    static std::unique_ptr<DJAudioFile> CreateNew();
    // Replaces the decoder behind CreateNew; nullptr restores FFmpeg. For tests
    // of the store's users, which then read in-memory audio.
    static void SetDecoderFactory(DecoderFactory factory);

    explicit DJAudioFile(std::unique_ptr<AudioDecoder> decoder);
    ~DJAudioFile();
    DJAudioFile(const DJAudioFile&) = delete;
    DJAudioFile& operator=(const DJAudioFile&) = delete;

    // Opens the file for streaming. Returns 0 or the decoder's status code.
    int SetupFromFile(const char* path);
    // Opens the file as a whole-file store (chunks kept once decoded). Decodes nothing yet.
    void PreloadEntireFile(const char* path);
    // 0 when `path` opens and delivers at least one frame, otherwise the
    // decoder's status code. Asked of a fresh store, which the caller then
    // discards (a store already open keeps its file).
    int CheckIfFileIsPlayable(const char* path);

    // Track length in floats; 0 until the file was opened and measured.
    std::uint64_t GetTrackLength() const { return trackLengthFloats_; }
    // True while the length comes from a container's estimate or a rounded
    // statement rather than a sample count; the analysis pass, which decodes
    // the whole file, has the exact figure.
    bool IsTrackLengthEstimated() const { return trackLengthEstimated_; }
    // Fixes the length and the chunk table (called once by set-up).
    void UpdateFinalTrackLength(std::uint64_t lengthFloats);

    // Fills dst with `count` floats of the track from `pos`, decoding missing
    // chunks on the calling thread; floats past the track's end are zeros.
    // Then moves the play window to end at pos + count.
    void CopyData(float* dst, std::uint64_t pos, std::uint32_t count);

    // Retries a failed open (see kOpenRetryCalls), then decodes chunks: with
    // kLoadRequiredChunks the missing chunks of the required windows within
    // the budget, freeing chunks no window needs; on a whole-file store every
    // chunk; with any other position the chunks from two before to four after
    // the one holding it.
    void LoadChunks(std::uint64_t position);
    // Whether LoadChunks(kLoadRequiredChunks) has work left: a failed open to
    // retry, or (streamed) a chunk of the required windows not decoded yet.
    bool HasLoadWorkLeft() const;

    void SetCue(std::uint32_t index, std::uint64_t pos, bool on);
    void SetCueTime(std::uint32_t index, float seconds, bool on);
    void SetLoop(std::uint32_t index, std::uint64_t start, std::uint64_t length, bool on);
    void SetLoopTime(std::uint32_t index, float startSeconds, float lengthSeconds, bool on);
    void ClearChunk(std::uint32_t chunk);
    std::uint32_t ChunkForTrackPos(std::uint64_t pos) const { return std::uint32_t(pos / chunkFloats_); }

    // Inspection.
    std::uint32_t GetNumChunks() const { return numChunks_; }
    bool IsChunkDecoded(std::uint32_t chunk) const { return chunk < numChunks_ && chunks_[chunk] != nullptr; }
    std::uint32_t GetDecodedChunkCount() const;
    const std::vector<std::uint32_t>& GetRequiredChunks() const { return required_; }
    std::uint32_t GetWindowCount() const { return windowCount_; }
    std::uint64_t GetReadPosition() const { return readPosition_; }
    bool IsWholeFile() const { return wholeFile_; }
    const std::string& GetPath() const { return path_; }
    // The latest decode or open failure met (Ok when none) and its message.
    AudioDecodeStatus GetLastError() const { return lastError_; }
    const char* GetLastErrorMessage() const { return lastErrorMessage_.data(); }
    AudioSourceInfo GetSourceInfo() const;

    // A store that failed to open retries from LoadChunks on the first call and
    // then every this many calls (about once a second when the loader rests
    // between passes: 200 ms).
    static constexpr std::uint32_t kOpenRetryCalls = 5;

private:
    // Cost units one producer call may spend on decoding (one per chunk, two for
    // the first quarter of the loop and play windows and for cue windows).
    static constexpr int kLoadBudget = 10;
    static constexpr std::uint32_t kRequiredListStartCapacity = 48;
    // Loop window margin on each side, in floats (0.25 s).
    static constexpr std::uint64_t kLoopMarginFloats = 22050;
    // Play and cue windows: 2 s behind to 8 s ahead, in floats.
    static constexpr std::uint64_t kWindowBehindFloats = 176400;
    static constexpr std::uint64_t kWindowAheadFloats = 705600;
    // The time forms of the cue and loop setters round down to this many floats.
    static constexpr std::uint64_t kTimeGridFloats = 8;
    // Ranges recorded while building the required list: loop, play and every cue.
    static constexpr std::size_t kMaxRanges = 2 + kCueCount;

    int PlatformSetup();
    void PlatformLoadChunks(std::uint64_t position);
    void PlatformLoadChunkNow(std::uint32_t chunk);
    // Moves the decoder to track position `pos` (floats) unless it is there.
    // `mayLog`: false when the caller may be the output callback.
    void SeekFile(std::uint64_t pos, bool mayLog);
    void LoadNextDataToChunk(std::uint32_t chunk, bool seekAfter, bool mayLog);

    void FigureOutRequiredChunks();
    void AddRequiredChunksIfUnique(std::uint32_t first, std::uint32_t last,
                                   std::array<TrackRangeI, kMaxRanges>& ranges, std::uint32_t& rangeCount);
    void EnsureRequiredChunkBuffer(std::uint32_t n);
    // Chunk indices of the window [start, end) of track positions; false when empty.
    bool WindowChunks(std::uint64_t start, std::uint64_t end, std::uint32_t& first,
                      std::uint32_t& last) const;
    bool IsRequired(std::uint32_t chunk) const;
    void NoteError(AudioDecodeStatus status, const char* message);

    std::string path_;
    bool wholeFile_ = false;
    std::vector<std::unique_ptr<float[]>> chunks_;
    std::uint32_t numChunks_ = 0;
    std::uint64_t trackLengthFloats_ = 0;
    bool trackLengthEstimated_ = false;
    std::vector<std::uint32_t> required_;
    std::uint32_t windowCount_ = 0;
    std::uint64_t readPosition_ = 0;
    std::array<std::uint64_t, kCueCount> cues_;
    std::uint64_t loopStart_ = 0;
    std::uint64_t loopLength_ = 0;
    std::uint32_t chunkFloats_ = kChunkFloats;

    std::unique_ptr<AudioDecoder> decoder_;
    std::uint32_t failedLoadCalls_ = 0;
    AudioDecodeStatus lastLoggedOpenError_ = AudioDecodeStatus::Ok;
    AudioDecodeStatus lastError_ = AudioDecodeStatus::Ok;
    // A fixed buffer: errors met in CopyData are noted without allocating.
    std::array<char, 256> lastErrorMessage_{};
};

} // namespace tw
