/*
 * Averages the squares of two signals over a sliding window and reports feedback when the first is
 * loud while the second is almost silent; a separate step lowers the input volume and posts a
 * notice. Both windows are rings sharing one write position, so they advance together, one value
 * of each per call. The loop thread is started and stopped under loopMutex_, and its handle
 * doubles as the running flag.
 */
#include "engine/devices/DJFeedbackDetector.h"

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "engine/util/PlatformUtils.h"

#include <numeric>

namespace tw {

DJFeedbackDetector& DJFeedbackDetector::Instance() {
    static DJFeedbackDetector detector;
    return detector;
}

DJFeedbackDetector::~DJFeedbackDetector() {
    StopProcessing();
}

void DJFeedbackDetector::AddData(const float*, unsigned, const float*, unsigned) {
}

bool DJFeedbackDetector::DetectFeedback(double d, double e) {
    inputEnergy_[position_] = d * d;
    residualEnergy_[position_] = e * e;
    // The first 29 calls after a reset answer false; the 30th wraps the position and is the first
    // to be judged.
    if (++position_ == kEnergyWindowLength) {
        position_ = 0;
        filled_ = true;
    }
    if (!filled_) {
        return false;
    }
    const double meanInput =
        std::accumulate(inputEnergy_.begin(), inputEnergy_.end(), 0.0) / double(kEnergyWindowLength);
    const double meanResidual =
        std::accumulate(residualEnergy_.begin(), residualEnergy_.end(), 0.0) / double(kEnergyWindowLength);
    const bool feedback = meanInput > kFeedbackInputEnergy && meanResidual < kFeedbackResidualEnergy;
    if (feedback && IsVerbose()) {
        engineLog("Feedback detected!");
        engineDebugLog("E[d2(n)] = %f", meanInput);
        engineDebugLog("E[e2(n)] = %f", meanResidual);
    }
    return feedback;
}

void DJFeedbackDetector::MitigateFeedback(AudioDeviceMgr& inputs) {
    const float was = inputs.GetInputVolume();
    // From 1.0 the cuts give about 0.71, 0.51, 0.36, 0.26, 0.19, 0.13 and 0.09, then 0, so
    // repeated cuts end in silence.
    const float cut = was > kVolumeCutFloor ? was / kVolumeCutDivisor : 0.0f;
    if (IsVerbose()) {
        engineLog("Volume was %f.  Cutting to %f.", double(was), double(cut));
    }
    inputs.SetInputVolume(cut);
    PlatformUtils::PostNotification(NOTIFICATION_CHANGED_INPUT_VOLUME, nullptr);
}

void DJFeedbackDetector::ResetEnergyBuffers() {
    inputEnergy_.fill(0.0);
    residualEnergy_.fill(0.0);
    position_ = 0;
    filled_ = false;
}

void DJFeedbackDetector::StartProcessing() {
    std::lock_guard lock(loopMutex_);
    if (loop_.joinable()) {
        return;
    }
    stopLoop_ = false;
    loop_ = std::thread(&DJFeedbackDetector::StaticProcessLoop, this);
}

void DJFeedbackDetector::StopProcessing() {
    std::thread ending;
    {
        std::lock_guard lock(loopMutex_);
        stopLoop_ = true;
        // Joined only after the lock is released: the loop retakes loopMutex_ after each step, so
        // joining with it held would deadlock.
        ending = std::move(loop_);
    }
    loopWake_.notify_all();
    if (ending.joinable()) {
        ending.join();
    }
}

bool DJFeedbackDetector::IsProcessing() const {
    std::lock_guard lock(loopMutex_);
    return loop_.joinable();
}

void DJFeedbackDetector::StaticProcessLoop(DJFeedbackDetector* self) {
    std::unique_lock lock(self->loopMutex_);
    while (!self->stopLoop_) {
        lock.unlock();
        self->Process();
        lock.lock();
        // The predicate is tested before waiting, so a stop requested during Process is not
        // missed.
        self->loopWake_.wait_for(lock, kProcessInterval, [self] { return self->stopLoop_; });
    }
}

} // namespace tw
