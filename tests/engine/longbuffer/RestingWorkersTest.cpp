// The renderer's two threads rest while they have nothing to do and wake on
// the request that gives them work: the loader once its pass left nothing
// undone, the producer once its render is stopped or its listener stopped
// reading. Each rest ends on the first request that needs them, never later.

#include "../LongBufferTestSupport.h"

#include "engine/longbuffer/LongBufferProducer.h"
#include "engine/util/ReadWriteLock.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <functional>
#include <thread>

namespace tw::test {
namespace {

class RestingWorkersTest : public LongBufferTest {
protected:
    // A producer cycle with no read in between, until it answers that it
    // rests until woken; false when it never does within `cycles`.
    static bool cycleUntilResting(LongBufferProcessor& proc, int cycles = 400) {
        for (int i = 0; i < cycles; ++i) {
            if (proc.RunProducerCycle() == LongBufferProducer::kUntilWoken) {
                return true;
            }
        }
        return false;
    }
    static void drainWakes(LongBufferProcessor& proc) {
        while (proc.RestProducer(0)) {
        }
    }
};

// --- the loader ------------------------------------------------------------------

TEST_F(RestingWorkersTest, ALoaderPassSaysWhenItLeftNothingToDo) {
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole file");
        auto proc = open(120 * kFramesPerSecond, streamed);
        if (streamed) {
            // The producer's read position sets the store's windows: more
            // seconds than one pass decodes.
            proc->RunProducerCycle();
        }
        int passes = 1;
        while (proc->RunLoaderPass()) {
            ASSERT_LT(++passes, 10) << "the work a pass leaves shrinks";
        }
        EXPECT_FALSE(proc->RunLoaderPass()) << "nothing new: nothing to do";

        // A jump far away gives it work again; done, it says so again.
        proc->TrackPosSkipped(100 * 88200);
        if (streamed) {
            proc->RunProducerCycle();
            EXPECT_TRUE(proc->RunLoaderPass()) << "the new windows take more than one pass";
        }
        for (int i = 0; proc->RunLoaderPass(); ++i) {
            ASSERT_LT(i, 10);
        }
        const PulledBlock block = pullUntilMoving(*proc);
        // The target's audio is there (the first block may start a little after it).
        EXPECT_GE(frameAt(block, 0), 100 * kFramesPerSecond);
        EXPECT_LT(frameAt(block, 0), 101 * kFramesPerSecond);
        EXPECT_TRUE(isRampFrom(block, frameAt(block, 0)));
    }
}

TEST_F(RestingWorkersTest, AnIdleLoaderThreadPassesOnlyWhenGivenWork) {
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole file");
        auto samples = MemoryAudioDecoder::ramp(60 * kFramesPerSecond);
        DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
        LongBufferProcessor proc; // real threads
        proc.SetFilePath("ramp-in-memory", streamed);
        DJAudioFile::SetDecoderFactory(nullptr);

        // A progress condition, not a timing one: the bound only keeps a
        // broken build from hanging the test.
        auto waitFor = [](const std::function<bool()>& condition) { return waitUntil(condition); };
        ASSERT_TRUE(waitFor([&] { return proc.GetLoaderIdleRests() >= 1; })) << "the loader waits for work";
        const std::uint64_t rests = proc.GetLoaderIdleRests();
        const std::uint64_t passes = proc.GetLoaderPasses();
        EXPECT_EQ(proc.GetLoaderIdleRests(), rests);
        EXPECT_EQ(proc.GetLoaderPasses(), passes) << "no pass while it waits";

        // A jump gives it work: it passes, then waits again.
        proc.TrackPosSkipped(40 * 88200);
        ASSERT_TRUE(waitFor([&] { return proc.GetLoaderIdleRests() > rests; }));
        EXPECT_GT(proc.GetLoaderPasses(), passes);
    }
}

// --- the producer -----------------------------------------------------------------

TEST_F(RestingWorkersTest, AStoppedRenderRestsUntilTheSpeedComesBack) {
    // The speed comes back from a control thread, or from the output
    // callback (a smooth move or the beat master starting the render).
    for (const bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "from the callback" : "from a control");
        auto proc = open(30 * kFramesPerSecond);
        pullUntilMoving(*proc);
        proc->SetSpeed(0.0f);
        ASSERT_TRUE(cycleUntilResting(*proc, 4)) << "stopped, the stop handed over";
        drainWakes(*proc);
        EXPECT_EQ(proc->RunProducerCycle(), LongBufferProducer::kUntilWoken) << "and stays so";
        drainWakes(*proc);
        if (fromCallback) {
            AudioThreadScope audioThread;
            proc->SetSpeed(1.0f);
        } else {
            proc->SetSpeed(1.0f);
        }
        EXPECT_TRUE(proc->RestProducer(0)) << "the first speed step wakes it";
        const PulledBlock block = pullUntilMoving(*proc);
        EXPECT_TRUE(isRampFrom(block, std::int64_t(block.before) / 2));
    }
}

TEST_F(RestingWorkersTest, AListenerThatStopsReadingLetsTheProducerRestAndWakesItOnReadingAgain) {
    auto proc = open(60 * kFramesPerSecond);
    pullUntilMoving(*proc);
    // While the callback reads between cycles, the producer never rests untimed.
    for (int i = 0; i < 200; ++i) {
        proc->RunLoaderPass();
        ASSERT_NE(proc->RunProducerCycle(), LongBufferProducer::kUntilWoken) << "turn " << i;
        read(*proc);
    }
    // The callback stops reading (the deck stopped): the producer fills its
    // ring ahead and rests.
    for (int i = 0; i < 100; ++i) {
        proc->RunLoaderPass();
    }
    ASSERT_TRUE(cycleUntilResting(*proc));
    drainWakes(*proc);
    // Reading again: seamless, and the producer is woken halfway through the buffer.
    const double resumedAt = last_;
    bool woken = false;
    for (std::uint32_t floats = 0; floats <= kOutputBufferFloats && !woken; floats += kBlockFloats) {
        const PulledBlock block = read(*proc);
        ASSERT_TRUE(isRampFrom(block, std::int64_t(block.before) / 2));
        woken = proc->RestProducer(0);
    }
    EXPECT_TRUE(woken);
    EXPECT_GT(last_, resumedAt);
}

} // namespace
} // namespace tw::test
