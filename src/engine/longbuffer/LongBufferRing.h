#pragma once

// LongBufferRing: a streamed sound's long buffer, a ring of N chunks of
// kRingChunkFloats floats (0.25 s of output each) that the producer renders
// ahead of the play point, and the refill that copies the next output buffer
// out of it, following the segment loop and the beat remix.
//
// Ring positions: the chunk `readChunk` begins at track position `base`, and
// each further float of the ring moves the track position by the speed the
// ring was rendered at (`speed`, signed), so ring offset o holds track
// position base + speed x ((o - readChunk x kRingChunkFloats) mod size).
//
// Threads: the producer thread alone.

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/OutputBlockExchange.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tw {

// Releases ring memory that LongBufferRing::Allocate mapped.
struct MappedFloatsRelease {
    std::size_t bytes = 0;
    void operator()(float* floats) const;
};

struct LongBufferRing {
    static constexpr std::uint32_t kNotHeld = ~std::uint32_t(0);
    // Chunks kept behind the play point (10 s of output) when the ring is large enough.
    static constexpr std::uint32_t kMaxBehindChunks = 40;
    static constexpr std::uint32_t kMinChunks = 4;

    std::unique_ptr<float[], MappedFloatsRelease> data;
    std::uint32_t chunks = 0;
    std::uint32_t size = 0; // floats
    std::uint32_t writeChunk = 0;
    std::uint32_t readChunk = 0;
    std::uint32_t filled = 0;
    std::uint32_t loopWrapWriteChunk = 0;
    bool loopWrap = false;
    double base = 0.0;
    float speed = 1.0f;

    // N for a track of `lengthFloats`: kMaxRingChunks from 60 s on, otherwise
    // enough for the whole track at speed 1 (at least kMinChunks); 0 for an empty track.
    static std::uint32_t ChunksForTrack(std::uint64_t lengthFloats);
    // Allocates N zeroed chunks. The memory comes straight from the system as
    // zero pages that are only made real when first written, so a large ring
    // costs the loading thread nothing up front (a 60 s ring is 21 MB).
    void Allocate(std::uint32_t n);
    // Forgets every rendered chunk (indices and count to 0); `newBase` is the
    // track position the next rendered chunk starts at.
    void Empty(double newBase, float newSpeed);
    // Chunks kept behind the play point before the oldest is dropped.
    std::uint32_t BehindLimit() const;
    // The ring offset holding track position `pos` when the ring is read at
    // `atSpeed`, made even; kNotHeld when it lies outside the rendered chunks.
    std::uint32_t OffsetOfTrackPos(double pos, double atSpeed) const;
    // (o - readChunk x kRingChunkFloats) mod size, never negative.
    std::uint32_t RelativeOffset(std::int64_t offset) const;
    // `offset` reduced into 0 ... size - 1, made even.
    std::uint32_t Wrap(std::int64_t offset) const;
    bool HoldsChunk(std::uint32_t chunk) const;
};

// What the refill starts from: the ring offset of the first float of the
// buffer the listener is in, how far into it the listener is, and that
// buffer's loop jump.
struct RefillStart {
    std::uint32_t startOffset = 0;
    std::uint32_t readIndex = 0;
    bool loopJump = false;
    std::uint32_t jumpIndex = 0;
    double jumpPosition = 0.0;
};

// Fills `out` (kOutputBufferFloats floats) from the ring at the listener's
// point, at the snapshot's speed (0 is read as 1), following the segment loop
// and the beat remix, then drops the oldest chunk when the play point lies
// more than BehindLimit chunks past it. Sets `meta`'s start, speed, loop jump
// and ring offset. Returns false (out zeroed, meta untouched) when the ring
// cannot hold a full buffer past the play point or the loop has length 0.
bool FillOutputBuffer(LongBufferRing& ring, const LongBufferInfo& info, const RefillStart& from,
                      std::uint64_t trackLength, float* out, OutputBlockMeta& meta);

// One run of the beat remix: where the run at track position `q` (floats)
// must end at the latest, and where its audio comes from. `applies` is false
// when q lies outside the remixed beats (before the first beat counts as
// inside the interval that ends at it; the last interval is never remixed).
struct RemixRun {
    bool applies = false;
    double maxSpanFloats = 0.0;
    double sourcePosition = 0.0;
};
RemixRun BeatRemixRun(const std::vector<float>& beats, std::span<const int> order, double q);

} // namespace tw
