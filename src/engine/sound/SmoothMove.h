#pragma once

// A smooth move: a position bend on a playing sound made by a short change of
// the speed at which the sound is rendered, instead of a jump. The sound keeps
// the state under its state lock and updates it after every block it renders;
// the sound's own speed setting is never changed, only the renderer's.
// Positions are in floats (88200 per second).

namespace tw {

struct SmoothMoveState {
    // Where the play position should end up; below 0: no move.
    double targetFloats = -1.0;
    // The render speed while the move runs; 0 until the first update.
    double smoothSpeed = 0.0;

    bool active() const { return targetFloats >= 0.0; }
};

// How far a move may run ahead of or behind the play position (0.1 s).
inline constexpr double kSmoothMoveMaxLeadFloats = 8820.0;
// A move ends when the play position is this close to its target.
inline constexpr double kSmoothMoveArrivedFloats = 2.0;
inline constexpr double kSmoothMoveMinFactor = 1.05;
inline constexpr double kSmoothMoveMaxFactor = 1.2;

// Asks for a move by `seconds` (added to a move under way), the target kept
// within 0 … lengthFloats.
void SmoothMoveAdjustBy(SmoothMoveState& state, double seconds, double exactPositionFloats,
                        double lengthFloats);

struct SmoothMoveStep {
    bool started = false;
    bool ended = false;
    // When set, the renderer's speed becomes renderSpeed.
    bool setRenderSpeed = false;
    double renderSpeed = 0.0;
};

// One update after a block moved the play position from oldFloats to
// newFloats while the sound's speed is `speed`. When the move ends the
// renderer goes back to `speed`.
SmoothMoveStep UpdateSmoothMove(SmoothMoveState& state, double oldFloats, double newFloats, double speed);

} // namespace tw
