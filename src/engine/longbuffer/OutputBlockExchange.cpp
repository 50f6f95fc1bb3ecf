/*
 * Passes output buffers between a producer and a playing callback without locks, and converts a
 * read index within a buffer into a track position. A block leaves the free list through TakeFree,
 * is posted in a single atomic slot, and comes back through Return's slots, which CollectReturned
 * empties. The free list itself is unsynchronized, so it must stay with one thread; Return touches
 * only the atomic slots.
 */
#include "engine/longbuffer/OutputBlockExchange.h"

#include <algorithm>
#include <cmath>

namespace tw {

double OutputBlockMeta::RawPositionAt(std::uint32_t readIndex) const {
    if (!valid) {
        return heldPosition;
    }
    if (!loopJump || readIndex < jumpIndex) {
        return start + double(readIndex) * double(speed);
    }
    // Past the jump, distance is folded into the loop: 200 floats at speed 2 with loop length 300
    // give 400, then 100, added to jumpPosition, or subtracted at speed -2.
    double played = double(readIndex - jumpIndex) * std::fabs(double(speed));
    if (jumpLoopLength > 0.0) {
        played = std::fmod(played, jumpLoopLength);
    }
    return jumpPosition + std::copysign(played, double(speed));
}

double OutputBlockMeta::PositionAt(std::uint32_t readIndex, std::uint64_t trackLength) const {
    if (!valid) {
        return heldPosition;
    }
    double position = RawPositionAt(readIndex);
    // Within two floats of the end counts as the end.
    if (double(trackLength) <= double(EvenFloats(position)) + 2.0) {
        position = double(trackLength);
    }
    return position;
}

std::uint32_t OutputBlockMeta::EntryIndex(std::uint32_t currentGeneration, std::uint32_t currentIndex) const {
    switch (entry) {
    case Entry::AtStart:
        return 0;
    case Entry::Exhausted:
        return kOutputBufferFloats;
    case Entry::FromIndex:
        break;
    }
    // An index from another generation cannot be compared with baseIndex, so entry falls back to
    // the start.
    if (currentGeneration != baseGeneration || currentIndex <= baseIndex) {
        return 0;
    }
    // With baseIndex 1000, currentIndex 1600 and indexScale 0.5, entry is at 300.
    return std::min(kOutputBufferFloats, EvenFloats(double(currentIndex - baseIndex) * indexScale));
}

OutputBlockExchange::OutputBlockExchange() {
    free_.reserve(kBlockCount);
    // Block 0 stays out of the free list.
    for (unsigned i = 1; i < kBlockCount; ++i) {
        free_.push_back(&blocks_[i]);
    }
    for (auto& slot : returned_) {
        slot.store(nullptr, std::memory_order_relaxed);
    }
}

void OutputBlockExchange::CollectReturned() {
    for (auto& slot : returned_) {
        if (OutputBlock* block = slot.exchange(nullptr, std::memory_order_acq_rel)) {
            free_.push_back(block);
        }
    }
}

OutputBlock* OutputBlockExchange::TakeFree() {
    CollectReturned();
    if (free_.empty()) {
        return nullptr;
    }
    OutputBlock* block = free_.back();
    free_.pop_back();
    return block;
}

void OutputBlockExchange::GiveBack(OutputBlock* block) {
    if (block != nullptr) {
        free_.push_back(block);
    }
}

void OutputBlockExchange::Post(OutputBlock* block) {
    // This overwrites the slot, so a block still waiting there must be retracted first or it is
    // lost.
    posted_.store(block, std::memory_order_release);
}

bool OutputBlockExchange::Retract() {
    // The exchange settles ownership: null means there is nothing to take back.
    OutputBlock* block = posted_.exchange(nullptr, std::memory_order_acq_rel);
    if (block == nullptr) {
        return false;
    }
    free_.push_back(block);
    return true;
}

OutputBlockExchange::ConsumerState OutputBlockExchange::ReadConsumer() const {
    // One 64-bit load keeps generation and index a matching pair.
    const std::uint64_t packed = consumer_.load(std::memory_order_acquire);
    return ConsumerState{std::uint32_t(packed >> 32), std::uint32_t(packed)};
}

void OutputBlockExchange::Return(OutputBlock* block) {
    for (auto& slot : returned_) {
        // Reset for each slot, because a failed exchange overwrites it.
        OutputBlock* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block, std::memory_order_acq_rel)) {
            return;
        }
    }
    // Unreachable: there are as many slots as blocks.
}

void OutputBlockExchange::PublishConsumer(std::uint32_t generation, std::uint32_t readIndex) {
    consumer_.store(std::uint64_t(generation) << 32 | readIndex, std::memory_order_release);
}

} // namespace tw
