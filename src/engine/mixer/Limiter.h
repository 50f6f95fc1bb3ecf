#pragma once

// The master limiter ("capping") of the output mix, as pure functions over
// one block of interleaved floats. The playback manager keeps the gain
// between blocks and calls these from its output callbacks; they allocate
// nothing and take no lock.

namespace tw {

// Hard limit: every float is limited to −cap … cap; a float that is not a
// number becomes 0.
void ApplyStaticCap(float* samples, unsigned count, float cap);

// Smooth limit with a gain that lives across blocks. The gain is read once at
// the start (as a float). Each float is multiplied by it, limited to
// −kDynamicCapCeiling … kDynamicCapCeiling (not a number becomes 0); when the
// result still exceeds `cap` the gain drops to cap ÷ |unscaled float| and
// holds from the next float on (the float that triggered it keeps its value);
// otherwise a gain below 1 grows by kDynamicCapRecoveryPerFloat, which the
// floats of this block do not see (the next block starts with it).
// Post: `gain` holds the gain for the next block (it may end up to one step
// above 1).
void ApplyDynamicCap(float* samples, unsigned count, float cap, double& gain);

inline constexpr float kDynamicCapCeiling = 100.0f;
inline constexpr double kDynamicCapRecoveryPerFloat = 0.00001;

} // namespace tw
