#pragma once

// The range of a deck's playback speed (a factor, 1.0 = normal). The speed
// slider maps onto it, and the deck clamps to it when it sets, syncs
// (doubling or halving) or takes a speed message.

namespace tw {

inline constexpr float MIN_SPEED = 0.75f;
inline constexpr float MAX_SPEED = 1.25f;

} // namespace tw
