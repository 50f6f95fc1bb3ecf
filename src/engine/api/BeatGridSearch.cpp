/*
 * Finds where a time lies among ascending beat times, in seconds, and where a jump from it lands.
 * The nearest-beat, fraction and jump searches start from BeatIndexAtOrBefore, whose -1 means
 * before the first beat. Beyond either end they carry on with the length of the first or last
 * interval, which is why they need two beats. BeatClosestToTime walks the list instead and does
 * not extend it past the last beat.
 */
#include "engine/api/BeatGridSearch.h"

#include "engine/analysis/SteadyBeatGrid.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// A relative jump looks no farther than this for a grid point.
constexpr float kRelativeSearchLimitSeconds = 1000.0f;
// A relative jump weighs the beats from one before the beat at or before the
// time to this many after it.
constexpr std::int64_t kRelativeCandidatesAfter = 3;

std::int64_t count(BeatSpan beats) {
    return std::int64_t(beats.size());
}

float at(BeatSpan beats, std::int64_t i) {
    return beats[std::size_t(i)];
}

// The start and length of the interval that holds `t`, given i, the index of
// the beat at or before it (see BeatFractionalPos). Needs two beats.
struct Interval {
    float start = 0.0f;
    float length = 0.0f;
};

// For beats at 1.0 and 1.5, a time before 1.0 gets the interval from 0.5 to 1.0, and a time after
// 1.5 the one from 1.5 to 2.0. Only one interval is added at each end, so a time farther out gives
// a fraction below 0 or above 1.
Interval intervalHolding(BeatSpan beats, std::int64_t i) {
    const std::int64_t last = count(beats) - 1;
    if (i < 0) {
        const float length = at(beats, 1) - at(beats, 0);
        return {at(beats, 0) - length, length};
    }
    if (i < last) {
        return {at(beats, i), at(beats, i + 1) - at(beats, i)};
    }
    return {at(beats, last), at(beats, last) - at(beats, last - 1)};
}

// `offset` seconds in periods of the interval; 0 for an interval of no length
// (a list with a repeated beat).
float fractionOf(float offset, Interval interval) {
    return interval.length > 0.0f ? offset / interval.length : 0.0f;
}

} // namespace

std::int64_t BeatIndexAtOrBefore(BeatSpan beats, float t) {
    // NaN compares false with each beat, so without this test the search would answer the last
    // index.
    if (beats.empty() || !std::isfinite(t)) {
        return -1;
    }
    // upper_bound steps over equal beats: a time exactly on a beat gets that beat, and the last of
    // them if it is repeated.
    const auto after = std::upper_bound(beats.begin(), beats.end(), t);
    return std::int64_t(after - beats.begin()) - 1;
}

float NextBeatAfter(BeatSpan beats, float t) {
    if (!std::isfinite(t)) {
        return -1.0f;
    }
    const auto after = std::upper_bound(beats.begin(), beats.end(), t);
    return after != beats.end() ? *after : -1.0f;
}

float NearestBeatTime(BeatSpan beats, float t, float trackSeconds) {
    if (beats.size() < 2 || !std::isfinite(t)) {
        return t;
    }
    const std::int64_t i = BeatIndexAtOrBefore(beats, t);
    const std::int64_t last = count(beats) - 1;
    float lower = 0.0f;
    float upper = 0.0f;
    if (i < 0) {
        upper = at(beats, 0);
        // The added beat can be the answer, so the result need not be in the list: with beats at
        // 1.0 and 1.5, time 0.6 gives 0.5.
        lower = upper - (at(beats, 1) - upper);
    } else if (i < last) {
        lower = at(beats, i);
        upper = at(beats, i + 1);
    } else {
        lower = at(beats, last);
        upper = lower + (lower - at(beats, last - 1));
    }
    const float toLower = std::fabs(t - lower);
    const float toUpper = std::fabs(t - upper);
    // A neighbour farther away than the track is long is passed over; the lower one is tested
    // first, so the upper one wins when both are too far.
    if (toLower > trackSeconds) {
        return upper;
    }
    if (toUpper > trackSeconds) {
        return lower;
    }
    // A time exactly half-way goes to the upper beat.
    return toUpper > toLower ? lower : upper;
}

float BeatFractionalPos(BeatSpan beats, float t) {
    if (beats.size() < 2 || !std::isfinite(t)) {
        return 0.0f;
    }
    const Interval interval = intervalHolding(beats, BeatIndexAtOrBefore(beats, t));
    return fractionOf(t - interval.start, interval);
}

float NearestRelativeBeatTime(BeatSpan beats, float t, float fraction) {
    if (beats.size() < 2 || !std::isfinite(t) || !std::isfinite(fraction)) {
        return t;
    }
    const std::int64_t n = count(beats);
    // Stopping at n - 2 keeps beat lo + 1 in the list for the offset below, which takes its length
    // from this one interval for all the candidates.
    const std::int64_t lo = std::clamp<std::int64_t>(BeatIndexAtOrBefore(beats, t) - 1, 0, n - 2);
    const std::int64_t hi = std::min(lo + 1 + kRelativeCandidatesAfter, n - 1);
    const float offset = (at(beats, lo + 1) - at(beats, lo)) * fraction;

    float best = t;
    float bestDistance = kRelativeSearchLimitSeconds;
    for (std::int64_t k = lo; k <= hi; ++k) {
        const float candidate = at(beats, k) + offset;
        const float distance = std::fabs(t - candidate);
        // With beats at 0, 0.5, 1.0 and 1.5, time 1.1 and fraction 0.5, the candidates are 0.75,
        // 1.25 and 1.75, and 1.25 wins. A tie keeps the earlier one, and `t` itself comes back if
        // none is within the limit.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<float> BeatJumpTarget(BeatSpan beats, float current, int beatCount, bool keepRelative) {
    if (beats.size() < 2 || !std::isfinite(current)) {
        return std::nullopt;
    }
    const std::int64_t i = BeatIndexAtOrBefore(beats, current);
    // Before the first beat i is -1, so a jump of one lands on the first beat. Jumps past either
    // end stop at the end beat.
    const std::int64_t target = std::clamp<std::int64_t>(i + beatCount, 0, count(beats) - 1);
    if (!keepRelative) {
        return at(beats, target);
    }
    const Interval interval = intervalHolding(beats, i);
    const float offset = current - interval.start;
    // The offset in seconds only says where to look; the fraction sets the landing point. From 0.1
    // s into a 0.5 s beat the fraction is 0.2, which becomes 0.12 s where the beats are 0.6 s
    // long.
    return NearestRelativeBeatTime(beats, at(beats, target) + offset, fractionOf(offset, interval));
}

std::optional<ClosestBeat> BeatClosestToTime(BeatSpan beats, float t) {
    if (!std::isfinite(t)) {
        return std::nullopt;
    }
    float previous = 0.0f;
    for (const float beat : beats) {
        // A negative time fails the first test at each beat, and a time past the last beat the
        // second, so both end with no answer. Before the first beat the interval runs from 0.
        if (!(t >= previous) || beat < t) {
            previous = beat;
            continue;
        }
        const float interval = beat - previous;
        const float time = t < previous + interval / 2.0f ? previous : beat;
        // The interval is handed out in minutes.
        return ClosestBeat{time, interval / 60.0f};
    }
    return std::nullopt;
}

bool isSteadyBeatGrid(BeatSpan beats) {
    return IsSteadyBeatGrid(beats);
}

} // namespace tw
