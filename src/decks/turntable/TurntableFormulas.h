#pragma once

// The turntable's arithmetic as pure functions: the platter angle from the
// track position, the dimple frame, the angle of a
// point around the centre and the scratch movement of a mouse step (y-up
// view coordinates, as the formulas are written), and the jog-wheel impulse
// collector.

#include "model/Utils.h"

#include <cstdint>

namespace tw {

// Seconds of track time per platter turn at normal speed.
inline constexpr float SECONDS_PER_ROTATION_AT_1X_SPEED = 4.0f;

namespace Turntable {

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kPi = 3.1415927f;
// The platter's angle at track position 0: the label stands upright.
inline constexpr float kStartAngle = 3.14f;
inline constexpr int kDimpleFrameCount = 25;
inline constexpr float kDimplePeriodDegrees = 22.5f;
// Layer sizes as fractions of the smaller side of the view.
inline constexpr double kNoRecordScale = 0.85;
inline constexpr double kDimpleScale = 0.9;
// The label shows through the platter's hole: a disc of this radius, as a
// fraction of the platter's side (the label mask's circle).
inline constexpr double kLabelRadiusScale = 101.0 / 250.0;
// The part of the label a frame redraws: inside the platter's inner ring,
// which is opaque from here outwards.
inline constexpr double kLabelDrawRadiusScale = 99.0 / 250.0;
// A turn smaller than this many pixels at the label's rim shows nothing new.
inline constexpr double kVisibleTurnPixels = 0.5;
// Movement units of a mouse step, per radian turned.
inline constexpr float kRotationDiffPerRadian = -4.0f;
// A jog run's first impulse counts this many times over (itself plus 50).
inline constexpr float kFirstImpulseExtra = 50.0f;
inline constexpr double kFirstImpulseWindowSeconds = 0.01;
inline constexpr double kImpulseTimeoutSeconds = 0.08;
inline constexpr float kFirstImpulseWeight = 0.25f;
inline constexpr float kImpulseGapWeight = 5.0f;

// The angle (radians, not yet wrapped) at a track position.
float angleForPosition(float positionSeconds);
// The angle after an empty deck spun for `elapsedSeconds` at `speed`.
float spunAngle(float angle, float speed, double elapsedSeconds);
// The angle wrapped with fmodf into (-2π, 2π).
float wrapAngle(float angle);
// The dimple frame (0-24) shown at an angle; the next one is (i + 1) % 25.
int dimpleFrameIndex(float angle);
// Whether the platter looks different at angle `to` than at `from`: another
// dimple frame, or (with a label of rim radius `labelRimPixels`, 0 for none)
// a turn of at least kVisibleTurnPixels at the rim.
bool turnIsVisible(float from, float to, double labelRimPixels);
// The angle in [0, 2π) of `p` around the centre of a view of `size` (y-up).
float calculateAngle(Point p, Size size);
// The scratch movement of a mouse step from angle a0 to a1 (taken with
// calculateAngle); small steps across the 0/2π seam count as small.
float rotationDiff(float a0, float a1);
// The same step measured linearly: its length relative to 0.375 of the
// view's smaller side, signed by the angle's direction.
float linearDiff(Point p0, Point p1, float a0, float a1, Size size);
// The seam rule of both: a1 or a0 taken one turn further when the step
// crosses 0/2π.
void unwrapAcrossSeam(float& a0, float& a1);

// Whether a jog message's "id" names this turntable's deck.
bool jogMessageIsForDeck(std::uint32_t id, bool isLeftDeck, std::uint32_t loadedTrackUID);

// The jog-wheel impulses collected between two scratch ticks.
struct JogImpulseCollector {
    float recentSum = 0.0f;
    double zeroTime = 0.0;
    double lastInputTime = 0.0;
    bool takingInput = false;

    struct Outcome {
        bool reversed = false; // the direction turned: end the model's run and begin another
        bool began = false;    // the first impulse after a pause: enter scratch mode
    };
    // One impulse of wheel value `timeAdd` at `now` (seconds).
    Outcome add(float timeAdd, double now);
    // Takes the collected movement, leaving 0.
    float take();
    // The impulses stopped arriving (last one older than the time-out).
    bool timedOut(double now) const { return takingInput && now - lastInputTime > kImpulseTimeoutSeconds; }
};

} // namespace Turntable
} // namespace tw
