// The bit-crusher: hold periods per bit level, the glide of the wet level,
// stored levels, restarts on a change, and history across blocks.

#include "../EffectTestSupport.h"

#include "engine/effects/BitcrusherEffect.h"
#include "engine/effects/ChorusEffect.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tw {
namespace {

using effect_test::ApplyInBlocks;
using effect_test::Noise;

// Checks BitcrusherEffect against values worked out by hand, mostly on a ramp whose samples name
// their own frame, so a held or blended output shows which input frames it came from. The tests
// set levels first and then push interleaved stereo floats through Apply, directly or by way of
// ApplyInBlocks. The effect keeps its place in the hold cycle and the held frame between Apply
// calls, so runs that are to be compared each start with a new effect. The last test changes
// levels and copies the effect from a function passed to ApplyWhileChanging.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frame k holds k in the left channel and −k in the right.
std::vector<float> Ramp(std::size_t frames, float start = 1.0f) {
    // With the default start, frame k holds k + 1, so no input frame equals the zero that a glide
    // starts from. A later start continues an earlier ramp: Ramp(5) ends at 5 and Ramp(5, 6.0f)
    // goes on from 6 to 10.
    std::vector<float> out(2 * frames);
    for (std::size_t k = 0; k < frames; ++k) {
        out[2 * k] = start + float(k);
        out[2 * k + 1] = -(start + float(k));
    }
    return out;
}

TEST(BitcrusherTest, BitLevelSetsTheHoldAndWetLevelTheGlide) {
    struct Case {
        float bitLevel;
        float wetLevel;
        unsigned hold;
        float glide;
        unsigned glideWhole;
    };
    // The rows fit a hold of twenty times the bit level, rounded down but at least 1, and a glide
    // of wet level times hold, at most hold − 1. Levels 0.5 and 0.33 give 10 and 3.3; levels 1.0
    // and 0.97 would give 19.4, which is cut to 19.
    const Case cases[] = {
        {0.04f, 0.0f, 1, 0.0f, 0},  {0.05f, 1.0f, 1, 0.0f, 0},   {0.1f, 0.0f, 2, 0.0f, 0},
        {0.5f, 0.0f, 10, 0.0f, 0},  {0.5f, 0.5f, 10, 5.0f, 5},   {0.5f, 0.33f, 10, 3.3f, 3},
        {0.99f, 0.0f, 19, 0.0f, 0}, {1.0f, 1.0f, 20, 19.0f, 19}, {1.0f, 0.97f, 20, 19.0f, 19},
    };
    for (const Case& c : cases) {
        const BitcrusherHold h = BitcrusherHoldFor(c.bitLevel, c.wetLevel);
        EXPECT_EQ(h.holdFrames, c.hold) << c.bitLevel << " " << c.wetLevel;
        EXPECT_FLOAT_EQ(h.glideFrames, c.glide) << c.bitLevel << " " << c.wetLevel;
        EXPECT_EQ(h.glideWholeFrames, c.glideWhole) << c.bitLevel << " " << c.wetLevel;
    }
}

TEST(BitcrusherTest, LevelsOutsideZeroToOneStoreZero) {
    struct Case {
        float in;
        float stored;
    };
    // A level out of range is not moved to the nearest bound: 1.2 stores 0, not 1. NaN stores 0 as
    // well, so a later read gives a usable number.
    const Case cases[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {1.2f, 0.0f}, {-0.1f, 0.0f}, {kNaN, 0.0f}};
    for (const Case& c : cases) {
        BitcrusherEffect crusher(false);
        crusher.SetBitLevel(c.in);
        crusher.SetWetnessLevel(c.in);
        EXPECT_EQ(crusher.GetBitLevel(), c.stored) << c.in;
        EXPECT_EQ(crusher.GetWetnessLevel(), c.stored) << c.in;
    }
    // A bit level of 1.2 stores 0 and so leaves the audio alone.
    BitcrusherEffect crusher(false);
    // The valid level goes in first so that 1.2 has something to overwrite. If the setter merely
    // ignored 1.2, the level would stay 1.0 and the noise would come out held.
    crusher.SetBitLevel(1.0f);
    crusher.SetBitLevel(1.2f);
    std::vector<float> block = Noise(1024, 1);
    const std::vector<float> before = block;
    crusher.Apply(block.data(), 1024, 0, 0);
    EXPECT_EQ(block, before);
}

TEST(BitcrusherTest, HeldFramesAndGlidesPerLevel) {
    struct Case {
        const char* what;
        float bitLevel;
        float wetLevel;
        // The left value of frame k of the ramp 1, 2, 3, … that the effect gives.
        float (*expected)(std::size_t k);
    };
    const Case cases[] = {
        {"bit level 0.04: every frame passes", 0.04f, 0.0f,
         [](std::size_t k) {
             return 1.0f + float(k);
         }},
        {"bit level 0.5: frame one of ten passes, the next nine repeat it", 0.5f, 0.0f,
         [](std::size_t k) {
             // Integer division finds the frame that opened the hold: frame 37 gives 37 / 10 * 10
             // = 30, whose ramp value is 31.
             return 1.0f + float(k / 10 * 10);
         }},
        {"bit level 0.1: pairs", 0.1f, 0.0f,
         [](std::size_t k) {
             return 1.0f + float(k / 2 * 2);
         }},
        {"bit level and wet level 1: frames 1 to 18 glide from the previous hold, 19 holds", 1.0f, 1.0f,
         [](std::size_t k) {
             const std::size_t c = k % 20;
             const float held = 1.0f + float(k - c);
             // The first hold has none before it, so its glide starts from silence.
             const float previous = k < 20 ? 0.0f : held - 20.0f;
             if (c == 0) {
                 return held;
             }
             if (c < 19) {
                 // Worked for frame 25: c is 5, held is 21, previous is 1 and t is 5/19, which
                 // gives 1 + 20 * 5/19, about 6.26.
                 const float t = float(c) / 19.0f;
                 return t * held + (1.0f - t) * previous;
             }
             return held;
         }},
    };
    for (const Case& c : cases) {
        BitcrusherEffect crusher(false);
        crusher.SetWetnessLevel(c.wetLevel);
        crusher.SetBitLevel(c.bitLevel);
        std::vector<float> signal = Ramp(100);
        ApplyInBlocks(crusher, signal, {512});
        for (std::size_t k = 0; k < 100; ++k) {
            ASSERT_FLOAT_EQ(signal[2 * k], c.expected(k)) << c.what << " frame " << k;
            ASSERT_FLOAT_EQ(signal[2 * k + 1], -c.expected(k)) << c.what << " frame " << k;
        }
    }
}

TEST(BitcrusherTest, BitLevelZeroLeavesTheBlockBitForBit) {
    // The bit level is not set here, so this also pins that a new effect starts at 0 and passes
    // audio through whatever the wet level is.
    for (float wet : {0.0f, 0.5f, 1.0f}) {
        BitcrusherEffect crusher(false);
        crusher.SetWetnessLevel(wet);
        std::vector<float> block = Noise(2048, 2);
        const std::vector<float> before = block;
        crusher.Apply(block.data(), 2048, 0, 0);
        EXPECT_EQ(block, before) << wet;
    }
}

TEST(BitcrusherTest, OnlyAChangedLevelRestartsTheHoldCycle) {
    BitcrusherEffect crusher(false);
    crusher.SetBitLevel(0.5f); // hold 10
    std::vector<float> first = Ramp(5);
    // Ten floats are five frames, so the block ends halfway through the hold of ten and the next
    // block has to continue it.
    crusher.Apply(first.data(), 10, 0, 0);

    // The same level again: frames 5 to 9 still repeat frame 0.
    crusher.SetBitLevel(0.5f);
    std::vector<float> second = Ramp(5, 6.0f);
    crusher.Apply(second.data(), 10, 0, 0);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(second[2 * k], 1.0f) << k;
    }

    // A new level: the next frame starts a new hold.
    crusher.SetBitLevel(0.25f); // hold 5
    std::vector<float> third = Ramp(10, 11.0f);
    crusher.Apply(third.data(), 20, 0, 0);
    for (std::size_t k = 0; k < 10; ++k) {
        // Frames 0 to 4 give 11 and frames 5 to 9 give 16, the ramp values at which the two holds
        // of five begin.
        EXPECT_EQ(third[2 * k], 11.0f + float(k / 5 * 5)) << k;
    }
}

TEST(BitcrusherTest, OutputDoesNotDependOnBlockSizes) {
    const std::vector<float> input = Noise(20000, 3);
    // Each split gets its own effect, since a hold position left from another run would shift
    // every later hold. Results are compared exactly, so hold, glide and previous frame must carry
    // over a block edge without loss.
    auto run = [&](std::initializer_list<std::size_t> split) {
        BitcrusherEffect crusher(false);
        crusher.SetBitLevel(0.73f);
        crusher.SetWetnessLevel(0.6f);
        std::vector<float> signal = input;
        ApplyInBlocks(crusher, signal, split);
        return signal;
    };
    const std::vector<float> reference = run({1024});
    EXPECT_EQ(run({512, 512}), reference);
    EXPECT_EQ(run({2, 6, 38}), reference);
}

TEST(BitcrusherTest, SkippedAndTrailingOddFloatsAreLeftAlone) {
    BitcrusherEffect crusher(false);
    // A hold of 20 frames outlasts the five frames of the span, so each of them must repeat the
    // first one, floats 2 and 3.
    crusher.SetBitLevel(1.0f);
    std::vector<float> block = Noise(13, 4);
    const std::vector<float> before = block;
    crusher.Apply(block.data(), 13, 2, 0); // floats 2..11 are five frames; float 12 is odd
    EXPECT_EQ(block[0], before[0]);
    EXPECT_EQ(block[1], before[1]);
    EXPECT_EQ(block[12], before[12]);
    for (std::size_t i = 2; i < 12; i += 2) {
        EXPECT_EQ(block[i], before[2]) << i;
        EXPECT_EQ(block[i + 1], before[3]) << i;
    }
}

TEST(BitcrusherTest, SetFromEffectCopiesTheLevelsOfAnotherBitcrusherOnly) {
    BitcrusherEffect playing(false);
    playing.SetBitLevel(0.6f);
    playing.SetWetnessLevel(0.2f);
    BitcrusherEffect copy(false);
    copy.SetFromEffect(playing);
    EXPECT_EQ(copy.GetBitLevel(), 0.6f);
    EXPECT_EQ(copy.GetWetnessLevel(), 0.2f);

    BitcrusherEffect unrelated(false);
    unrelated.SetFromEffect(ChorusEffect(false));
    EXPECT_EQ(unrelated.GetBitLevel(), 0.0f);
}

TEST(BitcrusherTest, LevelsChangeAndAMonitorCopyIsTakenWhileBlocksArePlayed) {
    BitcrusherEffect crusher(false);
    BitcrusherEffect monitorCopy(false);
    effect_test::ApplyWhileChanging(crusher, [&](std::uint32_t step) {
        // The level walks through 0.0 to 1.0 in eleven steps while step % 3 picks the action. As 3
        // and 11 share no factor, 33 steps in a row pair each action with each level. The function
        // itself asserts nothing.
        const float level = float(step % 11) / 10.0f;
        switch (step % 3) {
        case 0:
            crusher.SetBitLevel(level);
            break;
        case 1:
            crusher.SetWetnessLevel(level);
            break;
        default:
            monitorCopy.SetFromEffect(crusher);
        }
    });
}

} // namespace
} // namespace tw
