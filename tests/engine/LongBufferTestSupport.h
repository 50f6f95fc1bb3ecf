#pragma once

// Long-buffer processors on an in-memory ramp (frame i spells i), with the
// producer and loader cycles run by the test, one block at a time, as the
// threads and the output callback would run them.

#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "support/AudioFixtures.h"
#include "support/FakeStretcher.h"
#include "support/MemoryAudioDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tw::test {

inline constexpr std::int64_t kFramesPerSecond = 44100;

// What one block handed out: its floats and the positions around it.
struct PulledBlock {
    double before = 0.0;
    double after = 0.0;
    std::vector<float> floats;
};

// Where a held tone played out (interleaved stereo, left channel looked at)
// jumps: its second difference stays within (2 pi hz / 44100)^2 x level (at
// a speed up to `speed`, the tone that much higher; resampled below speed 1,
// up to about 4 times that), and a jump is one over 6 times that (a tick in
// the speakers). Counted once per 256 frames.
struct ToneJumps {
    int count = 0;
    double largest = 0.0;
    double ownLargest = 0.0;
};
inline ToneJumps toneJumps(const std::vector<float>& floats, double hz, float level, double speed = 1.0) {
    const double step = 2.0 * M_PI * hz * speed / 44100.0;
    ToneJumps jumps;
    jumps.ownLargest = step * step * double(level);
    for (std::size_t i = 4; i < floats.size(); i += 2) {
        const double d = std::fabs(double(floats[i]) - 2.0 * double(floats[i - 2]) + double(floats[i - 4]));
        jumps.largest = std::max(jumps.largest, d);
        if (d > 6.0 * jumps.ownLargest) {
            ++jumps.count;
            i += 2 * 256;
        }
    }
    return jumps;
}

class LongBufferTest : public ::testing::Test {
protected:
    void TearDown() override { DJAudioFile::SetDecoderFactory(nullptr); }

    // A processor on a ramp of `frames` frames; no threads; the fake stretcher
    // unless `realStretcher`.
    // `stretcherDelay` and `stretcherPad` give the fake a latency.
    std::unique_ptr<LongBufferProcessor> open(std::int64_t frames, bool threaded = true,
                                              bool realStretcher = false, unsigned stretcherDelay = 0,
                                              unsigned stretcherPad = 0) {
        return openSamples(MemoryAudioDecoder::ramp(frames), threaded, realStretcher, stretcherDelay,
                           stretcherPad);
    }
    // The same on the given interleaved stereo samples.
    std::unique_ptr<LongBufferProcessor> openSamples(std::shared_ptr<const std::vector<float>> samples,
                                                     bool threaded = true, bool realStretcher = false,
                                                     unsigned stretcherDelay = 0, unsigned stretcherPad = 0) {
        DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
        LongBufferProcessor::Options options;
        options.startThreads = false;
        if (!realStretcher) {
            options.makeStretcher = [stretcherDelay, stretcherPad] {
                return std::make_unique<FakeStretcher>(std::make_shared<FakeStretcher::Record>(),
                                                       stretcherDelay, stretcherPad);
            };
        }
        auto proc = std::make_unique<LongBufferProcessor>(options);
        proc->SetFilePath("ramp-in-memory", threaded);
        DJAudioFile::SetDecoderFactory(nullptr);
        return proc;
    }

    // One turn: a loader pass, a producer cycle (streamed), one block read.
    PulledBlock pull(LongBufferProcessor& proc, unsigned floats = kBlockFloats) {
        proc.RunLoaderPass();
        if (proc.IsThreaded()) {
            proc.RunProducerCycle();
        }
        return read(proc, floats);
    }
    // A block read alone.
    PulledBlock read(LongBufferProcessor& proc, unsigned floats = kBlockFloats) {
        PulledBlock block;
        block.before = last_;
        block.floats.resize(floats);
        block.after = proc.GetData(block.floats.data(), floats);
        last_ = block.after;
        return block;
    }
    // Pulls until a block moves the position (the first audible block after a
    // change); at most `turns` turns.
    PulledBlock pullUntilMoving(LongBufferProcessor& proc, int turns = 20) {
        PulledBlock block;
        for (int i = 0; i < turns; ++i) {
            block = pull(proc);
            if (block.after != block.before) {
                return block;
            }
        }
        ADD_FAILURE() << "the position never moved";
        return block;
    }

    // Frame index of frame i of a block, or -1 when it is not a ramp value.
    static std::int64_t frameAt(const PulledBlock& block, std::size_t i) {
        return rampFrameIndex(block.floats[2 * i], block.floats[2 * i + 1]);
    }
    static bool silent(const PulledBlock& block) {
        for (float f : block.floats) {
            if (f != 0.0f) {
                return false;
            }
        }
        return true;
    }
    // Every frame of the block is the ramp from `first` on; the failure names the first mismatch.
    static ::testing::AssertionResult isRampFrom(const PulledBlock& block, std::int64_t first) {
        for (std::size_t i = 0; i < block.floats.size() / 2; ++i) {
            if (block.floats[2 * i] != rampLeft(first + std::int64_t(i)) ||
                block.floats[2 * i + 1] != rampRight(first + std::int64_t(i))) {
                return ::testing::AssertionFailure() << "frame " << i << " is " << frameAt(block, i)
                                                     << ", expected " << first + std::int64_t(i);
            }
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr unsigned kBlockFloats = 1024;
    double last_ = 0.0;
};

} // namespace tw::test
