// The output callbacks of DJPlaybackMgr. They run on the audio library's
// stream threads: nothing here allocates, logs or waits on I/O, and no lock is
// waited for. The clock lock and the sounds' own locks are only tried: when
// another thread holds the clock lock the block's bytes are added next time;
// a sound whose locks stay busy past a short, bounded retry is silent for the
// block, a give-up it counts (an offline render's pulls wait instead,
// SetPullsWaitForLocks). The sound list is read without a lock, from the mix
// list the writers publish whole.

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/DJFeedbackDetector.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/mixer/HeardDelay.h"
#include "engine/mixer/Limiter.h"
#include "engine/mixer/OutputMixer.h"
#include "engine/recording/RealtimeRecorder.h"
#include "engine/sound/DJSound.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tw {

namespace {

// Runs `mix` over the host block in slices of at most kMaxBlockFrames frames.
template <typename Mix> void inSlices(void* output, unsigned long frames, Mix mix) {
    float* out = static_cast<float*>(output);
    while (frames > 0) {
        const unsigned slice = unsigned(std::min<unsigned long>(frames, DJPlaybackMgr::kMaxBlockFrames));
        mix(out, slice);
        out += 2 * std::size_t(slice);
        frames -= slice;
    }
}

// Marks a callback as inside its mix for its lifetime (see awaitCallbacksLeft).
class MixPass {
public:
    explicit MixPass(std::atomic<std::uint64_t>& passes) : passes_(passes) {
        passes_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~MixPass() { passes_.fetch_add(1, std::memory_order_seq_cst); }
    MixPass(const MixPass&) = delete;
    MixPass& operator=(const MixPass&) = delete;

private:
    std::atomic<std::uint64_t>& passes_;
};

const std::vector<DJSound*> kNoSounds;

} // namespace

int DJPlaybackMgr::Callback(const void*, void* output, unsigned long frames, void* userData) {
    AudioThreadScope audioThread;
    auto* self = static_cast<DJPlaybackMgr*>(userData);
    // The watchdog's sign of life (CheckOutput).
    self->primaryCallbacks_.fetch_add(1, std::memory_order_relaxed);
    HeardDelay::SetPrimaryBlockFrames(std::uint32_t(std::min<unsigned long>(frames, kMaxBlockFrames * 16)));
    inSlices(output, frames, [self](float* out, unsigned slice) { self->mixPrimarySlice(out, slice); });
    return 0;
}

int DJPlaybackMgr::MonitorCallback(const void*, void* output, unsigned long frames, void* userData) {
    AudioThreadScope audioThread;
    auto* self = static_cast<DJPlaybackMgr*>(userData);
    // The restart's sign of life for the monitor stream.
    self->monitorCallbacks_.fetch_add(1, std::memory_order_relaxed);
    inSlices(output, frames, [self](float* out, unsigned slice) { self->mixMonitorSlice(out, slice); });
    return 0;
}

int DJPlaybackMgr::StereoSplitCallback(const void*, void* output, unsigned long frames, void* userData) {
    AudioThreadScope audioThread;
    auto* self = static_cast<DJPlaybackMgr*>(userData);
    inSlices(output, frames, [self](float* out, unsigned slice) { self->mixSplitSlice(out, slice); });
    return 0;
}

void DJPlaybackMgr::nolock_HandleCapping(float* samples, unsigned count) {
    const float cap = activeCap_.load(std::memory_order_relaxed);
    if (!activeDynamicCaps_.load(std::memory_order_relaxed)) {
        ApplyStaticCap(samples, count, cap);
        return;
    }
    double gain = cappingGain_.load(std::memory_order_relaxed);
    ApplyDynamicCap(samples, count, cap, gain);
    cappingGain_.store(gain, std::memory_order_relaxed);
}

void DJPlaybackMgr::writeSilentPrimaryBlock(float* out, unsigned n) {
    std::memset(out, 0, sizeof(float) * n);
    if (recording_.load(std::memory_order_relaxed)) {
        recorder_->AddAudio(out, n);
    }
}

void DJPlaybackMgr::mixPrimarySlice(float* out, unsigned frames) {
    const unsigned n = 2 * frames;
    const std::uint32_t bytes = kBytesPerFrame * frames;
    {
        Lock_TryWrite clock(clockLock_);
        if (clock.IsLocked()) {
            beatClockBytes_ += unpublishedClockBytes_ + bytes;
            beatWindowBytes_ = bytes;
            unpublishedClockBytes_ = 0;
            nolock_publishClock();
        } else {
            unpublishedClockBytes_ += bytes;
        }
    }

    // Read before the sounds are looked at: a sound that begins to play
    // during the scan below moves it, and the next block scans again.
    const std::uint32_t starts = DJSound::StartCount();
    const bool inputOn = deviceMgr_->GetInputOnOffState();
    if (quiet_ && starts == quietStarts_ && !inputOn) {
        // Nothing began to play since a scan found nothing to mix: the block
        // is the silence that scan would give, the recording's included.
        writeSilentPrimaryBlock(out, n);
        quietBlocks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    quiet_ = false;

    std::array<DJSound*, kMaxMixedSounds> sounds;
    std::array<const float*, kMaxMixedSounds> blocks;
    unsigned inputFloats = 0;
    float* input = inputSamples_.get();

    const bool wait = pullsWaitForLocks_.load(std::memory_order_relaxed);
    MixPass pass(mixPasses_[0]);
    const MixList* list = mixList_.load(std::memory_order_seq_cst);
    const std::vector<DJSound*>& all = list != nullptr ? list->sounds : kNoSounds;
    const float volume = masterVolume_.load(std::memory_order_relaxed);
    unsigned count = 0;
    for (DJSound* sound : all) {
        if (count == kMaxMixedSounds) {
            break;
        }
        if (sound->IsPlaying() && !sound->IsExcludedFromMainMix()) {
            sounds[count++] = sound;
        }
    }
    std::memset(out, 0, sizeof(float) * n);
    std::memset(input, 0, sizeof(float) * n);
    // Nothing to mix: the following blocks are silent until a sound starts.
    quiet_ = count == 0 && !inputOn;
    quietStarts_ = starts;

    if (count > 0 || inputOn) {
        for (unsigned j = 0; j < count; ++j) {
            blocks[j] = sounds[j]->GetData(n, wait);
        }
        CombineSamplesAll(out, blocks.data(), n, count);
        inputFloats = std::min(deviceMgr_->GetInputProcessedFrames(input, frames), n);
        AddSamples(out, input, inputFloats);
        ApplyMasterPan(out, n, masterPan_.load(std::memory_order_relaxed));
        nolock_HandleCapping(out, n);
    }
    // The recorder takes the mix after pan and limiter, before the master volume.
    if (recording_.load(std::memory_order_relaxed)) {
        recorder_->AddAudio(out, n);
    }

    ApplyMasterVolume(out, n, volume);
    if (inputFloats > 0) {
        DJFeedbackDetector::Instance().AddData(input, n, out, n);
    }
}

void DJPlaybackMgr::mixMonitorSlice(float* out, unsigned frames) {
    const unsigned n = 2 * frames;
    std::array<DJSound*, kMaxMixedSounds> copies;
    std::array<const float*, kMaxMixedSounds> blocks;

    const bool wait = pullsWaitForLocks_.load(std::memory_order_relaxed);
    MixPass pass(mixPasses_[1]);
    const MixList* list = mixList_.load(std::memory_order_seq_cst);
    const std::vector<DJSound*>& all = list != nullptr ? list->sounds : kNoSounds;
    const float volume = masterVolume_.load(std::memory_order_relaxed);
    unsigned count = 0;
    for (DJSound* sound : all) {
        if (count == kMaxMixedSounds) {
            break;
        }
        DJSound* copy = sound->GetMonitor();
        if (copy != nullptr && copy->IsPlaying()) {
            copies[count++] = copy;
        }
    }
    std::memset(out, 0, sizeof(float) * n);
    if (count > 0) {
        for (unsigned j = 0; j < count; ++j) {
            blocks[j] = copies[j]->GetData(n, wait);
        }
        CombineSamplesAll(out, blocks.data(), n, count);
        nolock_HandleCapping(out, n);
    }
    ApplyMasterVolume(out, n, volume);
}

void DJPlaybackMgr::mixSplitSlice(float* out, unsigned frames) {
    const unsigned n = 2 * frames;
    std::array<DJSound*, kMaxMixedSounds> sounds;
    std::array<const float*, kMaxMixedSounds> blocks;

    std::memset(out, 0, sizeof(float) * n);
    const bool wait = pullsWaitForLocks_.load(std::memory_order_relaxed);
    MixPass pass(mixPasses_[0]);
    const MixList* list = mixList_.load(std::memory_order_seq_cst);
    const std::vector<DJSound*>& all = list != nullptr ? list->sounds : kNoSounds;
    const float volume = masterVolume_.load(std::memory_order_relaxed);
    for (const bool split : {false, true}) {
        unsigned count = 0;
        for (DJSound* sound : all) {
            if (count == kMaxMixedSounds) {
                break;
            }
            if (sound->IsPlaying() && sound->IsExcludedFromMainMix() == split) {
                sounds[count++] = sound;
            }
        }
        for (unsigned j = 0; j < count; ++j) {
            blocks[j] = sounds[j]->GetData(n, wait);
        }
        if (split) {
            CombineSamplesAllToRight(out, blocks.data(), n, count);
        } else {
            CombineSamplesAllToLeft(out, blocks.data(), n, count);
        }
    }
    nolock_HandleCapping(out, n);
    ApplyMasterVolume(out, n, volume);
}

void DJPlaybackMgr::CombineMicrophoneSamples(AudioDeviceMgr& deviceMgr, float* block, unsigned long frames) {
    // Its own scratch, apart from the primary callback's.
    static std::array<float, kMaxBlockFloats> scratch;
    const unsigned limited = unsigned(std::min<unsigned long>(frames, kMaxBlockFrames));
    const unsigned n = std::min(deviceMgr.GetInputProcessedFrames(scratch.data(), limited), 2 * limited);
    AddSamples(block, scratch.data(), n);
}

} // namespace tw
