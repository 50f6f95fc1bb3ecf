#pragma once

// LongBufferProducer: one cycle of a streamed sound's producer thread. It
// takes a snapshot of the pending changes, reacts to them (a jump or a speed,
// pitch-lock or loop change empties the ring and restarts rendering from the
// listener's point; a short forward skip keeps the ring), renders the next
// chunk into the ring at a pace set by how full the ring is, and refills the
// output buffer from the ring, handing it to the output callback through the
// OutputBlockExchange.
//
// Threads: RunCycle runs on the producer thread (or a test's thread, with no
// producer thread running); everything here belongs to that thread. It reads
// the callback's published state (exchange, listener position, scratch epoch)
// through atomics and never waits for the callback.

#include "engine/longbuffer/ChunkRenderer.h"
#include "engine/longbuffer/LongBufferControls.h"
#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferRing.h"
#include "engine/longbuffer/OutputBlockExchange.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tw {

class ChunkLoader;
class LongBufferConsumer;

class LongBufferProducer {
public:
    // The rest between cycles when nothing wakes the producer. While the
    // deck plays, the callback wakes it each time it passes the middle of an
    // output buffer (8 times a second), which is when a refill is due; a
    // change made on a control thread wakes it at once. The output callback's
    // own changes (a smooth move's speed steps, a looping sound's wrap) do
    // not wake it, except the wrap.
    static constexpr unsigned kCycleMs = 250;
    // What a cycle answers when nothing is left for the producer to do until
    // something wakes it: no track, a scratch (the callback reads the decoded
    // track itself; its end wakes the producer), a stopped render whose stop
    // is handed over (a control's change, or the callback starting the render
    // again, wakes it), or a listener that read nothing over a whole timed
    // rest, with no refill left to hand over and the ring ahead filled
    // (reading again, the callback wakes it halfway through its buffer).
    // The producer then rests with no deadline.
    static constexpr unsigned kUntilWoken = LongBufferControls::kNoDeadline;
    // The rest after a cycle that applied changes: more tend to follow (a
    // fader being moved, a smooth move's steps), and the callback's speed
    // steps are taken up at this pace.
    static constexpr unsigned kFollowUpMs = 15;
    static constexpr unsigned kIdleMs = kUntilWoken;
    // While fewer than kLowRingChunks chunks are ahead, a cycle renders up to
    // this many (the cycle that reacts to a change renders one, so that its
    // refill comes first).
    static constexpr std::uint32_t kLowRingChunks = 12;
    static constexpr std::uint32_t kLowRingChunksPerCycle = 4;
    // After a cycle that found its track data not yet decoded.
    static constexpr unsigned kDataWaitMs = 2;
    static constexpr std::uint32_t kCycleCounterWrap = 49000;
    static constexpr std::uint32_t kInitialCycleCounter = 3;
    // A tempo step that comes while the buffer made for the step before is
    // still waiting for the callback waits until the callback took it, up to
    // this long. Taking the buffer back instead would leave the callback
    // nothing new when steps come faster than a buffer is rendered (a
    // controller's fader sends hundreds a second): it would play its last
    // buffer to the end and fall silent.
    static constexpr std::chrono::milliseconds kMaxTempoStepHold{100};
    // A tempo step also waits this long after a buffer that the callback
    // fades in was posted, so that a fader's steps make a restart about
    // every fade (LongBufferConsumer::kFadeFloats) rather than one fade
    // over another.
    static constexpr std::chrono::milliseconds kFadeStepHold{40};
    // A forward move up to this many buffer floats (at the buffer's speed) keeps the ring.
    static constexpr std::uint32_t kMaxSkipFloats = 11025;

    struct Parts {
        LongBufferControls& controls;
        const DecodedChunkTable& table;
        ChunkLoader& loader;
        OutputBlockExchange& exchange;
        const LongBufferConsumer& consumer;
        const std::atomic<std::uint32_t>& scratchEpoch;
    };

    LongBufferProducer(Parts parts, std::unique_ptr<Stretcher> stretcher);

    // One cycle; returns the milliseconds to sleep before the next.
    unsigned RunCycle();

    // Inspection (the producer's thread, or a test that runs the cycles itself).
    const LongBufferRing& Ring() const { return ring_; }
    const ChunkRenderer& Renderer() const { return renderer_; }
    std::uint32_t CycleCounter() const { return cycle_; }
    // The render pace: a chunk is rendered in cycles whose counter is a
    // multiple of this (with the playing deck's 8 or more cycles a second).
    static std::uint32_t PaceDivisor(std::uint32_t filled);

private:
    struct ListenerView {
        bool live = false; // the callback plays a block of the current scratch epoch
        std::uint32_t generation = 0;
        std::uint32_t readIndex = 0;
        double position = 0.0;
        float bufferSpeed = 0.0f;
        const OutputBlockMeta* meta = nullptr;
    };
    // How the next output buffer is to be filled.
    struct FillPlan {
        bool fromRingStart = true; // the ring was emptied at the listener's point or a jump target
        OutputBlockMeta::Entry entry = OutputBlockMeta::Entry::AtStart;
        std::uint32_t baseIndex = 0;
        double indexScale = 1.0;
        std::uint32_t skipFloats = 0; // a forward skip that kept the ring
        bool fadeIn = false;          // the buffer's meta asks the callback to fade it in
    };

    ListenerView ViewListener(std::uint32_t epoch) const;
    void ApplyChanges(std::uint32_t epoch);
    // A new speed (or pitch lock) at the listener's place; `wasLocked`: the ring's audio was stretched.
    void ApplySpeedChange(const ListenerView& view, bool wasLocked);
    // Rebases rendering at `pos` (positions or a stretcher restart) and empties the ring.
    void RestartAt(double pos, bool restartStretcher);
    // Renders one chunk; false when its track data is not decoded yet.
    bool RenderOneChunk();
    // Refills the output buffer when due. Returns true when a refill was due
    // but could not be handed over yet (the ring not rendered far enough, no
    // free buffer): the producer then looks again soon.
    bool Refill(std::uint32_t epoch);
    // Hands the callback a silent buffer holding the position, when one is
    // due; false when one is due but could not be handed over yet.
    bool PostStop(std::uint32_t epoch);
    // A silent buffer at the jump target when nothing lies there to render (the track's end).
    void PostEnd(std::uint32_t epoch);
    bool RenderedToTheEnd() const;
    // Zeroes the floats of a filled buffer that lie past the track's end (or before its start).
    void SilencePastTheEnd(OutputBlock& block, const OutputBlockMeta& meta) const;
    void Post(OutputBlock* block, std::uint32_t epoch);
    void RetractPosted();
    // The pending change is a tempo step to be held (kMaxTempoStepHold, kFadeStepHold).
    bool HoldsTempoStep() const;
    void ReportUnderruns();

    Parts parts_;
    const std::uint64_t trackLength_;
    LongBufferInfo snapshot_;
    LongBufferRing ring_;
    ChunkRenderer renderer_;
    std::uint32_t cycle_ = kInitialCycleCounter;
    bool refill_ = true;
    FillPlan plan_;
    FillPlan postedPlan_;
    // The position a silent (speed 0) buffer holds, when a jump came at speed 0.
    bool stopPending_ = false;
    bool postedStop_ = false;
    // Whether the ring's audio is stretched (pitch lock) or resampled.
    bool ringLocked_ = false;
    std::uint32_t generation_ = 0;
    std::uint32_t lastPosted_ = 0;
    std::uint32_t beforeLastPosted_ = 0;
    std::chrono::steady_clock::time_point lastPostedAt_{};
    std::chrono::steady_clock::time_point lastFadePostedAt_{};
    std::array<OutputBlockMeta, 8> history_{};
    std::uint64_t underrunsReported_ = 0;
    // What the callback had published when the last cycle ended, and the
    // rest that cycle asked for.
    OutputBlockExchange::ConsumerState consumerAtLastCycle_{};
    unsigned lastAnswer_ = kFollowUpMs;
};

} // namespace tw
