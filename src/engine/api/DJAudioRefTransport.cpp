// DJAudioRef: transport, loops and cue points.

#include "engine/api/DJAudioRef.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/NotificationCenter.h"

#include <cmath>

namespace tw {
namespace {

// The largest fraction below 1: DJSound::SetTrackPos sends exactly 1 to the
// start, so a jump meant for the end uses this and lands on the last frame.
const float kLastFraction = std::nextafter(1.0f, 0.0f);

bool finite(float value) {
    return std::isfinite(value);
}

} // namespace

// --- transport ----------------------------------------------------------------

bool DJAudioRef::play() {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        // True even though nothing starts, so the result does not tell whether audio is playing;
        // ask isPlaying for that.
        return true;
    }
    // Sampled before Play, since afterwards a fresh start could not be told from a repeated call.
    // Playing an already playing handle skips the hook but still announces a move.
    const bool wasPlaying = sound->IsPlaying();
    sound->Play();
    if (!wasPlaying) {
        hooks_->notifyPlaycountChanged(*this);
    }
    announceMove();
    return true;
}

void DJAudioRef::playFromTime(float seconds) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(seconds)) {
        return;
    }
    sound->PlayFromTime(seconds);
    // The position is sent before the playing state, so a receiver handling them in order has the
    // new time when it learns of the start.
    sendMsgTimePos(seconds, UID());
    sendMsgIsPlaying(true, UID());
    announceMove();
}

bool DJAudioRef::stop() {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return true;
    }
    // Same order as in play: the hook runs just for a real stop, while the message and the move go
    // out on every call with a sound.
    const bool wasPlaying = sound->IsPlaying();
    sound->Stop();
    if (wasPlaying) {
        hooks_->notifyPlaycountChanged(*this);
    }
    sendMsgIsPlaying(false, UID());
    announceMove();
    return true;
}

bool DJAudioRef::playAfterCountdown(float seconds) {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return true;
    }
    // The one case that answers false. The sound is tested first, so a NaN countdown on a handle
    // without a sound still returns true.
    if (!finite(seconds)) {
        return false;
    }
    const bool wasPlaying = sound->IsPlaying();
    sound->PlayAfterCountdown(seconds);
    if (!wasPlaying) {
        // Reported when the countdown begins, not when the track reaches time 0.
        hooks_->notifyPlaycountChanged(*this);
    }
    announceMove();
    return true;
}

bool DJAudioRef::isPlaying() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->IsPlaying();
}

float DJAudioRef::currentPercentPos() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetTrackPercentPos() : 0.0f;
}

float DJAudioRef::currentTimePos() const {
    // Track time is negative during a countdown. At -3.5 this returns 0 and getCountdownSeconds
    // returns 3.5; at 12 they return 12 and 0.
    const float seconds = getTrackTimePos();
    return seconds > 0.0f ? seconds : 0.0f;
}

float DJAudioRef::renderedTimePos() const {
    const DJSound* sound = soundRef();
    const float seconds = sound != nullptr ? sound->GetRenderedTimePos() : 0.0f;
    return seconds > 0.0f ? seconds : 0.0f;
}

float DJAudioRef::getCountdownSeconds() const {
    const float seconds = getTrackTimePos();
    return seconds < 0.0f ? -seconds : 0.0f;
}

float DJAudioRef::getTrackTimePos() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetTrackTimePos() : 0.0f;
}

float DJAudioRef::timeLength() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetTrackTimeLength() : 0.0f;
}

void DJAudioRef::setTrackTimePosition(float seconds) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(seconds)) {
        return;
    }
    sound->SetTrackTimePos(seconds);
    sendMsgTimePos(seconds, UID());
    announceMove();
}

void DJAudioRef::seekToPercent(float fraction) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(fraction)) {
        return;
    }
    // Takes a fraction of the track, not a percentage: 0.5 is the middle.
    sound->SetTrackPos(fraction);
    announceMove();
}

void DJAudioRef::bendPositionBy(float seconds) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(seconds)) {
        return;
    }
    engineDebugLog("TODO implement - bend knob changed by %.3f", double(seconds));
    // A playing sound is nudged by the offset and no move is announced; the jump and the
    // announcement below are for a sound that is not playing.
    if (sound->IsPlaying()) {
        sound->SmoothMoveAdjustBy(seconds);
        return;
    }
    const float length = sound->GetTrackTimeLength();
    // The target is kept inside the track. With a length of 200, bending by 3 from 199 gives 202
    // and lands on the last frame; bending by -3 from 1 gives -2 and lands on 0, so a bend cannot
    // enter the negative countdown range. The end is tested first, so in a track of length 0 a
    // target of 0 takes the first branch.
    const float target = sound->GetTrackTimePos() + seconds;
    if (target >= length) {
        sound->SetTrackPos(kLastFraction);
    } else if (target <= 0.0f) {
        sound->SetTrackTimePos(0.0f);
    } else {
        sound->SetTrackTimePos(target);
    }
    announceMove();
}

unsigned DJAudioRef::getDataPos() const {
    DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetDataPos() : 0;
}

void DJAudioRef::setDataPos(unsigned positionFloats) {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return;
    }
    // Clears the lowest bit so the position starts on an even float and never splits a pair: 1001
    // becomes 1000.
    positionFloats &= ~1u;
    // A position at or past the end is refused, not clamped, and the sound stays where it was.
    // With a length of 0 every position is refused.
    if (positionFloats >= sound->GetTrackValLength()) {
        return;
    }
    sound->SetDataPos(positionFloats);
    announceMove();
}

void DJAudioRef::StopPlayback() {
    DJSound* sound = soundRef();
    if (sound == nullptr) {
        return;
    }
    // Unlike stop, this does not call Stop on the sound: it sets the speed to 0 and rewinds to the
    // start. The previous speed is not kept here, and the play count hook is not called.
    sound->SetSpeed(0.0f);
    sound->SetTrackPos(0.0f);
    sendMsgIsPlaying(false, UID());
    announceMove();
}

void DJAudioRef::announceMove() {
    // Carries just the handle as sender and no position, so it must be posted after the sound was
    // changed; a listener reads the new state from the handle.
    NotificationCenter::defaultCenter().post(DJAudioRefMovedNotif, this);
}

// --- loops --------------------------------------------------------------------

void DJAudioRef::loopFromTime(float startSeconds, float endSeconds) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(startSeconds) || !finite(endSeconds)) {
        return;
    }
    // The third argument is the loop flag, the place where playPartialPercent passes its doLoop.
    sound->PlaySegment(startSeconds, endSeconds, true, false);
    announceMove();
}

void DJAudioRef::breakLoopSegment() {
    if (DJSound* sound = soundRef()) {
        sound->BreakSegment();
    }
}

bool DJAudioRef::isLoopingSegment() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->IsLoopingSegment();
}

float DJAudioRef::segmentLoopTime1() const {
    const DJSound* sound = soundRef();
    // 0 is also a valid segment start, so use isLoopingSegment to learn whether a segment is
    // looping.
    return sound != nullptr ? sound->GetLoopSegmentTime1() : 0.0f;
}

float DJAudioRef::segmentLoopTime2() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetLoopSegmentTime2() : 0.0f;
}

void DJAudioRef::playPartialPercent(float fraction, bool doLoop) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !finite(fraction)) {
        return;
    }
    // The end is a share of the length: 0.25 of a 240 second track plays from 0 to 60.
    sound->PlaySegment(0.0f, sound->GetTrackTimeLength() * fraction, doLoop, true);
    announceMove();
}

bool DJAudioRef::looping() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->DoesLoop();
}

void DJAudioRef::setLooping(bool looping) {
    if (DJSound* sound = soundRef()) {
        sound->SetLooping(looping);
    }
}

// --- cue points ---------------------------------------------------------------

void DJAudioRef::setCue(int index, float seconds) {
    if (index < 0 || index >= kCueCount || !finite(seconds)) {
        return;
    }
    // All negative times become the one unset value before the comparison, so clearing a cue with
    // -1 and then with -7 counts as no change the second time.
    if (seconds < 0.0f) {
        seconds = kUnsetCue;
    }
    // The comparison sits inside the update, next to the write, so it judges the same set of times
    // that it changes. Returning false marks the set as unchanged, and then neither the message
    // nor the save hook follows.
    const bool changed = cueTimes_.Update([&](CueTimes& times) {
        if (times[std::size_t(index)] == seconds) {
            return false;
        }
        times[std::size_t(index)] = seconds;
        return true;
    });
    if (!changed) {
        return;
    }
    // The message needs a sound, but storing and saving the cue do not, so cues can be set on a
    // handle without one.
    if (soundRef() != nullptr) {
        sendMsgSetCue(index, seconds, UID());
    }
    // Comes last because the hook reads the times back through cueTime and must find the new one.
    hooks_->saveCueTimes(*this);
}

float DJAudioRef::cueTime(int index) const {
    if (index < 0 || index >= kCueCount) {
        // An index out of range gives the same 0 as a cue at the very start, so the caller has to
        // check the index to tell them apart.
        return 0.0f;
    }
    return (*cueTimes_.Load())[std::size_t(index)];
}

DJAudioRef::CueTimes DJAudioRef::cueTimes() const {
    // Copies the whole set from a single load, so the times belong together; separate cueTime
    // calls could straddle an update.
    return *cueTimes_.Load();
}

} // namespace tw
