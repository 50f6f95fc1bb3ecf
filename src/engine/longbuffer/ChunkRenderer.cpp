#include "engine/longbuffer/ChunkRenderer.h"

#include "engine/util/EngineLog.h"
#include "engine/util/SampleUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {
namespace {

// Stretcher output taken before feeding more (half a chunk).
constexpr std::uint32_t kPreDrainFrames = kRingChunkFloats / 4;
// A render never feeds the stretcher more often than this per chunk.
constexpr int kMaxFeedsPerChunk = 64;
// A pre-roll never takes more rounds than this.
constexpr int kMaxPreRollRounds = 4096;
// Feeds the stretcher makes for one chunk at most, for the readiness check.
constexpr std::int64_t kFeedsChecked = 4;

std::uint32_t roundUpEven(double floats) {
    if (!(floats > 0.0)) {
        return 0;
    }
    const auto whole = std::uint32_t(std::min(floats, 4294967292.0));
    return (whole + 1u) & ~1u;
}

// One stretcher feed's worth of track at |speed| a.
double feedSpan(double a) {
    return a <= double(Stretcher::kMaxTempo) ? double(kRingChunkFloats)
                                             : double(kRingChunkFloats) * a / double(Stretcher::kMaxTempo);
}

} // namespace

void ReverseFrames(float* data, std::uint32_t floats) {
    std::uint32_t a = 0;
    std::uint32_t b = floats >= 2 ? floats - 2 : 0;
    while (a < b) {
        std::swap(data[a], data[b]);
        std::swap(data[a + 1], data[b + 1]);
        a += 2;
        b -= 2;
    }
}

ChunkRenderer::ChunkRenderer(const DecodedChunkTable& table, std::unique_ptr<Stretcher> stretcher)
    : table_(table), trackLength_(table.TrackLength()), stretcher_(std::move(stretcher)) {
    render_.resize(2 * kRingChunkFloats + kBufferSlackFloats);
    work_.resize(2 * kRingChunkFloats + kBufferSlackFloats);
}

void ChunkRenderer::SetPositions(double pos) {
    processing_ = std::clamp(pos, 0.0, double(trackLength_));
    input_ = processing_;
    primePending_ = false;
}

void ChunkRenderer::AdvancePositions(double delta) {
    processing_ = std::clamp(processing_ + delta, 0.0, double(trackLength_));
    input_ = processing_;
}

void ChunkRenderer::nolock_ensureChunkTempBufferSize(std::uint32_t n) {
    if (render_.size() < n) {
        render_.resize(std::size_t(n) + kBufferSlackFloats);
    }
}

void ChunkRenderer::Read(float* dst, std::int64_t pos, std::uint32_t count) {
    missed_ += table_.Read(DecodedChunkTable::kProducerReader, dst, pos, count);
}

// --- restart ------------------------------------------------------------------

void ChunkRenderer::nolock_setTDStretchSpeed(LongBufferRing& ring, float speed, double pos) {
    stretcher_->Clear();

    // The audio the listener was about to hear at `pos`, as the ring holds it.
    crossfadeLength_ = 0;
    const std::uint32_t o = ring.OffsetOfTrackPos(pos, ring.speed);
    if (o != LongBufferRing::kNotHeld) {
        std::uint32_t length = kCrossfadeFloats;
        const std::uint32_t c = o / kRingChunkFloats;
        const std::uint32_t end = (c + 1) * kRingChunkFloats;
        if (o + kCrossfadeFloats > end && !ring.HoldsChunk((c + 1) % ring.chunks)) {
            length = end - o;
        }
        if (length > kCrossfadeFloats) {
            engineLog("WRONG!!!!!!!");
            length = 0;
        }
        CopyFromLoopingToPlain(ring.data.get(), o, ring.size, crossfade_.data(), 0, kCrossfadeFloats, length);
        crossfadeLength_ = length;
    }

    stretcher_->SetTempo(std::min(std::fabs(speed), Stretcher::kMaxTempo));
    processing_ = std::clamp(pos, 0.0, double(trackLength_));
    input_ = processing_;
    primePending_ = true;
    primeAt_ = processing_;
    crossfadeRead_ = 0;
    ring.base = pos;
}

void ChunkRenderer::PrimeStretcher() {
    primePending_ = false;
    const double pos = primeAt_;
    const double tempo = stretcher_->GetTempo();
    // The stream fed starts `lead` floats before pos: the pre-roll of track
    // (from its start at the most), and silence before the track's start when
    // the stretcher wants more ahead of its first frame than that.
    const std::int64_t pad = 2 * std::int64_t(stretcher_->StartPadFrames());
    const double trackLead = pos - std::max(0.0, pos - kPreRollFloats);
    const std::int64_t silence = std::max<std::int64_t>(0, pad - std::int64_t(trackLead)) & ~std::int64_t(1);
    const double lead = trackLead + double(silence);
    // Output frames until the one that holds pos: the stretcher's own delay,
    // then the stretched part of the lead beyond its pad.
    const auto drop = std::uint64_t(std::llround(double(stretcher_->StartDelayFrames()) +
                                                 std::max(0.0, lead - double(pad)) / (2.0 * tempo)));

    std::int64_t feedAt = std::int64_t(EvenFloats(std::max(0.0, pos - kPreRollFloats))) - silence;
    std::uint64_t dropped = 0;
    for (int round = 0; round < kMaxPreRollRounds && dropped < drop; ++round) {
        const std::uint32_t frames = std::max(1u, stretcher_->GetInputSampleReq());
        nolock_ensureChunkTempBufferSize(2 * frames);
        Read(render_.data(), feedAt, 2 * frames);
        stretcher_->PutSamples(render_.data(), frames);
        feedAt += 2 * std::int64_t(frames);

        const auto want = std::uint32_t(std::min<std::uint64_t>(drop - dropped, kRingChunkFloats / 2));
        nolock_ensureChunkTempBufferSize(2 * want);
        for (unsigned got = 1; got > 0 && dropped < drop;) {
            got = stretcher_->ReceiveSamples(render_.data(),
                                             std::uint32_t(std::min<std::uint64_t>(drop - dropped, want)));
            dropped += got;
        }
    }
    processing_ = pos;
    input_ = double(std::max<std::int64_t>(0, feedAt));
}

// --- stretched chunk ----------------------------------------------------------

void ChunkRenderer::ProcessTDStretch(LongBufferRing& ring, std::uint32_t chunk, bool reverse,
                                     const LongBufferInfo& info) {
    if (primePending_) {
        PrimeStretcher();
    }
    const double speed = info.speed;
    const double a = std::fabs(speed);
    const auto length = double(trackLength_);
    std::uint32_t w = chunk * kRingChunkFloats;
    std::uint32_t remaining = kRingChunkFloats;

    // What the stretcher already holds.
    nolock_ensureChunkTempBufferSize(kRingChunkFloats);
    std::uint32_t k = stretcher_->ReceiveSamples(render_.data(), std::min(kPreDrainFrames, remaining / 2));
    CopyFromPlainToLooping(render_.data(), 0, 2 * k, ring.data.get(), w, ring.size, 2 * k);
    w += 2 * k;
    remaining -= 2 * k;
    processing_ += 2.0 * k * speed;

    for (int feeds = 0;
         feeds < kMaxFeedsPerChunk && remaining > 0 && (reverse ? processing_ != 0.0 : processing_ < length);
         ++feeds) {
        // Feed one block of track.
        const std::uint32_t src = EvenFloats(input_);
        std::uint32_t n = 0;
        if (!reverse) {
            n = kRingChunkFloats;
            if (double(src) + kRingChunkFloats > length) {
                n = double(src) < length ? std::uint32_t(length) - src : 0;
                nolock_ensureChunkTempBufferSize(kRingChunkFloats);
                std::fill(render_.begin(), render_.begin() + kRingChunkFloats, 0.0f);
            }
            if (n == 0) {
                // Past the track's end: silence, so that the stretcher gives
                // out the end it still holds (it looks ahead of what it lays).
                n = kRingChunkFloats;
                stretcher_->PutSamples(render_.data(), n / 2);
            } else {
                nolock_ensureChunkTempBufferSize(n);
                if (a <= Stretcher::kMaxTempo) {
                    Read(render_.data(), src, n);
                    input_ += n;
                } else {
                    const auto span = std::uint32_t(double(n) * a / Stretcher::kMaxTempo);
                    nolock_copyDataWithSkips(src, span, float(speed), n);
                    input_ += span;
                }
                if (input_ > length - 2.0) {
                    input_ = length;
                }
                stretcher_->PutSamples(render_.data(), n / 2);
            }
        } else {
            n = std::min(kRingChunkFloats, src) & ~1u;
            if (n == 0) {
                // Past the track's start: silence, as past its end.
                n = kRingChunkFloats;
                nolock_ensureChunkTempBufferSize(n);
                std::fill(render_.begin(), render_.begin() + n, 0.0f);
                stretcher_->PutSamples(render_.data(), n / 2);
            } else {
                nolock_ensureChunkTempBufferSize(n);
                if (a <= Stretcher::kMaxTempo) {
                    Read(render_.data(), std::int64_t(src) - n, n);
                    input_ -= n;
                } else {
                    const auto span = std::min(src, std::uint32_t(double(n) * a / Stretcher::kMaxTempo));
                    nolock_copyDataWithSkips(src - span, span, float(speed), n);
                    input_ -= span;
                }
                if (input_ < 2.0) {
                    input_ = 0.0;
                }
                ReverseFrames(render_.data(), n);
                stretcher_->PutSamples(render_.data(), n / 2);
            }
        }

        // Drain what came out.
        nolock_ensureChunkTempBufferSize(remaining);
        k = stretcher_->ReceiveSamples(render_.data(), remaining / 2);
        if (k == 0) {
            if (n == 0) {
                break; // nothing left to feed and nothing comes: the track's end
            }
            continue;
        }
        CopyFromPlainToLooping(render_.data(), 0, 2 * k, ring.data.get(), w, ring.size, 2 * k);
        w += 2 * k;
        remaining -= 2 * k;
        processing_ = std::clamp(processing_ + 2.0 * k * speed, 0.0, length);
        if (reverse ? processing_ == 0.0 : processing_ >= length) {
            break;
        }
    }
    if (remaining > 0) {
        ZeroFillLooping(ring.data.get(), w, ring.size, remaining);
    }
}

std::uint32_t ChunkRenderer::nolock_copyDataWithSkips(std::uint32_t pos, std::uint32_t span, float speed,
                                                      std::uint32_t limit) {
    nolock_ensureChunkTempBufferSize(limit);
    std::fill(render_.begin(), render_.begin() + limit, 0.0f);
    const double period = kSkipSliceFloats * std::fabs(double(speed)) * 0.33333;
    const auto wholePeriod = std::max<std::uint64_t>(std::uint64_t(period), 2);
    std::uint32_t written = 0;
    auto copy = [&](std::uint64_t from, std::uint64_t count) {
        const auto n = std::uint32_t(std::min<std::uint64_t>(count, limit - written));
        if (n > 0) {
            Read(render_.data() + written, std::int64_t(from) & ~std::int64_t(1), n);
            written += n;
        }
    };
    const std::uint64_t r = (pos % wholePeriod) & ~std::uint64_t(1);
    if (r < kSkipSliceFloats) {
        copy(pos, std::min<std::uint64_t>(kSkipSliceFloats - r, span));
    }
    const double end = double(pos) + span;
    for (double next = double(pos) + (period - double(r)); next < end && written < limit; next += period) {
        const std::uint64_t at = std::uint64_t(next) & ~std::uint64_t(1);
        copy(at, std::min<double>(kSkipSliceFloats, end - double(at)));
    }
    return written;
}

// --- resampled chunk ----------------------------------------------------------

void ChunkRenderer::ProcessNaturalStretch(LongBufferRing& ring, std::uint32_t chunk, double srcPos,
                                          bool reverse, const LongBufferInfo& info) {
    const float speed = info.speed;
    const double a = std::fabs(double(speed));
    // The track span the chunk covers, whole at any speed (above 3 it is
    // averaged down like any other); rounded up to even, and a frame more
    // for a start between two frames, so that the resampled result is never
    // short of a chunk.
    const std::uint32_t span = roundUpEven(a * kRingChunkFloats) + 2;
    // The read starts at the whole frame at or before srcPos (at or after it
    // backwards); the resampler's phase skips the part of a frame up to srcPos.
    const std::uint32_t src = reverse ? EvenFloatsUp(srcPos) : EvenFloats(srcPos);
    const float phase = float(reverse ? double(src) - srcPos : srcPos - double(src));
    std::uint32_t n = span;
    std::int64_t from = src;
    if (reverse) {
        // Near the track's start only what lies before srcPos is read.
        n = std::min(n, src);
        from = std::int64_t(src) - n;
    }
    if (from + std::int64_t(n) > std::int64_t(trackLength_)) {
        n = from < std::int64_t(trackLength_) ? std::uint32_t(std::int64_t(trackLength_) - from) & ~1u : 0;
    }

    const std::uint32_t produced = SpeedAdjustOutputCount(span, speed);
    nolock_ensureChunkTempBufferSize(std::max({span, produced, kRingChunkFloats}));
    if (n < span) {
        std::fill(render_.begin(), render_.begin() + std::max(span, kRingChunkFloats), 0.0f);
    }
    // Reverse: the data ends the span, so that reversed it opens the chunk.
    Read(render_.data() + (reverse ? span - n : 0), from, n);
    if (reverse) {
        ReverseFrames(render_.data(), span);
    }
    const std::uint32_t workNeeded = SpeedAdjustWorkFloats(span, speed);
    if (work_.size() < workNeeded) {
        work_.resize(std::size_t(workNeeded) + kBufferSlackFloats);
    }
    const int m = SpeedAdjustNatural(render_.data(), span, speed, phase, work_);
    if (m >= 0 && std::uint32_t(m) < kRingChunkFloats) {
        std::fill(render_.begin() + m, render_.begin() + kRingChunkFloats, 0.0f);
    }
    CopyFromPlainToLooping(render_.data(), 0, kRingChunkFloats, ring.data.get(), chunk * kRingChunkFloats,
                           ring.size, kRingChunkFloats);
}

// --- readiness and crossfade --------------------------------------------------

void ChunkRenderer::NeededSpan(bool pitchLocked, float speed, std::int64_t& first, std::int64_t& end) const {
    const double a = std::fabs(double(speed));
    if (!pitchLocked) {
        const std::int64_t src = speed < 0.0f ? EvenFloatsUp(processing_) : EvenFloats(processing_);
        const auto span = std::int64_t(std::max(a, 1.0) * kRingChunkFloats) + 4;
        first = speed < 0.0f ? src - span : src;
        end = speed < 0.0f ? src : src + span;
        return;
    }
    const auto feeds = std::int64_t(kFeedsChecked * feedSpan(a)) + 4;
    const auto input = std::int64_t(primePending_ ? primeAt_ : input_);
    first = speed < 0.0f ? input - feeds : input;
    end = speed < 0.0f ? input : input + feeds;
    if (primePending_) {
        first = std::min<std::int64_t>(first, std::int64_t(primeAt_) - kPreRollFloats);
        end = std::max<std::int64_t>(end, std::int64_t(primeAt_) + feeds);
    }
}

bool ChunkRenderer::SourceReady(bool pitchLocked, float speed) const {
    std::int64_t first = 0;
    std::int64_t end = 0;
    NeededSpan(pitchLocked, speed, first, end);
    return table_.IsSpanReady(first, std::uint64_t(std::max<std::int64_t>(end - first, 0)));
}

double ChunkRenderer::NextReadPosition(bool pitchLocked) const {
    if (!pitchLocked) {
        return processing_;
    }
    return primePending_ ? std::max(0.0, primeAt_ - kPreRollFloats) : input_;
}

void ChunkRenderer::ApplyCrossfade(float* out, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && crossfadeRead_ < crossfadeLength_; ++i, ++crossfadeRead_) {
        const float x = float(crossfadeRead_) / float(crossfadeLength_);
        const float f = x * x * x;
        out[i] = f * out[i] + (1.0f - f) * crossfade_[crossfadeRead_];
    }
}

} // namespace tw
