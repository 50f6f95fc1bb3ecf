/*
 * Gives readers a track cut into fixed-size chunks, each either published through an atomic
 * pointer or absent. The writer keeps ownership in owned_, while readers go through slots_ alone,
 * so the vector needs no lock. Read makes its epoch odd while it copies, and Retire clears the
 * slot before it looks at the epochs; that order lets the memory go without readers ever blocking.
 */
#include "engine/decoding/DecodedChunkTable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tw {

// Rounds the chunk count up so that a partial last chunk gets a slot: 88201 floats give (88201 +
// 88199) / 88200 = 2 chunks, and an empty track gives none.
DecodedChunkTable::DecodedChunkTable(std::uint64_t trackLengthFloats)
    : trackLength_(trackLengthFloats),
      numChunks_(std::uint32_t((trackLengthFloats + kChunkFloats - 1) / kChunkFloats)),
      slots_(new std::atomic<float*>[numChunks_]), owned_(numChunks_) {
    for (std::uint32_t c = 0; c < numChunks_; ++c) {
        slots_[c].store(nullptr, std::memory_order_relaxed);
    }
}

DecodedChunkTable::~DecodedChunkTable() = default;

bool DecodedChunkTable::IsPublished(std::uint32_t chunk) const {
    return chunk < numChunks_ && owned_[chunk] != nullptr;
}

// Ignores an index past the end, null data and a chunk already published; in the last case the new
// buffer is freed on return and the old one stays, since readers may be copying from it.
void DecodedChunkTable::Publish(std::uint32_t chunk, std::unique_ptr<float[]> data) {
    if (chunk >= numChunks_ || !data || owned_[chunk]) {
        return;
    }
    slots_[chunk].store(data.get(), std::memory_order_seq_cst);
    owned_[chunk] = std::move(data);
}

std::unique_ptr<float[]> DecodedChunkTable::Retire(std::uint32_t chunk) {
    if (!IsPublished(chunk)) {
        return nullptr;
    }
    slots_[chunk].store(nullptr, std::memory_order_seq_cst);
    // A reader that loaded the pointer before it was cleared is inside its
    // copy now (odd epoch); wait until it has moved on.
    for (auto& epoch : readerEpochs_) {
        const std::uint64_t seen = epoch.load(std::memory_order_seq_cst);
        if ((seen & 1u) == 0) {
            continue;
        }
        // Any change of the epoch will do: either the copy ended, or a later Read began, which
        // finds the slot already null.
        while (epoch.load(std::memory_order_seq_cst) == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    return std::move(owned_[chunk]);
}

std::uint32_t DecodedChunkTable::PublishedCount() const {
    return std::uint32_t(
        std::count_if(owned_.begin(), owned_.end(), [](const auto& c) { return c != nullptr; }));
}

// Works piece by piece, each ending at a chunk border, the track's end or the request's end. With
// pos 88100 and count 300 in a long track, 100 floats come from chunk 0 at offset 88100, then 200
// from chunk 1 at offset 0.
std::uint32_t DecodedChunkTable::Read(Reader reader, float* dst, std::int64_t pos,
                                      std::uint32_t count) const {
    std::atomic<std::uint64_t>& epoch = readerEpochs_[reader];
    // Must come before the first slot load, or Retire could see an even epoch and give away a
    // chunk about to be copied.
    epoch.fetch_add(1, std::memory_order_seq_cst);
    std::uint32_t missing = 0;
    std::uint32_t done = 0;
    const auto length = std::int64_t(trackLength_);
    while (done < count) {
        const std::int64_t at = pos + done;
        if (at < 0) {
            const auto n = std::uint32_t(std::min<std::int64_t>(-at, count - done));
            std::memset(dst + done, 0, n * sizeof(float));
            done += n;
            continue;
        }
        if (at >= length) {
            std::memset(dst + done, 0, (count - done) * sizeof(float));
            break;
        }
        const std::uint32_t chunk = ChunkOf(std::uint64_t(at));
        const auto offset = std::uint32_t(std::uint64_t(at) % kChunkFloats);
        const auto n = std::uint32_t(std::min<std::int64_t>(
            {std::int64_t(kChunkFloats - offset), std::int64_t(count - done), length - at}));
        const float* data = slots_[chunk].load(std::memory_order_seq_cst);
        if (data != nullptr) {
            std::memcpy(dst + done, data + offset, n * sizeof(float));
        } else {
            std::memset(dst + done, 0, n * sizeof(float));
            missing += n;
        }
        done += n;
    }
    epoch.fetch_add(1, std::memory_order_seq_cst);
    return missing;
}

// Tests pointers without following them, so it leaves the epochs alone. A chunk can still be
// retired after a true answer, which is why Read counts missing floats itself.
bool DecodedChunkTable::IsSpanReady(std::int64_t pos, std::uint64_t count) const {
    const std::int64_t first = std::max<std::int64_t>(pos, 0);
    const std::int64_t end = std::min<std::int64_t>(pos + std::int64_t(count), std::int64_t(trackLength_));
    if (end <= first) {
        return true;
    }
    // end is exclusive, hence end - 1: a span ending at 88200 needs chunk 0 only.
    for (std::uint32_t c = ChunkOf(std::uint64_t(first)); c <= ChunkOf(std::uint64_t(end - 1)); ++c) {
        if (slots_[c].load(std::memory_order_acquire) == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace tw
