#pragma once

// CrossFader: the mixer's cross-fader as the model sees it. The views
// implement it; the model reaches it through MainWindowService.
//
// Threads: main thread.

namespace tw {

class CrossFader {
public:
    virtual ~CrossFader() = default;
    // The stored position: 0.0 the left deck alone, 0.5 both, 1.0 the right deck alone.
    virtual float floatValue() const = 0;
    // Stops a move still running (the position jumps to that move's target),
    // then moves from where it is to `target` over `overTimeSeconds` at 20
    // steps a second; each step sets the position and makes both decks
    // recompute their gain; the last step sets exactly `target`. Returns at once.
    virtual void moveToValue(float target, double overTimeSeconds) = 0;
};

} // namespace tw
