// DJAudioRef: the beat list as the handle caches it, the beat-grid searches
// and jumps, and the binding to the engine's beat master.
//
// The sound owns the beat list (the analysis thread replaces it while it
// works); the handle keeps an immutable copy, rebuilt whenever the sound's
// list differs from it, so a caller's list never changes under it. To see a
// change that keeps the length, beatTimes copies the sound's list (a few
// kilobytes, under the sound's state lock for reading) on every call and
// compares it with the cached one.

#include "engine/api/BeatGridSearch.h"
#include "engine/api/DJAudioRef.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw {
namespace {

// The whole track, for a binding that names no loop fraction.
constexpr float kWholeTrackFraction = 1.0f;

bool sameBeats(const BeatList& cached, const float* beats, int count) {
    return cached.size() == std::size_t(count) && std::equal(cached.begin(), cached.end(), beats);
}

BeatSpan spanOf(const std::shared_ptr<const BeatList>& beats) {
    return beats ? BeatSpan(*beats) : BeatSpan();
}

} // namespace

// --- the beat list ------------------------------------------------------------

std::shared_ptr<const BeatList> DJAudioRef::beatTimes() {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return nullptr;
    }
    int count = 0;
    const std::unique_ptr<float[]> copy = sound->MakeBeatListCopy(count);
    const float* beats = copy != nullptr ? copy.get() : nullptr;
    if (beats == nullptr) {
        count = 0;
    }
    std::shared_ptr<const BeatList> cached = beatTimesCache_.Load();
    // A list of the same length is compared beat by beat: the analysis may
    // replace the beats with as many others.
    if ((cached == nullptr && count == 0) || (cached != nullptr && sameBeats(*cached, beats, count))) {
        return cached;
    }

    auto rebuilt = std::make_shared<const BeatList>(beats, beats + count);
    beatTimesCache_.Store(rebuilt);
    hooks_->notifyDataChanged(*this);
    hooks_->saveBeatTimes(*this, *rebuilt);
    MainThread::postTo(weak_from_this(), [](DJAudioRef& handle) { handle.delayedWaveformValueMessage(); });
    return rebuilt;
}

void DJAudioRef::setBeatTimes(const BeatList& times) {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return;
    }
    if (!std::all_of(times.begin(), times.end(), [](float t) { return std::isfinite(t); })) {
        engineLog("DJAudioRef - ERROR a beat list with a time that is not a number was refused");
        return;
    }
    auto copy = std::make_shared<const BeatList>(times);
    sound->SetBeats(int(copy->size()), copy->empty() ? nullptr : copy->data());
    beatTimesCache_.Store(std::move(copy));
}

float DJAudioRef::bpm() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetAverageBPM() : 0.0f;
}

// --- searches and jumps -------------------------------------------------------

std::int64_t DJAudioRef::beatIndexLessThanOrEqualTo(float seconds) {
    return BeatIndexAtOrBefore(spanOf(beatTimes()), seconds);
}

float DJAudioRef::nextBeatAfterTime(float seconds) {
    return NextBeatAfter(spanOf(beatTimes()), seconds);
}

float DJAudioRef::nearestBeatTimeTo(float seconds) {
    return NearestBeatTime(spanOf(beatTimes()), seconds, timeLength());
}

void DJAudioRef::jumpToNearestBeatNear(float seconds) {
    setTrackTimePosition(nearestBeatTimeTo(seconds));
}

float DJAudioRef::beatFractionalPosOf(float seconds) {
    return BeatFractionalPos(spanOf(beatTimes()), seconds);
}

void DJAudioRef::jumpToNearestRelativeBeatNear(float seconds, float beatFraction) {
    if (!std::isfinite(beatFraction)) {
        return;
    }
    setTrackTimePosition(NearestRelativeBeatTime(spanOf(beatTimes()), seconds, beatFraction));
}

void DJAudioRef::jumpByNumberOfBeats(int beatCount, bool keepRelative) {
    if (soundRef() == nullptr) {
        return;
    }
    const std::shared_ptr<const BeatList> beats = beatTimes();
    if (const std::optional<float> target =
            BeatJumpTarget(spanOf(beats), currentTimePos(), beatCount, keepRelative)) {
        setTrackTimePosition(*target);
    }
}

float DJAudioRef::beatClosestToTime(float seconds) {
    return beatClosestToTime(seconds, nullptr);
}

float DJAudioRef::beatClosestToTime(float seconds, float* intervalMinutes) {
    const std::optional<ClosestBeat> found = BeatClosestToTime(spanOf(beatTimes()), seconds);
    if (!found) {
        return -1.0f;
    }
    if (intervalMinutes != nullptr) {
        *intervalMinutes = found->intervalMinutes;
    }
    return found->time;
}

// --- beat-master binding ------------------------------------------------------

bool DJAudioRef::isBoundToBeatMaster() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->IsBoundToBeatMaster();
}

void DJAudioRef::bindToBeatMaster(bool sync, float offsetSeconds, float fraction) {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return;
    }
    if (sync) {
        sound->BindToBeatMaster(*DJPlaybackMgr::Instance(), offsetSeconds, fraction);
    } else {
        sound->UnbindFromBeatMaster();
    }
}

void DJAudioRef::setSyncWithMasterBPM(bool sync) {
    bindToBeatMaster(sync, 0.0f, kWholeTrackFraction);
}

void DJAudioRef::setSyncWithMasterBPM(bool sync, float offsetSeconds) {
    if (!std::isfinite(offsetSeconds)) {
        return;
    }
    bindToBeatMaster(sync, offsetSeconds, kWholeTrackFraction);
}

void DJAudioRef::setSyncWithMasterBPMPercentLoop(bool sync, float percentLoop) {
    setSyncWithMasterBPM(sync, 0.0f, percentLoop);
}

void DJAudioRef::setSyncWithMasterBPM(bool sync, float offsetSeconds, float percentLoop) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !std::isfinite(offsetSeconds) || !std::isfinite(percentLoop)) {
        return;
    }
    sound->SetLooping(true);
    bindToBeatMaster(sync, offsetSeconds, percentLoop);
}

} // namespace tw
