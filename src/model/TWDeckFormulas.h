#pragma once

// The deck's arithmetic as pure functions: the engine gain through the
// cross-fader curve, the ten EQ bands with kills and the filter shaping, the
// sync speed, the bounds of a beat loop, and the end of a track. TWDeckController calls them;
// tests call them directly.

#include <array>
#include <optional>
#include <span>

namespace tw::DeckFormulas {

inline constexpr int kEqBandCount = 10;
// Bands 0-3 follow the low knob, 4-6 the mid knob, 7-9 the high knob.
inline constexpr int kFirstMidBand = 4;
inline constexpr int kFirstHighBand = 7;
// The cross-fader position where both decks play at their own gain.
inline constexpr float kCrossFaderCentre = 0.5f;
// The engine gain curve: (2^(10 g) − 1) / 1024 × 0.5, so a full fader gives 0.49951172.
inline constexpr float kGainCurveExponent = 10.0f;
inline constexpr float kGainCurveDivisor = 1024.0f;
inline constexpr float kGainCurveScale = 0.5f;
// Seconds per minute, for beat lengths from a BPM.
inline constexpr float kSecondsPerMinute = 60.0f;
// A new loop on a track with beats but no usable BPM gets 1-second beats.
inline constexpr float kFallbackBeatSeconds = 1.0f;
// A track counts as run out within this much of its end: the engine reports
// its position in whole output blocks, so the exact length may never be seen.
inline constexpr float kEndOfTrackSlackSeconds = 2048.0f / 44100.0f;

// The float clamped to 0-1; a value that is not a number passes unchanged
// (callers that take outside input refuse non-finite values first).
float capValue(float value);

// The gain the engine gets for the deck's fader `gain` (0-1) with the
// cross-fader at `crossFader` (0 full left, 1 full right).
float engineGain(float gain, float crossFader, bool isLeftDeck);

struct EqInputs {
    float low = 0.5f, mid = 0.5f, high = 0.5f;
    bool lowKilled = false, midKilled = false, highKilled = false;
    bool filterOn = false;
    float filterX = 0.0f, filterY = 0.0f;
};
// The ten band values sent to the engine (each 0-1).
std::array<float, kEqBandCount> eqBands(const EqInputs& in);

// The speed that plays a track of median tempo `medianBPM` at the heard tempo
// `otherHeardBPM` of the other deck: doubled while below minSpeed, halved
// while above maxSpeed, then kept within minSpeed-maxSpeed. Nothing unless
// both tempi are finite and above 0.
std::optional<float> syncSpeed(float otherHeardBPM, float medianBPM, float minSpeed, float maxSpeed);

struct LoopInputs {
    float fraction = 0.0f;         // the new loop length in beats (> 0)
    float previousFraction = 0.0f; // the loop length before (0: a new loop)
    float currentSeconds = 0.0f;   // the play position
    float segmentStartSeconds = 0.0f;
    float segmentEndSeconds = 0.0f;
    std::span<const float> beatTimes;
    float bpm = 0.0f;
};
struct LoopBounds {
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;
    // Set when the loop got shorter and the position lies at or past its end.
    std::optional<float> wrappedSeconds;
};
// The time `count` beats (fractional, above 0) after beat `index` of
// `beats`, which holds at least two beats and `index` below its last.
float timeBeatsAfter(std::span<const float> beats, std::size_t index, float count);

// The bounds of a new or resized beat loop; nothing when the end would not
// lie after the start or a bound is not a finite number.
std::optional<LoopBounds> loopBounds(const LoopInputs& in);

// True when a track of `lengthSeconds` (above 0) has run out at `positionSeconds`.
bool hasTrackEnded(float positionSeconds, float lengthSeconds);

} // namespace tw::DeckFormulas
