#pragma once

// DJFeedbackDetector: watches microphone input against the output for
// feedback. The output callback hands it every block that carried microphone
// input; for now it keeps nothing and detects nothing.
//
// Threads: AddData runs on the primary output callback; it must not allocate or block.

namespace tw {

class DJFeedbackDetector {
public:
    // Posted when the detector lowers the input volume.
    static constexpr const char* NOTIFICATION_CHANGED_INPUT_VOLUME = "FeedbackDetector_ChangedInputVolume";

    static DJFeedbackDetector& Instance();

    void AddData(const float* input, unsigned inputCount, const float* output, unsigned outputCount);
};

} // namespace tw
