/*
 * Maps the stored means of a track onto the caller's output array by a plain copy, an
 * overlap-weighted spread or a block average. ResampleTrackMeans checks the arguments and picks
 * the route by how many audio frames one output value spans; the helpers rely on those checks and
 * keep nothing between calls. Some inputs leave part of the output unwritten, so a caller that
 * needs defined values there fills the array beforehand.
 */
#include "engine/sound/TrackMeans.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

void copyFirst(const float* means, std::size_t meanCount, float* out, unsigned count) {
    std::copy(means, means + std::min<std::size_t>(count, meanCount), out);
}

// More values than means: value i covers the means [i·r, (i+1)·r) with
// r = step / 512 < 1, weighted by overlap.
void stretch(const float* means, std::size_t meanCount, double step, float* out, unsigned count) {
    const double r = step / double(kFramesPerTrackMean);
    for (unsigned i = 0; i < count; ++i) {
        const double a = double(i) * r;
        const double b = double(i + 1) * r;
        double sum = 0.0;
        double weight = 0.0;
        // With step 384, r is 0.75 and value 1 covers [0.75, 1.5): means[0] weighs 0.25, means[1]
        // weighs 0.5, and the sum is divided by 0.75.
        for (auto j = std::size_t(a); j < meanCount && double(j) < b; ++j) {
            const double w = std::min(b, double(j + 1)) - std::max(a, double(j));
            if (w > 0.0) {
                sum += double(means[j]) * w;
                weight += w;
            }
        }
        out[i] = weight > 0.0 ? float(sum / weight) : 0.0f;
    }
}

// Fewer values than means: value i averages its share of the means.
void squeeze(const float* means, std::size_t meanCount, double lengthSeconds, float* out, unsigned count) {
    // The share size comes from the track's full length, so means that are still incomplete keep
    // their place in time. For 10 s this gives 861 means; with count 100, per is 8.61, so value 0
    // averages means 0 to 7 and value 1 means 8 to 16.
    const auto trackMeans =
        std::size_t(lengthSeconds * kTrackMeansSampleRateHz / double(kFramesPerTrackMean));
    const double per = double(std::max(trackMeans, meanCount)) / double(count);
    double previousEnd = 0.0;
    for (unsigned i = 0; i < count; ++i) {
        const double end = double(i + 1) * per;
        const auto first = std::size_t(previousEnd);
        auto last = std::size_t(end);
        if (last <= first) {
            last = first + 1;
        }
        last = std::min(last, meanCount);
        if (last > first) {
            double sum = 0.0;
            for (std::size_t j = first; j < last; ++j) {
                sum += double(means[j]);
            }
            out[i] = float(sum / double(last - first));
        }
        // With only 430 of those 861 means present, value 49 takes the last ones and values 50 to
        // 99 become 0.
        if (last == meanCount && i + 1 < count) {
            std::fill(out + i + 1, out + count, 0.0f);
            return;
        }
        previousEnd = end;
    }
}

} // namespace

void ResampleTrackMeans(const float* means, std::size_t meanCount, double lengthSeconds, float* out,
                        unsigned count, bool resample) {
    if (meanCount == 0 || count == 0 || means == nullptr || out == nullptr) {
        return;
    }
    if (!resample) {
        copyFirst(means, meanCount, out, count);
        return;
    }
    const double step = lengthSeconds * kTrackMeansSampleRateHz / double(count);
    // Written as a negation so that a NaN length is turned away too, along with zero and negative
    // ones.
    if (!(step > 0.0) || !std::isfinite(step)) {
        return;
    }
    // Any step from 512 up to but not including 513 counts as exact: 10 s into 861 values gives
    // about 512.2 and is copied.
    if (std::trunc(step) == double(kFramesPerTrackMean)) {
        copyFirst(means, meanCount, out, count);
    } else if (step > double(kFramesPerTrackMean)) {
        squeeze(means, meanCount, lengthSeconds, out, count);
    } else {
        stretch(means, meanCount, step, out, count);
    }
}

} // namespace tw
