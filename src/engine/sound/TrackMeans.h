#pragma once

// Track means: one mean absolute level per 512 frames of a track, the
// summary a waveform is drawn from. ResampleTrackMeans maps them onto the
// number of values a view asks for.

#include <cstddef>

namespace tw {

// Frames summarised by one track mean.
inline constexpr unsigned kFramesPerTrackMean = 512;
inline constexpr double kTrackMeansSampleRateHz = 44100.0;

// Fills `out[0 … count)` from the `meanCount` means of a track of
// `lengthSeconds`:
// - no means: nothing is written;
// - `resample` false, or exactly 512 frames per value: the first
//   min(count, meanCount) means are copied;
// - more than 512 frames per value: each value averages the means of its share
//   of the track (values whose share is empty are left unwritten); once the
//   means run out before the last value, the remaining values are 0 (a track
//   still being analysed draws as silence where it is not analysed yet);
// - fewer than 512 frames per value: each value is the overlap-weighted
//   average of the one or two means its frames fall into, 0 past the means.
void ResampleTrackMeans(const float* means, std::size_t meanCount, double lengthSeconds, float* out,
                        unsigned count, bool resample);

} // namespace tw
