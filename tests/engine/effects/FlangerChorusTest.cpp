// The flanger (a swept delay added to the stream) and the chorus (a wobbled
// delayed copy mixed in): delay times, sweep periods, settings limits,
// bypasses that leave blocks bit for bit, and copies for the monitor.

#include "../EffectTestSupport.h"

#include "engine/effects/ChorusEffect.h"
#include "engine/effects/FlangerEffect.h"
#include "engine/effects/ReverbEffect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace tw {
namespace {

using effect_test::ApplyInBlocks;
using effect_test::Noise;

// Drives real effect objects with noise or single impulses and compares the result with a formula,
// with a second effect object or with the untouched input. The flanger tests lean on
// FlangerOutput, which recomputes a float from the dry input and the sweep count, so they pin down
// both the delay line and the moment the count advances. The chorus tests go from settings and
// table values to the places where an echo may lie. Two objects are comparable only with equal
// settings and equal past floats, since what one Apply leaves behind shapes the next.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Flanger ----------------------------------------------------------------

TEST(FlangerTest, DelaySweepsBetweenTenAndFourHundredNinetyFloats) {
    struct Case {
        int counter;
        int period;
        float delay;
    };
    // The delay follows 250 + 240·sin(2π·counter/period), so the quarter points of a period give
    // 250, 490, 250 and 10. The last case is one step of the default period: 240·2π/1537500 is
    // about 0.001, hence 250.001.
    const Case cases[] = {
        {0, 10000, 250.0f},        {2500, 10000, 490.0f},     {5000, 10000, 250.0f},  {7500, 10000, 10.0f},
        {500000, 2000000, 490.0f}, {1500000, 2000000, 10.0f}, {1, 1537500, 250.001f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(FlangerDelayFloats(c.counter, c.period), c.delay, 0.002f)
            << c.counter << " of " << c.period;
    }
}

// What the flanger makes of float n of `input` (from a fresh flanger) when
// its LFO count for that float is `counter`: float n is written, then the
// copy added to it lies floor(d) floats back, blended towards the next newer
// float by the fraction of d.
float FlangerOutput(const std::vector<float>& input, long n, int counter, int period, float depth) {
    // Floats before the start read as 0, because a fresh delay line holds silence. With a delay
    // near 250, float 100 therefore gets nothing added.
    auto at = [&](long i) {
        return i >= 0 ? input[std::size_t(i)] : 0.0f;
    };
    // For d = 250.25 the added copy is 0.75 of float n − 250 plus 0.25 of float n − 249, times the
    // depth. Both are taken from the dry input, so an echo is never fed back into the delay line.
    const float d = FlangerDelayFloats(counter, period);
    const long whole = long(d);
    const float older = at(n - whole);
    const float newer = at(n - whole + 1);
    return input[std::size_t(n)] + depth * (older + (d - std::floor(d)) * (newer - older));
}

TEST(FlangerTest, EveryFloatGetsTheDelayedStreamScaledByTheDepth) {
    constexpr int kPeriod = 10000;
    FlangerEffect flanger(false);
    flanger.setOn(true);
    flanger.setDepth(0.7f);
    flanger.setLFO(kPeriod);
    // The dry input is kept apart because Apply works in place, while the expected values need
    // unchanged floats up to 490 back. 30000 floats make three whole sweeps.
    const std::vector<float> input = Noise(30000, 1);
    std::vector<float> output = input;
    ApplyInBlocks(flanger, output, {1024});
    for (long n = 0; n < long(input.size()); ++n) {
        // The count goes up before it is used: float 0 sees 1, float 9998 sees 9999 and float 9999
        // sees 0 again. With n in place of n + 1 the expected sweep would be one float late.
        ASSERT_FLOAT_EQ(output[std::size_t(n)],
                        FlangerOutput(input, n, int((n + 1) % kPeriod), kPeriod, 0.7f))
            << "float " << n;
    }
}

TEST(FlangerTest, OneSweepEveryPeriod) {
    // An impulse and the same impulse one period later come back with the
    // same echo; half a period later the echo lies elsewhere.
    for (int period : {10000, 2000000}) {
        FlangerEffect flanger(false);
        flanger.setOn(true);
        flanger.setDepth(1.0f);
        flanger.setLFO(period);
        // For period 10000 the impulse lies at 2200 and its echo near 2688, just past the quarter
        // point, where the delay is about 488. Half a period later the sine is negative and the
        // delay is only about 14.
        const std::size_t first = std::size_t(period) / 4 - 300; // echo near the longest delay
        std::vector<float> signal(std::size_t(period) * 2 + first + 1000, 0.0f);
        // The impulses are at least 5000 floats apart and no echo lies more than 491 back, so no
        // window below can catch the echo of another impulse.
        signal[first] = 1.0f;
        signal[first + std::size_t(period)] = 1.0f;
        signal[first + std::size_t(period) / 2] = 1.0f;
        ApplyInBlocks(flanger, signal, {4096});
        auto echo = [&](std::size_t from) {
            // Starting one float after the impulse leaves out the dry impulse itself; the 499
            // floats taken reach past the longest delay of 490.
            return std::vector<float>(signal.begin() + long(from) + 1, signal.begin() + long(from) + 500);
        };
        EXPECT_EQ(echo(first), echo(first + std::size_t(period))) << period;
        EXPECT_NE(echo(first), echo(first + std::size_t(period) / 2)) << period;
        // Near the peak of the sweep the whole echo lies 480 to 491 floats back.
        float echoNearPeak = 0.0f;
        // Interpolation splits the echo between neighbouring floats, and because the delay moves
        // meanwhile, the parts add up to only about 1. They are therefore summed and compared with
        // a tolerance, while floats outside the peak range must be exactly 0.
        for (std::size_t i = first + 1; i < first + 500; ++i) {
            if (i >= first + 480 && i < first + 492) {
                echoNearPeak += signal[i];
            } else {
                EXPECT_EQ(signal[i], 0.0f) << period << " float " << i - first << " after the impulse";
            }
        }
        EXPECT_NEAR(echoNearPeak, 1.0f, 0.05f) << period;
    }
}

TEST(FlangerTest, PeriodSetterKeepsTheSweepDefined) {
    struct Case {
        int in;
        int stored;
    };
    // Periods below 1 are stored as 1, INT_MIN included, and larger ones are kept as they are up
    // to INT_MAX. With a period of 1 the count has no value but 0, so the delay stands still.
    const Case cases[] = {{0, 1}, {-5, 1}, {INT_MIN, 1}, {1, 1}, {10000, 10000}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) {
        FlangerEffect flanger(false);
        flanger.setLFO(c.in);
        EXPECT_EQ(flanger.getLFO(), c.stored) << c.in;
        flanger.setOn(true);
        // At period 10000 these 20000 floats take the count through its restart twice; at INT_MAX
        // it never gets there.
        std::vector<float> signal = Noise(20000, 2);
        ApplyInBlocks(flanger, signal, {512});
        for (float f : signal) {
            ASSERT_TRUE(std::isfinite(f)) << c.in;
        }
    }
}

TEST(FlangerTest, LoweringThePeriodBelowTheCountRestartsTheSweep) {
    FlangerEffect flanger(false);
    flanger.setOn(true);
    flanger.setLFO(1000000);
    const std::vector<float> input = Noise(80000, 3);
    std::vector<float> output = input;
    // Each float moves the count by one, so this call leaves it at 50000, still well inside the
    // period of 1000000.
    flanger.Apply(output.data(), 50000, 0, 0);
    // The count (50000) is above the new period: the next float starts the
    // new sweep from 0.
    flanger.setLFO(10000);
    flanger.Apply(output.data() + 50000, 30000, 0, 0);
    for (long n = 50000; n < 80000; ++n) {
        // There is no + 1 here: the step past 50000 finds the count beyond the new period and sets
        // it to 0, so float 50000 uses 0 and float 50001 uses 1. The first echoes still come from
        // floats before 50000, so the delay line has to survive the change. The depth is the
        // default 0.8.
        ASSERT_FLOAT_EQ(output[std::size_t(n)],
                        FlangerOutput(input, n, int((n - 50000) % 10000), 10000, 0.8f))
            << "float " << n;
    }
}

TEST(FlangerTest, DepthZeroLeavesTheBlockButRunsTheDelayLineAndSweep) {
    FlangerEffect silent(false);
    silent.setOn(true);
    silent.setDepth(0.0f);
    silent.setLFO(10000);
    FlangerEffect audible(false);
    audible.setOn(true);
    audible.setDepth(1.0f);
    audible.setLFO(10000);

    // 7000 floats overwrite any delay of up to 490 and bring the count to 7000, where the delay is
    // about 22. Had the silent flanger's count stood still, its next block would start with a
    // delay of 250 and the final comparison would fail.
    const std::vector<float> first = Noise(7000, 5);
    std::vector<float> x = first;
    silent.Apply(x.data(), unsigned(x.size()), 0, 0);
    EXPECT_EQ(x, first);
    std::vector<float> y = first;
    audible.Apply(y.data(), unsigned(y.size()), 0, 0);

    // From here on both flangers hold the same delay line and sweep phase.
    silent.setDepth(1.0f);
    std::vector<float> a = Noise(3000, 6);
    std::vector<float> b = a;
    silent.Apply(a.data(), unsigned(a.size()), 0, 0);
    audible.Apply(b.data(), unsigned(b.size()), 0, 0);
    EXPECT_EQ(a, b);
}

TEST(FlangerTest, WhileOffNothingIsTouchedAndNothingRuns) {
    FlangerEffect flanger(false);
    EXPECT_EQ(flanger.getDepth(), 0.8f);
    EXPECT_EQ(flanger.getLFO(), 1537500);
    std::vector<float> block = Noise(4096, 7);
    const std::vector<float> before = block;
    flanger.Apply(block.data(), unsigned(block.size()), 0, 0);
    EXPECT_EQ(block, before);

    // Switched on afterwards, it sounds like a flanger that was never off.
    flanger.switchOnOff();
    FlangerEffect fresh(false);
    fresh.setOn(true);
    std::vector<float> a = Noise(4096, 8);
    std::vector<float> b = a;
    flanger.Apply(a.data(), unsigned(a.size()), 0, 0);
    fresh.Apply(b.data(), unsigned(b.size()), 0, 0);
    EXPECT_EQ(a, b);
    // Two flangers that are both off would agree as well, so this shows that the block was really
    // changed. Noise returns the same floats for the same arguments, which allows the input to be
    // made again here.
    EXPECT_NE(a, Noise(4096, 8));

    // The second switch turns the flanger off while its delay line is full; the block must still
    // come back unchanged.
    flanger.switchOnOff();
    std::vector<float> c = Noise(4096, 9);
    flanger.Apply(c.data(), unsigned(c.size()), 0, 0);
    EXPECT_EQ(c, Noise(4096, 9));
}

TEST(FlangerTest, TakesEveryFloatOfTheSpanAnOddOneIncluded) {
    // Seven floats with one skipped at each end: floats 1 to 5 go through the
    // delay line, so an eighth float comes back delayed by the same amount
    // as if the block had been processed whole.
    FlangerEffect flanger(false);
    flanger.setOn(true);
    flanger.setDepth(1.0f);
    // 600 floats are more than the delay of about 250 at the start of the default sweep, so the
    // floats below meet noise in the delay line and not silence. Otherwise they would come back
    // unchanged.
    std::vector<float> history = Noise(600, 10);
    flanger.Apply(history.data(), unsigned(history.size()), 0, 0);
    std::vector<float> block = Noise(7, 11);
    const std::vector<float> before = block;
    flanger.Apply(block.data(), 7, 1, 1);
    EXPECT_EQ(block[0], before[0]);
    EXPECT_EQ(block[6], before[6]);
    for (int i = 1; i < 6; ++i) {
        EXPECT_NE(block[i], before[i]) << i;
    }

    // This flanger gets only the five middle floats, without skips. The results match exactly only
    // if the leading skipped float neither enters the delay line nor moves the count.
    FlangerEffect whole(false);
    whole.setOn(true);
    whole.setDepth(1.0f);
    std::vector<float> same = Noise(600, 10);
    whole.Apply(same.data(), unsigned(same.size()), 0, 0);
    std::vector<float> middle(before.begin() + 1, before.end() - 1);
    whole.Apply(middle.data(), 5, 0, 0);
    EXPECT_EQ(std::vector<float>(block.begin() + 1, block.end() - 1), middle);
}

TEST(FlangerTest, OutputDoesNotDependOnBlockSizes) {
    const std::vector<float> input = Noise(40000, 12);
    auto run = [&](std::initializer_list<std::size_t> split) {
        FlangerEffect flanger(false);
        flanger.setOn(true);
        flanger.setLFO(10000);
        std::vector<float> signal = input;
        ApplyInBlocks(flanger, signal, split);
        return signal;
    };
    const std::vector<float> reference = run({1024});
    EXPECT_EQ(run({512, 512}), reference);
    // With sizes 3, 511 and 7 some blocks begin on an odd float, so the result may not depend on a
    // block starting with a left float. The last run takes the whole signal in one call.
    EXPECT_EQ(run({3, 511, 7}), reference);
    EXPECT_EQ(run({input.size()}), reference);
}

TEST(FlangerTest, DelayValueIsFixedAndSetFromEffectCopiesARunningFlanger) {
    FlangerEffect playing(false);
    EXPECT_EQ(playing.getDelay(), 7537.5f);
    playing.setDelay(3.0f);
    EXPECT_EQ(playing.getDelay(), 7537.5f);

    playing.setOn(true);
    playing.setDepth(0.6f);
    playing.setLFO(20000);
    // After 12345 floats of a 20000-float period the sweep is in mid-course, so a copy that took
    // over the settings alone would start at the wrong delay.
    std::vector<float> past = Noise(12345, 13);
    playing.Apply(past.data(), unsigned(past.size()), 0, 0);

    FlangerEffect copy(false);
    copy.SetFromEffect(playing);
    EXPECT_EQ(copy.getDepth(), 0.6f);
    EXPECT_EQ(copy.getLFO(), 20000);
    std::vector<float> a = Noise(8000, 14);
    std::vector<float> b = a;
    playing.Apply(a.data(), unsigned(a.size()), 0, 0);
    copy.Apply(b.data(), unsigned(b.size()), 0, 0);
    // The copy was never switched on here, so equal output also needs the on state to come over
    // with the delay line and the count.
    EXPECT_EQ(a, b);

    // A source of another type is ignored, and the values a new flanger starts with remain.
    FlangerEffect unrelated(false);
    unrelated.SetFromEffect(ReverbEffect(false));
    EXPECT_EQ(unrelated.getDepth(), 0.8f);
    EXPECT_EQ(unrelated.getLFO(), 1537500);
}

TEST(FlangerTest, SettingsChangeAndAMonitorCopyIsTakenWhileBlocksArePlayed) {
    FlangerEffect flanger(false);
    FlangerEffect monitorCopy(false);
    effect_test::ApplyWhileChanging(flanger, [&](std::uint32_t step) {
        switch (step % 5) {
        case 0:
            flanger.setOn(true);
            break;
        case 1:
            // Since step % 5 is 1 in this case, step % 10 is 1 or 6, and the depth alternates
            // between 0.1 and 0.6.
            flanger.setDepth(float(step % 10) / 10.0f);
            break;
        case 2:
            // Yields periods from 10000 to 1999999; step 2 gives 10000 + 15838 = 25838. The
            // product is unsigned, so at large steps it wraps instead of overflowing a signed int.
            flanger.setLFO(int(10000 + (step * 7919u) % 1990000u));
            break;
        case 3:
            flanger.switchOnOff();
            break;
        default:
            monitorCopy.SetFromEffect(flanger);
        }
    });
}

// ---- Chorus -----------------------------------------------------------------

TEST(ChorusTest, SettingsAreKeptWithinZeroToOne) {
    struct Case {
        float in;
        float stored;
    };
    // NaN is stored as 0. It needs its own handling, as every ordering comparison with NaN is
    // false and a plain std::clamp would let it through.
    const Case cases[] = {{0.4f, 0.4f}, {-0.5f, 0.0f}, {1.5f, 1.0f}, {kNaN, 0.0f}, {1.0f, 1.0f}};
    for (const Case& c : cases) {
        ChorusEffect chorus(false);
        chorus.SetDisparity(c.in);
        chorus.SetThickness(c.in);
        EXPECT_EQ(chorus.GetDisparity(), c.stored) << c.in;
        EXPECT_EQ(chorus.GetThickness(), c.stored) << c.in;
    }
}

TEST(ChorusTest, WobbleTableAndBaseDelay) {
    // (1 + sin 2)·2.5 is about 4.773. As a sine stays between −1 and 1, this form keeps the
    // entries from 0 to 5 floats.
    EXPECT_NEAR(ChorusTableEntry(0), (1.0 + std::sin(2.0)) * 2.5, 1e-6);
    for (int j = 0; j < kChorusTableSize; ++j) {
        EXPECT_GE(ChorusTableEntry(j), 0.0f);
        EXPECT_LE(ChorusTableEntry(j), 5.0f);
    }
    // Both delays count the floats of both channels, 88200 a second: 0.0025 · 88200 = 220.5 and
    // 0.15 · 88200 = 13230.
    EXPECT_FLOAT_EQ(ChorusBaseDelayFloats(0.0f), 220.5f);     // 2.5 ms
    EXPECT_FLOAT_EQ(ChorusBaseDelayFloats(1.0f), 13230.001f); // 150 ms
    EXPECT_EQ(kChorusHistoryFloats, 27716);
}

TEST(ChorusTest, BothSettingsZeroLeaveTheBlockAndTheHistoryAlone) {
    ChorusEffect bypassed(false);
    std::vector<float> block = Noise(4096, 20);
    const std::vector<float> before = block;
    bypassed.Apply(block.data(), unsigned(block.size()), 0, 0);
    EXPECT_EQ(block, before);

    // Nothing of that block was kept: turned on, it sounds like a fresh chorus.
    bypassed.SetThickness(1.0f);
    ChorusEffect fresh(false);
    fresh.SetThickness(1.0f);
    // At disparity 0 the wet copy lies about 220 to 226 floats back, so the opening floats of this
    // block would pick up the earlier block if it had been kept.
    std::vector<float> a = Noise(1024, 21);
    std::vector<float> b = a;
    bypassed.Apply(a.data(), 1024, 0, 0);
    fresh.Apply(b.data(), 1024, 0, 0);
    EXPECT_EQ(a, b);
}

TEST(ChorusTest, ThicknessZeroLeavesTheBlockButFillsTheHistory) {
    ChorusEffect quiet(false);
    // A disparity above 0 is enough to leave the full bypass, so the history is filled although
    // nothing is mixed in yet.
    quiet.SetDisparity(0.4f);
    ChorusEffect audible(false);
    audible.SetDisparity(0.4f);
    audible.SetThickness(1.0f);

    // 16384 floats are more than the longest base delay of 13230, so the wet copy of the next
    // block can reach back into this one. The outputs match only if the quiet chorus stored it
    // too.
    const std::vector<float> first = Noise(2 * 8192, 22);
    std::vector<float> x = first;
    quiet.Apply(x.data(), unsigned(x.size()), 0, 0);
    EXPECT_EQ(x, first);
    std::vector<float> y = first;
    audible.Apply(y.data(), unsigned(y.size()), 0, 0);

    quiet.SetThickness(1.0f);
    std::vector<float> a = Noise(2048, 23);
    std::vector<float> b = a;
    quiet.Apply(a.data(), 2048, 0, 0);
    audible.Apply(b.data(), 2048, 0, 0);
    EXPECT_EQ(a, b);
}

TEST(ChorusTest, WetCopyLiesWhereTheDisparityPutsIt) {
    // An impulse in the left float: the dry share keeps it at 1 − 0.6·thickness;
    // its wet copy appears only in the left channel, from the base delay to
    // five floats (plus the two-float interpolation) behind it.
    struct Case {
        float disparity;
        float thickness;
    };
    const Case cases[] = {{0.0f, 1.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}};
    for (const Case& c : cases) {
        ChorusEffect chorus(false);
        chorus.SetDisparity(c.disparity);
        chorus.SetThickness(c.thickness);
        std::vector<float> signal(6 * 8192, 0.0f);
        // An even index is a left float. 40960 floats follow the impulse, enough for the longest
        // delay of about 13237.
        const std::size_t impulse = 8192;
        signal[impulse] = 1.0f;
        ApplyInBlocks(chorus, signal, {1024});

        // For {1.0, 0.5} the wet share is 0.3 and the impulse keeps 0.7.
        const float wet = 0.6f * c.thickness;
        EXPECT_FLOAT_EQ(signal[impulse], 1.0f - wet);
        const double base = ChorusBaseDelayFloats(c.disparity);
        float wetSum = 0.0f;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            if (i == impulse || signal[i] == 0.0f) {
                continue;
            }
            // At disparity 0 the base is 220.5, so an echo may lie 218.5 to 227.5 floats back,
            // which on left floats means 220 to 226.
            const double behind = double(i) - double(impulse);
            EXPECT_EQ(i % 2, 0u) << "echo in the right channel at " << i;
            EXPECT_GE(behind, base - 2.0) << i;
            EXPECT_LE(behind, base + 5.0 + 2.0) << i;
            EXPECT_LE(signal[i], wet + 1e-6f);
            wetSum += signal[i];
        }
        // The loop skips zeros, so without this sum a chorus that gave no echo at all would pass.
        // The threshold is only half the wet share because the wobble moves the delay while the
        // echo is read.
        EXPECT_GT(wetSum, 0.5f * wet) << "disparity " << c.disparity;
    }
}

TEST(ChorusTest, ExtremeSettingsAndTheLargestBlocksStayFinite) {
    for (float disparity : {0.0f, 1.0f}) {
        for (float thickness : {0.0f, 1.0f}) {
            ChorusEffect chorus(false);
            chorus.SetDisparity(disparity);
            chorus.SetThickness(thickness);
            std::vector<float> signal = Noise(8 * kEffectMaxBlockFloats, 24, 1.0f);
            ApplyInBlocks(chorus, signal, {kEffectMaxBlockFloats, 30000, 2});
            // One flag for the whole signal reports a failure once for each pair of settings, not
            // once for each float.
            bool bounded = true;
            for (float f : signal) {
                bounded = bounded && std::isfinite(f) && std::fabs(f) <= 3.0f;
            }
            EXPECT_TRUE(bounded) << disparity << " " << thickness;
        }
    }
}

TEST(ChorusTest, SetFromEffectCopiesTheSettingsOfAnotherChorusOnly) {
    ChorusEffect playing(false);
    playing.SetDisparity(0.3f);
    playing.SetThickness(0.8f);
    ChorusEffect copy(false);
    copy.SetFromEffect(playing);
    EXPECT_EQ(copy.GetDisparity(), 0.3f);
    EXPECT_EQ(copy.GetThickness(), 0.8f);

    // The flanger is another type, so both settings stay at the 0 of a new chorus.
    ChorusEffect unrelated(false);
    unrelated.SetFromEffect(FlangerEffect(false));
    EXPECT_EQ(unrelated.GetDisparity(), 0.0f);
    EXPECT_EQ(unrelated.GetThickness(), 0.0f);
}

TEST(ChorusTest, SettingsChangeAndAMonitorCopyIsTakenWhileBlocksArePlayed) {
    ChorusEffect chorus(false);
    ChorusEffect monitorCopy(false);
    effect_test::ApplyWhileChanging(chorus, [&](std::uint32_t step) {
        // Runs through 0.0 to 1.0 in tenths. As 3 and 11 share no factor, both setters meet all
        // eleven levels within 33 consecutive steps.
        const float level = float(step % 11) / 10.0f;
        switch (step % 3) {
        case 0:
            chorus.SetDisparity(level);
            break;
        case 1:
            chorus.SetThickness(level);
            break;
        default:
            monitorCopy.SetFromEffect(chorus);
        }
    });
}

} // namespace
} // namespace tw
