// The producer thread, the loader thread, the output callback and a control
// thread working on one processor at once: speed changes, pitch lock, jumps,
// loops, remix and scratching on and off while the callback reads. Run under
// ThreadSanitizer this shows the hand-overs need no lock on the callback's side.

#include "../LongBufferTestSupport.h"

#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "support/FakeStretcher.h"
#include "support/MemoryAudioDecoder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

class LongBufferConcurrencyTest : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { DJAudioFile::SetDecoderFactory(nullptr); }

    // Waits until the loader has run `passes` passes (a progress condition,
    // not a timing one; the bound only keeps a starved machine from hanging the test).
    static void waitForLoaderPasses(const LongBufferProcessor& proc, std::uint64_t passes) {
        EXPECT_TRUE(waitUntil([&] { return proc.GetLoaderPasses() >= passes; }))
            << "the loader ran " << proc.GetLoaderPasses() << " passes";
    }
};

TEST_P(LongBufferConcurrencyTest, CallbackProducerAndControlsRunAtOnce) {
    const bool threaded = GetParam();
    constexpr std::int64_t kFrames = 30 * 44100;
    auto samples = MemoryAudioDecoder::ramp(kFrames);
    DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
    LongBufferProcessor proc; // real threads, real stretcher
    proc.SetFilePath("ramp-in-memory", threaded);
    ASSERT_EQ(proc.GetTrackLength(), std::uint64_t(2 * kFrames));

    std::atomic<bool> controlsDone{false};
    std::atomic<int> badFloats{0};
    std::atomic<int> badPositions{0};
    std::thread callback([&] {
        std::vector<float> block(1024);
        int blocks = 0;
        while (!controlsDone.load() || blocks < 200) {
            const double position = proc.GetData(block.data(), unsigned(block.size()));
            for (float f : block) {
                if (!std::isfinite(f) || std::fabs(f) > 2.0f) {
                    badFloats.fetch_add(1);
                }
            }
            if (!std::isfinite(position) || position < -1e6 ||
                position > double(proc.GetTrackLength()) + 1e6) {
                badPositions.fetch_add(1);
            }
            ++blocks;
            // A host's callbacks come with time between them.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The loader runs at normal priority and may start late on a busy machine;
    // the controls begin once it is under way so that all four threads overlap.
    waitForLoaderPasses(proc, 1);
    const std::uint64_t passesBeforeControls = proc.GetLoaderPasses();

    const float speeds[] = {1.0f, 1.07f, 0.9f, 0.0f, -1.0f, 2.5f, 1.0f};
    const float beats[] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
    for (int round = 0; round < 140; ++round) {
        switch (round % 7) {
        case 0:
            proc.SetSpeed(speeds[(round / 7) % 7]);
            break;
        case 1:
            proc.SetSpeedPitchLock(round % 3 == 0);
            break;
        case 2:
            proc.TrackPosSkipped(unsigned((round * 7919) % (2 * kFrames)) & ~1u);
            break;
        case 3:
            proc.SetDoScratch(true);
            proc.SetScratchSpeed(round % 2 == 0 ? 1.5f : -0.7f);
            break;
        case 4:
            proc.SetDoScratch(false);
            break;
        case 5:
            if (round % 2 == 0) {
                proc.SetSegmentLoopOn(2.0f, 1.0f);
            } else {
                proc.SetSegmentLoopOff();
            }
            break;
        default:
            proc.SetBeats(beats, 5);
            proc.SetBeatRemixSize(4);
            proc.SetBeatRemixTime(round % 4, (round / 4) % 4);
            proc.SetBeatRemixEnabled(round % 2 == 0);
            break;
        }
        // A user's moves come with time between them.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The controls gave the loader work (it rests between requests): it ran meanwhile.
    waitForLoaderPasses(proc, passesBeforeControls + 1);
    controlsDone = true;
    callback.join();

    EXPECT_EQ(badFloats.load(), 0);
    EXPECT_EQ(badPositions.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, LongBufferConcurrencyTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Streamed" : "WholeFile"; });

// A stretcher that takes its time: each batch of input costs it a fixed
// stretch of work, so a buffer (0.25 s) takes some milliseconds to render.
class SlowStretcher : public FakeStretcher {
public:
    void PutSamples(const float* frames, unsigned frameCount) override {
        std::this_thread::sleep_for(std::chrono::microseconds(400));
        FakeStretcher::PutSamples(frames, frameCount);
    }
};

// A controller's tempo fader sends a step every millisecond, faster than a
// pitch-locked buffer is rendered: each producer cycle finds a new step while
// the buffer made for the step before still waits for the callback. The
// callback still gets buffers on the way: it never runs out, and the track
// moves on at its pace.
TEST(TempoFaderTest, StepsFasterThanABufferIsRenderedNeverStarveTheCallback) {
    constexpr std::int64_t kFrames = 30 * 44100;
    constexpr unsigned kBlockFloats = 1024; // 11.6 ms
    constexpr int kBlocks = 180;            // about 2 s
    auto samples = MemoryAudioDecoder::ramp(kFrames);
    DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
    LongBufferProcessor::Options options;
    options.makeStretcher = [] { return std::make_unique<SlowStretcher>(); };
    LongBufferProcessor proc(options);
    proc.SetFilePath("ramp-in-memory", true);
    DJAudioFile::SetDecoderFactory(nullptr);
    proc.SetSpeedPitchLock(true);

    std::vector<float> block(kBlockFloats);
    // The first buffer: the deck has started.
    ASSERT_TRUE(waitUntil([&] { return proc.GetData(block.data(), kBlockFloats) > 0.0; }));
    const std::uint64_t underrunsBefore = proc.GetUnderrunCount();
    double started = proc.GetData(block.data(), kBlockFloats);

    std::atomic<bool> done{false};
    std::thread fader([&] {
        for (int step = 0; !done.load(); ++step) {
            proc.SetSpeed(1.0f + 0.04f * float(std::sin(step * 0.05)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    double position = started;
    for (int i = 0; i < kBlocks; ++i) {
        // A host's callbacks come a block's length apart.
        std::this_thread::sleep_for(std::chrono::microseconds(11600));
        position = proc.GetData(block.data(), kBlockFloats);
    }
    done = true;
    fader.join();

    EXPECT_EQ(proc.GetUnderrunCount() - underrunsBefore, 0u) << "the callback ran out of its buffer";
    // At a speed of 0.96 or more the blocks read move the track on by at
    // least 0.96 x their length; half of that leaves room for the buffer the
    // callback already held.
    EXPECT_GT(position - started, 0.5 * kBlocks * kBlockFloats) << "the track stood still";
}

// A DJ nudges the tempo of a pitch-locked deck playing a held tone. Each step
// restarts the stretcher at the listener's place while the callback plays on
// through the render; the buffer it then takes up continues the tone without
// a jump (a tick in the speakers).
TEST(TempoFaderTest, PitchLockedTempoStepsJoinWithoutAJump) {
    constexpr std::int64_t kFrames = 20 * 44100;
    constexpr double kHz = 220.0;
    constexpr float kLevel = 0.5f;
    constexpr unsigned kBlockFloats = 1024;
    auto samples = MemoryAudioDecoder::tone(kFrames, kHz, kLevel);
    DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
    LongBufferProcessor proc; // real threads, real stretcher
    proc.SetFilePath("tone-in-memory", true);
    DJAudioFile::SetDecoderFactory(nullptr);
    proc.SetSpeedPitchLock(true);
    proc.SetSpeed(1.02f);

    std::vector<float> block(kBlockFloats);
    ASSERT_TRUE(waitUntil([&] { return proc.GetData(block.data(), kBlockFloats) > 0.0; }));
    std::vector<float> heard;
    std::atomic<bool> done{false};
    std::thread steps([&] {
        const float tempos[] = {1.03f, 1.035f, 1.04f, 1.03f, 1.02f, 0.97f};
        for (float tempo : tempos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            proc.SetSpeed(tempo);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    while (!done.load()) {
        // As an offline render reads: on a machine too busy to render in
        // time the callback waits rather than hearing a gap, which would
        // hide what is looked at here. It still plays on through each
        // restart while the buffer it holds lasts.
        if (!waitUntil([&] { return proc.IsReadyFor(kBlockFloats); })) {
            ADD_FAILURE() << "the next block was never ready";
            break;
        }
        proc.GetData(block.data(), kBlockFloats);
        heard.insert(heard.end(), block.begin(), block.end());
        std::this_thread::sleep_for(std::chrono::microseconds(11600));
    }
    steps.join();

    ASSERT_EQ(proc.GetUnderrunCount(), 0u);
    const ToneJumps jumps = toneJumps(heard, kHz, kLevel, 1.04);
    EXPECT_EQ(jumps.count, 0) << "largest second difference " << jumps.largest << ", the tone's own at most "
                              << jumps.ownLargest;
}

} // namespace
} // namespace tw::test
