// The generic IIR filter: its difference equation, the unfiltered start,
// history across blocks of any length, coefficient limits, and settling to
// true silence.

#include "../EffectTestSupport.h"

#include "engine/effects/GenericFilterEffect.h"
#include "engine/effects/ReverbEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tw {
namespace {

using effect_test::AllFiniteAndNormal;
using effect_test::ApplyInBlocks;
using effect_test::Noise;

// A lone coefficient of 1. As the input side it contributes y = x, so a test can use it alone for
// an identity filter, or with feedback coefficients to look at the recursion by itself.
constexpr float kOne[] = {1.0f};

// An impulse of 1 in both channels at `frame`, in `frames` frames.
std::vector<float> Impulse(std::size_t frames, std::size_t frame) {
    // Samples are interleaved, left then right, so frame f takes floats 2·f and 2·f + 1. `frame`
    // must be below `frames`, or the two writes land past the end.
    std::vector<float> out(2 * frames, 0.0f);
    out[2 * frame] = 1.0f;
    out[2 * frame + 1] = 1.0f;
    return out;
}

TEST(GenericFilterTest, WithoutCoefficientsTheBlockIsUntouched) {
    GenericFilterEffect filter(false);
    std::vector<float> block = Noise(512, 1);
    const std::vector<float> before = block;
    filter.Apply(block.data(), unsigned(block.size()), 0, 0);
    EXPECT_EQ(block, before);
}

// With one input coefficient and no feedback the filter reaches no frames back, so even the first
// block has all the past it needs and nothing depends on where the blocks are cut.
TEST(GenericFilterTest, OneInputCoefficientOfOnePassesEveryBlockBitForBit) {
    GenericFilterEffect filter(false);
    filter.SetCoefficients(nullptr, 0, kOne, 1);
    std::vector<float> signal = Noise(4000, 2);
    const std::vector<float> before = signal;
    ApplyInBlocks(filter, signal, {512, 6, 30, 2, 1000});
    EXPECT_EQ(signal, before);
}

TEST(GenericFilterTest, ImpulseResponsesFollowTheDifferenceEquation) {
    // `a` weights earlier outputs, `b` the present and earlier inputs. An empty vector hands
    // SetCoefficients a count of 0, as the calls with nullptr and 0 do.
    struct Case {
        const char* what;
        std::vector<float> a;
        std::vector<float> b;
        std::vector<float> response; // frames from the impulse on
    };
    // Feedback terms are subtracted, which is why a[1] = −0.5 gives a decaying echo: 1, then 0 +
    // 0.5·1 = 0.5, then 0.25. With a[0] = 7 the response stays the same, so the result is not
    // divided by a[0] either.
    const Case cases[] = {
        {"one-pole: y = x + 0.5·y(−1)", {1.0f, -0.5f}, {1.0f}, {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f}},
        {"difference: y = x − x(−1)", {}, {1.0f, -1.0f}, {1.0f, -1.0f, 0.0f, 0.0f}},
        {"three-frame delay", {}, {0.0f, 0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f, 2.0f, 0.0f}},
        {"a[0] is never read", {7.0f, -0.5f}, {1.0f}, {1.0f, 0.5f, 0.25f}},
    };
    for (const Case& c : cases) {
        GenericFilterEffect filter(false);
        filter.SetCoefficients(c.a.data(), unsigned(c.a.size()), c.b.data(), unsigned(c.b.size()));
        // A silent block first, so the impulse meets a known past.
        std::vector<float> silence(64, 0.0f);
        filter.Apply(silence.data(), unsigned(silence.size()), 0, 0);
        std::vector<float> block = Impulse(32, 4);
        filter.Apply(block.data(), unsigned(block.size()), 0, 0);
        // The impulse sits in frame 4, so response frame k is read at frame 4 + k. Both channels
        // got the same impulse and must give the same response.
        for (std::size_t k = 0; k < c.response.size(); ++k) {
            EXPECT_FLOAT_EQ(block[2 * (4 + k)], c.response[k]) << c.what << " frame " << k;
            EXPECT_FLOAT_EQ(block[2 * (4 + k) + 1], c.response[k]) << c.what << " frame " << k;
        }
        // The filter looks back, not ahead, so the frames before the impulse stay exactly 0.
        for (std::size_t frame = 0; frame < 4; ++frame) {
            EXPECT_EQ(block[2 * frame], 0.0f) << c.what;
        }
    }
}

TEST(GenericFilterTest, WithoutAPastTheFirstFramesPassUnfiltered) {
    // A two-frame delay (three coefficients): the first two frames after
    // construction, and again after FlushData, pass as they are.
    const float b[] = {0.0f, 0.0f, 1.0f};
    GenericFilterEffect filter(false);
    filter.SetCoefficients(nullptr, 0, b, 3);
    const std::vector<float> input = Noise(64, 3);
    // Round 0 meets a newly built filter, round 1 one that FlushData has emptied. The flush that
    // ends round 1 also leaves the first block after the loop without a past.
    for (int round = 0; round < 2; ++round) {
        std::vector<float> block = input;
        filter.Apply(block.data(), unsigned(block.size()), 0, 0);
        for (std::size_t f = 0; f < 4; ++f) {
            EXPECT_EQ(block[f], input[f]) << "round " << round << " float " << f;
        }
        // Two frames are four floats, so float 4 is input[0] and float 5 is input[1]. The even
        // shift keeps left and right apart.
        for (std::size_t f = 4; f < block.size(); ++f) {
            EXPECT_EQ(block[f], input[f - 4]) << "round " << round << " float " << f;
        }
        filter.FlushData();
    }
    // Without a flush the past carries over: a block after one that has been
    // filtered starts with the end of that one.
    std::vector<float> next = input;
    filter.Apply(next.data(), unsigned(next.size()), 0, 0);
    std::vector<float> after = input;
    filter.Apply(after.data(), unsigned(after.size()), 0, 0);
    // Apply works in place, so next[60] now holds input[56]. That after[0] is input[60], at 64 −
    // 4, shows that the history keeps the samples as they were before filtering.
    EXPECT_EQ(after[0], input[input.size() - 4]);
    EXPECT_EQ(after[1], input[input.size() - 3]);
}

TEST(GenericFilterTest, TheReverbLowpassAfterAFlushPassesTwoFramesThenFilters) {
    std::unique_ptr<GenericFilterEffect> lowpass = ReverbEffect::CreateLowpassFilter();
    std::vector<float> warmup = Noise(256, 4);
    // This block gives the filter a past for the flush to remove. Without it a FlushData that did
    // nothing would go unnoticed.
    lowpass->Apply(warmup.data(), unsigned(warmup.size()), 0, 0);
    lowpass->FlushData();
    const std::vector<float> input = Noise(256, 5);
    std::vector<float> block = input;
    lowpass->Apply(block.data(), unsigned(block.size()), 0, 0);
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(block[f], input[f]);
    }
    // This is the left channel of frame 2: floats 4, 2 and 0 are the present frame and the two
    // before it. block[2] and block[0] passed unfiltered, yet they serve as the past outputs in
    // the feedback part. The tolerance allows for another order of rounding.
    const float expected = 0.016819151f * input[4] + 0.033638302f * input[2] + 0.016819151f * input[0] +
                           1.6010923f * block[2] - 0.66836900f * block[0];
    EXPECT_NEAR(block[4], expected, 1e-6f);
}

TEST(GenericFilterTest, CoefficientCountsAboveSixteenAreLimited) {
    // Twenty input coefficients of 1: only sixteen take part, so an impulse
    // comes out as sixteen frames of 1.
    std::vector<float> b(20, 1.0f);
    std::vector<float> a(40, 0.0f);
    GenericFilterEffect filter(false);
    // The feedback coefficients are all 0, so they add nothing to the output, while their count of
    // 40 still exceeds the limit on that side.
    filter.SetCoefficients(a.data(), 40, b.data(), 20);
    std::vector<float> silence(64, 0.0f);
    filter.Apply(silence.data(), unsigned(silence.size()), 0, 0);
    std::vector<float> block = Impulse(40, 2);
    filter.Apply(block.data(), unsigned(block.size()), 0, 0);
    for (std::size_t frame = 0; frame < 40; ++frame) {
        // The impulse is in frame 2, so sixteen coefficients give ones in frames 2 to 17. If all
        // twenty took part, the ones would run on to frame 21.
        const float expected = frame >= 2 && frame < 18 ? 1.0f : 0.0f;
        EXPECT_EQ(block[2 * frame], expected) << "frame " << frame;
    }
}

TEST(GenericFilterTest, OutputDoesNotDependOnBlockSizesShortOnesIncluded) {
    // A 16-coefficient filter reaches 15 frames back, further than blocks of
    // 1, 3 or 7 frames: their past must come from earlier blocks.
    std::vector<float> a(16), b(16);
    // The feedback weights after a[0] are −0.15, 0.06, −0.03 and so on. Their magnitudes add up to
    // about 0.30, below 1, which keeps the recursion stable over the 3000 frames.
    for (int k = 0; k < 16; ++k) {
        b[k] = 0.05f * float(k + 1);
        a[k] = k == 0 ? 1.0f : 0.3f / float(k * k + 1) * (k % 2 == 0 ? 1.0f : -1.0f);
    }
    const std::vector<float> input = Noise(2 * 3000, 6);
    std::vector<float> reference = input;
    {
        GenericFilterEffect filter(false);
        filter.SetCoefficients(a.data(), 16, b.data(), 16);
        ApplyInBlocks(filter, reference, {1024});
    }
    // Sizes are in floats, and 16384 exceeds the 6000 of the signal, so that split is a single
    // call. The unfiltered start has to be counted across calls too: blocks of 1, 3 and 7 frames
    // leave 4 of its 15 frames to the fourth block.
    const std::initializer_list<std::size_t> splits[] = {{512, 512}, {2, 6, 14, 30, 512}, {4000, 2}, {16384}};
    for (const auto& split : splits) {
        GenericFilterEffect filter(false);
        filter.SetCoefficients(a.data(), 16, b.data(), 16);
        std::vector<float> signal = input;
        ApplyInBlocks(filter, signal, split);
        // Exact equality holds only if each frame is computed with the same operations in the same
        // order, wherever the block boundaries fall.
        EXPECT_EQ(signal, reference) << "first block " << *split.begin();
    }
}

TEST(GenericFilterTest, AnImpulseDecaysToTrueZerosWithoutDenormals) {
    // A resonant pole pair near the unit circle rings for a long time; its
    // tail must end in exact zeros, not denormal floats.
    const float a[] = {1.0f, -1.9f, 0.95f};
    GenericFilterEffect filter(false);
    filter.SetCoefficients(a, 3, kOne, 1);
    std::vector<float> signal = Impulse(200000, 10);
    ApplyInBlocks(filter, signal, {1024});
    EXPECT_TRUE(AllFiniteAndNormal(signal));
    const std::span<const float> tail(signal.end() - 2048, signal.end());
    for (float f : tail) {
        ASSERT_EQ(f, 0.0f);
    }
}

TEST(GenericFilterTest, SkippedAndTrailingOddFloatsAreLeftAlone) {
    const float b[] = {0.5f};
    GenericFilterEffect filter(false);
    // A single coefficient needs no past, so the halving starts with the first float of the span
    // and no unfiltered frames blur its edge.
    filter.SetCoefficients(nullptr, 0, b, 1);
    std::vector<float> block = Noise(41, 7);
    const std::vector<float> before = block;
    filter.Apply(block.data(), 41, 4, 2); // 35 floats from float 4: 4..37, float 38 is odd
    for (std::size_t f = 0; f < block.size(); ++f) {
        // Floats 0 to 3 are skipped on the left, 39 and 40 on the right. Float 38 has no partner
        // to make a frame, so it keeps its value.
        const bool inSpan = f >= 4 && f < 38;
        EXPECT_EQ(block[f], inSpan ? 0.5f * before[f] : before[f]) << "float " << f;
    }
}

TEST(GenericFilterTest, SampleReadsSeeTheBlockAndTheFramesBeforeIt) {
    GenericFilterEffect filter(false);
    filter.SetCoefficients(nullptr, 0, kOne, 1);
    std::vector<float> first = Noise(40, 8);
    filter.Apply(first.data(), 40, 0, 0);
    const std::vector<float> second = Noise(40, 9);
    std::vector<float> block = second;
    filter.Apply(block.data(), 40, 0, 0);

    // Arguments are channel and frame, with frame 0 at the start of the latest block. Negative
    // frames reach into the block before: (0, −1) is float 40 − 2 = 38 and (1, −15) is 40 − 30 + 1
    // = 11.
    EXPECT_EQ(filter.GetInputSample(0, 0), second[0]);
    EXPECT_EQ(filter.GetInputSample(1, 19), second[39]);
    EXPECT_EQ(filter.GetInputSample(0, -1), first[38]);
    EXPECT_EQ(filter.GetInputSample(1, -15), first[11]);
    EXPECT_EQ(filter.GetOutputSample(1, 3), block[7]);
    // Fifteen frames back is the furthest that can be read, although the first block had twenty.
    // Beyond that, past the block's end (frame 20 of 20) or for a third channel, the result is 0.
    EXPECT_EQ(filter.GetInputSample(0, -16), 0.0f);
    EXPECT_EQ(filter.GetInputSample(0, 20), 0.0f);
    EXPECT_EQ(filter.GetInputSample(2, 0), 0.0f);
}

TEST(GenericFilterTest, SetFromEffectCopiesCoefficientsOfAnotherGenericFilterOnly) {
    std::unique_ptr<GenericFilterEffect> lowpass = ReverbEffect::CreateLowpassFilter();
    GenericFilterEffect copy(false);
    // The copy is taken before either filter has run, so both start without a past and equal
    // coefficients must give equal output.
    copy.SetFromEffect(*lowpass);
    std::vector<float> expected = Noise(512, 10);
    std::vector<float> actual = expected;
    lowpass->Apply(expected.data(), 512, 0, 0);
    copy.Apply(actual.data(), 512, 0, 0);
    EXPECT_EQ(actual, expected);

    ReverbEffect reverb(false);
    GenericFilterEffect untouched(false);
    // A source of another kind is ignored. The filter still has no coefficients, so the block
    // passes as it is.
    untouched.SetFromEffect(reverb);
    std::vector<float> block = Noise(512, 11);
    const std::vector<float> before = block;
    untouched.Apply(block.data(), 512, 0, 0);
    EXPECT_EQ(block, before);
}

TEST(GenericFilterTest, CoefficientsChangeAndFlushWhileBlocksAreFiltered) {
    GenericFilterEffect filter(false);
    GenericFilterEffect monitorCopy(false);
    const float lowA[] = {1.0f, -1.6010923f, 0.66836900f};
    const float lowB[] = {0.016819151f, 0.033638302f, 0.016819151f};
    const float echoB[] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    // The low-pass reaches 2 frames back and the echo 7, so each switch between them changes how
    // much history is needed, sometimes straight after a flush has emptied it.
    effect_test::ApplyWhileChanging(filter, [&](std::uint32_t step) {
        switch (step % 4) {
        case 0:
            filter.SetCoefficients(lowA, 3, lowB, 3);
            break;
        case 1:
            filter.SetCoefficients(nullptr, 0, echoB, 8);
            break;
        case 2:
            filter.FlushData();
            break;
        default:
            monitorCopy.SetFromEffect(filter);
        }
    });
}

} // namespace
} // namespace tw
