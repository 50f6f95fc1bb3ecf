/*
 * Supplies the process-wide detector, built on the first Instance call; AddData discards its
 * blocks.
 */
#include "engine/DJFeedbackDetector.h"

namespace tw {

DJFeedbackDetector& DJFeedbackDetector::Instance() {
    static DJFeedbackDetector detector;
    return detector;
}

void DJFeedbackDetector::AddData(const float*, unsigned, const float*, unsigned) {
}

} // namespace tw
