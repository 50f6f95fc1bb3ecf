/*
 * Computes gains, EQ bands, sync speed and loop bounds from its arguments alone, with no state
 * between calls, so the functions may be called in any order and from any thread. Where no usable
 * result exists, syncSpeed and loopBounds return nothing, and the caller has to test for it.
 * loopBounds leans on timeBeatsAfter for loops that start on a known beat.
 */
#include "model/TWDeckFormulas.h"

#include "model/Utils.h"

#include <algorithm>
#include <cmath>

namespace tw::DeckFormulas {

float capValue(float value) {
    if (value < 0.0f) {
        return 0.0f;
    }
    if (value > 1.0f) {
        return 1.0f;
    }
    return value;
}

float engineGain(float gain, float crossFader, bool isLeftDeck) {
    float g = gain;
    // Only the deck the cross-fader moves away from is turned down. At 0.75 a left gain of 1
    // becomes 1 × 2 × 0.25 = 0.5, and the curve gives (2^5 − 1) / 1024 × 0.5 ≈ 0.0151. Subtracting
    // 1 makes a gain of 0 exactly silent.
    if (isLeftDeck && crossFader > kCrossFaderCentre) {
        g = g * 2.0f * (1.0f - crossFader);
    } else if (!isLeftDeck && crossFader < kCrossFaderCentre) {
        g = g * 2.0f * crossFader;
    }
    return (std::pow(2.0f, kGainCurveExponent * g) - 1.0f) * (1.0f / kGainCurveDivisor) * kGainCurveScale;
}

std::array<float, kEqBandCount> eqBands(const EqInputs& in) {
    std::array<float, kEqBandCount> bands{};
    for (int i = 0; i < kEqBandCount; ++i) {
        if (i < kFirstMidBand) {
            bands[i] = in.lowKilled ? 0.0f : in.low;
        } else if (i < kFirstHighBand) {
            bands[i] = in.midKilled ? 0.0f : in.mid;
        } else {
            bands[i] = in.highKilled ? 0.0f : in.high;
        }
    }
    if (in.filterOn && in.filterY > 0.0f) {
        const float x = in.filterX;
        const float y = in.filterY;
        // With x 0, y 1 and the knobs at 0.5, band 0 has hump 1 and rises by 0.5 to 1, while band
        // 1 has hump −0.11 and falls to 0.
        for (int i = 0; i < kEqBandCount; ++i) {
            // The hump is computed in single precision, the offset from it in
            // double, rounded back to single before it is added.
            const float hump = 0.5f * y + 0.5f - 10.0f * y * std::fabs(float(i) / 9.0f - x);
            const float delta = float((double(hump) - 0.5) * double(y));
            bands[i] = std::min(1.0f, std::max(0.0f, bands[i] + delta));
        }
    }
    return bands;
}

std::optional<float> syncSpeed(float otherHeardBPM, float medianBPM, float minSpeed, float maxSpeed) {
    if (!std::isfinite(otherHeardBPM) || !std::isfinite(medianBPM) || !(medianBPM > 0.0f) ||
        !(otherHeardBPM > 0.0f)) {
        return std::nullopt;
    }
    float s = otherHeardBPM / medianBPM;
    if (!std::isfinite(s) || !(s > 0.0f)) {
        return std::nullopt;
    }
    // Both loops end only because s is finite and above 0 here. 60 against 180 BPM gives 0.333,
    // doubled once to 0.667 for a minimum of 0.5.
    while (s < minSpeed) {
        s *= 2.0f;
    }
    while (s > maxSpeed) {
        s /= 2.0f;
    }
    // A range narrower than an octave can leave s below after the halving.
    return std::clamp(s, minSpeed, maxSpeed);
}

float timeBeatsAfter(std::span<const float> beats, std::size_t index, float count) {
    // Whole beats are read off the list, so that n beats last exactly what n
    // beats of the track last; a fraction is taken of the beat it falls in,
    // and past the list's end the last beat length goes on.
    const std::size_t last = beats.size() - 1;
    // For beats 0, 0.5, 1.0 and index 0, a count of 1.5 gives 0.75, halfway between the last two;
    // a count of 4 runs past the list and gives 1.0 + 2 × 0.5 = 2.0.
    const double target = double(index) + double(count);
    const auto whole = std::size_t(std::floor(target));
    const double fraction = target - double(whole);
    if (whole < last) {
        return float(double(beats[whole]) + fraction * double(beats[whole + 1] - beats[whole]));
    }
    const double beatSeconds = double(beats[last] - beats[last - 1]);
    return float(double(beats[last]) + (target - double(last)) * beatSeconds);
}

std::optional<LoopBounds> loopBounds(const LoopInputs& in) {
    const float f = in.fraction;
    const float p = in.previousFraction;
    LoopBounds out;
    float start = in.currentSeconds;
    float end = 0.0f;
    if (p > 0.0f) {
        // A resize keeps the start and scales the length: 10-12 s going from 4 beats to 2 ends at
        // 11 s.
        start = in.segmentStartSeconds;
        end = start + (f / p) * (in.segmentEndSeconds - start);
    } else {
        // Stands as f seconds unless beats or a BPM give a beat length below.
        end = start + f;
        if (!in.beatTimes.empty()) {
            const std::size_t i = Utils::findNearestBeatTo(start, in.beatTimes);
            if (i < in.beatTimes.size()) {
                start = in.beatTimes[i];
                if (i + 1 < in.beatTimes.size()) {
                    end = timeBeatsAfter(in.beatTimes, i, f);
                } else {
                    // The last beat has no successor to measure, and timeBeatsAfter needs an index
                    // below the last.
                    const float beatSeconds = in.bpm > 0.0f ? kSecondsPerMinute / in.bpm : kFallbackBeatSeconds;
                    end = start + beatSeconds * f;
                }
            }
        } else if (in.bpm > 0.0f) {
            end = start + f * kSecondsPerMinute / in.bpm;
        }
    }
    // Written as !(end > start) so that an empty loop is refused too; the fmod below needs a
    // length above 0.
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) {
        return std::nullopt;
    }
    out.startSeconds = start;
    out.endSeconds = end;
    // After a cut to 10-11 s, a position of 11.5 wraps to 10 + fmod(1.5, 1) = 10.5.
    if (p > f && in.currentSeconds >= end) {
        out.wrappedSeconds = start + std::fmod(in.currentSeconds - start, end - start);
    }
    return out;
}

bool hasTrackEnded(float positionSeconds, float lengthSeconds) {
    // The slack is about 0.046 s, so a 180 s track counts as ended from about 179.954 s. A length
    // of 0 does not count as ended.
    return lengthSeconds > 0.0f && positionSeconds >= lengthSeconds - kEndOfTrackSlackSeconds;
}

} // namespace tw::DeckFormulas
