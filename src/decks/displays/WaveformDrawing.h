#pragma once

// The deck waveform's drawing as pure functions: the column colours and
// gradients, the scaling of the track's mean values, the off-screen render of
// the whole strip, and the y-up rectangles of the overlays (play position, cue
// flags, loop box). TWMainWaveform calls them; tests call them directly.
//
// Geometry is y-up in the view (y = 0 at the bottom edge); the render flips
// once where it paints into the image.
//
// Threads: all pure; renderWaveformImage runs on the render threads.

#include "model/Utils.h"

#include <QImage>

#include <optional>
#include <vector>

namespace tw {

// An RGB colour, components 0..1 (device RGB).
struct WaveformRGB {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    bool operator==(const WaveformRGB&) const = default;
};

struct WaveformGradientStop {
    float location = 0.0f; // 0 at the centre line, 1 at the column's tip
    WaveformRGB color;
    float alpha = 1.0f;
    bool operator==(const WaveformGradientStop&) const = default;
};

using WaveformGradient = std::vector<WaveformGradientStop>;

inline constexpr WaveformRGB kWaveformBaseColor{0.0f, 0.514f, 1.0f};
inline constexpr WaveformRGB kWaveformUpperTargetColor{0.511f, 0.816f, 1.0f};
inline constexpr WaveformRGB kWaveformLowerTargetColor{0.0f, 0.604f, 1.0f};

// Below this level a column fades from its start; above it the column keeps
// its base colour opaque up to (level − this) / level of its height.
inline constexpr float kWaveformOpaqueLevelMargin = 0.3f;

// out = from + (to − from) × t, per channel.
void TWWF_FadeColor(const WaveformRGB& from, const WaveformRGB& to, WaveformRGB& out, float t);

// The gradient of one column half of `level` (0, 1]: opaque base colour at the
// centre line, blending towards `target` by the level, transparent at the tip.
WaveformGradient TWWF_MakeGradient(const WaveformRGB& base, const WaveformRGB& target, float level);

// How the mean values become column heights: the centre line and the factor
// that brings the average value to half of the half-height.
struct WaveformScale {
    float mid = 0.0f;   // floor(height / 2), the centre line's y
    float scale = 1.0f; // 0.5 / mean, or 1 when the mean is not above 0
};
WaveformScale waveformScale(const std::vector<float>& values, float height);
// The level (0, 1] of a column, or nothing for an empty column (v ≤ 0).
std::optional<float> waveformColumnLevel(float value, float scale);

// The waveform image of `values` (one per column, width = values.size()) for
// a view `height` points high: each column mirrored above and below the
// centre line with its two gradients; transparent elsewhere. A zero width or
// height gives an empty image.
QImage renderWaveformImage(const std::vector<float>& values, int height);

// --- overlays (y-up, in a view of `bounds` size) ---------------------------

// The 3-point strip redrawn around the play position p (0..1).
Rect waveformPositionStrip(float p, Size bounds);
// The 1-point play-position line inside that strip.
Rect waveformPositionLine(float p, Size bounds);
// The strip one position refresh marks for redisplay: the strip widened by 2
// on both sides (7 points).
Rect waveformPositionRefreshStrip(float p, Size bounds);
// An 8-point wide, full-height rectangle centred on p × width.
Rect waveformCueFlagRect(float p, Size bounds);
// The loop box from f1 to f2 (fractions of the track).
Rect waveformLoopBox(float f1, float f2, Size bounds);
// Corner radius of a loop box: half its width when narrower than 6, else 3.
float waveformLoopCornerRadius(float boxWidth);

// The fraction of the track (0..1) a point at x seeks to, or nothing when the
// view has no width.
std::optional<float> waveformSeekFraction(double x, double width);
// The fraction of a time in a track of `lengthSeconds`, or nothing when the
// length is not a positive number or the result is not finite.
std::optional<float> waveformTimeFraction(float seconds, float lengthSeconds);

} // namespace tw
