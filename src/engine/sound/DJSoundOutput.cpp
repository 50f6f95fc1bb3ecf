// DJSound's per-block pipeline, run on an output callback for every playing
// sound and every block: render, smooth move, effects, position, levels.

#include "engine/sound/DJSound.h"

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/mixer/HeardDelay.h"
#include "engine/util/PlatformUtils.h"

#include <algorithm>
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

void DJSound::noteHeardBlock(double from, double to, unsigned count) {
    const unsigned frames = count / 2;
    if (frames == 0) {
        return;
    }
    heardFrames_ += frames;
    const std::uint64_t index = heardCount_.load(std::memory_order_relaxed);
    HeardBlock& slot = heard_[index % kHeardBlocks];
    // 0 first: a reader that finds the slot changing under it reads again.
    // Each field is released, so a reader that acquires a new field value
    // also sees the 0 stored before it.
    slot.end.store(0, std::memory_order_relaxed);
    slot.frames.store(frames, std::memory_order_release);
    slot.from.store(from, std::memory_order_release);
    slot.to.store(to, std::memory_order_release);
    slot.end.store(heardFrames_, std::memory_order_release);
    heardCount_.store(index + 1, std::memory_order_release);
}

double DJSound::GetHeardPosition() const {
    const double rendered = exactPosition_.load(std::memory_order_relaxed);
    const std::uint32_t delay = HeardDelay::Frames();
    if (delay == 0 || !IsPlaying() || countdown_.load(std::memory_order_relaxed) > 0.0f) {
        return rendered;
    }
    struct Block {
        std::uint64_t end = 0;
        std::uint32_t frames = 0;
        double from = 0.0;
        double to = 0.0;
    };
    auto read = [this](std::uint64_t index, Block& block) {
        const HeardBlock& slot = heard_[index % kHeardBlocks];
        block.end = slot.end.load(std::memory_order_acquire);
        block.frames = slot.frames.load(std::memory_order_acquire);
        block.from = slot.from.load(std::memory_order_acquire);
        block.to = slot.to.load(std::memory_order_acquire);
        return block.end != 0 && slot.end.load(std::memory_order_relaxed) == block.end;
    };
    const std::uint64_t count = heardCount_.load(std::memory_order_acquire);
    const std::uint64_t floor = heardFloor_.load(std::memory_order_acquire);
    if (count <= floor) {
        return rendered; // nothing played since play began: it begins where the sound stands
    }
    Block block;
    if (!read(count - 1, block)) {
        return rendered;
    }
    // The frame (of this sound's output) leaving the output now.
    const std::uint64_t target = block.end > delay ? block.end - delay : 0;
    // The slots a block written meanwhile could take are left alone.
    const std::uint64_t oldest = std::max(floor, count > kHeardBlocks - 4 ? count - (kHeardBlocks - 4) : 0);
    double heard = block.from;
    for (std::uint64_t index = count; index-- > oldest;) {
        if (!read(index, block)) {
            break;
        }
        heard = block.from;
        const std::uint64_t start = block.end - block.frames;
        if (target >= start) {
            const double within =
                double(std::min<std::uint64_t>(target - start, block.frames)) / block.frames;
            return block.from + (block.to - block.from) * within;
        }
    }
    // Older than every block kept: where the oldest began.
    return heard;
}

float* DJSound::giveUpBlock(unsigned count, double from) {
    heldUpBlocks_.fetch_add(1, std::memory_order_relaxed);
    heldUpFloats_ = std::min(heldUpFloats_ + count, kMaxSkippedFloats);
    noteHeardBlock(from, from, count);
    return nolock_heldUpBlock(count);
}

bool DJSound::nolock_countDown(unsigned count) {
    const float countdown = countdown_.load(std::memory_order_relaxed);
    if (countdown <= 0.0f) {
        return false;
    }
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
    return true;
}

bool DJSound::nolock_playBlock(unsigned count, std::uint32_t skipFloats, float speed, std::uint32_t lengthFloats,
                               bool loops) {
    nolock_ensureEffectBufferSize(count);
    float* buffer = effectBuffer_.get();
    LongBufferProcessor* proc = processor();
    const double oldExact = exactPosition_.load(std::memory_order_relaxed);
    double exact = oldExact;
    if (proc != nullptr) {
        // Blocks given up for a busy lock are skipped, not shifted: the
        // sound stays on its timeline (and in step with a deck it is
        // synced to), as if they had been heard.
        for (std::uint32_t left = skipFloats; left > 0;) {
            const std::uint32_t n = std::min(left, count);
            proc->GetData(buffer, n);
            left -= n;
        }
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

    const BlockEnd end = endOfBlock(exact, speed, lengthFloats, loops);
    if (end.wrapped && proc != nullptr) {
        proc->TrackPosSkipped(0);
    }
    exactPosition_.store(end.exact, std::memory_order_relaxed);
    position_.store(EvenFloats(end.exact), std::memory_order_relaxed);

    nolock_updateRecentMean(buffer, count);
    return end.reachedEnd;
}

float* DJSound::GetData(unsigned count, bool waitForLocks) {
    // The monitor copy's effect changes come back first, before this sound's
    // locks (a copy's locks come before its owner's).
    if (monitorChangesPending_.load(std::memory_order_acquire)) {
        if (DJSound* copy = GetMonitor()) {
            copy->ApplyMonitorChanges(0);
        }
    }
    const double before = exactPosition_.load(std::memory_order_relaxed);
    bool postStopped = false;
    {
        Lock_Read effects(effectListLock_, false);
        const bool effectsTaken = waitForLocks ? (effects.Lock(), effects.IsLocked())
                                               : effects.TryLockFor(kCallbackLockRetryBudget);
        if (!effectsTaken) {
            return giveUpBlock(count, before);
        }
        Lock_Write state(stateLock_, false);
        const bool stateTaken =
            waitForLocks ? (state.Lock(), state.IsLocked()) : state.TryLockFor(kCallbackLockRetryBudget);
        if (!stateTaken) {
            return giveUpBlock(count, before);
        }
        // Every block below is noted as heard, from where it began to where it left the sound.
        struct NoteOnExit {
            DJSound& sound;
            double from;
            unsigned count;
            ~NoteOnExit() {
                sound.noteHeardBlock(from, sound.exactPosition_.load(std::memory_order_relaxed), count);
            }
        } note{*this, before, count};

        // A sound bound to the master beat clock follows its tempo and phase.
        if (bound_.load(std::memory_order_relaxed) && nolock_syncToBeatMaster()) {
            return nolock_silentBlock(count);
        }

        // What was given up is skipped below only while the sound plays on.
        const std::uint32_t skip = heldUpFloats_;
        heldUpFloats_ = 0;
        const float speed = nolock_getUsableSpeed();
        const std::uint32_t length = lengthFloats_.load(std::memory_order_relaxed);
        const std::uint32_t position = position_.load(std::memory_order_relaxed);
        const bool loops = looping_.load(std::memory_order_relaxed);

        // Stopped, or ran off an end: silence, no notice, the play flag stays.
        if (speed == 0.0f ||
            (!loops && ((speed < 0.0f && position == 0) || (speed > 0.0f && position >= length)))) {
            return nolock_silentBlock(count);
        }
        if (nolock_countDown(count)) {
            return nolock_silentBlock(count);
        }

        const bool reachedEnd = nolock_playBlock(count, skip, speed, length, loops);
        // Heard only because it is scratched, or ran off its end in this block.
        postStopped = !playing_.load(std::memory_order_relaxed) || reachedEnd;
    }
    if (postStopped) {
        PlatformUtils::PostNotification(PlatformUtils::kAudioStoppedNotice,
                                        PlatformUtils::NoticeInfoForSoundId(std::uint32_t(GetUID())));
    }
    return effectBuffer_.get();
}

} // namespace tw
