#pragma once

// ValueControl: what a knob, fader or slider of the decks and the mixer holds
// apart from its drawing — a float value on a range, the arithmetic of a
// vertical drag, and the action sent when the user changes the value. Setting
// the value never sends the action; the widget sends it where the user acted.
//
// `Action` is the widget's own action type (a std::function); send() passes
// its arguments on, and an empty action sends nothing.
//
// Threads: the owning widget's (main thread).

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw {

namespace ValueDrag {

// Drag distance, in points, that covers a knob's whole range.
inline constexpr float kPointsForFullRange = 200.0f;

// The value after a drag of `dyUpPoints` (upward positive) from `value` on
// [minimum, maximum], kPointsForFullRange covering the range: clamped, or
// wrapped round when `wraps`. `delta` receives the change the drag asked for.
inline float dragged(float value, float dyUpPoints, bool wraps, float minimum, float maximum,
                     float* delta = nullptr) {
    const float range = maximum - minimum;
    const float change = range * (dyUpPoints / kPointsForFullRange);
    if (delta) {
        *delta = change;
    }
    float v = value + change;
    if (!wraps) {
        return std::clamp(v, minimum, maximum);
    }
    if (!(range > 0.0f) || !std::isfinite(v)) {
        return v;
    }
    // A value far outside the range (set from code) is brought near it first,
    // so that the wrapping steps below always end.
    if (v < minimum - range || v > maximum + range) {
        v = minimum + std::fmod(v - minimum, range);
    }
    while (v < minimum) {
        v = maximum - (minimum - v);
    }
    while (v > maximum) {
        v = v - maximum + minimum;
    }
    return v;
}

} // namespace ValueDrag

template <class Action>
class ValueControl {
public:
    explicit ValueControl(float value = 0.0f, float minimum = 0.0f, float maximum = 1.0f)
        : value_(value), minimum_(minimum), maximum_(maximum) {}

    float value() const { return value_; }
    float minimum() const { return minimum_; }
    float maximum() const { return maximum_; }
    void setRange(float minimum, float maximum) {
        minimum_ = minimum;
        maximum_ = maximum;
    }

    // Stores the value as given.
    void set(float value) { value_ = value; }
    // Stores the value clamped to the range.
    void setClamped(float value) { value_ = std::clamp(value, minimum_, maximum_); }
    // The value's place on the range, 0 at the minimum and 1 at the maximum.
    float place() const { return (value_ - minimum_) / (maximum_ - minimum_); }

    // The value after a vertical drag on this range (ValueDrag::dragged).
    float dragged(float dyUpPoints, bool wraps, float* delta = nullptr) const {
        return ValueDrag::dragged(value_, dyUpPoints, wraps, minimum_, maximum_, delta);
    }

    void setAction(Action action) { action_ = std::move(action); }
    const Action& action() const { return action_; }
    template <class... Args>
    void send(Args&&... args) const {
        if (action_) {
            action_(std::forward<Args>(args)...);
        }
    }

private:
    float value_;
    float minimum_;
    float maximum_;
    Action action_;
};

} // namespace tw
