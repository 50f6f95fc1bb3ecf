#pragma once

// OutputBlockExchange: how finished output buffers travel from a streamed
// sound's producer thread to the output callback without a lock.
//
// The producer fills a free block (0.25 s of output, kOutputBufferFloats
// floats, with the track position and speed it was rendered at) and posts it;
// the callback adopts a posted block at the start of its next read, working
// out from the block's entry rule where in it to continue, and returns the
// block it replaced. The callback publishes which block it plays and how far
// it has read, so that the producer can render on from the listener's
// position. A posted block that the callback has not taken yet can be
// retracted by the producer, which then knows that the callback still plays
// the block before it.
//
// Threads: the producer calls TakeFree, GiveBack, Post, Retract, HasPosted
// and ReadConsumer; the output callback calls TakePosted, Return and
// PublishConsumer. Ownership of a block passes with the atomic exchanges; a
// block's contents are written only by its current owner.

#include "engine/longbuffer/LongBufferInfo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tw {

struct OutputBlockMeta {
    // How the callback picks its read index when it adopts the block.
    enum class Entry : std::uint8_t {
        AtStart,   // index 0: the block begins where the listener goes next (a jump)
        FromIndex, // (callback's index - baseIndex) x indexScale, made even
        Exhausted, // the end: the block hands out nothing
    };

    std::uint32_t generation = 0;
    // The scratch epoch the block was rendered for; the callback drops blocks of another epoch.
    std::uint32_t scratchEpoch = 0;
    // The latest position request (its sequence number) the producer had
    // taken when it filled the block: once the block plays, the listener
    // hears the outcome of every request up to it.
    std::uint32_t positionSequence = 0;
    // False: nothing rendered yet; silence, the position held at heldPosition.
    bool valid = false;
    double heldPosition = 0.0;
    double start = 0.0;
    float speed = 1.0f;
    // The first loop jump in the block: from jumpIndex on the block plays
    // from jumpPosition, wrapping again every jumpLoopLength track floats.
    bool loopJump = false;
    std::uint32_t jumpIndex = 0;
    double jumpPosition = 0.0;
    double jumpLoopLength = 0.0;
    // Producer bookkeeping: the ring offset the block's first float came from.
    std::uint32_t ringOffset = 0;
    Entry entry = Entry::AtStart;
    // FromIndex: the block the index counts in.
    std::uint32_t baseGeneration = 0;
    std::uint32_t baseIndex = 0;
    double indexScale = 1.0;
    // The block's audio does not join the block before it sample for sample
    // (the stretcher restarted at the listener's place): the callback fades
    // it in over what the block before would have played next.
    bool fadeIn = false;

    // The track position reached after `readIndex` floats of the block
    // (the loop jump taken into account); at or within 2 floats of the
    // track's end it is the track length.
    double PositionAt(std::uint32_t readIndex, std::uint64_t trackLength) const;
    // The same without the track-end rule.
    double RawPositionAt(std::uint32_t readIndex) const;
    // The read index the callback continues at when it adopts this block while
    // it was at `currentIndex` of block `currentGeneration`.
    std::uint32_t EntryIndex(std::uint32_t currentGeneration, std::uint32_t currentIndex) const;
};

struct OutputBlock {
    OutputBlockMeta meta;
    std::unique_ptr<float[]> data{new float[kOutputBufferFloats]()};
};

class OutputBlockExchange {
public:
    static constexpr unsigned kBlockCount = 4;

    struct ConsumerState {
        std::uint32_t generation = 0;
        std::uint32_t readIndex = 0;
    };

    OutputBlockExchange();
    OutputBlockExchange(const OutputBlockExchange&) = delete;
    OutputBlockExchange& operator=(const OutputBlockExchange&) = delete;

    // The block the callback starts with: generation 0, nothing rendered.
    OutputBlock* Initial() { return &blocks_[0]; }

    // --- producer -----------------------------------------------------------
    // A block to fill (the callback's returns are collected first); null when none is free.
    OutputBlock* TakeFree();
    void GiveBack(OutputBlock* block);
    bool HasPosted() const { return posted_.load(std::memory_order_acquire) != nullptr; }
    void Post(OutputBlock* block);
    // The posted block when the callback has not taken it (it goes back to the free list).
    bool Retract();
    ConsumerState ReadConsumer() const;

    // --- output callback --------------------------------------------------------
    OutputBlock* TakePosted() { return posted_.exchange(nullptr, std::memory_order_acq_rel); }
    void Return(OutputBlock* block);
    void PublishConsumer(std::uint32_t generation, std::uint32_t readIndex);

private:
    void CollectReturned();

    std::array<OutputBlock, kBlockCount> blocks_;
    std::atomic<OutputBlock*> posted_{nullptr};
    std::array<std::atomic<OutputBlock*>, kBlockCount> returned_{};
    std::vector<OutputBlock*> free_; // producer only
    // generation << 32 | read index.
    std::atomic<std::uint64_t> consumer_{0};
};

} // namespace tw
