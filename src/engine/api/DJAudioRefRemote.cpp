// DJAudioRef: remote-control messages and the play-state change record.

#include "engine/api/DJAudioRef.h"
#include "engine/sound/DJSound.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tw {
namespace {

// The finite float under `key`, or nothing when the key is missing, holds no
// number or a number that is not finite as a float.
std::optional<float> finiteFloat(const Value& message, std::string_view key) {
    const Value* value = message.find(key);
    if (value == nullptr || !value->isNumber()) {
        return std::nullopt;
    }
    // Tested after the narrowing, since a double can be finite and still too large for a float:
    // 1e39 passes as a double but not here.
    const float number = float(value->toDouble());
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

} // namespace

void DJAudioRef::reportChange(AudioRefPlaystateChanges changes) {
    // Held weakly, so a queued record does not keep the handle alive; a listener must lock it and
    // be ready to find it gone.
    changes.audioRef = weak_from_this();
    auto record = std::make_shared<const AudioRefPlaystateChanges>(std::move(changes));
    // The task captures the record and not `this`, so the handle may be destroyed before the main
    // thread gets to it. The caller does not wait for the notification.
    MainThread::post([record] { delayedNotifyPlaystateChange(record); });
}

void DJAudioRef::delayedNotifyPlaystateChange(
    const std::shared_ptr<const AudioRefPlaystateChanges>& changes) {
    NotificationCenter::defaultCenter().post(AudioRefPlaystateChangedNotif, changes.get(), Value{},
                                             std::shared_ptr<const AudioRefPlaystateChanges>(changes));
}

void DJAudioRef::fromMsgSetSpeed(const Value& message) {
    DJSound* sound = soundRef();
    const std::optional<float> speed = finiteFloat(message, "speed");
    if (sound == nullptr || !speed) {
        return;
    }
    // Goes straight to the sound instead of through setSpeed, which would send the received speed
    // out again with sendMsgSpeed.
    sound->SetSpeed(*speed);
    AudioRefPlaystateChanges changes;
    changes.speedChanged = true;
    reportChange(changes);
}

void DJAudioRef::fromMsgSetTimePos(const Value& message) {
    DJSound* sound = soundRef();
    const std::optional<float> seconds = finiteFloat(message, "timepos");
    if (sound == nullptr || !seconds) {
        return;
    }
    sound->SetTrackTimePos(*seconds);
    // This notification is posted here, on the calling thread, while the change record below is
    // queued for the main thread, so listeners of the two may hear of the move at different times.
    announceMove();
    AudioRefPlaystateChanges changes;
    changes.positionChanged = true;
    reportChange(changes);
}

void DJAudioRef::fromMsgSegment(const Value& message) {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return;
    }
    if (message["dosegment"].toBool()) {
        // Both times are read before the sound is touched: a message with one bad time changes
        // nothing and reports nothing. Breaking a segment needs no times.
        const std::optional<float> start = finiteFloat(message, "timepos1");
        const std::optional<float> end = finiteFloat(message, "timepos2");
        if (!start || !end) {
            return;
        }
        sound->PlaySegment(*start, *end, true, false);
    } else {
        sound->BreakSegment();
    }
    announceMove();
    AudioRefPlaystateChanges changes;
    changes.segmentsChanged = true;
    changes.positionChanged = true;
    reportChange(changes);
}

void DJAudioRef::fromMsgSetCue(const Value& message) {
    // Cue times belong to the handle, not to the sound, so this handler works without a sound,
    // unlike the others.
    const Value* index = message.find("cueidx");
    const std::optional<float> seconds = finiteFloat(message, "timepos");
    if (index == nullptr || !index->isNumber() || !seconds) {
        return;
    }
    // Clamped as a 64-bit value before the conversion to an unsigned slot, so -2 goes to the first
    // cue and 9 to the last. setCue refuses such indexes instead.
    const auto slot = std::size_t(std::clamp<std::int64_t>(index->toInt(), 0, kCueCount - 1));
    // Writes without comparing, so a message that repeats the current time still reports a cue
    // change.
    cueTimes_.Update([&](CueTimes& times) {
        times[slot] = *seconds;
        return true;
    });
    AudioRefPlaystateChanges changes;
    changes.cuesChanged = true;
    reportChange(changes);
}

} // namespace tw
