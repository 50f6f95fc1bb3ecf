#include "engine/longbuffer/LongBufferRing.h"

#include "engine/util/SampleUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace tw {
namespace {

// A refill never needs more runs than this; past it the rest of the buffer is silence.
constexpr int kMaxRunsPerRefill = 4096;

std::int64_t floorToInt(double value) {
    return std::int64_t(std::floor(value));
}

} // namespace

std::uint32_t LongBufferRing::ChunksForTrack(std::uint64_t lengthFloats) {
    if (lengthFloats == 0) {
        return 0;
    }
    if (lengthFloats >= kFullRingTrackFloats) {
        return kMaxRingChunks;
    }
    const auto n = std::uint32_t((lengthFloats + kRingChunkFloats - 1) / kRingChunkFloats);
    return std::max(n, kMinChunks);
}

void MappedFloatsRelease::operator()(float* floats) const {
    if (floats != nullptr) {
        ::munmap(floats, bytes);
    }
}

void LongBufferRing::Allocate(std::uint32_t n) {
    data.reset();
    chunks = n;
    size = n * kRingChunkFloats;
    if (n > 0) {
        const std::size_t bytes = std::size_t(size) * sizeof(float);
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data = std::unique_ptr<float[], MappedFloatsRelease>(static_cast<float*>(mapped),
                                                             MappedFloatsRelease{bytes});
    }
    Empty(0.0, 1.0f);
}

void LongBufferRing::Empty(double newBase, float newSpeed) {
    writeChunk = 0;
    readChunk = 0;
    filled = 0;
    loopWrapWriteChunk = 0;
    loopWrap = false;
    base = newBase;
    speed = newSpeed;
}

std::uint32_t LongBufferRing::BehindLimit() const {
    // A small ring keeps a quarter of itself behind the play point so that the
    // rest always has room for the buffer being played and the chunks ahead.
    return std::min(kMaxBehindChunks, chunks / 4);
}

std::uint32_t LongBufferRing::RelativeOffset(std::int64_t offset) const {
    if (size == 0) {
        return 0;
    }
    const std::int64_t rel = (offset - std::int64_t(readChunk) * kRingChunkFloats) % std::int64_t(size);
    return std::uint32_t(rel < 0 ? rel + std::int64_t(size) : rel);
}

std::uint32_t LongBufferRing::Wrap(std::int64_t offset) const {
    if (size == 0) {
        return 0;
    }
    std::int64_t wrapped = offset % std::int64_t(size);
    if (wrapped < 0) {
        wrapped += std::int64_t(size);
    }
    return std::uint32_t(wrapped) & ~1u;
}

std::uint32_t LongBufferRing::OffsetOfTrackPos(double pos, double atSpeed) const {
    if (size == 0 || atSpeed == 0.0 || !std::isfinite(pos)) {
        return kNotHeld;
    }
    const double rel = (pos - base) / atSpeed;
    if (rel < 0.0 || rel >= double(filled) * kRingChunkFloats) {
        return kNotHeld;
    }
    return Wrap(std::int64_t(rel) + std::int64_t(readChunk) * kRingChunkFloats);
}

bool LongBufferRing::HoldsChunk(std::uint32_t chunk) const {
    if (chunks == 0) {
        return false;
    }
    return (chunk % chunks + chunks - readChunk) % chunks < filled;
}

RemixRun BeatRemixRun(const std::vector<float>& beats, std::span<const int> order, double q) {
    RemixRun run;
    const auto pieces = int(order.size());
    if (pieces == 0 || beats.size() < 3) {
        return run;
    }
    const double t = q / kLongBufferFloatsPerSecond;
    const auto next = std::upper_bound(beats.begin(), beats.end(), t,
                                       [](double value, float beat) { return value < double(beat); });
    const auto i = std::size_t(next - beats.begin());
    if (i + 1 >= beats.size()) {
        return run;
    }
    const double b0 = i == 0 ? 0.0 : double(beats[i - 1]);
    const double b1 = double(beats[i]);
    const double beatLength = b1 - b0;
    if (!(beatLength > 0.0)) {
        return run;
    }
    const double pieceLength = beatLength / pieces;
    int j = int(std::floor((t - b0) / beatLength * pieces)) % pieces;
    if (j < 0) {
        j += pieces;
    }
    const double toBeatEnd = (b1 - t) * kLongBufferFloatsPerSecond;
    const double toPieceEnd = (b0 + (j + 1) * pieceLength - t) * kLongBufferFloatsPerSecond;
    const int from = std::clamp(order[std::size_t(j)], 0, pieces - 1);
    run.applies = true;
    run.maxSpanFloats = std::max(0.0, std::min(toBeatEnd, toPieceEnd));
    run.sourcePosition = (b0 + from * pieceLength) * kLongBufferFloatsPerSecond +
                         (q - (b0 + j * pieceLength) * kLongBufferFloatsPerSecond);
    return run;
}

namespace {

// 2. The ring offset now being played; past the old buffer's loop jump it is
// found from the position the jump led to.
std::uint32_t playOffset(const LongBufferRing& ring, const RefillStart& from, float s, bool loopOn,
                         double loopLength) {
    std::uint32_t o = ring.Wrap(std::int64_t(from.startOffset) + from.readIndex);
    if (loopOn && from.loopJump && from.readIndex >= from.jumpIndex) {
        OutputBlockMeta old;
        old.valid = true;
        old.speed = s;
        old.loopJump = true;
        old.jumpIndex = from.jumpIndex;
        old.jumpPosition = from.jumpPosition;
        old.jumpLoopLength = loopLength;
        const double position = old.RawPositionAt(from.readIndex);
        o = ring.Wrap(floorToInt((position - ring.base) / s) +
                      std::int64_t(ring.readChunk) * kRingChunkFloats);
    }

    return o;
}

// 3. The track position of ring offset `o`, brought into the loop.
double positionOf(const LongBufferRing& ring, std::uint32_t o, float s, bool loopOn, double loopStart,
                  double loopEnd, double loopLength) {
    double p = ring.base + double(s) * ring.RelativeOffset(o);
    if (loopOn) {
        if (s > 0.0f) {
            while (p > loopEnd) {
                p -= loopLength;
            }
        } else {
            while (p < loopStart) {
                p += loopLength;
            }
        }
    }

    return p;
}

// 4. Copies the buffer from track position `p` in runs, each ending at the
// loop end, the next beat or remix piece; the loop's jump goes in `meta`.
void copyRuns(const LongBufferRing& ring, const LongBufferInfo& info, double p, float s, float* out,
              OutputBlockMeta& meta) {
    const double a = std::fabs(double(s));
    const bool loopOn = info.loopOn;
    const double loopStart = info.loopStart;
    const double loopLength = info.loopLength;
    const double loopEnd = loopStart + loopLength;
    meta.loopJump = false;
    meta.jumpIndex = 0;
    meta.jumpPosition = 0.0;
    meta.jumpLoopLength = loopLength;
    const bool remix = info.remixEnabled && info.beats && info.beats->size() >= 3 && s > 0.0f;
    // The track position of buffer float k is runStart + s × (k - runStartIndex):
    // worked out afresh for every run, so rounding runs to whole frames never
    // lets the buffer drift from the track (a piece of a remixed beat may end
    // between the two floats of a frame).
    double runStart = p;
    std::uint32_t runStartIndex = 0;
    std::uint32_t k = 0;
    int runs = 0;
    while (k < kOutputBufferFloats) {
        if (++runs > kMaxRunsPerRefill) {
            std::memset(out + k, 0, (kOutputBufferFloats - k) * sizeof(float));
            break;
        }
        const double q = runStart + double(s) * double(k - runStartIndex);
        double span = double(kOutputBufferFloats - k) * a;
        double source = q;
        bool wraps = false;
        if (loopOn) {
            const double room = s > 0.0f ? loopEnd - q : q - loopStart;
            if (room < span) {
                span = std::max(room, 0.0);
                wraps = true;
            }
        }
        if (remix) {
            const RemixRun run = BeatRemixRun(*info.beats, info.RemixOrder(), q);
            if (run.applies) {
                if (run.maxSpanFloats < span) {
                    span = run.maxSpanFloats;
                    wraps = false;
                }
                source = run.sourcePosition;
            }
        }
        std::uint32_t length = std::min(EvenFloats(span / a), kOutputBufferFloats - k);
        if (length == 0 && !wraps) {
            // Less than a frame to the piece's end: that frame still comes from this piece.
            length = std::min(2u, kOutputBufferFloats - k);
        }
        if (length > 0) {
            const std::uint32_t offset = ring.Wrap(floorToInt((source - ring.base) / s) +
                                                   std::int64_t(ring.readChunk) * kRingChunkFloats);
            CopyFromLoopingToPlain(ring.data.get(), offset, ring.size, out, k, kOutputBufferFloats, length);
        }
        if (wraps && !meta.loopJump) {
            meta.loopJump = true;
            meta.jumpIndex = k + length;
            meta.jumpPosition = s > 0.0f ? loopStart : loopEnd;
        }
        k += length;
        if (wraps) {
            runStart = s > 0.0f ? loopStart : loopEnd;
            runStartIndex = k;
        }
    }
}

// 5. Keeps at most BehindLimit chunks behind the play point, and never drops
// the loop's start.
void dropChunksBehind(LongBufferRing& ring, const LongBufferInfo& info, std::uint32_t o, float s,
                      std::uint64_t trackLength) {
    const double a = std::fabs(double(s));
    const bool loopOn = info.loopOn;
    const double loopStart = info.loopStart;
    const std::uint32_t playChunk = o / kRingChunkFloats;
    if ((playChunk + ring.chunks - ring.readChunk) % ring.chunks > ring.BehindLimit()) {
        const double step = a * kRingChunkFloats;
        const bool keepsLoopStart = !loopOn || s < 0.0f || ring.base + step <= loopStart;
        if (keepsLoopStart) {
            ring.readChunk = (ring.readChunk + 1) % ring.chunks;
            ring.filled = ring.filled > 0 ? ring.filled - 1 : 0;
            ring.base =
                s <= 0.0f ? std::max(0.0, ring.base - step) : std::min(double(trackLength), ring.base + step);
        }
    }
}

} // namespace

bool FillOutputBuffer(LongBufferRing& ring, const LongBufferInfo& info, const RefillStart& from,
                      std::uint64_t trackLength, float* out, OutputBlockMeta& meta) {
    const float s = info.speed == 0.0f ? 1.0f : info.speed;
    const bool loopOn = info.loopOn;
    const double loopStart = info.loopStart;
    const double loopLength = info.loopLength;
    const double loopEnd = loopStart + loopLength;

    // 1. Room for a whole buffer past the play point.
    const std::uint32_t rel = ring.RelativeOffset(from.startOffset);
    if (ring.size == 0 ||
        std::uint64_t(ring.size) < std::uint64_t(rel) + from.readIndex + kOutputBufferFloats ||
        (loopOn && info.loopLength == 0)) {
        std::memset(out, 0, kOutputBufferFloats * sizeof(float));
        return false;
    }
    const std::uint32_t o = playOffset(ring, from, s, loopOn, loopLength);
    const double p = positionOf(ring, o, s, loopOn, loopStart, loopEnd, loopLength);
    copyRuns(ring, info, p, s, out, meta);
    dropChunksBehind(ring, info, o, s, trackLength);

    // 6. The buffer's place in the track.
    meta.valid = true;
    meta.start = p;
    meta.speed = info.speed == 0.0f ? s : info.speed;
    meta.ringOffset = o;
    return true;
}

} // namespace tw
