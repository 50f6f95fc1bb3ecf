// The effect framework: the span an effect works on, the factory for every
// type, effects in a sound's chain through its per-block pipeline, and
// settings changed from a control thread while the callback applies them.

#include "../PlaybackTestSupport.h"

#include "engine/effects/CrossFadeEffect.h"
#include "engine/effects/DoubleBassEffect.h"
#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/PanEffect.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace tw::test {
namespace {

// Tests effects from the smallest piece up: the span arithmetic, the factory, effects inside a
// DJSound's chain, and finally one effect of each type shared by two threads. The pipeline tests
// play the same file from the same position in two sounds and take one block from each at a time,
// so a difference between the blocks comes from the effects alone. For that to hold, the two
// sounds must advance together, which nextBlocks sees to.
constexpr unsigned kBlockFloats = 1024;

TEST(EffectTest, WorkSpanTable) {
    struct Case {
        unsigned count;
        unsigned long long skipStart;
        unsigned long long skipEnd;
        std::size_t offset;
        std::size_t floats;
    };
    // The length is the count less both skips, rounded down to whole stereo frames, or 0 when the
    // skips use up the block: 11 − 3 − 3 leaves 5, so 4 floats from offset 3.
    const Case cases[] = {
        {1024, 0, 0, 0, 1024}, {5, 0, 0, 0, 4},     {11, 2, 3, 2, 6}, {11, 3, 3, 3, 4},
        {8, 8, 0, 0, 0},       {8, 2, 6, 0, 0},     {8, 3, 7, 0, 0},  {0, 0, 0, 0, 0},
        {8, ~0ULL, 0, 0, 0},   {8, 0, ~0ULL, 0, 0}, // skips past the block never wrap around
    };
    float block[2048] = {};
    for (const Case& c : cases) {
        const EffectSpan span = EffectWorkSpan(block, c.count, c.skipStart, c.skipEnd);
        EXPECT_EQ(span.floats, c.floats) << c.count << " " << c.skipStart << " " << c.skipEnd;
        // The start pointer matters only for a span that has floats; for an empty one the test
        // leaves it open.
        if (c.floats > 0) {
            EXPECT_EQ(span.data, block + c.offset);
        }
    }
}

TEST(EffectTest, FactoryMakesEveryTypeAndRefusesOthers) {
    LogCapture log;
    // Relies on the types being numbered from 0 without gaps up to kEffectTypeCount.
    for (int value = 0; value < kEffectTypeCount; ++value) {
        std::unique_ptr<Effect> effect = Effect::CreateEffect(EffectType(value));
        ASSERT_NE(effect, nullptr) << value;
        EXPECT_EQ(int(effect->GetType()), value);
        EXPECT_EQ(effect->GetPrefix(), nullptr);
        EXPECT_EQ(effect->GetSuffix(), nullptr);
    }
    // Has to come before the bad values, which write error lines of their own.
    EXPECT_TRUE(log.lines().empty());
    // A twelfth type would make 11 valid, and this list would then contradict the loop above.
    for (int bad : {11, -1, 1000}) {
        EXPECT_EQ(Effect::CreateEffect(EffectType(bad)), nullptr);
        EXPECT_TRUE(log.contains("ERROR: Effect::CreateEffect unknown type ID " + std::to_string(bad)));
    }
    // A double bass is an EqualizerEffect too, so a cast to that type does not tell the two apart;
    // GetType does.
    EXPECT_NE(dynamic_cast<EqualizerEffect*>(Effect::CreateEffect(EffectType::DoubleBass).get()), nullptr);
}

class EffectChainPipelineTest : public ::testing::Test {
protected:
    static std::unique_ptr<DJSound> playingRamp() {
        auto sound =
            std::make_unique<DJSound>(RampFiles::get().tenSeconds().c_str(), false, false, -1.0f, true);
        sound->SetupFromFile();
        // The position is set once the file is loaded and before playing starts, so each sound
        // made here begins at the same second.
        sound->SetTrackTimePos(1.0f);
        sound->Play();
        return sound;
    }
    // The next block of a plain sound and of one with effects, side by side.
    static std::pair<std::vector<float>, std::vector<float>> nextBlocks(DJSound& plain,
                                                                        DJSound& withEffects) {
        // The first block is copied out before the second sound is asked for its own, so the
        // result does not depend on how long a GetData pointer stays good.
        const float* a = plain.GetData(kBlockFloats);
        std::vector<float> plainBlock(a, a + kBlockFloats);
        const float* b = withEffects.GetData(kBlockFloats);
        return {plainBlock, std::vector<float>(b, b + kBlockFloats)};
    }
};

TEST_F(EffectChainPipelineTest, EffectsReworkTheSoundsBlocksInChainOrder) {
    auto plain = playingRamp();
    auto sound = playingRamp();
    auto* gain = dynamic_cast<GainEffect*>(sound->GetEffect(EffectType::Gain));
    auto* eq = dynamic_cast<EqualizerEffect*>(sound->GetEffect(EffectType::Equalizer));
    auto* pan = dynamic_cast<PanEffect*>(sound->GetEffect(EffectType::Pan));
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(eq, nullptr);
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(sound->GetEffect(EffectType::Gain), gain); // one effect per type
    EXPECT_EQ(sound->GetEffectChainTypes(),
              (std::vector<EffectType>{EffectType::Gain, EffectType::Equalizer, EffectType::Pan}));

    // Unity gain, flat equaliser, centred pan: the block is unchanged.
    auto [a, b] = nextBlocks(*plain, *sound);
    EXPECT_EQ(a, b);

    gain->SetGain(0.25f);
    pan->SetPan(-1.0f);
    std::tie(a, b) = nextBlocks(*plain, *sound);
    for (std::size_t i = 0; i < kBlockFloats; i += 2) {
        // A gain setting of 0.25 gives a factor of 0.5, which fits a square-root curve. Pan −1
        // keeps the left channel at that level and silences the right.
        ASSERT_EQ(b[i], a[i] * 0.5f) << i;
        ASSERT_EQ(b[i + 1], 0.0f) << i;
    }

    for (int k = 0; k < kEqualizerBandCount; ++k) {
        eq->SetFrequencyIdx(k, 0.0f);
    }
    std::tie(a, b) = nextBlocks(*plain, *sound);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float f) { return f == 0.0f; }));
    // Shows that the plain block was not silent itself; otherwise the zeros above would prove
    // nothing.
    EXPECT_NE(a, b);
}

TEST_F(EffectChainPipelineTest, DoubleBassAndCrossFadeJoinTheChain) {
    auto plain = playingRamp();
    auto sound = playingRamp();
    auto* fade = dynamic_cast<CrossFadeEffect*>(sound->AddEffect(EffectType::CrossFade));
    auto* bass = dynamic_cast<DoubleBassEffect*>(sound->GetEffect(EffectType::DoubleBass));
    ASSERT_NE(fade, nullptr);
    ASSERT_NE(bass, nullptr);
    EXPECT_EQ(sound->AddEffect(EffectType::CrossFade), nullptr); // already held
    // With the bass off, the fade is the only effect left to change the block. Unlike GainEffect,
    // it multiplies by its setting directly, here 2.5.
    bass->SetEnable(false);
    fade->SetGain(2.5f);
    auto [a, b] = nextBlocks(*plain, *sound);
    for (std::size_t i = 0; i < kBlockFloats; ++i) {
        ASSERT_EQ(b[i], a[i] * 2.5f) << i;
    }
    // Back at a factor of 1 the fade changes nothing, so the difference expected below must come
    // from the double bass.
    fade->SetGain(1.0f);
    bass->SetEnable(true);
    std::tie(a, b) = nextBlocks(*plain, *sound);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float f) { return std::isfinite(f); }));
}

// A control thread turns every setting while the callback thread applies the
// effects; the output stays finite and ThreadSanitizer sees no race.
TEST(EffectConcurrencyTest, SettingsChangeWhileTheCallbackApplies) {
    std::vector<std::unique_ptr<Effect>> effects;
    for (int value = 0; value < kEffectTypeCount; ++value) {
        effects.push_back(Effect::CreateEffect(EffectType(value)));
    }
    // The indexes rest on pan being type 0 and the equaliser type 1; the asserts below stop the
    // test if that numbering changes.
    auto* pan = dynamic_cast<PanEffect*>(effects[0].get());
    auto* eq = dynamic_cast<EqualizerEffect*>(effects[1].get());
    ASSERT_NE(pan, nullptr);
    ASSERT_NE(eq, nullptr);
    CrossFadeEffect* fade = nullptr;
    DoubleBassEffect* bass = nullptr;
    GainEffect* gain = nullptr;
    for (const auto& e : effects) {
        fade = fade ? fade : dynamic_cast<CrossFadeEffect*>(e.get());
        bass = bass ? bass : dynamic_cast<DoubleBassEffect*>(e.get());
        gain = gain ? gain : dynamic_cast<GainEffect*>(e.get());
    }
    ASSERT_TRUE(fade && bass && gain);

    std::atomic<bool> stop{false};
    std::atomic<bool> allFinite{true};
    std::thread callback([&] {
        std::vector<float> block(kBlockFloats);
        unsigned n = 0;
        while (!stop.load()) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                // The block is filled anew each round, so the effects do not work on their own
                // earlier output and gains cannot pile up. Adding n shifts the sine from round to
                // round.
                block[i] = 0.5f * std::sin(0.01f * float(i + n));
            }
            for (const auto& effect : effects) {
                effect->Apply(block.data(), kBlockFloats, 0, 0);
            }
            if (!std::all_of(block.begin(), block.end(), [](float f) { return std::isfinite(f); })) {
                // The callback thread only records a failure here; the expectation is checked on
                // the main thread after the join.
                allFinite.store(false);
            }
            ++n;
        }
    });
    EqualizerEffect copySource(false);
    for (int round = 0; round < 2000; ++round) {
        // x runs from 0 to 1 in steps of 0.01 and starts over after 101 rounds, so pan covers −1
        // to 1 and the fade 0 to 3.
        const float x = float(round % 101) / 100.0f;
        pan->SetPan(2.0f * x - 1.0f);
        gain->SetGain(x);
        fade->SetGain(x * 3.0f);
        eq->SetFrequencyIdx(round % 10, x);
        eq->SetFrequencyKill((round + 3) % 10, round % 3 == 0);
        eq->SetPreamp(0.25f + x);
        bass->SetEnable(round % 2 == 0);
        bass->SetFrequencyIdx(round % 10, 1.0f - x);
        (void)eq->GetFrequencyIdx(round % 10);
        (void)gain->GetGain();
        // Happens in rounds 0, 500, 1000 and 1500. Setting the format also clears the filter
        // memories while the callback may be filtering with them.
        if (round % 500 == 0) {
            copySource.SetFromEffect(*eq); // reads the running effect
            eq->SetEQFormat(2, 48000.0f);
        }
    }
    stop.store(true);
    // The thread uses locals of this test by reference, so it must have ended before they go.
    // Returning early between its start and this join would destroy a running std::thread and end
    // the program.
    callback.join();
    EXPECT_TRUE(allFinite.load());
}

} // namespace
} // namespace tw::test
