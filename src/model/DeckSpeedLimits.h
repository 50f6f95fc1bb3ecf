#pragma once

// The range of a deck's playback speed (a factor, 1.0 = normal). The speed
// slider maps onto it, and the deck clamps to it when it sets, syncs
// (doubling or halving) or takes a speed message. The mapping between a
// slider value and a speed, which the deck's slider and a controller's speed
// message share, is here once.

namespace tw {

inline constexpr float MIN_SPEED = 0.75f;
inline constexpr float MAX_SPEED = 1.25f;

namespace Speed {

// Slider value 0..1 → deck speed MIN_SPEED..MAX_SPEED (0.5 is normal speed).
inline constexpr float forSliderValue(float v) { return MIN_SPEED + v * (MAX_SPEED - MIN_SPEED); }
// Deck speed → slider value.
inline constexpr float sliderValueFor(float speed) { return (speed - MIN_SPEED) / (MAX_SPEED - MIN_SPEED); }

} // namespace Speed

} // namespace tw
