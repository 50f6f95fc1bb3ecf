#pragma once

// The BPM shown at a speed and the rate limit of the speed slider's posts;
// the slider's mapping onto the deck speed (Speed::forSliderValue and
// Speed::sliderValueFor) comes with the speed range.

#include "model/DeckSpeedLimits.h"

#include <optional>
#include <string>

namespace tw::Speed {

// The label's text for a track BPM at a speed: "%.1f" of the product, "--"
// when it is not above 0.
std::string bpmText(float trackBpm, float speed);

// The speed slider sends at most one speed every kMinPostGapSeconds while
// dragged; a value held back is sent by a retry kRetryDelaySeconds later.
class PostLimiter {
public:
    static constexpr double kMinPostGapSeconds = 0.3;
    static constexpr double kRetryDelaySeconds = 0.5;
    enum class Decision { Send, RetryLater, Nothing };

    // What to do with `value` at `now` (monotonic seconds). Send records the
    // value and the time as posted.
    Decision decide(float value, double now);
    // The slider now shows `value` because the deck was set elsewhere (sync,
    // a controller, the menu): later posts compare with it, so moving back
    // to any other value is sent. The post time is left alone.
    void learnShownValue(float value) { lastPostedValue_ = value; }
    float lastPostedValue() const { return lastPostedValue_; }

private:
    std::optional<double> lastPostTime_;
    float lastPostedValue_ = 0.5f;
};

} // namespace tw::Speed
