// The three gain-like effects: their setting curves as pure functions and
// what they do to a block, its skips and its trailing odd float.

#include "engine/effects/CrossFadeEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/PanEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tw {
namespace {

// Checks each setting curve alone first, then sends a small stereo block through the effect and
// compares every float with its input times the expected factor. The three effects share one
// pattern: a setter limits the value, a getter returns the limited value, and Apply scales the
// block in place with it. The later tests treat the effects together through the Effect base, to
// check which floats of a block may change, how NaN is met and when settings are copied.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frames whose left and right floats differ and are never 0.
std::vector<float> stereoBlock(std::size_t floats) {
    std::vector<float> block(floats);
    for (std::size_t i = 0; i < floats; ++i) {
        block[i] = (i % 2 == 0 ? 0.3f : -0.7f) + 0.001f * float(i);
    }
    return block;
}

TEST(GainPanCrossFadeTest, GainMultiplierCurve) {
    struct Case {
        float level;
        float multiplier;
    };
    // The multiplier is twice the level, with the level held between 0 and 1: 0.25 gives 0.5, the
    // middle 0.5 leaves the sound as it is, and 1.5 or 1e9 give no more than 2.
    const Case cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f},
                          {0.75f, 1.5f}, {1.0f, 2.0f}, {1.5f, 2.0f},  {1e9f, 2.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(GainMultiplierForLevel(c.level), c.multiplier) << c.level;
    }
}

TEST(GainPanCrossFadeTest, PanAndCrossFadeStoredValues) {
    struct Case {
        float requested;
        float pan;
        float crossFade;
    };
    // One input shows two different limits: pan is held on both sides, from −1 to 1, while the
    // cross-fade gain only has a floor at 0. So 2.5 becomes pan 1 but stays 2.5 as a gain, and
    // −0.1 stays as pan but becomes gain 0.
    const Case cases[] = {{-3.0f, -1.0f, 0.0f}, {-0.1f, -0.1f, 0.0f}, {0.0f, 0.0f, 0.0f},
                          {0.4f, 0.4f, 0.4f},   {2.5f, 1.0f, 2.5f},   {3.0f, 1.0f, 3.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClampedPan(c.requested), c.pan) << c.requested;
        EXPECT_EQ(CrossFadeGainForValue(c.requested), c.crossFade) << c.requested;
    }
}

TEST(GainPanCrossFadeTest, GainEffectOnABlock) {
    struct Case {
        float level;
        float factor; // expected multiplier of every float
        float getGain;
    };
    // GetGain returns the limited level and not the multiplier: a request of 1.5 is stored as 1.0
    // and doubles the floats.
    const Case cases[] = {{0.5f, 1.0f, 0.5f}, {0.25f, 0.5f, 0.25f}, {1.5f, 2.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        GainEffect gain(false);
        gain.SetGain(c.level);
        EXPECT_EQ(gain.GetGain(), c.getGain) << c.level;
        const std::vector<float> in = stereoBlock(64);
        std::vector<float> out = in;
        gain.Apply(out.data(), unsigned(out.size()), 0, 0);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // With factor 0 the negative right floats become −0, which still compares equal to 0.
            ASSERT_EQ(out[i], in[i] * c.factor) << c.level << " at " << i; // exact: powers of two
        }
    }
}

TEST(GainPanCrossFadeTest, PanAttenuatesOnlyTheOppositeSide) {
    struct Case {
        float pan;
        float left;
        float right;
    };
    // A positive pan p scales the left side by 1 − p, a negative one the right side by 1 + p, and
    // the other side keeps factor 1. So 0.5 halves the left, −0.25 brings the right to 0.75, and 3
    // acts like 1 and mutes the left.
    const Case cases[] = {{-1.0f, 1.0f, 0.0f},
                          {3.0f, 0.0f, 1.0f},
                          {0.0f, 1.0f, 1.0f},
                          {0.5f, 0.5f, 1.0f},
                          {-0.25f, 1.0f, 0.75f}};
    for (const Case& c : cases) {
        PanEffect pan(false);
        pan.SetPan(c.pan);
        EXPECT_EQ(pan.GetPan(), ClampedPan(c.pan));
        const std::vector<float> in = stereoBlock(64);
        std::vector<float> out = in;
        pan.Apply(out.data(), unsigned(out.size()), 0, 0);
        for (std::size_t i = 0; i < in.size(); i += 2) {
            ASSERT_EQ(out[i], in[i] * c.left) << c.pan;
            ASSERT_EQ(out[i + 1], in[i + 1] * c.right) << c.pan;
        }
    }
}

TEST(GainPanCrossFadeTest, CrossFadeMultipliesWithoutUpperBound) {
    struct Case {
        float value;
        float stored;
    };
    const Case cases[] = {{2.5f, 2.5f}, {-0.1f, 0.0f}, {1.0f, 1.0f}, {0.3f, 0.3f}};
    for (const Case& c : cases) {
        CrossFadeEffect fade(false);
        fade.SetGain(c.value);
        EXPECT_EQ(fade.GetGain(), c.stored);
        const std::vector<float> in = stereoBlock(32);
        std::vector<float> out = in;
        fade.Apply(out.data(), unsigned(out.size()), 0, 0);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The result is not clipped either: at 2.5 the right float −0.699 becomes about −1.75,
            // beyond full scale.
            ASSERT_EQ(out[i], in[i] * c.stored) << c.value;
        }
    }
}

// Each effect set so that it changes every float it works on.
std::vector<std::unique_ptr<Effect>> changingEffects() {
    std::vector<std::unique_ptr<Effect>> effects;
    // One pan setting scales a single side, so two are needed to cover both: 0.5 halves the left
    // floats and −0.5, further down, the right ones. Gain level 0.25 halves both sides and the
    // cross-fade multiplies them by 2.5.
    auto pan = std::make_unique<PanEffect>(false);
    pan->SetPan(0.5f);
    auto gain = std::make_unique<GainEffect>(false);
    gain->SetGain(0.25f);
    auto fade = std::make_unique<CrossFadeEffect>(false);
    fade->SetGain(2.5f);
    effects.push_back(std::move(gain));
    effects.push_back(std::move(fade));
    auto panRight = std::make_unique<PanEffect>(false);
    panRight->SetPan(-0.5f);
    effects.push_back(std::move(pan));
    effects.push_back(std::move(panRight));
    return effects;
}

TEST(GainPanCrossFadeTest, TheOddTrailingFloatAndTheSkipsStayUntouched) {
    struct Case {
        unsigned count;
        unsigned long long skipStart;
        unsigned long long skipEnd;
        std::size_t firstTouched;
        std::size_t touched;
    };
    // The span is the count less both skips, rounded down to an even number: 5 gives 4, and 11 − 2
    // − 3 gives 6. In the last case the skips add up to 12 of 8 floats; as the values are
    // unsigned, a bare subtraction would wrap to a huge span.
    const Case cases[] = {
        {5, 0, 0, 0, 4},  // the fifth float is left alone
        {11, 2, 3, 2, 6}, // span of 6 from float 2
        {11, 3, 2, 3, 6}, // an odd start shifts the channels; the span is still even
        {8, 6, 6, 0, 0},  // skips larger than the block: nothing
    };
    for (const Case& c : cases) {
        for (const auto& effect : changingEffects()) {
            const std::vector<float> in = stereoBlock(c.count);
            std::vector<float> out = in;
            effect->Apply(out.data(), c.count, c.skipStart, c.skipEnd);
            for (std::size_t i = 0; i < c.count; ++i) {
                // Floats inside the span get no expectation here, since a pan setting leaves every
                // second one of them as it was.
                const bool inSpan = i >= c.firstTouched && i < c.firstTouched + c.touched;
                if (!inSpan) {
                    EXPECT_EQ(out[i], in[i])
                        << "type " << int(effect->GetType()) << " count " << c.count << " float " << i;
                }
            }
        }
    }
}

TEST(GainPanCrossFadeTest, SettingsThatAreNotANumberAreIgnored) {
    PanEffect pan(false);
    pan.SetPan(-0.5f);
    // The setter drops NaN and the earlier value stays, whereas limiting alone would not stop it,
    // because comparisons with NaN are false. The fade below was never set, so it keeps its
    // initial 1.
    pan.SetPan(kNaN);
    EXPECT_EQ(pan.GetPan(), -0.5f);
    GainEffect gain(false);
    gain.SetGain(0.75f);
    gain.SetGain(kNaN);
    EXPECT_EQ(gain.GetGain(), 0.75f);
    CrossFadeEffect fade(false);
    fade.SetGain(kNaN);
    EXPECT_EQ(fade.GetGain(), 1.0f);
}

TEST(GainPanCrossFadeTest, SetFromEffectCopiesOnlyFromTheSameType) {
    PanEffect pan(false);
    pan.SetPan(0.8f);
    GainEffect gain(false);
    gain.SetGain(0.1f);
    CrossFadeEffect fade(false);
    fade.SetGain(3.0f);

    // Each copy is first offered an effect of another type, while it still holds its initial
    // value, so a wrong transfer would show. Those initial values, gain level 0.5, pan 0 and fade
    // 1, all leave a block unchanged. The matching type comes second and must be taken over.
    GainEffect gainCopy(false);
    gainCopy.SetFromEffect(pan);
    EXPECT_EQ(gainCopy.GetGain(), 0.5f);
    gainCopy.SetFromEffect(gain);
    EXPECT_FLOAT_EQ(gainCopy.GetGain(), 0.1f);

    PanEffect panCopy(false);
    panCopy.SetFromEffect(gain);
    EXPECT_EQ(panCopy.GetPan(), 0.0f);
    panCopy.SetFromEffect(pan);
    EXPECT_EQ(panCopy.GetPan(), 0.8f);

    CrossFadeEffect fadeCopy(false);
    fadeCopy.SetFromEffect(pan);
    EXPECT_EQ(fadeCopy.GetGain(), 1.0f);
    fadeCopy.SetFromEffect(fade);
    EXPECT_EQ(fadeCopy.GetGain(), 3.0f);
}

} // namespace
} // namespace tw
