#include "engine/decoding/ChunkLoader.h"

#include "engine/decoding/DJAudioFile.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>

namespace tw {
namespace {

constexpr std::uint32_t kChunkFloats = DecodedChunkTable::kChunkFloats;
// The store's own loop window is addressed by this index (it keeps one loop).
constexpr std::uint32_t kLoopIndex = 0;

std::uint64_t evenPosition(double floats) {
    return floats > 0.0 ? std::uint64_t(floats) & ~std::uint64_t(1) : 0;
}

// Whole-file: how many chunks to keep decoded ahead of the listener at `speed`.
std::uint32_t chunksAhead(float speed) {
    return ChunkLoader::kWholeFileAheadChunks + std::uint32_t(std::min(std::fabs(speed), 32.0f));
}

} // namespace

ChunkLoader::ChunkLoader(DJAudioFile& store, DecodedChunkTable& table, bool streamed)
    : store_(store), table_(table), streamed_(streamed) {
}

ChunkLoader::~ChunkLoader() {
    Stop();
}

void ChunkLoader::Start() {
    if (thread_.joinable()) {
        return;
    }
    quit_.store(false, std::memory_order_release);
    thread_ = std::thread([this] { ThreadBody(); });
}

void ChunkLoader::Stop() {
    quit_.store(true, std::memory_order_release);
    wakeSignal_.Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ChunkLoader::Wake() {
    wakeSignal_.Wake();
}

void ChunkLoader::ThreadBody() {
    pthread_setname_np(pthread_self(), "tw-loader");
    while (!quit_.load(std::memory_order_acquire)) {
        if (RunPass()) {
            wakeSignal_.Rest(kPassIntervalMs);
        } else {
            idleRests_.fetch_add(1, std::memory_order_release);
            wakeSignal_.RestUntilWoken(waitingForWork_);
        }
    }
}

void ChunkLoader::SetLoop(bool on, std::uint32_t start, std::uint32_t length) {
    // The producer sets the loop every cycle: only a change asks for a pass.
    const std::uint64_t packed = std::uint64_t(start) << 32 | length;
    const bool moved = loop_.exchange(packed, std::memory_order_relaxed) != packed;
    if (loopOn_.exchange(on, std::memory_order_relaxed) != on || moved) {
        Wake();
    }
}

void ChunkLoader::SetReadPosition(double floats) {
    readPosition_.store(floats, std::memory_order_relaxed);
    // The producer sets it every cycle: only entering another chunk asks for a pass.
    const std::uint32_t chunk = DecodedChunkTable::ChunkOf(evenPosition(floats));
    if (readChunk_.exchange(chunk, std::memory_order_relaxed) != chunk) {
        Wake();
    }
}

void ChunkLoader::SetListenerPosition(double floats) {
    listenerPosition_.store(floats, std::memory_order_relaxed);
    // The output callback sets it every block: only entering another chunk asks for a pass.
    const std::uint32_t chunk = DecodedChunkTable::ChunkOf(evenPosition(floats));
    if (listenerChunk_.exchange(chunk, std::memory_order_relaxed) != chunk) {
        Wake();
    }
}

void ChunkLoader::SetSpeedHint(float speed) {
    speedHint_.store(speed, std::memory_order_relaxed);
    // The producer sets it every cycle: only another direction or reach asks for a pass.
    const auto ahead = std::int32_t(chunksAhead(speed));
    const std::int32_t reach = speed < 0.0f ? -ahead : ahead;
    if (reach_.exchange(reach, std::memory_order_relaxed) != reach) {
        Wake();
    }
}

void ChunkLoader::SetScratching(bool on) {
    if (scratching_.exchange(on, std::memory_order_relaxed) != on) {
        Wake();
    }
}

void ChunkLoader::SetJumpTarget(std::uint32_t floats) {
    if (jumpTarget_.exchange(floats, std::memory_order_relaxed) != floats) {
        Wake();
    }
}

bool ChunkLoader::RunPass() {
    std::lock_guard lock(storeLock_);
    if (table_.NumChunks() == 0) {
        return false;
    }
    bool workLeft = false;
    if (streamed_) {
        workLeft = nolock_streamedPass();
    } else {
        nolock_wholeFilePass();
    }
    passes_.fetch_add(1, std::memory_order_relaxed);
    return workLeft;
}

void ChunkLoader::PrepareToRead(std::uint64_t pos) {
    if (streamed_) {
        Wake();
        return;
    }
    std::lock_guard lock(storeLock_);
    // The chunk there and the next; playing backwards, the one before as well.
    const std::uint32_t chunk = DecodedChunkTable::ChunkOf(pos);
    nolock_decodeIntoTable(chunk);
    nolock_decodeIntoTable(chunk + 1);
    if (speedHint_.load(std::memory_order_relaxed) < 0.0f && chunk > 0) {
        nolock_decodeIntoTable(chunk - 1);
    }
}

std::unique_ptr<float[]> ChunkLoader::nolock_takeSpare() {
    if (spares_.empty()) {
        return std::make_unique_for_overwrite<float[]>(kChunkFloats); // the copy fills every float
    }
    std::unique_ptr<float[]> spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
}

bool ChunkLoader::nolock_streamedPass() {
    const bool scratching = scratching_.load(std::memory_order_relaxed);
    const double listener = listenerPosition_.load(std::memory_order_relaxed);
    const double center = scratching ? listener : readPosition_.load(std::memory_order_relaxed);
    const std::uint64_t packedLoop = loop_.load(std::memory_order_relaxed);
    store_.SetLoop(kLoopIndex, packedLoop >> 32, packedLoop & 0xffffffffu,
                   loopOn_.load(std::memory_order_relaxed));
    store_.SetCue(kListenerCueIndex, evenPosition(listener), true);

    // A read at the centre moves the store's play window there (and decodes its chunk).
    float probe[2];
    store_.CopyData(probe, evenPosition(center), 2);
    store_.LoadChunks(DJAudioFile::kLoadRequiredChunks);

    // Mirror the store: publish what it decoded, retire what it freed.
    for (std::uint32_t c = 0; c < table_.NumChunks(); ++c) {
        const bool decoded = store_.IsChunkDecoded(c);
        const bool published = table_.IsPublished(c);
        if (decoded && !published) {
            std::unique_ptr<float[]> copy = nolock_takeSpare();
            store_.CopyData(copy.get(), std::uint64_t(c) * kChunkFloats, kChunkFloats);
            table_.Publish(c, std::move(copy));
        } else if (!decoded && published) {
            spares_.push_back(table_.Retire(c));
        }
    }
    return store_.HasLoadWorkLeft();
}

void ChunkLoader::nolock_decodeIntoTable(std::uint32_t chunk) {
    if (chunk >= table_.NumChunks() || table_.IsPublished(chunk)) {
        return;
    }
    auto data = std::make_unique_for_overwrite<float[]>(kChunkFloats); // the copy fills every float
    store_.CopyData(data.get(), std::uint64_t(chunk) * kChunkFloats, kChunkFloats);
    // The table keeps the chunk from now on; the store's copy is not needed.
    store_.ClearChunk(chunk);
    table_.Publish(chunk, std::move(data));
}

void ChunkLoader::nolock_wholeFilePass() {
    const double listener = listenerPosition_.load(std::memory_order_relaxed);
    const std::uint32_t here = DecodedChunkTable::ChunkOf(evenPosition(listener));
    const float speed = speedHint_.load(std::memory_order_relaxed);
    const bool backwards = speed < 0.0f;
    const std::uint32_t ahead = chunksAhead(speed);
    // The chunk `k` chunks from `from` in the direction of play (none before the start).
    auto decodeAhead = [&](std::uint32_t from, std::uint32_t k) {
        if (!backwards) {
            nolock_decodeIntoTable(from + k);
        } else if (from >= k) {
            nolock_decodeIntoTable(from - k);
        }
    };

    // The margin ahead of the listener (the loader is woken each time it
    // enters another chunk) and ahead of the latest jump target, where the
    // listener goes when it has not heard the jump yet.
    const std::uint32_t target = DecodedChunkTable::ChunkOf(jumpTarget_.load(std::memory_order_relaxed));
    for (const std::uint32_t from : {here, target}) {
        nolock_decodeIntoTable(from);
        for (std::uint32_t k = 1; k <= ahead; ++k) {
            decodeAhead(from, k);
        }
    }
    // Backwards, the first block read at a target lies just after it.
    nolock_decodeIntoTable(target + 1);
    // And the neighbours on both sides, for a short move back.
    nolock_decodeIntoTable(here + 1);
    if (here > 0) {
        nolock_decodeIntoTable(here - 1);
    }
    if (loopOn_.load(std::memory_order_relaxed)) {
        const auto start = std::uint32_t(loop_.load(std::memory_order_relaxed) >> 32);
        nolock_decodeIntoTable(DecodedChunkTable::ChunkOf(start));
        nolock_decodeIntoTable(DecodedChunkTable::ChunkOf(start) + 1);
    }
}

} // namespace tw
