/*
 * Formats a track's tempo at a deck speed and decides when a slider value may be posted, judging
 * by the last posted value and time.
 */
#include "decks/speed/SpeedFormulas.h"

#include <cstdio>

namespace tw::Speed {

std::string bpmText(float trackBpm, float speed) {
    const float shown = trackBpm * speed;
    if (!(shown > 0.0f)) {
        return "--";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(shown));
    return text;
}

PostLimiter::Decision PostLimiter::decide(float value, double now) {
    // Nothing is recorded here, so values held back don't extend the gap.
    if (lastPostTime_ && now - *lastPostTime_ <= kMinPostGapSeconds) {
        return value != lastPostedValue_ ? Decision::RetryLater : Decision::Nothing;
    }
    if (value == lastPostedValue_) {
        return Decision::Nothing;
    }
    lastPostTime_ = now;
    lastPostedValue_ = value;
    return Decision::Send;
}

} // namespace tw::Speed
