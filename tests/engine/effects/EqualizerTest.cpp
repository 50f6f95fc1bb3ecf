// The 10-band equaliser: gain curve and band design as pure functions, the
// cascade against a plain transcription of its formulas, sines in each band
// against the kills, flat settings, silence, extreme settings and the
// clamps and messages of its setters.

#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/util/EngineLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tw {
namespace {

// Checks EqualizerEffect against a second computation kept in this file. referenceDesign and
// referenceGain feed both ReferenceEq, which runs the ten bands sample by sample, and
// cascadeResponse, which works out the same cascade's gain at one frequency. bandResponse supplies
// the measured side by sending a sine through the effect and comparing levels. Knobs, kills and
// filter memories live in the effect, so the table-driven tests that filter audio build a new one
// for each case.
constexpr double kEngineRateHz = 44100.0;
constexpr unsigned kBlockFloats = 1024;

// Collects engine log lines for as long as it lives. The sink holds this object's address, so the
// destructor removes it before the vector goes away. Each line is copied into a string, because a
// string_view does not own its text.
class LogLines {
public:
    LogLines() {
        setEngineLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogLines() { setEngineLogSink(nullptr); }
    std::vector<std::string> lines;
};

std::vector<float> sine(double hz, std::size_t frames, float amplitude = 0.25f) {
    std::vector<float> out(2 * frames);
    for (std::size_t j = 0; j < frames; ++j) {
        // The phase comes from the frame index in double precision, not from a running sum, so
        // rounding does not build up over the 44100 frames that bandResponse asks for.
        const float v = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(j) / kEngineRateHz));
        out[2 * j] = v;
        out[2 * j + 1] = v;
    }
    return out;
}

std::vector<float> noise(std::size_t floats, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(floats);
    for (float& f : out) {
        f = dist(random);
    }
    return out;
}

void applyInBlocks(Effect& effect, std::vector<float>& data, unsigned blockFloats = kBlockFloats) {
    for (std::size_t at = 0; at < data.size(); at += blockFloats) {
        // The last block may be shorter: 88200 floats in blocks of 1024 make 86 full ones and one
        // of 136. blockFloats must be even, or left and right would swap in every second block,
        // and above 0, or the loop would not advance.
        const unsigned n = unsigned(std::min<std::size_t>(blockFloats, data.size() - at));
        effect.Apply(data.data() + at, n, 0, 0);
    }
}

// Root mean square of the left channel from `fromFrame` on.
double rmsLeft(const std::vector<float>& data, std::size_t fromFrame) {
    double sum = 0.0;
    std::size_t n = 0;
    // Even indexes are the left channel. fromFrame must lie inside the data, since with no samples
    // the mean would be 0 / 0.
    for (std::size_t i = 2 * fromFrame; i < data.size(); i += 2) {
        sum += double(data[i]) * data[i];
        ++n;
    }
    return std::sqrt(sum / double(n));
}

// The band centres in Hz and the band width, written out here so that the
// reference below shares nothing with the code under test.
constexpr float kCentresHz[10] = {31.25f, 62.5f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
constexpr float kBandWidth = 1.2247449f;
constexpr float kDesignRateHz = 48000.0f;
// The preamp an equaliser starts with: band value 0.5 is flat.
constexpr float kStartPreamp = 0.5f;

// The band's centre as heard: designed for 48000 Hz, played at 44100 Hz.
double heardCenterHz(int band) {
    // The coefficients depend only on the centre divided by the design rate, so a lower playback
    // rate moves the centre down in proportion: the 1000 Hz band is heard at 918.75 Hz.
    return kCentresHz[band] * kEngineRateHz / kDesignRateHz;
}

// One band's filter coefficients, transcribed from the design formulas in
// single precision.
struct ReferenceCoefficients {
    // a0 and a1 weigh the memories of one and two frames ago when a new one is formed, and b0
    // weighs the input. b1 weighs the older memory in the band's output. The signs are such that
    // the terms are added.
    float a0, a1, b0, b1;
};
ReferenceCoefficients referenceDesign(int band) {
    // For the 1000 Hz band, fc is 0.02083 and th 0.1309, so t is about 0.0803 and c about 0.851.
    // That gives a0 of about 1.835, a1 of −0.851 and b0 of 0.074.
    const float fc = kCentresHz[band] / kDesignRateHz;
    const float th = 2.0f * std::numbers::pi_v<float> * fc;
    const float t = std::tan(th * kBandWidth / 2.0f);
    const float c = (1.0f - t) / (1.0f + t);
    return {(1.0f + c) * std::cos(th), -c, (1.0f - c) / 2.0f, -1.005f};
}

// One band's gain from its value and the preamp, transcribed from the gain rule.
float referenceGain(float value, float preamp) {
    // The result is the band's factor minus one, so 0 leaves the band alone and −1 removes it.
    // Value 1 at preamp 0.5 gives v = 1 and 10^0.5 − 1, about 2.16; value 0.25 gives 10^−1 − 1 =
    // −0.9.
    const float v = value * 2.0f * preamp;
    if (v < 0.01f) {
        return -1.0f;
    }
    const float g = std::pow(10.0f, 0.5f * (2.0f - 1.0f / v)) - 1.0f;
    // A NaN v fails the comparison with 0.01 and reaches this line through pow, where it becomes a
    // flat band. An infinite v gives 10 − 1 = 9.
    return std::isnan(g) ? 0.0f : g;
}

// A plain transcription of the cascade for one channel, for comparison.
struct ReferenceEq {
    float g[kEqualizerBandCount];
    ReferenceCoefficients c[kEqualizerBandCount];
    // Memories are kept per channel and band. They start at zero and stay between calls of run, so
    // a signal may be passed in pieces.
    float w1[2][kEqualizerBandCount] = {};
    float w2[2][kEqualizerBandCount] = {};

    ReferenceEq(const float* values, float preamp) {
        for (int k = 0; k < kEqualizerBandCount; ++k) {
            g[k] = referenceGain(values[k], preamp);
            c[k] = referenceDesign(k);
        }
    }
    void run(std::vector<float>& data) {
        for (int ch = 0; ch < 2; ++ch) {
            for (std::size_t i = std::size_t(ch); i < data.size(); i += 2) {
                float y = data[i];
                for (int k = 0; k < kEqualizerBandCount; ++k) {
                    const float w = c[k].b0 * y + c[k].a0 * w1[ch][k] + c[k].a1 * w2[ch][k];
                    // The output of one band is the input of the next. This line must stay ahead
                    // of the two shifts below, because it needs the memory of two frames ago. With
                    // a gain of 0 the sample passes unchanged.
                    y = y + (w + c[k].b1 * w2[ch][k]) * g[k];
                    w2[ch][k] = w1[ch][k];
                    w1[ch][k] = w;
                }
                data[i] = y;
            }
        }
    }
};

TEST(EqualizerTest, BandGainCurve) {
    struct Case {
        float value;
        float preamp;
        float gain;
    };
    // Covers the ordinary curve, the cut-off below v = 0.01, which also catches negative preamps,
    // the ceiling at a gain of 9, and the two ways to reach NaN.
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f},                         // flat
        {1.0f, 0.5f, float(std::sqrt(10.0) - 1.0)}, // +10 dB
        {0.25f, 0.5f, 0.1f - 1.0f},                 // -20 dB
        {0.0f, 0.5f, -1.0f},                        // removed
        {0.004f, 1.0f, -1.0f},                      // v = 0.008 < 0.01: removed
        {1.0f, 0.0f, -1.0f},
        {1.0f, -2.0f, -1.0f},
        {1.0f, 1e30f, 9.0f}, // 20 dB at most
        {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {0.0f, std::numeric_limits<float>::infinity(), 0.0f}, // 0 x inf is not a number
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(EqualizerBandGain(c.value, c.preamp), c.gain, 1e-5) << c.value << " " << c.preamp;
    }
    // The band factor is 20 - 10/v dB.
    for (float v : {0.3f, 0.7f, 1.0f, 2.0f}) {
        // At a preamp of 0.5, v equals the value itself. The gain is a factor minus one, hence the
        // added 1 before the logarithm: 0.3 should give 20 − 33.3, or −13.3 dB.
        const double db = 20.0 * std::log10(1.0 + EqualizerBandGain(v, 0.5f));
        EXPECT_NEAR(db, 20.0 - 10.0 / v, 1e-3) << v;
    }
}

TEST(EqualizerTest, BandDesignFollowsItsFormula) {
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        const double fc = kEqualizerCenterFrequenciesHz[std::size_t(k)] / 48000.0;
        const double th = 2.0 * std::numbers::pi * fc;
        const double t = std::tan(th * 1.2247449 / 2.0);
        const double c = (1.0 - t) / (1.0 + t);
        float a[2];
        float b[2];
        // bp2 takes the centre as a fraction of the sample rate, not in Hz. The expected numbers
        // are computed in double precision, so the tolerance covers the rounding of a
        // single-precision design.
        EqualizerEffect::bp2(a, b, float(fc), kEqualizerBandWidth);
        EXPECT_NEAR(a[0], (1.0 + c) * std::cos(th), 1e-5) << k;
        EXPECT_NEAR(a[1], -c, 1e-5) << k;
        EXPECT_NEAR(b[0], (1.0 - c) / 2.0, 1e-5) << k;
        EXPECT_EQ(b[1], -1.005f) << k;
    }
}

TEST(EqualizerTest, ActiveBandCountTable) {
    struct Case {
        float rateHz;
        int bands;
    };
    // At 36000 Hz the limit is 16363 Hz, which would admit the 16000 Hz band, but there the
    // design's tangent passes its pole: t is about −7.1 and c about −1.33. With c beyond 1 in size
    // the filter's ringing grows instead of dying out. At 4000 Hz the limit of 1818 Hz leaves the
    // six bands up to 1000 Hz.
    const Case cases[] = {
        {48000.0f, 10}, {44100.0f, 10}, {32000.0f, 9}, // 16000 Hz above 32000 / 2.2
        {36000.0f, 9},                                 // within rate / 2.2 but its design would be unstable
        {4000.0f, 6},   {68.0f, 0},     {-48000.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualizerActiveBandCount(c.rateHz), c.bands) << c.rateHz;
    }
}

TEST(EqualizerTest, FlatSettingsLeaveTheBlockBitForBit) {
    // Every knob and the preamp start at 0.5, so each band gain is exactly 0 and the cascade adds
    // nothing. That is why plain equality can be asked for.
    EqualizerEffect eq(false);
    const std::vector<float> in = noise(8 * kBlockFloats, 1);
    std::vector<float> out = in;
    applyInBlocks(eq, out);
    EXPECT_EQ(out, in);
}

TEST(EqualizerTest, CascadeMatchesItsFormulas) {
    struct Case {
        const char* name;
        float values[kEqualizerBandCount];
    };
    const Case cases[] = {
        {"bass up", {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
        {"mixed", {0.2f, 0.9f, 0.5f, 0.0f, 0.7f, 0.3f, 1, 0.6f, 0.1f, 0.8f}},
    };
    for (const Case& c : cases) {
        EqualizerEffect eq(false);
        for (int k = 0; k < kEqualizerBandCount; ++k) {
            eq.SetFrequencyIdx(k, c.values[k]);
        }
        ReferenceEq reference(c.values, kStartPreamp);
        // An impulse on each channel, then noise.
        std::vector<float> in(4 * kBlockFloats, 0.0f);
        // The impulses sit in different frames and have opposite signs, left in frame 0 and right
        // in frame 1, so memories shared or swapped between the channels would show.
        in[0] = 1.0f;
        in[3] = -1.0f;
        const std::vector<float> tail = noise(2 * kBlockFloats, 2);
        // The noise starts after two blocks, which leaves the impulses 1024 frames to ring out by
        // themselves before new input covers them.
        std::copy(tail.begin(), tail.end(), in.begin() + 2 * kBlockFloats);
        std::vector<float> out = in;
        std::vector<float> want = in;
        applyInBlocks(eq, out);
        reference.run(want);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The tolerance grows with the expected sample, so rounding in a boosted band does not
            // count as an error while small samples are still held to 1e-5.
            ASSERT_NEAR(out[i], want[i], 1e-5f * (1.0f + std::fabs(want[i]))) << c.name << " at " << i;
        }
    }
}

TEST(EqualizerTest, OneBlockEqualsTheSameSignalInSeveralBlocks) {
    const float values[kEqualizerBandCount] = {1, 0.2f, 0.8f, 0.5f, 0.0f, 1, 0.4f, 0.9f, 0.3f, 0.6f};
    EqualizerEffect whole(false);
    EqualizerEffect split(false);
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        whole.SetFrequencyIdx(k, values[k]);
        split.SetFrequencyIdx(k, values[k]);
    }
    const std::vector<float> in = noise(6000, 3);
    std::vector<float> a = in;
    std::vector<float> b = in;
    // The whole signal goes through in one call here and in six calls of 1000 floats below. Exact
    // equality means that a block edge may neither reset nor round the filter memories.
    whole.Apply(a.data(), unsigned(a.size()), 0, 0);
    applyInBlocks(split, b, 1000);
    EXPECT_EQ(a, b);
}

// Steady-state level of a sine at a band's heard centre after the equaliser,
// relative to the sine's own level.
double bandResponse(EqualizerEffect& eq, int sineBand) {
    const double hz = heardCenterHz(sineBand);
    const std::size_t frames = 44100; // settles the lowest band many times over
    std::vector<float> data = sine(hz, frames);
    // Apply works in place, so the input is kept for the comparison of levels.
    const std::vector<float> in = data;
    applyInBlocks(eq, data);
    // Only the second half second is measured. The first half lets the filters settle, including
    // what still rings from an earlier call, so a caller may change settings and measure the same
    // effect again.
    return rmsLeft(data, frames / 2) / rmsLeft(in, frames / 2);
}

// The cascade's steady-state gain at `hz`: the product over the bands of
// 1 + g H(z), H(z) = b0 (1 + b1 z^-2) / (1 - a0 z^-1 - a1 z^-2).
double cascadeResponse(const float* values, const bool* kills, double hz) {
    // This is z^-1 for the playback rate, while the coefficients come from the design rate. The
    // difference between the two is what moves the centres to heardCenterHz.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / kEngineRateHz);
    std::complex<double> total = 1.0;
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        const ReferenceCoefficients c = referenceDesign(k);
        // A killed band counts as value 0, which referenceGain turns into −1: the band's own
        // output is subtracted from the signal.
        const double g = referenceGain(kills[k] ? 0.0f : values[k], kStartPreamp);
        const std::complex<double> h = double(c.b0) * (1.0 + double(c.b1) * z1 * z1) /
                                       (1.0 - double(c.a0) * z1 - double(c.a1) * z1 * z1);
        // The factors are multiplied as complex numbers and only the product's size is taken,
        // because neighbouring bands overlap and each shifts the phase.
        total *= 1.0 + g * h;
    }
    return std::abs(total);
}

TEST(EqualizerTest, SinesInEachBandLandWhereTheBandFormulasPutThem) {
    struct Case {
        const char* name;
        float values[kEqualizerBandCount];
        bool kills[kEqualizerBandCount];
    };
    // Kill lists that are shorter than ten leave the remaining bands at false.
    const Case cases[] = {
        {"flat", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {}},
        {"bass up, mids down", {1, 1, 1, 1, 0.3f, 0.3f, 0.3f, 0.5f, 0.5f, 0.5f}, {}},
        {"low kill", {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {true, true, true, true}},
        {"high kill",
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f},
         {false, false, false, false, false, false, false, true, true, true}},
    };
    for (const Case& c : cases) {
        for (int sineBand = 0; sineBand < kEqualizerBandCount; ++sineBand) {
            EqualizerEffect eq(false);
            for (int k = 0; k < kEqualizerBandCount; ++k) {
                eq.SetFrequencyIdx(k, c.values[k]);
                eq.SetFrequencyKill(k, c.kills[k]);
            }
            const double want = cascadeResponse(c.values, c.kills, heardCenterHz(sineBand));
            // The margin is one percent of the expected level, plus a small fixed part for kills
            // that leave almost nothing.
            EXPECT_NEAR(bandResponse(eq, sineBand), want, 0.01 * want + 1e-4)
                << c.name << " band " << sineBand;
        }
    }
}

TEST(EqualizerTest, EachKillCutsItsOwnBandAndLeavesDistantBands) {
    for (int sineBand = 0; sineBand < kEqualizerBandCount; ++sineBand) {
        {
            EqualizerEffect eq(false);
            EXPECT_NEAR(bandResponse(eq, sineBand), 1.0, 1e-6) << "flat, sine in band " << sineBand;
        }
        double ownKill = 0.0;
        // Starts above the 1.15 that distant kills are held to, so the minimum ends up being a
        // measured response. Each sine band has at least one band three steps away.
        double mildestOtherKill = 2.0;
        for (int killed = 0; killed < kEqualizerBandCount; ++killed) {
            EqualizerEffect eq(false);
            eq.SetFrequencyKill(killed, true);
            const double response = bandResponse(eq, sineBand);
            if (killed == sineBand) {
                ownKill = response;
            } else {
                mildestOtherKill = std::min(mildestOtherKill, response);
            }
            // Centres double from band to band, so three steps are a factor of eight in frequency.
            // Nearer neighbours overlap the sine noticeably and are only required to cut less than
            // its own band does.
            if (std::abs(killed - sineBand) >= 3) {
                EXPECT_GT(response, 0.85) << "sine in band " << sineBand << " killed band " << killed;
                EXPECT_LT(response, 1.15) << "sine in band " << sineBand << " killed band " << killed;
            }
        }
        // The lowest bands' kills are shallower: their sections pass a little of
        // the signal below their centre (b1 is -1.005, not -1).
        EXPECT_LT(ownKill, sineBand < 3 ? 0.65 : 0.1) << "sine in band " << sineBand;
        EXPECT_LT(ownKill, mildestOtherKill) << "sine in band " << sineBand;
    }
}

TEST(EqualizerTest, LowKillWithTheKnobUpRemovesTheBassUntilReleased) {
    EqualizerEffect eq(false);
    for (int k = 0; k <= 3; ++k) {
        eq.SetFrequencyIdx(k, 1.0f);
    }
    const double boosted = bandResponse(eq, 1);
    // A single band at 1.0 gives a factor of √10, about 3.16. Ten percent is allowed below that,
    // so the bound is about 2.85.
    EXPECT_GT(boosted, std::sqrt(10.0) * 0.9);
    for (int k = 0; k <= 3; ++k) {
        eq.SetFrequencyKill(k, true);
    }
    EXPECT_LT(bandResponse(eq, 1), 0.2);
    EXPECT_EQ(eq.GetFrequencyIdx(2), 1.0f); // the knob is kept
    for (int k = 0; k <= 3; ++k) {
        eq.SetFrequencyKill(k, false);
    }
    // Releasing the kills must bring the level back from the stored knobs, without setting them
    // again. The small margin covers what is left of the earlier signals in the memories.
    EXPECT_NEAR(bandResponse(eq, 1), boosted, 1e-3 * boosted);
}

TEST(EqualizerTest, SilenceRuleOnlyForZeroKnobsOrPreamp) {
    struct Case {
        const char* name;
        bool zeroKnobs;
        bool killAll;
        float preamp;
        bool silent;
    };
    // Killing all bands gives each a gain of −1, just as zero knobs do, yet the signal still goes
    // through the filters and leaves a residue. Only the knobs or the preamp at 0 clear the block
    // outright.
    const Case cases[] = {
        {"all knobs at 0", true, false, 0.5f, true},
        {"all bands killed", false, true, 0.5f, false},
        {"preamp 0", false, false, 0.0f, true},
    };
    for (const Case& c : cases) {
        EqualizerEffect eq(false);
        for (int k = 0; k < kEqualizerBandCount; ++k) {
            if (c.zeroKnobs) {
                eq.SetFrequencyIdx(k, 0.0f);
            }
            if (c.killAll) {
                eq.SetFrequencyKill(k, true);
            }
        }
        eq.SetPreamp(c.preamp);
        // One float more than the count given to Apply shows whether clearing stops at the count.
        std::vector<float> data = noise(kBlockFloats + 1, 4);
        const float lastFloat = data.back();
        // The silence rule ignores the skips: the whole count is cleared.
        eq.Apply(data.data(), kBlockFloats, 8, 8);
        const bool allZero = std::all_of(data.begin(), data.end() - 1, [](float f) { return f == 0.0f; });
        EXPECT_EQ(allZero, c.silent) << c.name;
        EXPECT_EQ(data.back(), lastFloat) << c.name;
        if (c.killAll) {
            EXPECT_EQ(eq.GetFrequencyIdx(4), 0.5f);
            EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](float f) { return std::isfinite(f); }));
        }
    }
}

TEST(EqualizerTest, SettersClampAndReportBadIndexes) {
    LogLines log;
    EqualizerEffect eq(false);
    eq.SetFrequencyIdx(3, 1.7f);
    EXPECT_EQ(eq.GetFrequencyIdx(3), 1.0f);
    eq.SetFrequencyIdx(3, -0.4f);
    EXPECT_EQ(eq.GetFrequencyIdx(3), 0.0f);
    // NaN is stored as 0, and like the out-of-range values before it, it writes no log line. Only
    // bad indexes are reported.
    eq.SetFrequencyIdx(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(eq.GetFrequencyIdx(3), 0.0f);
    EXPECT_TRUE(log.lines.empty());

    eq.SetFrequencyIdx(10, 0.9f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "FrequencyEffect::SetFrequencyIdx - index 10 out of bounds");
    // A rejected index must not touch another band: band 3 keeps the 0 stored above and the rest
    // keep their starting 0.5.
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        EXPECT_EQ(eq.GetFrequencyIdx(k), k == 3 ? 0.0f : 0.5f);
    }
    EXPECT_EQ(eq.GetFrequencyIdx(-1), 0.0f);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "FrequencyEffect::SetFrequencyIdx - index -1 out of bounds");

    eq.SetFrequencyKill(12, true);
    EXPECT_FALSE(eq.GetFrequencyKill(12));
    // The setter and the getter for band 12 add one line each to the two already there.
    EXPECT_EQ(log.lines.size(), 4u);

    eq.SetPreamp(0.8f);
    EXPECT_EQ(eq.GetPreamp(), 0.8f);
    eq.SetGain(-3.0f); // not clamped
    EXPECT_EQ(eq.GetGain(), -3.0f);
    EXPECT_EQ(eq.GetChannels(), 2);
    EXPECT_EQ(eq.GetRate(), 48000.0f);
    EXPECT_EQ(eq.GetType(), EffectType::Equalizer);
}

bool hasSubnormal(const std::vector<float>& data) {
    // Subnormals are the tiny values just above zero that a decaying filter tail runs into; many
    // processors handle them far more slowly than ordinary floats.
    return std::any_of(data.begin(), data.end(), [](float f) { return std::fpclassify(f) == FP_SUBNORMAL; });
}

TEST(EqualizerTest, SilenceAfterSoundDecaysToZeroWithoutSubnormals) {
    EqualizerEffect eq(false);
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        eq.SetFrequencyIdx(k, 1.0f);
    }
    std::vector<float> loud = noise(8 * kBlockFloats, 5, 1.0f);
    // Fills the memories of all ten boosted bands, so there is something to decay once the input
    // is silent.
    applyInBlocks(eq, loud);
    std::vector<float> quiet(200 * kBlockFloats, 0.0f); // 2.3 s
    applyInBlocks(eq, quiet);
    EXPECT_FALSE(hasSubnormal(quiet));
    // What rings on is far below anything audible.
    EXPECT_TRUE(
        std::all_of(quiet.end() - kBlockFloats, quiet.end(), [](float f) { return std::fabs(f) < 1e-20f; }));
}

TEST(EqualizerTest, ExtremeSettingsKeepFiniteInputFinite) {
    const float preamps[] = {
        1e30f, 10.0f, -5.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        1e-30f};
    const float knobs[] = {0.0f, 0.011f, 1.0f};
    for (float preamp : preamps) {
        for (float knob : knobs) {
            EqualizerEffect eq(false);
            for (int k = 0; k < kEqualizerBandCount; ++k) {
                // The odd bands stay at 1.0, so a knob of 0 does not make all knobs zero. That
                // keeps the silence rule from clearing the block and makes the filters run.
                eq.SetFrequencyIdx(k, k % 2 == 0 ? knob : 1.0f);
            }
            eq.SetPreamp(preamp);
            std::vector<float> data = noise(16 * kBlockFloats, 6, 1.0f);
            applyInBlocks(eq, data);
            EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](float f) { return std::isfinite(f); }))
                << preamp << " " << knob;
            EXPECT_FALSE(hasSubnormal(data));
        }
    }
}

TEST(EqualizerTest, NewFormatClearsTheFilterMemories) {
    EqualizerEffect eq(false);
    eq.SetFrequencyIdx(0, 1.0f);
    std::vector<float> loud = noise(2 * kBlockFloats, 7);
    applyInBlocks(eq, loud);
    // The format is the one the effect already has, and setting it must still empty the memories.
    // Band 0 is boosted, so anything left in them would be heard in the silent block that follows.
    eq.SetEQFormat(2, 48000.0f);
    std::vector<float> quiet(kBlockFloats, 0.0f);
    eq.Apply(quiet.data(), kBlockFloats, 0, 0);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float f) { return f == 0.0f; }));

    // A format with fewer bands leaves the bands above them out.
    eq.SetEQFormat(2, 4000.0f);
    EXPECT_EQ(eq.GetRate(), 4000.0f);
    std::vector<float> data = noise(kBlockFloats, 8);
    eq.Apply(data.data(), kBlockFloats, 0, 0);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](float f) { return std::isfinite(f); }));
}

TEST(EqualizerTest, SetFromEffectTakesOverSettingsAndMemoriesButNotKills) {
    EqualizerEffect source(false);
    source.SetFrequencyIdx(1, 1.0f);
    source.SetFrequencyIdx(7, 0.1f);
    source.SetFrequencyKill(4, true);
    // Gives the source memories that are not zero, without which a copy that left them out would
    // go unnoticed.
    std::vector<float> warmUp = noise(4 * kBlockFloats, 9);
    applyInBlocks(source, warmUp);

    EqualizerEffect copy(false);
    copy.SetFrequencyKill(8, true);
    copy.SetFromEffect(source);
    EXPECT_EQ(copy.GetFrequencyIdx(1), 1.0f);
    EXPECT_EQ(copy.GetFrequencyIdx(7), 0.1f);
    EXPECT_FALSE(copy.GetFrequencyKill(4));
    EXPECT_TRUE(copy.GetFrequencyKill(8));

    // Same gains and memories: both continue the signal identically.
    std::vector<float> a = noise(2 * kBlockFloats, 10);
    std::vector<float> b = a;
    applyInBlocks(source, a);
    applyInBlocks(copy, b);
    // For equal output the copy has to run with the source's band 4 removed and its own band 8
    // audible, although its kill flags say the reverse. The gains in force are therefore taken
    // over as they stand, apart from the flags.
    EXPECT_EQ(a, b);

    // From another kind of effect nothing is taken.
    GainEffect gain(false);
    EqualizerEffect untouched(false);
    untouched.SetFromEffect(gain);
    EXPECT_EQ(untouched.GetFrequencyIdx(1), 0.5f);
}

TEST(EqualizerTest, FilterWithoutSilenceRuleMatchesApply) {
    EqualizerEffect viaApply(false);
    EqualizerEffect viaFilter(false);
    viaApply.SetFrequencyIdx(2, 0.9f);
    viaFilter.SetFrequencyIdx(2, 0.9f);
    std::vector<float> a = noise(kBlockFloats, 11);
    std::vector<float> b = a;
    // With no skips and knobs above 0, Apply has nothing to do besides filtering, so it must give
    // the same floats as eq_filter called directly.
    viaApply.Apply(a.data(), kBlockFloats, 0, 0);
    viaFilter.eq_filter(b.data(), int(kBlockFloats));
    EXPECT_EQ(a, b);

    // Gains set directly through the band-gain helpers still filter without the silence rule.
    const float zeros[kEqualizerBandCount] = {};
    // The same effect is used again, so its memories from the first block run on into this one.
    viaFilter.eq_set_bands(0.5f, zeros);
    std::vector<float> c = noise(kBlockFloats, 12);
    viaFilter.eq_filter(c.data(), int(kBlockFloats));
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float f) { return std::isfinite(f); }));
}

} // namespace
} // namespace tw
