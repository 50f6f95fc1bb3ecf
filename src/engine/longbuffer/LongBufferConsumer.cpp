#include "engine/longbuffer/LongBufferConsumer.h"

#include "engine/decoding/ChunkLoader.h"
#include "engine/longbuffer/ChunkRenderer.h"
#include "engine/util/SampleUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {
namespace {

// The scratch read resamples at most count x kMaxScratchSpeed floats, and
// produces at most count + 2 / kMinScratchSpeed floats.
constexpr std::uint32_t kScratchBufferFloats =
    std::uint32_t(LongBufferConsumer::kMaxBlockFloats * LongBufferConsumer::kMaxScratchSpeed) + 8192;
constexpr std::uint32_t kWorkFloats = 2 * LongBufferConsumer::kMaxBlockFloats + 8192;

void zero(float* out, std::uint32_t count) {
    std::memset(out, 0, count * sizeof(float));
}

} // namespace

LongBufferConsumer::LongBufferConsumer(const DecodedChunkTable& table, OutputBlockExchange* exchange,
                                       LongBufferControls& controls, ChunkLoader& loader)
    : table_(table), exchange_(exchange), controls_(controls), loader_(loader),
      trackLength_(table.TrackLength()), scratch_(std::max(kScratchBufferFloats, kDirectWorkFloats + 8192)),
      work_(kWorkFloats) {
    // A raised cosine: the two sum to one, so a fade between two takes of
    // the same audio keeps its level.
    for (std::size_t f = 0; f < fadeCurve_.size(); ++f) {
        fadeCurve_[f] = float(0.5 + 0.5 * std::cos(M_PI * double(f) / double(fadeCurve_.size())));
    }
    if (exchange_ != nullptr) {
        current_ = exchange_->Initial();
    }
}

void LongBufferConsumer::Publish(double position) {
    listener_.store(position, std::memory_order_release);
    loader_.SetListenerPosition(position);
    // Entering another chunk moves the loader's window: tell it now.
    const std::uint32_t chunk = DecodedChunkTable::ChunkOf(EvenFloats(position));
    if (chunk != listenerChunk_) {
        listenerChunk_ = chunk;
        loader_.Wake();
    }
}

void LongBufferConsumer::ReadTrack(float* dst, std::int64_t from, std::uint32_t n) {
    const std::uint32_t missing = table_.Read(DecodedChunkTable::kCallbackReader, dst, from, n);
    if (missing > 0) {
        notReady_.fetch_add(missing, std::memory_order_relaxed);
        loader_.Wake();
    }
}

bool LongBufferConsumer::IsReadyFor(std::uint32_t count, std::uint32_t scratchEpoch, float scratchSpeed) {
    // The resampler reads a frame or two past the span; allow a few.
    constexpr std::int64_t kSpanMarginFloats = 8;
    bool ready = true;
    // Where the next read begins; the loader is told when it is not ready
    // there (a jump the callback has not read yet is news to it).
    double next = ListenerPosition();
    if ((scratchEpoch & 1u) != 0) {
        const auto reach = std::int64_t(double(count) * std::fabs(double(scratchSpeed))) + kSpanMarginFloats;
        double start = startPosition_;
        if (!inScratch_ || seenEpoch_ != scratchEpoch) {
            // The scratch begins with the next read, where PositionHeardNext will say.
            const LongBufferControls::PositionRequest request = controls_.LatestPositionRequest();
            const std::uint32_t heard = exchange_ != nullptr ? current_->meta.positionSequence : seenRequest_;
            start = request.sequence == heard ? ListenerPosition() : double(request.position);
        }
        const auto at = std::int64_t(EvenFloats(std::max(start, 0.0)));
        next = double(at);
        ready = table_.IsSpanReady(at - reach, std::uint64_t(2 * reach));
    } else if (exchange_ != nullptr) {
        const OutputBlockMeta& meta = current_->meta;
        const bool playsOn = meta.valid && meta.scratchEpoch == scratchEpoch &&
                             (meta.speed == 0.0f || readIndex_ + count <= kOutputBufferFloats);
        return playsOn || exchange_->HasPosted();
    } else {
        const LongBufferControls::PositionRequest request = controls_.LatestPositionRequest();
        const double start = request.sequence != seenRequest_ ? double(request.position) : startPosition_;
        const double s = double(controls_.PendingSpeed());
        const auto reach = std::int64_t(double(count) * std::fabs(s)) + kSpanMarginFloats;
        const auto from = std::int64_t(EvenFloats(std::max(start, 0.0)));
        next = double(from);
        const LongBufferControls::LoopSettings loop = controls_.Loop();
        if (s == 0.0) {
            ready = true;
        } else if (loop.on && loop.length > 0) {
            // Up to the loop end, then on from the loop start (all of a loop
            // shorter than the block).
            const auto loopStart = std::int64_t(loop.start);
            const auto loopEnd = loopStart + std::int64_t(loop.length);
            std::int64_t at = from;
            if (at < loopStart || at >= loopEnd) {
                at = loopStart + (at - loopStart) % std::int64_t(loop.length);
                at += at < loopStart ? std::int64_t(loop.length) : 0;
            }
            const std::int64_t first = std::min(reach, loopEnd - at);
            const std::int64_t rest = std::min(reach - first, std::int64_t(loop.length));
            ready = table_.IsSpanReady(at, std::uint64_t(first)) &&
                    (rest <= 0 || table_.IsSpanReady(loopStart, std::uint64_t(rest)));
        } else if (s > 0.0) {
            ready = table_.IsSpanReady(from, std::uint64_t(reach));
        } else {
            ready = table_.IsSpanReady(from - reach, std::uint64_t(reach));
        }
    }
    if (!ready) {
        loader_.SetListenerPosition(next);
        loader_.Wake();
    }
    return ready;
}

double LongBufferConsumer::Read(float* out, std::uint32_t count, std::uint32_t scratchEpoch,
                                float scratchSpeed) {
    double position = ListenerPosition();
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = std::min(count - done, kMaxBlockFloats);
        position = ReadSlice(out + done, n, scratchEpoch, scratchSpeed);
        done += n;
    }
    return position;
}

double LongBufferConsumer::ReadSlice(float* out, std::uint32_t count, std::uint32_t scratchEpoch,
                                     float scratchSpeed) {
    double position = 0.0;
    if ((scratchEpoch & 1u) != 0) {
        if (!inScratch_ || seenEpoch_ != scratchEpoch) {
            inScratch_ = true;
            keptLength_ = 0;
            seenEpoch_ = scratchEpoch;
            startPosition_ = PositionHeardNext();
        }
        position = nolock_GetDataScratch(out, count, scratchSpeed);
    } else {
        if (inScratch_) {
            inScratch_ = false;
            seenEpoch_ = scratchEpoch;
        }
        position = exchange_ != nullptr ? ReadBuffered(out, count, scratchEpoch)
                                        : nolock_GetDataNonThreaded(out, count);
    }
    Publish(position);
    return position;
}

double LongBufferConsumer::PositionHeardNext() {
    const LongBufferControls::PositionRequest request = controls_.LatestPositionRequest();
    // The latest request whose outcome the listener hears: a streamed sound's
    // hears it once a buffer the producer filled after taking it plays; a
    // whole-file sound's once the direct read has taken it.
    const std::uint32_t heard = exchange_ != nullptr ? current_->meta.positionSequence : seenRequest_;
    if (request.sequence == heard) {
        return ListenerPosition();
    }
    // A jump not heard yet (a stopped deck reads nothing; a playing one plays
    // its old buffer until the new one is ready): the listener goes there next.
    if (exchange_ == nullptr) {
        seenRequest_ = request.sequence;
    }
    return double(request.position);
}

double LongBufferConsumer::ReadBuffered(float* out, std::uint32_t count, std::uint32_t epoch) {
    // Adopt the newest buffer of this scratch epoch; older ones go back.
    while (OutputBlock* block = exchange_->TakePosted()) {
        if (block->meta.scratchEpoch != epoch) {
            exchange_->Return(block);
            continue;
        }
        if (block->meta.fadeIn) {
            KeepWhatPlaysNext();
        } else if (block->meta.entry != OutputBlockMeta::Entry::FromIndex) {
            keptLength_ = 0; // a jump: the old place's audio stops there
        }
        readIndex_ = block->meta.EntryIndex(current_->meta.generation, readIndex_);
        exchange_->Return(current_);
        current_ = block;
        refillAsked_ = false;
    }
    const OutputBlockMeta& meta = current_->meta;
    const LongBufferControls::PositionRequest request = controls_.LatestPositionRequest();
    const bool newRequest = request.sequence != seenRequest_;
    seenRequest_ = request.sequence;
    double position = 0.0;
    if (!meta.valid || meta.scratchEpoch != epoch) {
        // Nothing rendered for this place yet (just loaded, or a scratch just
        // ended): silence, the position held where it was last asked to be.
        zero(out, count);
        position = newRequest ? double(request.position) : ListenerPosition();
    } else if (meta.speed == 0.0f) {
        zero(out, count);
        position = meta.PositionAt(readIndex_, trackLength_);
    } else {
        if (readIndex_ + count <= kOutputBufferFloats) {
            std::memcpy(out, current_->data.get() + readIndex_, count * sizeof(float));
            readIndex_ += count;
        } else {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            zero(out, count);
            readIndex_ = kOutputBufferFloats;
        }
        FadeOutKept(out, count);
        position = meta.PositionAt(readIndex_, trackLength_);
    }
    exchange_->PublishConsumer(meta.generation, readIndex_);
    if (readIndex_ >= kRefillAfterFloats && !refillAsked_) {
        // Half of this buffer is played: the producer refills now instead of
        // finding out at its next timed cycle. Woken after the index above is
        // published, so that it sees the refill is due.
        refillAsked_ = true;
        controls_.WakeProducer();
    }
    return position;
}

void LongBufferConsumer::KeepWhatPlaysNext() {
    const OutputBlockMeta& meta = current_->meta;
    std::uint32_t n = 0;
    if (meta.valid && meta.speed != 0.0f && readIndex_ < kOutputBufferFloats) {
        n = std::min(kFadeFloats, kOutputBufferFloats - readIndex_);
    }
    const float* next = current_->data.get() + readIndex_;
    // In place: kept_[keptRead_ + k] is read before kept_[k] is written, and k <= keptRead_ + k.
    for (std::uint32_t k = 0; k < n; ++k) {
        float v = next[k];
        const std::uint32_t j = keptRead_ + k;
        if (j < keptLength_) {
            const float share = KeptShare(j);
            v = share * kept_[j] + (1.0f - share) * v;
        }
        kept_[k] = v;
    }
    keptLength_ = n;
    keptRead_ = 0;
}

void LongBufferConsumer::FadeOutKept(float* out, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && keptRead_ < keptLength_; ++i, ++keptRead_) {
        const float share = KeptShare(keptRead_);
        out[i] = share * kept_[keptRead_] + (1.0f - share) * out[i];
    }
}

float LongBufferConsumer::KeptShare(std::uint32_t index) const {
    // A fade cut short (the replaced buffer had less left) runs the whole curve faster.
    const std::size_t frames = keptLength_ / 2;
    return fadeCurve_[std::size_t(index / 2) * fadeCurve_.size() / frames];
}

void LongBufferConsumer::nolock_emitAdjusted(float* out, std::uint32_t count, std::uint32_t n, float s,
                                             float phase) {
    const int m = SpeedAdjustNatural(scratch_.data(), n, s, phase, work_);
    const std::uint32_t produced = m < 0 ? 0 : std::uint32_t(m);
    std::memcpy(out, scratch_.data(), std::min(count, produced) * sizeof(float));
    if (produced < count) {
        zero(out + produced, count - produced);
    }
    if (s < 0.0f) {
        ReverseFrames(out, count);
    }
}

double LongBufferConsumer::nolock_GetDataScratch(float* out, std::uint32_t count, float speed) {
    float s = std::clamp(speed, -kMaxScratchSpeed, kMaxScratchSpeed);
    if (!std::isfinite(s) || (s > -kMinScratchSpeed && s < kMinScratchSpeed)) {
        s = 0.0f;
    }
    const double pos = startPosition_;
    const double end = pos + double(s) * count;
    if (s == 0.0f || end <= 0.0 || end >= double(trackLength_)) {
        zero(out, count);
        return pos;
    }
    const double span = double(count) * std::fabs(double(s));
    const double exactStart = s > 0.0f ? pos : pos - span;
    const auto lo = std::int64_t(EvenFloats(exactStart));
    const auto hi = std::int64_t(EvenFloatsUp(std::floor(exactStart + span)));
    const auto n = std::uint32_t(std::max<std::int64_t>(hi - lo, 2));
    ReadTrack(scratch_.data(), lo, n);
    const float phase = exactStart < 0.0 ? 0.0f : float(2.0 - (exactStart - double(lo)));
    nolock_emitAdjusted(out, count, n, s, phase);
    startPosition_ = std::clamp(pos + double(count) * s, 0.0, double(trackLength_));
    return startPosition_;
}

double LongBufferConsumer::nolock_GetDataNonThreaded(float* out, std::uint32_t count) {
    const LongBufferControls::PositionRequest request = controls_.LatestPositionRequest();
    if (request.sequence != seenRequest_) {
        seenRequest_ = request.sequence;
        startPosition_ = request.position;
    }
    const float s = controls_.PendingSpeed();
    const LongBufferControls::LoopSettings loop = controls_.Loop();
    const bool loopOn = loop.on && loop.length > 0;
    const double loopStart = loop.start;
    const double loopLength = loop.length;
    const double loopEnd = loopStart + loopLength;
    startPosition_ = std::max(startPosition_, 0.0);
    if (s == 0.0f) {
        zero(out, count);
        return startPosition_;
    }

    // The span one slice reads must fit the work area: faster speeds read in smaller slices.
    const double a = std::fabs(double(s));
    const auto slice = std::max<std::uint32_t>(
        2, std::min<std::uint32_t>(count, std::uint32_t(double(kDirectWorkFloats - 8) / a) & ~1u));
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t c = std::min(slice, count - done);
        std::uint32_t n = EvenFloats(double(c) * a);
        if (a != 1.0) {
            n += 2; // one frame more for the resampler's last output frame
        }
        auto from = std::int64_t(EvenFloats(startPosition_));
        if (loopOn) {
            while (double(from) >= loopEnd) {
                from -= std::int64_t(loopLength);
            }
            while (double(from) < loopStart) {
                from += std::int64_t(loopLength);
            }
            // Up to the loop end, then on from the loop start, as often as needed.
            std::uint32_t got = 0;
            while (got < n) {
                const auto room = std::uint32_t(std::max<std::int64_t>(std::int64_t(loopEnd) - from, 2));
                const std::uint32_t take = std::min(n - got, room);
                ReadTrack(scratch_.data() + got, from, take);
                got += take;
                from += take;
                if (double(from) >= loopEnd) {
                    from = std::int64_t(loopStart);
                }
            }
        } else {
            ReadTrack(scratch_.data(), from, n);
        }
        nolock_emitAdjusted(out + done, c, n, s, 0.0f);
        startPosition_ += double(c) * s;
        if (loopOn) {
            while (startPosition_ >= loopEnd) {
                startPosition_ -= loopLength;
            }
            while (startPosition_ < loopStart) {
                startPosition_ += loopLength;
            }
        }
        done += c;
    }
    if (double(trackLength_) <= double(EvenFloats(startPosition_)) + 2.0) {
        startPosition_ = double(trackLength_);
    }
    return startPosition_;
}

// --- dormant freeze and drag ----------------------------------------------------

void LongBufferConsumer::Freeze(bool on, LongBufferControls& controls) {
    std::uint32_t jumpTo = 0;
    {
        std::lock_guard lock(dragLock_);
        if (on) {
            frozen_ = true;
            dragPosition_ = std::clamp(ListenerPosition(), 0.0, double(trackLength_));
            dragTargetSeconds_ = dragPosition_ / kLongBufferFloatsPerSecond;
            dragSecondsLeft_ = 0.0;
            dragAccumulator_ = 0.0;
            return;
        }
        frozen_ = false;
        dragSecondsLeft_ = 0.0;
        jumpTo = EvenFloats(dragTargetSeconds_ * kLongBufferFloatsPerSecond);
    }
    controls.TrackPosSkipped(jumpTo);
}

void LongBufferConsumer::DragTo(double targetSeconds, double seconds) {
    std::lock_guard lock(dragLock_);
    if (frozen_ && std::isfinite(targetSeconds) && std::isfinite(seconds)) {
        dragTargetSeconds_ =
            std::clamp(targetSeconds, 0.0, double(trackLength_) / kLongBufferFloatsPerSecond);
        dragSecondsLeft_ += std::fabs(seconds);
    }
}

bool LongBufferConsumer::IsFrozen() const {
    std::lock_guard lock(dragLock_);
    return frozen_;
}

double LongBufferConsumer::ReadDragging(float* out, std::uint32_t count) {
    std::lock_guard lock(dragLock_);
    count = std::min(count, kMaxBlockFloats);
    const double length = double(trackLength_);
    const double target = dragTargetSeconds_ * kLongBufferFloatsPerSecond;
    const double gapSeconds = dragTargetSeconds_ - dragPosition_ / kLongBufferFloatsPerSecond;
    if (dragSecondsLeft_ <= 0.0 || std::fabs(gapSeconds) < 0.001) {
        zero(out, count);
        return dragPosition_;
    }
    const double v = gapSeconds / dragSecondsLeft_;
    const double a = std::fabs(v);
    if (a > 1.0) {
        // Normal speed, with a jump ahead every kDragJumpFloats floats.
        const std::int64_t from = v > 0.0 ? std::int64_t(EvenFloats(dragPosition_))
                                          : std::int64_t(EvenFloats(dragPosition_)) - std::int64_t(count);
        ReadTrack(out, from, count);
        if (v < 0.0) {
            ReverseFrames(out, count);
        }
        dragPosition_ += v > 0.0 ? double(count) : -double(count);
        dragAccumulator_ += count;
        while (dragAccumulator_ >= kDragJumpFloats) {
            dragAccumulator_ -= kDragJumpFloats;
            dragPosition_ += std::copysign((a - 1.0) * kDragJumpFloats, v);
            if (dragPosition_ <= 0.0 || dragPosition_ >= length) {
                dragPosition_ = std::clamp(dragPosition_, 0.0, length);
                dragSecondsLeft_ = 0.0;
                break;
            }
        }
    } else if (a >= 0.01) {
        const float s = float(std::copysign(std::max(a, 0.5), v));
        const std::uint32_t n = EvenFloatsUp(double(count) * std::fabs(s)) + 2;
        const std::int64_t from = s > 0.0f ? std::int64_t(EvenFloats(dragPosition_))
                                           : std::int64_t(EvenFloats(dragPosition_)) - std::int64_t(n);
        ReadTrack(scratch_.data(), from, n);
        nolock_emitAdjusted(out, count, n, s, 0.0f);
        dragPosition_ += double(count) * v;
    } else {
        zero(out, count);
        dragPosition_ = target;
    }
    dragSecondsLeft_ -= double(count) / kLongBufferFloatsPerSecond;
    if (dragSecondsLeft_ <= 0.0) {
        dragPosition_ = target;
    }
    dragPosition_ = std::clamp(dragPosition_, 0.0, length);
    return dragPosition_;
}

} // namespace tw
