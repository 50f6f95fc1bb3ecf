#include "engine/longbuffer/LongBufferProducer.h"

#include "engine/decoding/ChunkLoader.h"
#include "engine/longbuffer/LongBufferConsumer.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>

namespace tw {

LongBufferProducer::LongBufferProducer(Parts parts, std::unique_ptr<Stretcher> stretcher)
    : parts_(parts), trackLength_(parts.table.TrackLength()), renderer_(parts.table, std::move(stretcher)) {
    ring_.Allocate(LongBufferRing::ChunksForTrack(trackLength_));
}

std::uint32_t LongBufferProducer::PaceDivisor(std::uint32_t filled) {
    // At about 8 cycles a second and 0.25 s chunks: several times real time
    // while the ring is nearly empty, twice real time up to 50 chunks ahead,
    // then slower than the listener, so the ring settles near 50 chunks
    // (12.5 s) ahead.
    if (filled >= 100) {
        return 16;
    }
    if (filled >= 50) {
        return 4;
    }
    return 1;
}

void LongBufferProducer::ReportUnderruns() {
    const std::uint64_t underruns = parts_.consumer.Underruns();
    if (underruns != underrunsReported_) {
        underrunsReported_ = underruns;
        engineLog("No smaller buffer data!");
    }
}

unsigned LongBufferProducer::RunCycle() {
    ReportUnderruns();
    if (ring_.chunks == 0) {
        return kIdleMs; // no track: nothing to render, nothing to hand over
    }
    const std::uint32_t epoch = parts_.scratchEpoch.load(std::memory_order_acquire);
    if ((epoch & 1u) != 0) {
        return kIdleMs; // scratching: the callback reads the decoded track itself
    }

    if (HoldsTempoStep()) {
        lastAnswer_ = kDataWaitMs;
        return lastAnswer_;
    }

    // The callback's published state unchanged over a whole timed rest
    // (longer than any host block): the listener read nothing meanwhile. A
    // rest cut short by a wake always brings a change, or the callback's
    // own reading, with it.
    const OutputBlockExchange::ConsumerState consumer = parts_.exchange.ReadConsumer();
    const bool listenerIdle = lastAnswer_ == kCycleMs &&
                              consumer.generation == consumerAtLastCycle_.generation &&
                              consumer.readIndex == consumerAtLastCycle_.readIndex;

    parts_.controls.TakeSnapshot(snapshot_);
    parts_.loader.SetLoop(snapshot_.loopOn, snapshot_.loopStart, snapshot_.loopLength);
    parts_.loader.SetSpeedHint(snapshot_.speed);
    const bool changed = snapshot_.changed;
    if (changed) {
        ApplyChanges(epoch);
    }

    bool waited = false;
    bool refillPending = false;
    bool stopHandedOver = true;
    bool ringReady = false;
    const float speed = snapshot_.speed;
    if (speed != 0.0f) {
        auto more = [&] {
            const double processing = renderer_.ProcessingPosition();
            return speed < 0.0f ? processing > 0.0 : processing < double(trackLength_);
        };
        if (cycle_ % PaceDivisor(ring_.filled) == 0 && ring_.filled < ring_.chunks && more()) {
            waited = !RenderOneChunk();
        }
        if (!parts_.exchange.HasPosted()) {
            if (ring_.filled > 0) {
                refillPending = Refill(epoch);
            } else if (plan_.fromRingStart && !more()) {
                PostEnd(epoch); // a jump to (or past) the end: nothing to render there
            }
        }
        // A nearly empty ring gets more chunks now, after the refill.
        for (std::uint32_t n = 1; !changed && !waited && n < kLowRingChunksPerCycle &&
                                  ring_.filled < std::min(kLowRingChunks, ring_.chunks) && more();
             ++n) {
            waited = !RenderOneChunk();
        }
        if (refillPending && !waited && !parts_.exchange.HasPosted()) {
            refillPending = Refill(epoch); // the chunks just rendered may be what it lacked
        }
        ringReady = ring_.filled >= std::min(kLowRingChunks, ring_.chunks) || !more();
    } else {
        refill_ = false;
        stopHandedOver = PostStop(epoch);
    }
    parts_.loader.SetReadPosition(renderer_.NextReadPosition(snapshot_.pitchLocked));
    consumerAtLastCycle_ = parts_.exchange.ReadConsumer();

    cycle_ = (cycle_ + 1) % kCycleCounterWrap;
    lastAnswer_ = [&] {
        if (waited) {
            return kDataWaitMs;
        }
        if (changed || refillPending) {
            return kFollowUpMs;
        }
        const bool stoppedAndHandedOver = speed == 0.0f && stopHandedOver;
        const bool listenerAway = speed != 0.0f && listenerIdle && ringReady;
        return stoppedAndHandedOver || listenerAway ? kUntilWoken : kCycleMs;
    }();
    return lastAnswer_;
}

LongBufferProducer::ListenerView LongBufferProducer::ViewListener(std::uint32_t epoch) const {
    ListenerView view;
    const OutputBlockExchange::ConsumerState state = parts_.exchange.ReadConsumer();
    view.generation = state.generation;
    view.readIndex = state.readIndex;
    const OutputBlockMeta& meta = history_[state.generation % history_.size()];
    if (meta.generation == state.generation && meta.valid && meta.scratchEpoch == epoch) {
        view.live = true;
        view.meta = &meta;
        view.position = meta.PositionAt(state.readIndex, trackLength_);
        view.bufferSpeed = meta.speed;
    } else {
        view.position = parts_.consumer.ListenerPosition();
    }
    return view;
}

void LongBufferProducer::RestartAt(double pos, bool restartStretcher) {
    const float speed = snapshot_.speed;
    if (restartStretcher && snapshot_.pitchLocked && speed != 0.0f) {
        // Before the ring is emptied: the restart keeps the audio the listener was about to hear.
        renderer_.nolock_setTDStretchSpeed(ring_, speed, pos);
    } else {
        renderer_.SetPositions(pos);
    }
    ring_.Empty(pos, speed);
}

void LongBufferProducer::ApplyChanges(std::uint32_t epoch) {
    cycle_ = 0;
    // What the callback has not taken yet was rendered before these changes.
    // A new place, speed or loop makes it wrong, so it is taken back. A new
    // remix order or beat list leaves it a true continuation of what plays:
    // it stays, so that the callback never finds its buffer used up while
    // the replacement is made (that gap would move the track against the
    // beat), and the refill after it brings the change.
    if (snapshot_.positionChanged || snapshot_.speedChanged || snapshot_.loopChanged) {
        RetractPosted();
    }
    const ListenerView view = ViewListener(epoch);
    const float speed = snapshot_.speed;
    const bool wasLocked = ringLocked_;
    ringLocked_ = snapshot_.pitchLocked;
    const double bufferSpeed = std::fabs(double(view.bufferSpeed));
    const bool loopOn = snapshot_.loopOn && snapshot_.loopLength > 0;
    const double loopStart = snapshot_.loopStart;
    const double loopLength = snapshot_.loopLength;
    const double loopEnd = loopStart + loopLength;

    if (snapshot_.positionChanged) {
        const double target = snapshot_.newPosition;
        const double cur = view.position;
        const bool jump = snapshot_.speedChanged || snapshot_.positionFromScratch || !view.live ||
                          target < cur || target > cur + bufferSpeed * kMaxSkipFloats;
        if (jump) {
            // No crossfade: the ring is emptied first, the old audio is not the new place's.
            ring_.Empty(target, speed);
            RestartAt(target, true);
            plan_ = FillPlan{};
            stopPending_ = true;
        } else if (bufferSpeed > 0.0) {
            // A short forward skip: the ring stays, the next buffer starts that much later.
            plan_.skipFloats +=
                EvenFloats((target - cur) / std::min(bufferSpeed, double(Stretcher::kMaxTempo)));
        }
        refill_ = true;
        ring_.loopWrap = false;
    }

    if (snapshot_.speedChanged && !snapshot_.positionChanged) {
        ApplySpeedChange(view, wasLocked);
    }

    if (snapshot_.loopChanged && loopOn) {
        // The play point (or this cycle's jump target) past the new loop comes back into it.
        double p = plan_.fromRingStart ? ring_.base : view.position;
        const bool outside = speed >= 0.0f ? p > loopEnd : p < loopStart;
        if (outside) {
            while (p > loopEnd) {
                p -= loopLength;
            }
            while (p < loopStart) {
                p += loopLength;
            }
            const bool jumped = plan_.fromRingStart && plan_.entry == OutputBlockMeta::Entry::AtStart;
            const bool speedPlanned = plan_.fromRingStart && plan_.entry == OutputBlockMeta::Entry::FromIndex;
            RestartAt(p, true);
            if (plan_.fadeIn) {
                renderer_.DropCrossfade();
            }
            if (!speedPlanned) {
                plan_ = FillPlan{};
                if (!jumped && view.live) {
                    plan_.entry = OutputBlockMeta::Entry::FromIndex;
                    plan_.baseIndex = view.readIndex;
                    plan_.indexScale = 1.0;
                }
            }
            plan_.fromRingStart = true;
            plan_.skipFloats = 0;
            refill_ = true;
        }
    }

    if (snapshot_.remixChanged) {
        refill_ = true;
    }
}

void LongBufferProducer::ApplySpeedChange(const ListenerView& view, bool wasLocked) {
    const float speed = snapshot_.speed;
    double cur = view.position;
    if (snapshot_.loopOn && snapshot_.loopLength > 0) {
        while (cur >= double(snapshot_.LoopEnd())) {
            cur -= double(snapshot_.loopLength);
        }
    }
    RestartAt(cur, true);
    plan_ = FillPlan{};
    if (view.live && speed != 0.0f) {
        // The callback carries on where it is, the floats it hands out
        // meanwhile converted to the new speed.
        plan_.entry = OutputBlockMeta::Entry::FromIndex;
        plan_.baseIndex = view.readIndex;
        plan_.indexScale = std::fabs(double(view.bufferSpeed)) / std::fabs(double(speed));
        // A restarted stretcher's audio (or resampled audio in place of
        // stretched) does not join the old sample for sample, and the
        // callback takes the new buffer up wherever it has got to by then:
        // it fades the new one in there, in place of the renderer's
        // crossfade at the buffer's start.
        if (snapshot_.pitchLocked || wasLocked) {
            plan_.fadeIn = true;
            renderer_.DropCrossfade();
        }
    }
    stopPending_ = true;
    refill_ = true;
    ring_.loopWrap = false;
}

bool LongBufferProducer::RenderOneChunk() {
    const float speed = snapshot_.speed;
    const double a = std::fabs(double(speed));
    const bool reverse = speed < 0.0f;
    const bool pitch = snapshot_.pitchLocked;
    if (!renderer_.SourceReady(pitch, speed)) {
        parts_.loader.SetReadPosition(renderer_.NextReadPosition(pitch));
        parts_.loader.Wake();
        return false;
    }

    auto renderInto = [&](std::uint32_t chunk) {
        if (pitch) {
            renderer_.ProcessTDStretch(ring_, chunk, reverse, snapshot_);
        } else {
            renderer_.ProcessNaturalStretch(ring_, chunk, renderer_.ProcessingPosition(), reverse, snapshot_);
            renderer_.AdvancePositions(double(speed) * kRingChunkFloats);
        }
    };

    const bool loopOn = snapshot_.loopOn && snapshot_.loopLength > 0 && !reverse;
    const double loopStart = snapshot_.loopStart;
    const double loopEnd = loopStart + snapshot_.loopLength;
    const double ahead =
        std::min(ring_.base + a * double(ring_.filled) * kRingChunkFloats, double(trackLength_));

    if (loopOn && loopEnd <= ahead && ring_.loopWrap) {
        // Render the loop's start again in front of the play point.
        renderInto(ring_.loopWrapWriteChunk);
        ring_.loopWrapWriteChunk = (ring_.loopWrapWriteChunk + 1) % ring_.chunks;
        if (ring_.loopWrapWriteChunk == ring_.writeChunk) {
            ring_.loopWrap = false;
        }
        return true;
    }

    renderInto(ring_.writeChunk);
    ring_.writeChunk = (ring_.writeChunk + 1) % ring_.chunks;
    ring_.filled += 1;

    if (loopOn && !ring_.loopWrap && loopEnd <= renderer_.ProcessingPosition() &&
        loopStart < double(EvenFloats(ring_.base))) {
        // Rendering passed the loop's end and the ring no longer holds its
        // start: claim free chunks behind the read chunk back to the loop
        // start and render from there again, so the buffer finds the loop
        // start in the ring when it wraps.
        ring_.loopWrap = true;
        const double step = a * kRingChunkFloats;
        double p = ring_.base;
        while (p > loopStart && ring_.filled < ring_.chunks) {
            ring_.filled += 1;
            ring_.readChunk = (ring_.readChunk + ring_.chunks - 1) % ring_.chunks;
            p -= step;
        }
        if (pitch) {
            renderer_.nolock_setTDStretchSpeed(ring_, speed, p);
        } else {
            ring_.base = p;
            renderer_.SetPositions(p);
        }
        ring_.loopWrapWriteChunk = ring_.readChunk;
        ring_.filled = std::min(ring_.filled, ring_.chunks);
    }
    return true;
}

bool LongBufferProducer::Refill(std::uint32_t epoch) {
    const ListenerView view = ViewListener(epoch);
    const bool due = refill_ || plan_.fromRingStart || plan_.skipFloats > 0 ||
                     (view.live && view.readIndex >= kRefillAfterFloats);
    if (!due) {
        return false;
    }
    RefillStart from;
    if (plan_.fromRingStart) {
        from.startOffset = ring_.readChunk * kRingChunkFloats;
    } else {
        // Only from the buffer the callback plays now: after a dropped buffer
        // (a scratch came between) the producer waits for the jump that follows.
        if (!view.live || view.generation != lastPosted_) {
            return false;
        }
        from.startOffset = view.meta->ringOffset;
        from.readIndex = view.readIndex + plan_.skipFloats;
        from.loopJump = view.meta->loopJump;
        from.jumpIndex = view.meta->jumpIndex;
        from.jumpPosition = view.meta->jumpPosition;
        // Never hand out ring floats that were not rendered yet, unless the
        // rendering has reached the track's end (what lies past it is silenced below).
        const std::uint64_t needed =
            std::uint64_t(ring_.RelativeOffset(from.startOffset)) + from.readIndex + kOutputBufferFloats;
        if (!snapshot_.loopOn && needed > std::uint64_t(ring_.filled) * kRingChunkFloats &&
            !RenderedToTheEnd()) {
            return true;
        }
        if (view.readIndex >= kOutputBufferFloats && plan_.skipFloats == 0 &&
            needed > std::uint64_t(ring_.size)) {
            return true;
        }
    }

    OutputBlock* block = parts_.exchange.TakeFree();
    if (block == nullptr) {
        return true;
    }
    OutputBlockMeta meta;
    if (FillOutputBuffer(ring_, snapshot_, from, trackLength_, block->data.get(), meta)) {
        renderer_.ApplyCrossfade(block->data.get(), kOutputBufferFloats);
        if (!snapshot_.loopOn) {
            SilencePastTheEnd(*block, meta);
        }
        if (plan_.fromRingStart) {
            meta.entry = plan_.entry;
            meta.baseGeneration = view.generation;
            meta.baseIndex = plan_.baseIndex;
            meta.indexScale = plan_.indexScale;
            meta.fadeIn = plan_.fadeIn;
        } else {
            meta.entry = OutputBlockMeta::Entry::FromIndex;
            meta.baseGeneration = view.generation;
            meta.baseIndex = view.readIndex;
            meta.indexScale = 1.0;
        }
    } else {
        // No room for a whole buffer past the play point: the listener hears
        // silence from here until the next fill.
        if (view.meta == nullptr) {
            parts_.exchange.GiveBack(block);
            return false;
        }
        meta = *view.meta;
        meta.entry = OutputBlockMeta::Entry::Exhausted;
    }
    block->meta = meta;
    Post(block, epoch);
    return false;
}

bool LongBufferProducer::RenderedToTheEnd() const {
    const double processing = renderer_.ProcessingPosition();
    return snapshot_.speed < 0.0f ? processing <= 0.0 : processing >= double(trackLength_);
}

void LongBufferProducer::SilencePastTheEnd(OutputBlock& block, const OutputBlockMeta& meta) const {
    // The first output float whose track position lies outside the track.
    const double speed = std::fabs(double(meta.speed));
    const double room = meta.speed > 0.0f ? double(trackLength_) - meta.start : meta.start;
    if (speed == 0.0 || room >= speed * kOutputBufferFloats) {
        return;
    }
    const std::uint32_t from = std::min(kOutputBufferFloats, EvenFloatsUp(std::max(room, 0.0) / speed));
    std::fill(block.data.get() + from, block.data.get() + kOutputBufferFloats, 0.0f);
}

void LongBufferProducer::PostEnd(std::uint32_t epoch) {
    OutputBlock* block = parts_.exchange.TakeFree();
    if (block == nullptr) {
        return;
    }
    std::fill(block->data.get(), block->data.get() + kOutputBufferFloats, 0.0f);
    OutputBlockMeta meta;
    meta.valid = true;
    meta.start = ring_.base;
    meta.speed = snapshot_.speed;
    meta.entry = OutputBlockMeta::Entry::AtStart;
    block->meta = meta;
    Post(block, epoch);
}

bool LongBufferProducer::PostStop(std::uint32_t epoch) {
    const OutputBlockMeta& latest = history_[lastPosted_ % history_.size()];
    const bool needed =
        stopPending_ || latest.generation != lastPosted_ || !latest.valid || latest.speed != 0.0f;
    if (!needed) {
        return true;
    }
    if (parts_.exchange.HasPosted()) {
        return false;
    }
    OutputBlock* block = parts_.exchange.TakeFree();
    if (block == nullptr) {
        return false;
    }
    const ListenerView view = ViewListener(epoch);
    OutputBlockMeta meta;
    meta.valid = true;
    meta.speed = 0.0f;
    meta.start = plan_.fromRingStart ? ring_.base : view.position;
    meta.entry = OutputBlockMeta::Entry::AtStart;
    block->meta = meta;
    Post(block, epoch);
    return true;
}

void LongBufferProducer::Post(OutputBlock* block, std::uint32_t epoch) {
    // A new generation never takes the history slot of the block the callback plays.
    const std::uint32_t playing = parts_.exchange.ReadConsumer().generation;
    do {
        ++generation_;
    } while (generation_ == 0 || generation_ % history_.size() == playing % history_.size());
    block->meta.generation = generation_;
    block->meta.scratchEpoch = epoch;
    block->meta.positionSequence = snapshot_.positionSequence;
    history_[generation_ % history_.size()] = block->meta;
    beforeLastPosted_ = lastPosted_;
    lastPosted_ = generation_;
    lastPostedAt_ = std::chrono::steady_clock::now();
    if (block->meta.fadeIn) {
        lastFadePostedAt_ = lastPostedAt_;
    }
    postedPlan_ = plan_;
    postedStop_ = stopPending_;
    parts_.exchange.Post(block);
    refill_ = false;
    stopPending_ = false;
    plan_ = FillPlan{};
    plan_.fromRingStart = false;
}

bool LongBufferProducer::HoldsTempoStep() const {
    const auto now = std::chrono::steady_clock::now();
    const bool waiting = parts_.exchange.HasPosted() && now - lastPostedAt_ <= kMaxTempoStepHold;
    const bool fading = now - lastFadePostedAt_ < kFadeStepHold;
    return (waiting || fading) &&
           parts_.controls.OnlyATempoStepPending(snapshot_.speed, snapshot_.pitchLocked);
}

void LongBufferProducer::RetractPosted() {
    if (!parts_.exchange.Retract()) {
        return;
    }
    lastPosted_ = beforeLastPosted_;
    plan_ = postedPlan_;
    stopPending_ = postedStop_;
    refill_ = true;
}

} // namespace tw
