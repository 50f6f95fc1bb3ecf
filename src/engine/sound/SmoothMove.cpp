/*
 * Glides a playing position to a target by bending the render speed instead of jumping.
 * SmoothMoveAdjustBy sets or shifts the target, and UpdateSmoothMove, run after each rendered
 * block, carries it along with the music and picks the next render speed. The shared
 * SmoothMoveState keeps target and bent speed between calls; a smoothSpeed of 0 means no bend has
 * been chosen yet.
 */
#include "engine/sound/SmoothMove.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr double kFloatsPerSecond = 88200.0;
}

void SmoothMoveAdjustBy(SmoothMoveState& state, double seconds, double exactPositionFloats,
                        double lengthFloats) {
    if (!state.active()) {
        state.targetFloats = exactPositionFloats + seconds * kFloatsPerSecond;
        state.smoothSpeed = 0.0;
    } else {
        state.targetFloats += seconds * kFloatsPerSecond;
    }
    state.targetFloats = std::clamp(state.targetFloats, 0.0, std::max(lengthFloats, 0.0));
}

SmoothMoveStep UpdateSmoothMove(SmoothMoveState& state, double oldFloats, double newFloats, double speed) {
    SmoothMoveStep step;
    auto end = [&] {
        state.targetFloats = -1.0;
        state.smoothSpeed = 0.0;
        step.ended = true;
        step.setRenderSpeed = true;
        step.renderSpeed = speed;
    };

    // Never lead or trail the music by more than the limit.
    if (std::fabs(newFloats - state.targetFloats) > kSmoothMoveMaxLeadFloats) {
        state.targetFloats = state.targetFloats > newFloats ? newFloats + kSmoothMoveMaxLeadFloats
                                                            : newFloats - kSmoothMoveMaxLeadFloats;
    }
    // The target moves with the music at the sound's own speed.
    if (state.smoothSpeed == 0.0) {
        state.targetFloats += newFloats - oldFloats;
    } else {
        // This block ran at the bent speed, so its advance is scaled back to the sound's own: 1100
        // floats rendered at 1.1 move the target 1000 at speed 1.
        state.targetFloats += (newFloats - oldFloats) * speed / state.smoothSpeed;
    }

    const double distance = std::fabs(state.targetFloats - newFloats);
    if (distance <= kSmoothMoveArrivedFloats) {
        end();
        return step;
    }
    // The bend grows by 0.1 per whole fifth of a second left, at least one: 44100 floats give
    // trunc(2.5) = 2, a factor of 1.2 before clamping.
    const double k = std::max(1.0, std::trunc(5.0 * distance / kFloatsPerSecond));
    const double factor = std::clamp(1.0 + k / 10.0, kSmoothMoveMinFactor, kSmoothMoveMaxFactor);
    const bool ahead = state.targetFloats > newFloats;
    const double wanted = ahead ? speed * factor : speed / factor;

    if (state.smoothSpeed == 0.0) {
        state.smoothSpeed = wanted;
        step.started = true;
        step.setRenderSpeed = true;
        step.renderSpeed = wanted;
        return step;
    }
    // Slowed down yet now behind the target, or sped up yet now past it: the move ends here
    // instead of swinging back and forth.
    const bool passed = (state.smoothSpeed < speed && newFloats < state.targetFloats) ||
                        (state.smoothSpeed > speed && newFloats > state.targetFloats);
    if (passed) {
        end();
        return step;
    }
    if (wanted != state.smoothSpeed) {
        state.smoothSpeed = wanted;
        step.setRenderSpeed = true;
        step.renderSpeed = wanted;
    }
    return step;
}

} // namespace tw
