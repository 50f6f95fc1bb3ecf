// The double bass: the frame-pair copy, half of its equalised copy added to
// the sound, blocks longer than its scratch, the skips and its switch.

#include "engine/effects/DoubleBassEffect.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tw {
namespace {

// Compares DoubleBassEffect with a reference built from two parts, DoubleBassFillScratch and an
// EqualizerEffect with the same band values. expectedDoubleBass fills a scratch copy of the input,
// equalises it and adds half of it back, and the effect's output must equal that exactly. The
// equaliser keeps filter memories from call to call, so a reference has to start new together with
// its effect and see the same blocks in the same order. Input noise is seeded, so a run can be
// repeated.
std::vector<float> noise(std::size_t floats, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(floats);
    for (float& f : out) {
        f = dist(random);
    }
    return out;
}

// An equaliser set up as the double bass sets up its own.
std::unique_ptr<EqualizerEffect> doubleBassEqualizer() {
    auto eq = std::make_unique<EqualizerEffect>(false);
    // These three values must agree with the ones the StartsEnabledWithBassUpAndMidsAndHighsCut
    // test expects of a new effect; otherwise the comparisons below fail. The other bands stay at
    // their starting value of 0.5.
    eq->SetFrequencyIdx(2, 1.0f);
    eq->SetFrequencyIdx(5, 0.0f);
    eq->SetFrequencyIdx(9, 0.0f);
    return eq;
}

// What the double bass should make of `span`, continuing `eq`'s memories.
std::vector<float> expectedDoubleBass(EqualizerEffect& eq, const std::vector<float>& span) {
    std::vector<float> scratch(span.size());
    DoubleBassFillScratch(span.data(), scratch.data(), span.size());
    eq.Apply(scratch.data(), unsigned(scratch.size()), 0, 0);
    // The sum starts from the untouched input, not from the scratch, so the original sound stays
    // at full level. An input of 0.2 with an equalised copy of 0.1 becomes 0.25.
    std::vector<float> out = span;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] += 0.5f * scratch[i];
    }
    return out;
}

TEST(DoubleBassTest, ScratchRepeatsTheFirstFrameOfEachPair) {
    struct Case {
        std::size_t frames;
        std::vector<int> sourceFrames;
    };
    const Case cases[] = {
        {6, {0, 0, 2, 2, 4, 4}},
        {5, {0, 0, 2, 2, 4}},
        {1, {0}},
    };
    for (const Case& c : cases) {
        std::vector<float> span(2 * c.frames);
        for (std::size_t j = 0; j < c.frames; ++j) {
            // The left channel holds the frame number and the right one 100 more, so a wrong
            // source frame or swapped channels show in the value itself.
            span[2 * j] = float(j);
            span[2 * j + 1] = 100.0f + float(j);
        }
        // One spare frame filled with −1, a value the span does not contain, reveals a write past
        // the end. With an odd count such as 5 the last frame has no partner and is copied once.
        std::vector<float> scratch(2 * c.frames + 2, -1.0f);
        DoubleBassFillScratch(span.data(), scratch.data(), span.size());
        for (std::size_t j = 0; j < c.frames; ++j) {
            EXPECT_EQ(scratch[2 * j], float(c.sourceFrames[j])) << c.frames << " frame " << j;
            EXPECT_EQ(scratch[2 * j + 1], 100.0f + float(c.sourceFrames[j])) << c.frames << " frame " << j;
        }
        EXPECT_EQ(scratch[2 * c.frames], -1.0f); // nothing past the span is written
    }
}

TEST(DoubleBassTest, StartsEnabledWithBassUpAndMidsAndHighsCut) {
    DoubleBassEffect bass(false);
    EXPECT_EQ(bass.GetType(), EffectType::DoubleBass);
    EXPECT_TRUE(bass.IsEnabled());
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        const float want = k == 2 ? 1.0f : (k == 5 || k == 9) ? 0.0f : 0.5f;
        EXPECT_EQ(bass.GetFrequencyIdx(k), want) << k;
    }
}

TEST(DoubleBassTest, AddsHalfOfTheEqualisedCopyAcrossBlocksOfAnySize) {
    struct Case {
        std::vector<unsigned> blockFloats;
    };
    // 20000 floats is longer than the scratch sized for the largest engine block.
    const Case cases[] = {{{1024, 1024, 512}}, {{20000}}, {{16384, 16386, 10}}, {{6, 10, 2}}};
    for (const Case& c : cases) {
        DoubleBassEffect bass(false);
        // One reference serves all blocks of a case, because its filter memories must run on from
        // block to block just as the effect's do.
        auto reference = doubleBassEqualizer();
        unsigned seed = 20;
        for (unsigned floats : c.blockFloats) {
            // A new seed for each block keeps the blocks different, so output left over from an
            // earlier block cannot pass for the right one. Blocks of 6 and 10 floats are 3 and 5
            // frames, and pairing starts afresh with each block.
            const std::vector<float> in = noise(floats, seed++);
            std::vector<float> out = in;
            bass.Apply(out.data(), floats, 0, 0);
            EXPECT_EQ(out, expectedDoubleBass(*reference, in)) << floats;
        }
    }
}

TEST(DoubleBassTest, WorksOnlyOnTheSpan) {
    DoubleBassEffect bass(false);
    auto reference = doubleBassEqualizer();
    const std::vector<float> in = noise(23, 30);
    std::vector<float> out = in;
    bass.Apply(out.data(), 23, 4, 6); // span: 13 floats from 4, rounded down to 12
    const std::vector<float> span(in.begin() + 4, in.begin() + 16);
    // Frame pairs count from the start of the span, so floats 4 and 5 open the first pair. Float
    // 16 is the odd one dropped, and 17 to 22 are the end skip.
    const std::vector<float> want = expectedDoubleBass(*reference, span);
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i >= 4 && i < 16) {
            EXPECT_EQ(out[i], want[i - 4]) << i;
        } else {
            EXPECT_EQ(out[i], in[i]) << i;
        }
    }
}

TEST(DoubleBassTest, SwitchedOffLeavesTheBlockAndCopiesOnlyFromItsOwnType) {
    DoubleBassEffect bass(false);
    bass.SetEnable(false);
    const std::vector<float> in = noise(512, 40);
    std::vector<float> out = in;
    bass.Apply(out.data(), 512, 0, 0);
    EXPECT_EQ(out, in);

    DoubleBassEffect other(false);
    // A new double bass starts enabled, so finding it disabled shows that the switch was copied.
    other.SetFromEffect(bass);
    EXPECT_FALSE(other.IsEnabled());
    EqualizerEffect eq(false);
    // Switched on again so that a wrongly copied setting would show: the plain equaliser still has
    // band 2 at 0.5, not 1.0.
    bass.SetEnable(true);
    bass.SetFromEffect(eq); // not a double bass: nothing changes
    EXPECT_TRUE(bass.IsEnabled());
    EXPECT_EQ(bass.GetFrequencyIdx(2), 1.0f);
}

} // namespace
} // namespace tw
