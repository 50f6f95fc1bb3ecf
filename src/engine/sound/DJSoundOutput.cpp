// DJSound's per-block pipeline, run on an output callback for every playing
// sound and every block: render, smooth move, effects, position, levels.

#include "engine/sound/DJSound.h"

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/util/PlatformUtils.h"

#include <cmath>
#include <cstring>

namespace tw {
namespace {

// Where a block left the sound's position: back to the start when it ran
// past the end of a looping track (`wrapped`), held at the start when it ran
// backwards past it; `reachedEnd` when it ran off the end of a track that
// does not loop.
struct BlockEnd {
    double exact = 0.0;
    bool wrapped = false;
    bool reachedEnd = false;
};
BlockEnd endOfBlock(double exact, float speed, std::uint32_t length, bool loops) {
    BlockEnd end{exact};
    if (speed > 0.0f && exact >= double(length)) {
        if (loops) {
            end.exact = 0.0;
            end.wrapped = true;
        } else {
            end.reachedEnd = true;
        }
    } else if (speed < 0.0f && exact < 0.0) {
        end.exact = 0.0;
    }
    return end;
}

} // namespace

void DJSound::nolock_ensureEffectBufferSize(unsigned count) {
    if (effectBufferCapacity_ < count) {
        // Only a block larger than any the playback manager sends gets here.
        effectBuffer_.reset(new float[count]());
        effectBufferCapacity_ = count;
    }
}

float* DJSound::nolock_ZeroBytes(unsigned count) {
    if (zeroBufferCapacity_ < count) {
        zeroBuffer_.reset(new float[count]());
        zeroBufferCapacity_ = count;
    } else {
        std::memset(zeroBuffer_.get(), 0, sizeof(float) * count);
    }
    return zeroBuffer_.get();
}

float* DJSound::nolock_silentBlock(unsigned count) {
    nolock_ensureEffectBufferSize(count);
    std::memset(effectBuffer_.get(), 0, sizeof(float) * count);
    nolock_updateRecentMean(effectBuffer_.get(), count);
    return effectBuffer_.get();
}

float* DJSound::nolock_heldUpBlock(unsigned count) {
    nolock_ensureEffectBufferSize(count);
    std::memset(effectBuffer_.get(), 0, sizeof(float) * count);
    return effectBuffer_.get();
}

void DJSound::nolock_updateRecentMean(const float* block, unsigned count) {
    for (unsigned i = 0; i + 1 < count; i += 2) {
        recentSumLeft_ += std::fabs(block[i]);
        recentSumRight_ += std::fabs(block[i + 1]);
        if (++recentFrames_ >= kRecentMeanFrames) {
            recentMeanLeft_.store(recentSumLeft_ / float(kRecentMeanFrames), std::memory_order_relaxed);
            recentMeanRight_.store(recentSumRight_ / float(kRecentMeanFrames), std::memory_order_relaxed);
            recentSumLeft_ = 0.0f;
            recentSumRight_ = 0.0f;
            recentFrames_ = 0;
        }
    }
}

bool DJSound::IsReadyForNextBlock(unsigned count) {
    LongBufferProcessor* renderer = processor();
    if (renderer == nullptr || !IsPlaying() || countdown_.load(std::memory_order_relaxed) > 0.0f) {
        return true;
    }
    const float speed = speed_.load(std::memory_order_relaxed);
    const double position = GetExactPosition();
    const bool ranOff = !DoesLoop() && ((speed < 0.0f && position <= 0.0) ||
                                        (speed > 0.0f && position >= double(GetTrackValLength())));
    if ((speed == 0.0f && !renderer->GetScratching()) || ranOff) {
        return true;
    }
    return renderer->IsReadyFor(count);
}

float* DJSound::GetData(unsigned count) {
    // The monitor copy's effect changes come back first, before this sound's
    // locks (a copy's locks come before its owner's).
    if (monitorChangesPending_.load(std::memory_order_acquire)) {
        if (DJSound* copy = GetMonitor()) {
            copy->ApplyMonitorChanges(0);
        }
    }
    bool postStopped = false;
    float* buffer = nullptr;
    {
        Lock_TryRead effects(effectListLock_, kCallbackLockRetryBudget);
        if (!effects.IsLocked()) {
            return nolock_heldUpBlock(count);
        }
        Lock_TryWrite state(stateLock_, kCallbackLockRetryBudget);
        if (!state.IsLocked()) {
            return nolock_heldUpBlock(count);
        }

        // A sound bound to the master beat clock follows its tempo and phase.
        if (bound_.load(std::memory_order_relaxed) && nolock_syncToBeatMaster()) {
            return nolock_silentBlock(count);
        }

        const float speed = nolock_getUsableSpeed();
        const std::uint32_t length = lengthFloats_.load(std::memory_order_relaxed);
        const std::uint32_t position = position_.load(std::memory_order_relaxed);
        const bool loops = looping_.load(std::memory_order_relaxed);

        // Stopped, or ran off an end: silence, no notice, the play flag stays.
        if (speed == 0.0f ||
            (!loops && ((speed < 0.0f && position == 0) || (speed > 0.0f && position >= length)))) {
            return nolock_silentBlock(count);
        }

        // A delayed start: silence until the countdown runs out, then play
        // from the top, the overshoot already played.
        const float countdown = countdown_.load(std::memory_order_relaxed);
        if (countdown > 0.0f) {
            const float left = countdown - float(count / kFloatsPerSecond);
            if (left <= 0.0f) {
                const double exact = double(-left) * kFloatsPerSecond;
                exactPosition_.store(exact, std::memory_order_relaxed);
                position_.store(EvenFloats(exact), std::memory_order_relaxed);
                countdown_.store(0.0f, std::memory_order_relaxed);
                playing_.store(true, std::memory_order_relaxed);
            } else {
                countdown_.store(left, std::memory_order_relaxed);
            }
            return nolock_silentBlock(count);
        }

        nolock_ensureEffectBufferSize(count);
        buffer = effectBuffer_.get();
        LongBufferProcessor* proc = processor();
        const double oldExact = exactPosition_.load(std::memory_order_relaxed);
        double exact = oldExact;
        if (proc != nullptr) {
            exact = proc->GetData(buffer, count);
        } else {
            std::memset(buffer, 0, sizeof(float) * count);
        }

        if (smoothMove_.active()) {
            const SmoothMoveStep step = UpdateSmoothMove(smoothMove_, oldExact, exact, double(speed));
            if (step.setRenderSpeed && proc != nullptr) {
                proc->SetSpeed(float(step.renderSpeed));
            }
        }

        for (const std::unique_ptr<Effect>& effect : effects_) {
            effect->Apply(buffer, count, 0, 0);
        }

        const BlockEnd end = endOfBlock(exact, speed, length, loops);
        if (end.wrapped && proc != nullptr) {
            proc->TrackPosSkipped(0);
        }
        const bool reachedEnd = end.reachedEnd;
        exactPosition_.store(end.exact, std::memory_order_relaxed);
        position_.store(EvenFloats(end.exact), std::memory_order_relaxed);

        nolock_updateRecentMean(buffer, count);
        // Heard only because it is scratched, or ran off its end in this block.
        postStopped = !playing_.load(std::memory_order_relaxed) || reachedEnd;
    }
    if (postStopped) {
        PlatformUtils::PostNotification(PlatformUtils::kAudioStoppedNotice,
                                        PlatformUtils::NoticeInfoForSoundId(std::uint32_t(GetUID())));
    }
    return buffer;
}

} // namespace tw
