// The wah-wah: derived values, the cut-off that the LFO sweeps, restarts on
// every setter call, the output limit, and no blow-up at any setting.

#include "../EffectTestSupport.h"

#include "engine/effects/BitcrusherEffect.h"
#include "engine/effects/WahWahEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tw {
namespace {

using effect_test::AllFiniteAndNormal;
using effect_test::ApplyInBlocks;
using effect_test::Noise;
using effect_test::Rms;
using effect_test::Sine;

// Half of the 44100 Hz sample rate. It corresponds to an angle of π per frame, which is how both
// helpers below convert between hertz and radians.
constexpr double kNyquistHz = 22050.0;

// Reads a1 as −2·cos(ω), so a1 must not have been divided by a0. An a1 of 0, for example, gives ω
// = π/2 and 11025 Hz.
double CutoffHz(const WahWahBiquad& c) {
    return std::acos(-c.a1 / 2.0) / std::numbers::pi * kNyquistHz;
}

// Evaluates the transfer function on the unit circle, with `omega` in radians per frame. a0 is
// part of the denominator, so the coefficients need not be normalised.
double GainAt(const WahWahBiquad& c, double omega) {
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (c.a0 + c.a1 * z1 + c.a2 * z2));
}

TEST(WahWahTest, SettingsDeriveDepthResonanceBaseAndRate) {
    struct Case {
        float strength;
        float frequency;
        bool beats;
        float beatFrequency;
        float depth, q, base, rateHz;
        bool restarts;
    };
    // With strength s and frequency f, depth is 0.05 + 0.95·s, q is 2 + 3·s, base is 1 − 0.8·s and
    // the rate is 0.1 + 1.4·f. With beats on, f is ignored and beatFrequencyHz is the rate as it
    // stands. A restart is requested in the cases with a rate above 0, not at −1.3 or 0.
    const Case cases[] = {
        {0.0f, 0.0f, false, 0.1f, 0.05f, 2.0f, 1.0f, 0.1f, true},
        {1.0f, 1.0f, false, 0.1f, 1.0f, 5.0f, 0.2f, 1.5f, true},
        {0.5f, 0.5f, false, 0.1f, 0.525f, 3.5f, 0.6f, 0.8f, true},
        {0.5f, -1.0f, false, 0.1f, 0.525f, 3.5f, 0.6f, -1.3f, false},
        {1.0f, 0.0f, true, 1.5f, 1.0f, 5.0f, 0.2f, 1.5f, true},
        {1.0f, 0.7f, true, 0.0f, 1.0f, 5.0f, 0.2f, 0.0f, false},
    };
    for (const Case& c : cases) {
        WahWahSettings s;
        s.strength = c.strength;
        s.frequency = c.frequency;
        s.rateSource = c.beats ? WahWahRateSource::BeatFrequency : WahWahRateSource::Frequency;
        s.beatFrequencyHz = c.beatFrequency;
        UpdateWahWahValues(s);
        EXPECT_FLOAT_EQ(s.depth, c.depth) << c.strength;
        EXPECT_FLOAT_EQ(s.q, c.q) << c.strength;
        EXPECT_FLOAT_EQ(s.base, c.base) << c.strength;
        EXPECT_FLOAT_EQ(s.rateHz, c.rateHz) << c.frequency;
        // One step is one sample of one channel, not one interleaved float: at 1.5 Hz a full turn
        // takes 44100 / 1.5 = 29400 steps, which matches the frames per period in the sine test.
        EXPECT_NEAR(s.stepPerFloat, double(c.rateHz) * 2.0 * std::numbers::pi / 44100.0, 1e-12);
        EXPECT_EQ(s.restartSerial, c.restarts ? 1u : 0u) << c.frequency;
    }
}

TEST(WahWahTest, TheLfoSweepsTheCutoffAcrossTheRangeOfTheStrength) {
    struct Case {
        float strength;
        double phase;
        double cutoffHz;
    };
    // The cut-off is Nyquist·exp(6·(lfo·depth·(1 − base) + base − 1)), with lfo = (1 + cos(phase))
    // / 2. Strength 0.5 at phase 0 gives 6·(0.525·0.4 + 0.6 − 1) = −1.14. At phase π/2 lfo is 0.5,
    // the exponent is −1.77 and the cut-off about 3750 Hz.
    const Case cases[] = {
        {1.0f, 0.0, kNyquistHz},                               // lfo 1: wide open
        {1.0f, std::numbers::pi, kNyquistHz * std::exp(-4.8)}, // lfo 0: about 180 Hz
        {0.5f, std::numbers::pi, kNyquistHz * std::exp(-2.4)}, // about 2000 Hz
        {0.5f, 0.0, kNyquistHz * std::exp(-1.14)},             // about 7000 Hz
        {0.5f, std::numbers::pi / 2, kNyquistHz * std::exp(6.0 * (0.5 * 0.525 * 0.4 + 0.6 - 1.0))},
    };
    for (const Case& c : cases) {
        WahWahSettings s;
        s.strength = c.strength;
        UpdateWahWahValues(s);
        const WahWahBiquad biquad = WahWahCoefficients(c.phase, s.depth, s.base, s.q);
        EXPECT_NEAR(CutoffHz(biquad), c.cutoffHz, c.cutoffHz * 1e-4) << c.strength << " " << c.phase;
        // A low-pass: unity at 0 Hz, the resonance peak Q at the cut-off.
        EXPECT_NEAR(GainAt(biquad, 0.0), 1.0, 1e-9);
        // The wide-open case is left out: with the cut-off at the Nyquist frequency the usual form
        // of this low-pass has its zeros and poles meet at z = −1, and the gain there would be
        // 0/0.
        if (c.cutoffHz < 20000.0) {
            EXPECT_NEAR(GainAt(biquad, c.cutoffHz / kNyquistHz * std::numbers::pi), s.q, 1e-6);
        }
    }
    EXPECT_NEAR(kNyquistHz * std::exp(-4.8), 181.5, 0.1);
}

TEST(WahWahTest, ASinePassesWhenTheSweepIsOpenAndIsCutWhenItIsClosed) {
    // Full strength at frequency 1: the LFO runs at 1.5 Hz, a period of 29400
    // frames per channel. It starts open (cut-off at the Nyquist frequency),
    // is closed (about 180 Hz) half a period later and open again after a period.
    WahWahEffect wah(false);
    wah.SetStrength(1.0f);
    wah.SetFrequency(1.0f);
    std::vector<float> signal = Sine(30000, 3000.0, 0.5f);
    ApplyInBlocks(wah, signal, {512});
    // Measures 441 frames centred on `frame`, which is 10 ms or 30 periods of the 3000 Hz sine.
    // `frame` must be at least 220, or the unsigned subtraction wraps.
    auto rmsAround = [&](std::size_t frame) {
        return Rms(std::span<const float>(signal).subspan(2 * (frame - 220), 2 * 441));
    };
    const float open = rmsAround(400);
    const float closed = rmsAround(14700);
    // Stopping 300 frames short of the period keeps the window inside the 30000 frames, with the
    // sweep almost fully open again.
    const float reopened = rmsAround(29400 - 300);
    // An untouched sine of amplitude 0.5 has an RMS of about 0.354, so 0.3 allows a small loss.
    // When closed, a second-order low-pass at 180 Hz cuts 3000 Hz by a factor of well over 200, so
    // 30 is a loose bound.
    EXPECT_GT(open, 0.3f);
    EXPECT_LT(closed, open / 30.0f);
    EXPECT_GT(reopened, 0.3f);
}

// Strength is left at its initial 0, where base is 1. The exponent of the cut-off is then 0 at
// every phase, so the sweep stays wide open whatever the frequency, even at 7, which is outside 0
// to 1.
TEST(WahWahTest, StrengthZeroLeavesTheBlockBitForBit) {
    for (float frequency : {0.0f, 0.5f, 1.0f, 7.0f}) {
        WahWahEffect wah(false);
        wah.SetFrequency(frequency);
        std::vector<float> block = Noise(4096, 1);
        const std::vector<float> before = block;
        wah.Apply(block.data(), unsigned(block.size()), 0, 0);
        EXPECT_EQ(block, before) << frequency;
    }
}

TEST(WahWahTest, OutputStaysWithinThreeAndFiniteAtEverySetting) {
    struct Case {
        float strength;
        float frequency;
        float amplitude;
    };
    // Several settings lie outside 0 to 1 on purpose. Strength −0.6666667 brings q = 2 + 3·s to
    // about 0, −2 makes it −4 and 5 makes it 17. Frequency −3 turns the LFO backwards at −4.1 Hz.
    // Amplitude 50 puts the input itself far above the limit of 3.
    const Case cases[] = {
        {0.01f, 0.0f, 1.0f}, {0.5f, 0.5f, 1.0f},        {1.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 50.0f}, {-0.6666667f, 0.5f, 1.0f}, {-2.0f, 0.5f, 1.0f},
        {5.0f, 1.0f, 1.0f},  {1e6f, 100.0f, 1.0f},      {1.0f, -3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        WahWahEffect wah(false);
        wah.SetStrength(c.strength);
        wah.SetFrequency(c.frequency);
        std::vector<float> signal = Noise(2 * 44100 * 3, 2, c.amplitude);
        ApplyInBlocks(wah, signal, {1024});
        bool within = true;
        for (float f : signal) {
            within = within && std::isfinite(f) && f >= -3.0f && f <= 3.0f;
        }
        EXPECT_TRUE(within) << "strength " << c.strength << " frequency " << c.frequency;
    }
}

TEST(WahWahTest, SilenceAfterASoundDecaysToTrueZeros) {
    WahWahEffect wah(false);
    wah.SetStrength(1.0f);
    std::vector<float> signal(2 * 44100 * 5, 0.0f);
    // Both impulses are in frame 50 with opposite signs, so each channel rings on its own. The
    // last 2048 of 220500 frames must then be exactly 0.
    signal[100] = 1.0f;
    signal[101] = -1.0f;
    ApplyInBlocks(wah, signal, {512});
    EXPECT_TRUE(AllFiniteAndNormal(signal));
    for (std::size_t i = signal.size() - 4096; i < signal.size(); ++i) {
        ASSERT_EQ(signal[i], 0.0f) << i;
    }
}

TEST(WahWahTest, ChannelsAreFilteredApart) {
    WahWahEffect wah(false);
    wah.SetStrength(0.8f);
    std::vector<float> signal = Noise(8192, 3);
    // Silences the right channel and keeps noise in the left. If the two shared filter memory, the
    // right one would no longer be exactly 0.
    for (std::size_t i = 1; i < signal.size(); i += 2) {
        signal[i] = 0.0f;
    }
    wah.Apply(signal.data(), unsigned(signal.size()), 0, 0);
    for (std::size_t i = 1; i < signal.size(); i += 2) {
        ASSERT_EQ(signal[i], 0.0f);
    }
}

TEST(WahWahTest, EverySetterCallRestartsTheSweepAndTheMemoryAtTheNextBlock) {
    auto configure = [](WahWahEffect& wah) {
        wah.SetStrength(0.9f);
        wah.SetFrequency(0.3f);
    };
    WahWahEffect running(false);
    configure(running);
    std::vector<float> past = Noise(20000, 4);
    ApplyInBlocks(running, past, {512});

    const std::vector<float> next = Noise(4096, 5);
    std::vector<float> continued = next;
    {
        WahWahEffect copy(false);
        // The copy has to be taken before the setter call below. It goes on from the sweep and
        // memory of `running`, which that call is about to reset.
        copy.SetFromEffect(running);
        copy.Apply(continued.data(), unsigned(continued.size()), 0, 0);
    }
    running.SetFrequency(running.GetFrequency()); // same value, still a restart
    std::vector<float> restarted = next;
    running.Apply(restarted.data(), unsigned(restarted.size()), 0, 0);

    WahWahEffect fresh(false);
    configure(fresh);
    std::vector<float> expected = next;
    fresh.Apply(expected.data(), unsigned(expected.size()), 0, 0);
    EXPECT_EQ(restarted, expected);
    // Shows that the past does matter: without a restart the same block comes out differently, so
    // the equality above is not there by chance.
    EXPECT_NE(continued, expected);
}

TEST(WahWahTest, OutputDoesNotDependOnBlockSizes) {
    const std::vector<float> input = Noise(2 * 44100, 6);
    auto run = [&](std::initializer_list<std::size_t> split) {
        WahWahEffect wah(false);
        wah.SetStrength(0.7f);
        // Frequency 0.9 gives 0.1 + 1.26 = 1.36 Hz, so the one second of input covers more than a
        // full sweep. The LFO phase and the filter memory must carry over exactly at every block
        // boundary.
        wah.SetFrequency(0.9f);
        std::vector<float> signal = input;
        ApplyInBlocks(wah, signal, split);
        return signal;
    };
    const std::vector<float> reference = run({1024});
    EXPECT_EQ(run({512, 512}), reference);
    EXPECT_EQ(run({2, 58, 60, 1000}), reference);
    EXPECT_EQ(run({kEffectMaxBlockFloats}), reference);
}

TEST(WahWahTest, BeatFrequencyDrivesTheLfoAtTwiceTheBeatRate) {
    // 0.75 beats per second drive the LFO at 1.5 Hz, as frequency 1 does.
    WahWahEffect byBeats(false);
    byBeats.SetStrength(1.0f);
    byBeats.SetUsesBeatFrequency(true);
    // The doubling happens on the way into the settings, as UpdateWahWahValues takes
    // beatFrequencyHz as the LFO rate without a factor.
    byBeats.SetCurrentBeatFrequency(0.75f);
    WahWahEffect byFrequency(false);
    byFrequency.SetStrength(1.0f);
    byFrequency.SetFrequency(1.0f);
    std::vector<float> a = Sine(30000, 3000.0, 0.5f);
    std::vector<float> b = a;
    ApplyInBlocks(byBeats, a, {1024});
    ApplyInBlocks(byFrequency, b, {1024});
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Not compared for equality: 2·0.75 and 0.1 + 1.4·1 may differ in their last bits as
        // floats, and the phase error grows with every step.
        ASSERT_NEAR(a[i], b[i], 1e-3f) << i;
    }
}

TEST(WahWahTest, SetFromEffectContinuesARunningWahWah) {
    WahWahEffect playing(false);
    playing.SetStrength(0.6f);
    playing.SetFrequency(0.2f);
    // 24690 floats do not divide evenly by 512, so the copy is taken after a short last block, in
    // the middle of a sweep.
    std::vector<float> past = Noise(12345 * 2, 7);
    ApplyInBlocks(playing, past, {512});

    WahWahEffect copy(false);
    copy.SetFromEffect(playing);
    EXPECT_EQ(copy.GetStrength(), 0.6f);
    EXPECT_EQ(copy.GetFrequency(), 0.2f);
    std::vector<float> a = Noise(4096, 8);
    std::vector<float> b = a;
    playing.Apply(a.data(), unsigned(a.size()), 0, 0);
    copy.Apply(b.data(), unsigned(b.size()), 0, 0);
    // Equal output needs the same LFO phase and filter memory as well as the same settings. Taking
    // the copy must not count as a setter call, which would restart it.
    EXPECT_EQ(a, b);

    WahWahEffect unrelated(false);
    // An effect of another kind is ignored, so strength keeps its initial 0.
    unrelated.SetFromEffect(BitcrusherEffect(false));
    EXPECT_EQ(unrelated.GetStrength(), 0.0f);
}

TEST(WahWahTest, SettingsChangeAndAMonitorCopyIsTakenWhileBlocksArePlayed) {
    WahWahEffect wah(false);
    WahWahEffect monitorCopy(false);
    effect_test::ApplyWhileChanging(wah, [&](std::uint32_t step) {
        const float level = float(step % 11) / 10.0f;
        switch (step % 5) {
        case 0:
            wah.SetStrength(level);
            break;
        case 1:
            wah.SetFrequency(level);
            break;
        case 2:
            // This case sees steps 2, 7, 12, 17 and so on, which are even and odd in turn, so the
            // rate source flips each time.
            wah.SetUsesBeatFrequency(step % 2 == 0);
            break;
        case 3:
            // Gives 0 to 2 beats per second, an LFO of 0 to 4 Hz. Step 33 sets 0, a rate that
            // requests no restart.
            wah.SetCurrentBeatFrequency(level * 2.0f);
            break;
        default:
            monitorCopy.SetFromEffect(wah);
        }
    });
}

} // namespace
} // namespace tw
