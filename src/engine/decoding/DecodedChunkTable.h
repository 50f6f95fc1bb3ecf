#pragma once

// DecodedChunkTable: the decoded one-second chunks of a track as the reading
// threads see them. The chunk loader (the one thread that uses the sound's
// DJAudioFile) publishes a chunk once it is decoded and retires it when it is
// no longer wanted; readers copy spans of the track out of the published
// chunks and never decode, allocate or wait.
//
// Threads: one writer (the loader, or a control thread holding the loader's
// store lock) calls Publish, Retire and IsPublished. Up to kReaderCount
// readers call Read and IsSpanReady, each from its own slot: the producer
// thread and the output callback. A reader marks its slot busy while it
// copies; Retire unpublishes the chunk, then waits (on the writer's thread)
// until no reader that may have seen it is still copying, so a chunk's memory
// is never freed or reused under a reader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tw {

class DecodedChunkTable {
public:
    enum Reader : unsigned { kProducerReader = 0, kCallbackReader = 1, kReaderCount = 2 };
    static constexpr std::uint32_t kChunkFloats = 88200;

    explicit DecodedChunkTable(std::uint64_t trackLengthFloats);
    ~DecodedChunkTable();
    DecodedChunkTable(const DecodedChunkTable&) = delete;
    DecodedChunkTable& operator=(const DecodedChunkTable&) = delete;

    std::uint64_t TrackLength() const { return trackLength_; }
    std::uint32_t NumChunks() const { return numChunks_; }
    static std::uint32_t ChunkOf(std::uint64_t pos) { return std::uint32_t(pos / kChunkFloats); }

    // --- writer -----------------------------------------------------------
    bool IsPublished(std::uint32_t chunk) const;
    // Hands over kChunkFloats decoded floats (zeros past the track end).
    void Publish(std::uint32_t chunk, std::unique_ptr<float[]> data);
    // Takes a chunk back once no reader can still be copying it; null when it
    // was not published.
    std::unique_ptr<float[]> Retire(std::uint32_t chunk);
    std::uint32_t PublishedCount() const;

    // --- readers ----------------------------------------------------------
    // Fills dst with `count` floats of the track from `pos` (which may lie
    // before 0): zeros outside the track and where a chunk is not published.
    // Returns the floats of the track that were not ready.
    std::uint32_t Read(Reader reader, float* dst, std::int64_t pos, std::uint32_t count) const;
    // True when every chunk the track span [pos, pos + count) touches is
    // published (the parts outside the track need none).
    bool IsSpanReady(std::int64_t pos, std::uint64_t count) const;

private:
    std::uint64_t trackLength_;
    std::uint32_t numChunks_;
    std::unique_ptr<std::atomic<float*>[]> slots_;
    // Writer only: the memory behind the published slots.
    std::vector<std::unique_ptr<float[]>> owned_;
    // Odd while the reader is copying.
    mutable std::atomic<std::uint64_t> readerEpochs_[kReaderCount] = {};
};

} // namespace tw
