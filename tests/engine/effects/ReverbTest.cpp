// The reverb: stored levels, tap times, the feed-forward tap sum and its
// low-passed copy, the dry/wet mix, forgetting at wetness 0, and history that
// makes the output independent of block sizes.

#include "../EffectTestSupport.h"

#include "engine/effects/FlangerEffect.h"
#include "engine/effects/ReverbEffect.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tw {
namespace {

using effect_test::AllFiniteAndNormal;
using effect_test::ApplyInBlocks;
using effect_test::Noise;

// NaN fails every ordered comparison, so a clamp built from plain comparisons may let it through.
// The level test expects it to be stored as 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Scales the tap gains so that they add up to 3.5. The raw gains sum to 7.65, which makes the
// factor about 0.458.
float TapNormalisation() {
    float sum = 0.0f;
    for (float gain : ReverbEffect::BaseDecayValues) {
        sum += gain;
    }
    return 3.5f / sum;
}

// The normalised tap sum of a stream that starts from silence.
std::vector<float> PlainTaps(const std::vector<float>& x, float decay) {
    std::vector<float> out(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        float sum = 0.0f;
        for (int k = 0; k < ReverbEffect::kTapCount; ++k) {
            // Delays count interleaved floats and are even, so each tap stays in its own channel.
            // A position before the start of the stream counts as silence. The sum reads `x` alone
            // and never `out`, so echoes do not feed further echoes.
            const long back = long(j) - ReverbTapDelayFloats(ReverbEffect::BaseDelayTimes[k], decay);
            sum += ReverbEffect::BaseDecayValues[k] * (back >= 0 ? x[std::size_t(back)] : 0.0f);
        }
        out[j] = TapNormalisation() * sum;
    }
    return out;
}

TEST(ReverbTest, LevelsAreKeptWithinZeroToOne) {
    struct Case {
        float in;
        float stored;
    };
    // Each value goes to both setters. In-range values and the two ends must come back unchanged,
    // while 1.5 and 1e30 stop at 1 and −0.2 stops at 0.
    const Case cases[] = {{0.3f, 0.3f},  {0.0f, 0.0f}, {1.0f, 1.0f}, {1.5f, 1.0f},
                          {-0.2f, 0.0f}, {kNaN, 0.0f}, {1e30f, 1.0f}};
    for (const Case& c : cases) {
        ReverbEffect reverb(false);
        reverb.SetDecay(c.in);
        reverb.SetWetness(c.in);
        EXPECT_EQ(reverb.GetDecay(), c.stored) << c.in;
        EXPECT_EQ(reverb.GetWetness(), c.stored) << c.in;
    }
}

TEST(ReverbTest, DecayStretchesTheTapsFromHalfToOneAndAHalfOfTheirBase) {
    // The factor is 0.5 + decay, and the product is cut down to an even number. The fourth tap
    // fits a base of 4403: 2201.5 becomes 2200 at decay 0, and 6604.5 becomes 6604 at decay 1.
    const std::array<int, 12> atDecay0 = {226,  448,  1176, 2200, 2402, 2608,
                                          4186, 4588, 6174, 7916, 8968, 9998};
    const std::array<int, 12> atDecay1 = {678,   1344,  3528,  6604,  7210,  7824,
                                          12562, 13764, 18522, 23752, 26908, 29998};
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(ReverbTapDelayFloats(ReverbEffect::BaseDelayTimes[k], 0.0f), atDecay0[k]) << k;
        EXPECT_EQ(ReverbTapDelayFloats(ReverbEffect::BaseDelayTimes[k], 1.0f), atDecay1[k]) << k;
        // At decay 0.5 the factor is 1, so just the clearing of the lowest bit remains. An odd
        // delay would take its echo from the other channel.
        EXPECT_EQ(ReverbTapDelayFloats(ReverbEffect::BaseDelayTimes[k], 0.5f),
                  ReverbEffect::BaseDelayTimes[k] & ~1)
            << k;
    }
}

// Wetness is never set here, so this also relies on a new reverb starting at wetness 0. Decay must
// have no effect on its own.
TEST(ReverbTest, WetnessZeroLeavesEveryBlockBitForBit) {
    for (float decay : {0.0f, 0.4f, 1.0f}) {
        ReverbEffect reverb(false);
        reverb.SetDecay(decay);
        for (int b = 0; b < 3; ++b) {
            std::vector<float> block = Noise(4096, std::uint32_t(b));
            const std::vector<float> before = block;
            reverb.Apply(block.data(), unsigned(block.size()), 0, 0);
            EXPECT_EQ(block, before) << "decay " << decay;
        }
    }
}

TEST(ReverbTest, FullWetnessAtDecayZeroIsTheTapSumAloneAndEndsAfterTheLastTap) {
    // An impulse in the left channel: echoes at the twelve tap times, each
    // with its normalised gain, nothing else, and no trace of the dry signal.
    ReverbEffect reverb(false);
    reverb.SetWetness(1.0f);
    reverb.SetDecay(0.0f);
    std::vector<float> signal(3 * kEffectMaxBlockFloats, 0.0f);
    signal[0] = 1.0f;
    ApplyInBlocks(reverb, signal, {kEffectMaxBlockFloats});

    std::vector<float> expected(signal.size(), 0.0f);
    for (int k = 0; k < 12; ++k) {
        // Plain assignment is enough because the twelve tap times at decay 0 all differ. They are
        // even, so the right channel stays silent, and expected[0] stays 0 because wetness 1
        // leaves no dry signal.
        expected[std::size_t(ReverbTapDelayFloats(ReverbEffect::BaseDelayTimes[k], 0.0f))] =
            TapNormalisation() * ReverbEffect::BaseDecayValues[k];
    }
    for (std::size_t j = 0; j < signal.size(); ++j) {
        ASSERT_FLOAT_EQ(signal[j], expected[j]) << "float " << j;
    }
    // The expected values are built from the class's own tables. This line ties them to fixed
    // numbers: a first tap at 226 with gain 1, out of gains that sum to 7.65.
    EXPECT_FLOAT_EQ(expected[226], 3.5f / 7.65f);
}

TEST(ReverbTest, FullDecayPassesTheStretchedTapsThroughTheLowpass) {
    ReverbEffect reverb(false);
    reverb.SetWetness(1.0f);
    reverb.SetDecay(1.0f);
    std::vector<float> signal(4 * kEffectMaxBlockFloats, 0.0f);
    signal[0] = 1.0f;
    // The expected taps must be computed before Apply overwrites `signal` in place.
    std::vector<float> expected = PlainTaps(signal, 1.0f);
    ApplyInBlocks(reverb, signal, {kEffectMaxBlockFloats});
    // At decay 1 the output is the low-passed copy alone. A new filter passes its first two frames
    // unfiltered, but the first tap is 678 floats in, so those frames are silent anyway.
    ApplyInBlocks(*ReverbEffect::CreateLowpassFilter(), expected, {kEffectMaxBlockFloats});
    for (std::size_t j = 0; j < signal.size(); ++j) {
        ASSERT_FLOAT_EQ(signal[j], expected[j]) << "float " << j;
    }
    // The low-passed tail of the last tap (29998 floats) dies out to exact zeros.
    EXPECT_TRUE(AllFiniteAndNormal(signal));
    // 4000 floats are 2000 frames after the last echo. The low-pass has a pole radius of about
    // 0.82, so its tail drops below the smallest normal float within some 500 frames.
    for (std::size_t j = 29998 + 4000; j < signal.size(); ++j) {
        ASSERT_EQ(signal[j], 0.0f) << "float " << j;
    }
}

TEST(ReverbTest, WetnessAndDecayMixLinearly) {
    const std::vector<float> input = Noise(2 * kEffectMaxBlockFloats, 3);
    const std::vector<float> plain = PlainTaps(input, 0.25f);
    // The filter works in place, so it gets a copy. The mix below needs the plain taps as well.
    std::vector<float> lowpassed = plain;
    ApplyInBlocks(*ReverbEffect::CreateLowpassFilter(), lowpassed, {kEffectMaxBlockFloats});

    ReverbEffect reverb(false);
    reverb.SetWetness(0.3f);
    reverb.SetDecay(0.25f);
    std::vector<float> signal = input;
    ApplyInBlocks(reverb, signal, {kEffectMaxBlockFloats});
    for (std::size_t j = 0; j < signal.size(); ++j) {
        // Decay blends the plain and low-passed taps, then wetness blends that result with the dry
        // input. At decay 0.25 and wetness 0.3 the low-passed taps weigh 0.075, the plain ones
        // 0.225 and the input 0.7.
        const float mixed = 0.25f * lowpassed[j] + 0.75f * plain[j];
        ASSERT_FLOAT_EQ(signal[j], 0.3f * mixed + 0.7f * input[j]) << "float " << j;
    }
}

TEST(ReverbTest, AfterWetnessZeroTheReverbStartsFromSilence) {
    ReverbEffect reverb(false);
    reverb.SetWetness(1.0f);
    reverb.SetDecay(0.7f);
    std::vector<float> loud = Noise(3 * kEffectMaxBlockFloats, 4, 1.0f);
    ApplyInBlocks(reverb, loud, {2048});

    reverb.SetWetness(0.0f);
    std::vector<float> passing = Noise(1024, 5);
    const std::vector<float> before = passing;
    reverb.Apply(passing.data(), unsigned(passing.size()), 0, 0);
    EXPECT_EQ(passing, before);
    // A second block at wetness 0 (the ring is already clear) also passes.
    reverb.Apply(passing.data(), unsigned(passing.size()), 0, 0);
    EXPECT_EQ(passing, before);

    reverb.SetWetness(1.0f);
    std::vector<float> silence(3 * kEffectMaxBlockFloats, 0.0f);
    // With silent input and no dry part, whatever is heard would be left over from the loud
    // blocks. Decay is still 0.7, so the low-pass memory has to be empty as well as the ring.
    ApplyInBlocks(reverb, silence, {2048});
    for (float f : silence) {
        ASSERT_EQ(f, 0.0f);
    }
}

TEST(ReverbTest, OutputDoesNotDependOnBlockSizes) {
    const std::vector<float> input = Noise(5 * kEffectMaxBlockFloats, 6);
    // Each run builds its own reverb, so no echoes pass from one split to the next.
    auto run = [&](std::initializer_list<std::size_t> split) {
        ReverbEffect reverb(false);
        reverb.SetWetness(0.7f);
        reverb.SetDecay(0.6f);
        std::vector<float> signal = input;
        ApplyInBlocks(reverb, signal, split);
        return signal;
    };
    const std::vector<float> reference = run({1024});
    EXPECT_EQ(run({512, 512}), reference);
    // At decay 0.6 the first tap lies about 500 floats back. A block of 1000 therefore reads input
    // from its own first half, while the short blocks take every tap from earlier ones.
    EXPECT_EQ(run({6, 1000, 30, 2}), reference);
    EXPECT_EQ(run({kEffectMaxBlockFloats}), reference);
    // One call longer than the largest block is worked through in slices.
    EXPECT_EQ(run({input.size()}), reference);
}

TEST(ReverbTest, RingIndexWrapsAroundTheFourSecondRing) {
    ReverbEffect reverb(false);
    // HBGetIdx turns an offset from the write position into a ring index. Before the first block
    // that position is 0, so −1 wraps to the last float and a whole ring back lands on 0 again.
    EXPECT_EQ(reverb.HBGetIdx(0), 0);
    EXPECT_EQ(reverb.HBGetIdx(-1), ReverbEffect::kRingFloats - 1);
    EXPECT_EQ(reverb.HBGetIdx(ReverbEffect::kRingFloats - 1), ReverbEffect::kRingFloats - 1);
    EXPECT_EQ(reverb.HBGetIdx(-ReverbEffect::kRingFloats), 0);

    reverb.SetWetness(0.5f);
    std::vector<float> block = Noise(1000, 7);
    reverb.Apply(block.data(), 1000, 0, 0);
    EXPECT_EQ(reverb.HBGetIdx(0), 1000);
    // The write position is now 1000, so −1001 gives −1, which wraps to the end of the ring.
    EXPECT_EQ(reverb.HBGetIdx(-1001), ReverbEffect::kRingFloats - 1);
    reverb.Apply(block.data(), 999, 0, 0); // 998 floats: the odd one stays out
    EXPECT_EQ(reverb.HBGetIdx(0), 1998);

    // A block at wetness 0 does not move the write position, so the index stays at 1998.
    reverb.SetWetness(0.0f);
    reverb.Apply(block.data(), 1000, 0, 0);
    EXPECT_EQ(reverb.HBGetIdx(0), 1998);
}

TEST(ReverbTest, SetFromEffectCarriesTheEchoesOverToTheCopy) {
    ReverbEffect playing(false);
    playing.SetWetness(0.8f);
    playing.SetDecay(0.3f);
    std::vector<float> past = Noise(2 * kEffectMaxBlockFloats, 8);
    ApplyInBlocks(playing, past, {4096});

    ReverbEffect copy(false);
    // Copies the levels and the ring with its position. Both reverbs then get silent input, so
    // equal output means equal stored echoes.
    copy.SetFromEffect(playing);
    EXPECT_EQ(copy.GetWetness(), 0.8f);
    EXPECT_EQ(copy.GetDecay(), 0.3f);
    // The low-pass memory is not carried over: compare the undarkened part by
    // giving both reverbs decay 0 from here on.
    playing.SetDecay(0.0f);
    copy.SetDecay(0.0f);
    std::vector<float> a(4096, 0.0f);
    std::vector<float> b(4096, 0.0f);
    playing.Apply(a.data(), 4096, 0, 0);
    copy.Apply(b.data(), 4096, 0, 0);
    EXPECT_EQ(a, b);
    // Two silent blocks would be equal as well. This makes sure that there were echoes to compare.
    EXPECT_GT(effect_test::Rms(b), 0.01f);

    ReverbEffect unrelated(false);
    // An effect of another kind changes nothing, so wetness keeps its initial 0.
    unrelated.SetFromEffect(FlangerEffect(false));
    EXPECT_EQ(unrelated.GetWetness(), 0.0f);
}

TEST(ReverbTest, NoSettingTurnsFiniteInputIntoNonFiniteOutput) {
    for (float decay : {0.0f, 0.001f, 0.5f, 1.0f}) {
        for (float wetness : {0.001f, 0.5f, 1.0f}) {
            ReverbEffect reverb(false);
            reverb.SetDecay(decay);
            reverb.SetWetness(wetness);
            std::vector<float> signal = Noise(6 * kEffectMaxBlockFloats, 9, 1.0f);
            ApplyInBlocks(reverb, signal, {2048});
            bool bounded = true;
            for (float f : signal) {
                // 4.5 is the 3.5 that the tap gains add up to plus 1 for the dry signal. The mix
                // weights wetness and 1 − wetness never reach 1 together, which leaves some room
                // for the low-pass to overshoot.
                bounded = bounded && std::isfinite(f) && std::fabs(f) <= 4.5f;
            }
            EXPECT_TRUE(bounded) << "decay " << decay << " wetness " << wetness;
        }
    }
}

TEST(ReverbTest, SettingsChangeAndAMonitorCopyIsTakenWhileBlocksArePlayed) {
    ReverbEffect reverb(false);
    ReverbEffect monitorCopy(false);
    effect_test::ApplyWhileChanging(reverb, [&](std::uint32_t step) {
        const float level = float(step % 11) / 10.0f;
        switch (step % 3) {
        case 0:
            reverb.SetDecay(level);
            break;
        case 1:
            // Every seventh step forces wetness 0, so that the ring is cleared between wet blocks
            // more often than `level` alone would do it. Step 7 sets 0, for example, and step 4
            // sets 0.4.
            reverb.SetWetness(step % 7 == 0 ? 0.0f : level);
            break;
        default:
            monitorCopy.SetFromEffect(reverb);
        }
    });
}

} // namespace
} // namespace tw
