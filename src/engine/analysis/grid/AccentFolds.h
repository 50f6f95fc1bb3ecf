#pragma once

// Folds of a strength (accents or onsets) onto the phase of a period: how
// strongly a strict grid of that period, at its best phase, lines up with it.
// The steady fit's strict line and the three-quarter beat correction use them.

#include <span>
#include <vector>

namespace tw {

// The mean accent (or onset) strength at the best phase of a strict grid of
// `periodFrames` (coarse frames) over the frames [startFrame, endFrame), over
// their mean: 1 when the accents ignore the period.
double GridAccentStrength(const std::vector<float>& accents, double periodFrames, double startFrame,
                          double endFrame);

namespace grid {

// Each period's strongest phase: the accents of the frames from `startFrame`
// up to `endFrame` folded onto it, a frame per bin, and the best bin's mean
// over the frames' mean (0 for a period under a frame, or no accents).
void FoldAccents(const std::vector<float>& accents, std::span<const double> periods, double startFrame,
                 double endFrame, std::span<double> strengths);

} // namespace grid
} // namespace tw
