// TWDeckController: loading items and driving the track handle.

#include "model/TWDeckController.h"

#include "engine/api/DJAudioRef.h"
#include "model/DJAudioRefAdditions.h"
#include "model/DeckEngineHandle.h"
#include "model/TWDeckControllerLinks.h"
#include "model/TWDeckFormulas.h"
#include "model/UserDialogs.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tw {

namespace {

// True when the file's attributes can be read and the file opened for reading.
bool fileIsReadable(const std::string& path) {
    // The error_code overload reports a failed look-up instead of throwing, so a missing file or
    // an unreachable folder ends in a plain false.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return false;
    }
    return ::access(path.c_str(), R_OK) == 0;
}

void tellUserFileIsUnreadable(const std::string& path) {
    AlertOptions alert;
    alert.messageText = "The track could not be loaded.";
    alert.informativeText = "The file \"" + path + "\" is missing or cannot be read.";
    UserDialogs::alert(alert);
}

} // namespace

// --- loading ----------------------------------------------------------------------

void TWDeckController::setLoi(ItemPtr item) {
    // This opening recurs in the deck's setters. On the main thread the helper returns true and
    // the body runs. On another thread it posts the closure, which calls the same method again
    // later, and returns false. A caller on another thread must therefore not expect the new state
    // to be in place when the call returns.
    if (!onMainThreadOrPost([item](TWDeckController& deck) { deck.setLoi(item); })) {
        return;
    }
    // Loading the item that is already on the deck does nothing at all: speed, loop and cues keep
    // their present values. The same holds for clearing an empty deck.
    if (item == loi()) {
        return;
    }
    if (item) {
        // The check comes before anything is stored, so a refused file leaves the deck with the
        // item and settings it had.
        if (!fileIsReadable(item->path())) {
            tellUserFileIsUnreadable(item->path());
            return;
        }
        // A library item never stands on both decks: the other deck keeps its
        // own, this one gets a copy with a handle of its own.
        const Ptr other = otherDeckController();
        if (other && other.get() != this && other->loi() == item) {
            ItemPtr copy = item->copy();
            if (!copy) {
                tellUserFileIsUnreadable(item->path());
                return;
            }
            item = std::move(copy);
        }
    }
    // The item is stored before its audio is loaded, so that a notice raised by the load is
    // checked against a deck that already holds the new item.
    storeLoi(item);
    if (item) {
        item->loadAudioRef(true);
    }

    // The fields are written directly rather than through their setters, which would broadcast or
    // call the engine once per value; updateAllValuesToAudioRef below sends them together. The
    // play flag is left alone, so a deck that was playing carries on with the new track.
    isSpeedSyncOn_ = false;
    isLoopActive_ = false;
    speed_ = kNormalSpeed;
    loopStartTime_ = kUnset;
    loopEndTime_ = kUnset;
    loopFraction_ = 0.0f;
    loopPreviousFraction_ = 0.0f;
    isBRMOn_ = false;
    // One look-up in the cache for all four cues.
    const std::vector<float> savedCues = item ? item->savedCueTimes() : std::vector<float>{};
    for (int n = 0; n < kCueCount; ++n) {
        const std::size_t at = std::size_t(n);
        // The saved list may be shorter than the number of cues, and is empty without an item.
        // With two saved times, indexes 2 and 3 take kNoSavedCue. A time that is not finite is
        // stored as kUnset.
        const float saved = at < savedCues.size() ? savedCues[at] : TWLibraryOutlineItem::kNoSavedCue;
        cueTimes_[n] = std::isfinite(saved) ? saved : kUnset;
    }

    // With this preference off, the EQ knobs and effect settings carry over from the previous
    // track and are sent to the new handle as they stand.
    if (kPrefNewTrackChangeEffects.get()) {
        eqLow_ = kFlatEq;
        eqMid_ = kFlatEq;
        eqHigh_ = kFlatEq;
        initFXValues();
        initBRMValues();
        updateEQToAudioRef();
    }
    // This has to follow all the resets above, because it copies the fields into the handle as
    // they are at this moment.
    updateAllValuesToAudioRef();
    notifyChangeListeners();
    // A tempo already known (cached beats) is followed at once; otherwise
    // when the analysis has found it.
    tempoDidChange();
}

void TWDeckController::replaceLOI(ItemPtr item, bool cleanPrevious) {
    if (!onMainThreadOrPost(
            [item, cleanPrevious](TWDeckController& deck) { deck.replaceLOI(item, cleanPrevious); })) {
        return;
    }
    // The old item is fetched first, since setLoi at the end puts the new one in its place.
    const ItemPtr old = loi();
    // An item replaced by itself must not be cleaned: setLoi would return early for it, and the
    // deck would be left with an item whose handle had been taken away.
    if (cleanPrevious && old && old != item) {
        if (const auto handle = old->pAudioRef()) {
            // The handle is stopped and loses its link back to the item before the item lets go of
            // it. The local shared pointer keeps it alive through these steps.
            engineHandleFor(handle)->stop();
            DJAudioRefAdditions::setLoi(*handle, nullptr);
        }
        old->setPAudioRef(nullptr);
    }
    setLoi(std::move(item));
}

namespace {

// Which handle an engine notice is about, to be compared on the main thread
// with the deck's own. The notice's handle is held only weakly, so a hop to
// the main thread never keeps a dropped handle alive.
class NoticeHandle {
public:
    // Built while the notice still exists, so that the posted closure needs no reference to it.
    // The sender's address is the fallback; when the notice carries a shared handle, that handle's
    // address replaces it. The pointer form of any_cast gives null for another type instead of
    // throwing.
    explicit NoticeHandle(const Notification& notice) : sent_(notice.sender) {
        if (const auto* handle = std::any_cast<std::shared_ptr<DJAudioRef>>(&notice.object)) {
            weak_ = *handle;
            sent_ = handle->get();
        }
        // Decided once, here, and not at comparison time. A handle that dies later must still be
        // compared as a handle, not by its bare address, which a new object could have been given
        // since.
        byHandle_ = !weak_.expired();
    }
    // True when the notice is about `mine` (not null).
    bool is(const std::shared_ptr<DJAudioRef>& mine) const {
        // If the noticed handle has died, lock() gives null, which cannot equal the non-null
        // `mine`. The address is compared only for notices that came without a live handle.
        return mine && (byHandle_ ? weak_.lock() == mine : sent_ == mine.get());
    }

private:
    std::weak_ptr<DJAudioRef> weak_;
    const void* sent_ = nullptr;
    bool byHandle_ = false;
};

} // namespace

void TWDeckController::audioRefFinishedLoad(const Notification& notice) {
    // The notice arrives on the engine notification thread. The listeners (and
    // the handle they read) belong to the main thread, so the whole check is
    // made there: a notice of a track that was replaced in the meantime is
    // not announced for the new one.
    auto announceIfMine = [sent = NoticeHandle(notice)](TWDeckController& deck) {
        if (sent.is(deck.audioRef())) {
            deck.notifyOfChange("audioFinishedLoad");
            // The analysis has found the track's tempo.
            deck.tempoDidChange();
        }
    };
    // One closure serves both routes: it is posted when the notice comes in on another thread, and
    // run directly when this is already the main thread.
    if (onMainThreadOrPost(announceIfMine)) {
        announceIfMine(*this);
    }
}

void TWDeckController::audioRefStopped(const Notification& notice) {
    // The engine stops a sound for other reasons too (a scratch that is let
    // go, a stop by hand); only the loaded track seen at its end while the
    // deck plays is stopped and rewound, once however many notices arrive.
    auto stopIfRanOut = [sent = NoticeHandle(notice)](TWDeckController& deck) {
        // The play flag is tested first. Once one notice has stopped the deck, those still queued
        // behind it end here.
        if (!deck.isPlayOn() || !sent.is(deck.audioRef())) {
            return;
        }
        const auto handle = deck.engineHandle();
        // The position has to be read before the rewind below, which would make a finished track
        // look like one at its start.
        if (!handle || !DeckFormulas::hasTrackEnded(handle->currentTimePos(), handle->timeLength())) {
            return;
        }
        // setIsPlayOn clears the flag before it stops the handle, so a stop notice caused by this
        // very call is ignored. It only broadcasts the change, hence the separate notice to the
        // listeners after the rewind.
        deck.setIsPlayOn(false);
        handle->setTrackTimePosition(0.0f);
        deck.notifyOfChange("isPlayOn");
    };
    if (onMainThreadOrPost(stopIfRanOut)) {
        stopIfRanOut(*this);
    }
}

// Brings a handle to the deck's whole stored state. Gain and EQ have their own methods, which look
// up the handle themselves; the remaining values are sent here, and playback starts last so that
// it begins with the settings in place.
void TWDeckController::updateAllValuesToAudioRef() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.updateAllValuesToAudioRef(); })) {
        return;
    }
    updateActualGain();
    updateEQToAudioRef();
    const auto ref = engineHandle();
    if (!ref) {
        return;
    }
    ref->setSpeed(speed_);
    ref->setSpeedPitchLocked(isPitchLockOn_);
    ref->setBeatRemixEnabled(isBRMOn_);
    ref->setBeatRemixSize(brmSize_);
    // All four grids are sent, not just the one in use, because setBrmSize later reads the pieces
    // of the newly chosen size back from the engine.
    ref->setBeatRemixData(brmValues2x2_.data(), 2);
    ref->setBeatRemixData(brmValues4x4_.data(), 4);
    ref->setBeatRemixData(brmValues8x8_.data(), 8);
    ref->setBeatRemixData(brmValues16x16_.data(), 16);
    for (int n = 0; n < kCueCount; ++n) {
        ref->setCue(n, cueTimes_[n]);
    }
    // The last argument selects the load variant of the calls. The filter is not in this list
    // because it reaches the engine as part of the EQ bands.
    pushFxToAudioRef(kEcho, *ref, true);
    pushFxToAudioRef(kBitcrush, *ref, true);
    pushFxToAudioRef(kFlanger, *ref, true);
    pushFxToAudioRef(kReverb, *ref, true);
    pushFxToAudioRef(kWahwah, *ref, true);
    if (isPlayOn_) {
        ref->play();
    }
}

// --- play ---------------------------------------------------------------------------

void TWDeckController::setIsPlayOn(bool on) {
    if (!onMainThreadOrPost([on](TWDeckController& deck) { deck.setIsPlayOn(on); })) {
        return;
    }
    if (on == isPlayOn_) {
        return;
    }
    // The flag is set even with no track loaded. updateAllValuesToAudioRef looks at it and starts
    // the next track that is put on the deck.
    isPlayOn_ = on;
    if (const auto ref = engineHandle()) {
        if (on) {
            // A synced deck is first moved into the other deck's beat phase, close to where it
            // stands, and only then started. The other way round, the correction would be heard as
            // a jump.
            if (isSpeedSyncOn_) {
                jumpNearTime(ref->currentTimePos());
            }
            ref->play();
        } else {
            ref->stop();
        }
    }
    broadcast(DeckLinks::makeDictSoundPlaying(deckId(), on));
}

void TWDeckController::playAfterDelay(float seconds) {
    // The handle refuses a countdown that is not a number; the deck must not
    // then claim to play.
    if (!std::isfinite(seconds)) {
        return;
    }
    if (!onMainThreadOrPost([seconds](TWDeckController& deck) { deck.playAfterDelay(seconds); })) {
        return;
    }
    // Unlike setIsPlayOn, this does not stop when the flag is already set, so a repeated call
    // hands the handle its new countdown. Nothing is broadcast here.
    isPlayOn_ = true;
    if (const auto ref = engineHandle()) {
        ref->playAfterCountdown(seconds);
    }
}

// Moves close to the wanted time while keeping the place within the beat. With a phase of 0.25 and
// 60 seconds asked for, the handle is given both numbers and looks for a spot near 60 that lies a
// quarter of the way through a beat.
void TWDeckController::jumpNearTime(float seconds) {
    if (!onMainThreadOrPost([seconds](TWDeckController& deck) { deck.jumpNearTime(seconds); })) {
        return;
    }
    const auto ref = engineHandle();
    if (!ref || !std::isfinite(seconds)) {
        return;
    }
    // A negative value means that no phase is known. A synced deck takes the other deck's phase if
    // that one has beats; otherwise the deck's own phase is used, so that its rhythm runs on
    // across the jump.
    float fraction = -1.0f;
    const Ptr other = otherDeckController();
    const auto otherRef = other ? other->engineHandle() : nullptr;
    const auto otherBeats = otherRef ? otherRef->beatTimes() : nullptr;
    // A phase is a position between two beats, so at least two beat times are needed.
    if (isSpeedSyncOn_ && otherBeats && otherBeats->size() >= 2) {
        // Both phases where the jump takes effect: rendering runs ahead of what is heard.
        fraction = otherRef->beatFractionalPosOf(otherRef->renderedTimePos());
    } else if (const auto beats = ref->beatTimes(); beats && beats->size() >= 2) {
        fraction = ref->beatFractionalPosOf(ref->renderedTimePos());
    }
    // Written as a negated test so that a NaN phase, too, ends in the plain jump to the exact
    // time.
    if (!(fraction >= 0.0f)) {
        ref->setTrackTimePosition(seconds);
    } else {
        ref->jumpToNearestRelativeBeatNear(seconds, fraction);
    }
}

// --- gain and EQ ----------------------------------------------------------------------

void TWDeckController::setGain(float gain) {
    if (!std::isfinite(gain)) {
        return;
    }
    if (!onMainThreadOrPost([gain](TWDeckController& deck) { deck.setGain(gain); })) {
        return;
    }
    if (gain == gain_) {
        return;
    }
    // gain_ keeps the knob's own capped value. The level sent to the engine is worked out
    // separately and never written back, so moving the cross-fader does not alter the knob.
    gain_ = DeckFormulas::capValue(gain);
    updateActualGain();
}

// The engine level depends on the knob, the cross-fader position and the side this deck is on, so
// this has to run again whenever one of them changes.
void TWDeckController::updateActualGain() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.updateActualGain(); })) {
        return;
    }
    if (const auto ref = engineHandle()) {
        ref->setGain(DeckFormulas::engineGain(gain_, DeckLinks::crossFaderPosition(), isLeftDeck_));
    }
}

// Shared by the three knob setters, which have made sure of the main thread before calling. The
// engine is reached only through updateEQToAudioRef, since kills and filter also shape the bands.
void TWDeckController::setEqKnob(std::atomic<float>& knob, float value) {
    if (!std::isfinite(value) || value == knob) {
        return;
    }
    knob = DeckFormulas::capValue(value);
    updateEQToAudioRef();
}

void TWDeckController::setEqLow(float value) {
    if (onMainThreadOrPost([value](TWDeckController& deck) { deck.setEqLow(value); })) {
        setEqKnob(eqLow_, value);
    }
}

void TWDeckController::setEqMid(float value) {
    if (onMainThreadOrPost([value](TWDeckController& deck) { deck.setEqMid(value); })) {
        setEqKnob(eqMid_, value);
    }
}

void TWDeckController::setEqHigh(float value) {
    if (onMainThreadOrPost([value](TWDeckController& deck) { deck.setEqHigh(value); })) {
        setEqKnob(eqHigh_, value);
    }
}

// The kill is kept apart from the knob, whose value stays stored and counts again once the kill is
// lifted. The listeners are given the knob's name, such as "eqLow", not one for the kill.
void TWDeckController::setEqKill(std::atomic<bool>& kill, bool killed, const char* name) {
    if (kill == killed) {
        return;
    }
    kill = killed;
    updateEQToAudioRef();
    notifyOfChange(name);
}

void TWDeckController::setIsEQLowKilled(bool killed) {
    if (onMainThreadOrPost([killed](TWDeckController& deck) { deck.setIsEQLowKilled(killed); })) {
        setEqKill(isEQLowKilled_, killed, "eqLow");
    }
}

void TWDeckController::setIsEQMidKilled(bool killed) {
    if (onMainThreadOrPost([killed](TWDeckController& deck) { deck.setIsEQMidKilled(killed); })) {
        setEqKill(isEQMidKilled_, killed, "eqMid");
    }
}

void TWDeckController::setIsEQHighKilled(bool killed) {
    if (onMainThreadOrPost([killed](TWDeckController& deck) { deck.setIsEQHighKilled(killed); })) {
        setEqKill(isEQHighKilled_, killed, "eqHigh");
    }
}

void TWDeckController::updateEQToAudioRef() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.updateEQToAudioRef(); })) {
        return;
    }
    const auto ref = engineHandle();
    if (!ref) {
        return;
    }
    // The bands are computed afresh from the knobs, the kills and the filter together. That is why
    // a change to the filter effect also ends up here instead of in an effect call of its own.
    DeckFormulas::EqInputs in;
    in.low = eqLow_;
    in.mid = eqMid_;
    in.high = eqHigh_;
    in.lowKilled = isEQLowKilled_;
    in.midKilled = isEQMidKilled_;
    in.highKilled = isEQHighKilled_;
    in.filterOn = fx_[kFilter].on;
    in.filterX = fx_[kFilter].x;
    in.filterY = fx_[kFilter].y;
    const auto bands = DeckFormulas::eqBands(in);
    for (int band = 0; band < DeckFormulas::kEqBandCount; ++band) {
        ref->setEQ(band, bands[band]);
    }
}

// --- speed, pitch lock and sync ---------------------------------------------------------

void TWDeckController::setSpeed(float speed) {
    if (!std::isfinite(speed)) {
        return;
    }
    if (!onMainThreadOrPost([speed](TWDeckController& deck) { deck.setSpeed(speed); })) {
        return;
    }
    // Setting the speed the deck already has changes nothing, and so does not end the sync either.
    if (speed == speed_) {
        return;
    }
    if (const auto ref = engineHandle()) {
        ref->setSpeed(speed);
        // The speed is read back because the handle may settle on another value than the one asked
        // for; deck and engine then agree.
        speed_ = ref->speed();
        // A speed set by hand ends this deck's sync. updateTrackForSpeedSync avoids this by not
        // going through setSpeed.
        if (isSpeedSyncOn_) {
            isSpeedSyncOn_ = false;
            notifyOfChange("isSpeedSyncOn");
        }
    } else {
        speed_ = std::clamp(speed, DeckLinks::kMinSpeed, DeckLinks::kMaxSpeed);
    }
    tempoDidChange();
}

void TWDeckController::tempoDidChange() {
    // Only a speed set on this deck or a new track leads here, never a
    // deck's own sync: two decks synced to each other do not chase.
    const Ptr other = otherDeckController();
    if (other && other.get() != this && other->isSpeedSyncOn_) {
        other->updateTrackForSpeedSync();
    }
}

void TWDeckController::setIsPitchLockOn(bool on) {
    if (!onMainThreadOrPost([on](TWDeckController& deck) { deck.setIsPitchLockOn(on); })) {
        return;
    }
    if (on == isPitchLockOn_) {
        return;
    }
    isPitchLockOn_ = on;
    if (const auto ref = engineHandle()) {
        ref->setSpeedPitchLocked(on);
    }
    broadcast(DeckLinks::makeDictSetBeatLock(deckId(), on));
}

void TWDeckController::setIsSpeedSyncOn(bool on) {
    if (!onMainThreadOrPost([on](TWDeckController& deck) { deck.setIsSpeedSyncOn(on); })) {
        return;
    }
    if (on == isSpeedSyncOn_) {
        return;
    }
    // The flag must be set before the jump below, because jumpNearTime takes the other deck's
    // phase only while sync is on.
    isSpeedSyncOn_ = on;
    if (on) {
        // Tempo first, then phase: beats lined up at different tempos would drift apart again.
        // Switching sync off leaves the speed where it is.
        updateTrackForSpeedSync();
        if (const auto ref = engineHandle()) {
            jumpNearTime(ref->renderedTimePos());
        }
    }
    broadcast(DeckLinks::makeDictSetSync(deckId(), on));
}

void TWDeckController::updateTrackForSpeedSync() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.updateTrackForSpeedSync(); })) {
        return;
    }
    const auto ref = engineHandle();
    const Ptr other = isLeftDeck_ ? sharedInstance_Right() : sharedInstance_Left();
    const auto otherRef = other ? other->engineHandle() : nullptr;
    if (!ref || !otherRef) {
        return;
    }
    // The target is the other track's tempo as it is heard: 120 BPM played at speed 1.05 gives
    // 126. It is matched against this track's own median tempo, within the deck's speed limits.
    // Without a result, the speed stays as it was.
    const auto s = DeckFormulas::syncSpeed(otherRef->bpm() * otherRef->speed(), ref->medianBPM(),
                                           DeckLinks::kMinSpeed, DeckLinks::kMaxSpeed);
    if (!s) {
        return;
    }
    // Stored directly, so that sync stays on; the engine gets the same value.
    speed_ = *s;
    ref->setSpeed(*s);
    ref->setSpeedPitchLocked(isPitchLockOn_);
    notifyOfChange("speed");
}

// --- cue points --------------------------------------------------------------------------

void TWDeckController::markCueNow(int num1To4) {
    if (!onMainThreadOrPost([num1To4](TWDeckController& deck) { deck.markCueNow(num1To4); })) {
        return;
    }
    const auto ref = engineHandle();
    // Cues are counted from 1 here and from 0 in setCueTime, so 1 to 4 become 0 to 3.
    if (!ref || num1To4 < 1 || num1To4 > kCueCount) {
        return;
    }
    setCueTime(num1To4 - 1, ref->currentTimePos());
}

void TWDeckController::setCueTime(int num0To3, float seconds) {
    if (!onMainThreadOrPost(
            [num0To3, seconds](TWDeckController& deck) { deck.setCueTime(num0To3, seconds); })) {
        return;
    }
    if (num0To3 < 0 || num0To3 >= kCueCount) {
        return;
    }
    const auto ref = engineHandle();
    if (!std::isfinite(seconds)) {
        // A source without a time of its own (a MIDI pad) marks the cue where
        // the track plays now; without a track there is nowhere to mark.
        if (!ref) {
            return;
        }
        seconds = ref->currentTimePos();
    }
    if (seconds < 0.0f) {
        seconds = kUnset; // any time before the start clears the cue
    }
    if (seconds == cueTimes_[num0To3]) {
        return;
    }
    // The deck's own field is changed first, then the engine's cue if there is a handle, and last
    // the item is told to save. Without a handle the cue is still kept and handed over by
    // updateAllValuesToAudioRef.
    cueTimes_[num0To3] = seconds;
    if (ref) {
        ref->setCue(num0To3, seconds);
    }
    if (const ItemPtr item = loi()) {
        item->saveCueTimeChanges();
    }
}

void TWDeckController::gotoCue(int num0To3) {
    if (!onMainThreadOrPost([num0To3](TWDeckController& deck) { deck.gotoCue(num0To3); })) {
        return;
    }
    if (!audioRef() || num0To3 < 0 || num0To3 >= kCueCount) {
        return;
    }
    const float t = cueTimes_[num0To3];
    // A cleared cue fails this test, whether its time is negative or NaN, and there is nothing to
    // jump to.
    if (!(t >= 0.0f)) {
        return;
    }
    // The loop includes its start but not its end. With a loop from 10 to 12 seconds, a cue at 10
    // keeps it running, while a cue at 12 ends it before the jump.
    if (isLoopActive_ && !(loopStartTime_ <= t && t < loopEndTime_)) {
        setLoopFraction(0.0f);
        // setLoopFraction returns without a notice when it is given zero, so the listeners are
        // told from here.
        notifyOfChangeOnMainThread("loopFraction");
    }
    jumpNearTime(t);
}

// --- beat loops ----------------------------------------------------------------------------

void TWDeckController::setLoopFraction(float beats) {
    if (!std::isfinite(beats) || beats < 0.0f) {
        return;
    }
    if (!onMainThreadOrPost([beats](TWDeckController& deck) { deck.setLoopFraction(beats); })) {
        return;
    }
    if (beats == loopFraction_) {
        return;
    }
    const auto ref = engineHandle();
    const float previous = loopFraction_;
    // Zero means leaving the loop. The length that was in force is remembered in
    // loopPreviousFraction_ first.
    if (beats == 0.0f) {
        loopPreviousFraction_ = previous;
        loopFraction_ = 0.0f;
        if (ref) {
            ref->breakLoopSegment();
            isLoopActive_ = false;
        }
        return;
    }
    if (!ref) {
        loopPreviousFraction_ = previous;
        loopFraction_ = beats;
        return;
    }
    // loopBounds gets the old and the new length, the play position and the current segment's
    // ends, so a running loop can be resized as well as a new one made. If the track has no beat
    // list, beatTimes stays empty and the tempo is still supplied.
    DeckFormulas::LoopInputs in;
    in.fraction = beats;
    in.previousFraction = previous;
    in.currentSeconds = ref->currentTimePos();
    in.segmentStartSeconds = ref->segmentLoopTime1();
    in.segmentEndSeconds = ref->segmentLoopTime2();
    const auto beatList = ref->beatTimes();
    if (beatList) {
        in.beatTimes = *beatList;
    }
    in.bpm = ref->bpm();
    const auto bounds = DeckFormulas::loopBounds(in);
    // Up to this point no field or engine state has been touched, so a refusal leaves a running
    // loop as it is.
    if (!bounds) {
        // A loop that would end at or before its start is refused whole.
        platformLog(LogLevel::Warning, "loop refused: its end does not lie after its start");
        return;
    }
    loopPreviousFraction_ = previous;
    loopFraction_ = beats;
    // Some results carry a new play position too; the track is moved there before the new bounds
    // take hold.
    if (bounds->wrappedSeconds) {
        ref->setTrackTimePosition(*bounds->wrappedSeconds);
    }
    ref->loopFromTime(bounds->startSeconds, bounds->endSeconds);
    isLoopActive_ = true;
    loopStartTime_ = bounds->startSeconds;
    loopEndTime_ = bounds->endSeconds;
    notifyOfChanges({"loopFraction", "loopTime1", "loopTime2"});
}

// Differs from setLoopFraction(0) in that it acts only on an active loop, leaves
// loopPreviousFraction_ alone and sends no notice.
void TWDeckController::turnOffLoop() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.turnOffLoop(); })) {
        return;
    }
    if (!isLoopActive_) {
        return;
    }
    isLoopActive_ = false;
    loopFraction_ = 0.0f;
    if (const auto ref = engineHandle()) {
        ref->breakLoopSegment();
    }
}

void TWDeckController::setLoopPreviousFraction(float beats) {
    if (!std::isfinite(beats)) {
        return;
    }
    if (onMainThreadOrPost([beats](TWDeckController& deck) { deck.setLoopPreviousFraction(beats); })) {
        loopPreviousFraction_ = beats;
    }
}

// --- effects -----------------------------------------------------------------------------------

// The engine calls that bring one effect to its stored state: on, with its X
// and Y in the order each effect takes them, or off. At load the flanger
// only gets its on/off state.
void TWDeckController::pushFxToAudioRef(FxIndex fx, DeckEngineHandle& ref, bool forLoad) const {
    // An effect that is off is sent as zeros while its X and Y stay stored, so switching it on
    // again brings back the former setting.
    const bool on = fx_[fx].on;
    const float x = fx_[fx].x;
    const float y = fx_[fx].y;
    switch (fx) {
    case kEcho:
        ref.setChorusDisparity(on ? x : 0.0f);
        ref.setChorusThickness(on ? y : 0.0f);
        break;
    case kBitcrush:
        if (on) {
            ref.setBitcrusherWetLevel(x);
            ref.setBitcrusherBitLevel(y);
        } else if (forLoad) {
            ref.setBitcrusherWetLevel(0.0f);
            ref.setBitcrusherBitLevel(0.0f);
        } else {
            // Switched off during play, the two levels go down in the reverse order of the load
            // case above. Keep the two branches apart.
            ref.setBitcrusherBitLevel(0.0f);
            ref.setBitcrusherWetLevel(0.0f);
        }
        break;
    case kWahwah:
        ref.setWahWahStrength(on ? y : 0.0f);
        ref.setWahWahFrequency(on ? x : 0.0f);
        break;
    case kFlanger:
        ref.setFlangerOn(on);
        if (on && !forLoad) {
            ref.setFlangerLFO(x);
            ref.setFlangerDepth(y);
        }
        break;
    case kReverb:
        if (forLoad) {
            ref.setReverbDecay(on ? x : 0.0f);
            ref.setReverbWetness(on ? y : 0.0f);
        } else {
            ref.setReverbWetness(on ? y : 0.0f);
            ref.setReverbDecay(on ? x : 0.0f);
        }
        break;
    // The filter has no calls here because updateEQToAudioRef works it into the bands; kFxCount is
    // only the number of effects.
    case kFilter:
    case kFxCount:
        break;
    }
}

void TWDeckController::setFxOn(FxIndex fx, bool on) {
    if (!onMainThreadOrPost([fx, on](TWDeckController& deck) { deck.setFxOn(fx, on); })) {
        return;
    }
    if (fx_[fx].on == on) {
        return;
    }
    fx_[fx].on = on;
    if (fx == kFilter) {
        updateEQToAudioRef();
    } else if (const auto ref = engineHandle()) {
        pushFxToAudioRef(fx, *ref, false);
    }
}

void TWDeckController::setFxValue(FxIndex fx, bool isX, float value) {
    if (!std::isfinite(value)) {
        return;
    }
    if (!onMainThreadOrPost([fx, isX, value](TWDeckController& deck) { deck.setFxValue(fx, isX, value); })) {
        return;
    }
    std::atomic<float>& field = isX ? fx_[fx].x : fx_[fx].y;
    if (field == value) {
        return;
    }
    // The value is stored even while the effect is off. It is then sent by pushFxToAudioRef when
    // the effect is switched on.
    field = value;
    if (fx == kFilter) {
        updateEQToAudioRef();
        return;
    }
    const auto ref = engineHandle();
    if (!ref || !fx_[fx].on) {
        return;
    }
    // Only the axis that changed is sent. Which engine call belongs to X and which to Y must match
    // pushFxToAudioRef, or an effect would change its sound when switched off and on.
    switch (fx) {
    case kEcho:
        isX ? ref->setChorusDisparity(value) : ref->setChorusThickness(value);
        break;
    case kBitcrush:
        isX ? ref->setBitcrusherWetLevel(value) : ref->setBitcrusherBitLevel(value);
        break;
    case kWahwah:
        isX ? ref->setWahWahFrequency(value) : ref->setWahWahStrength(value);
        break;
    case kFlanger:
        isX ? ref->setFlangerLFO(value) : ref->setFlangerDepth(value);
        break;
    case kReverb:
        isX ? ref->setReverbDecay(value) : ref->setReverbWetness(value);
        break;
    case kFilter:
    case kFxCount:
        break;
    }
}

// The filter is not among the effects switched off here. The listeners hear about all five at
// once, including those that were off already.
void TWDeckController::turnAllFXOff() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.turnAllFXOff(); })) {
        return;
    }
    setIsFXEchoOn(false);
    setIsFXBitcrushOn(false);
    setIsFXWahwahOn(false);
    setIsFXFlangerOn(false);
    setIsFXReverbOn(false);
    notifyOfChanges({"isFXEchoOn", "isFXBitcrushOn", "isFXFlangerOn", "isFXReverbOn", "isFXWahwahOn"});
}

// --- beat remix ------------------------------------------------------------------------------------

void TWDeckController::setIsBRMOn(bool on) {
    if (!onMainThreadOrPost([on](TWDeckController& deck) { deck.setIsBRMOn(on); })) {
        return;
    }
    if (on == isBRMOn_) {
        return;
    }
    isBRMOn_ = on;
    const auto ref = engineHandle();
    if (!ref) {
        return;
    }
    ref->setBeatRemixEnabled(on);
    // Switching on sends the size and then each slot of the grid in use, so the engine plays the
    // arrangement the deck holds. Switching off sends the flag alone and keeps the grid.
    if (on) {
        const int size = brmSize_;
        ref->setBeatRemixSize(size);
        for (int slot = 0; slot < size; ++slot) {
            ref->setBeatRemixPiece(slot, (*brmValues_)[slot]);
        }
    }
}

void TWDeckController::setBrmSize(int size) {
    if (!onMainThreadOrPost([size](TWDeckController& deck) { deck.setBrmSize(size); })) {
        return;
    }
    // A size without a grid gives null and is refused before anything changes. The grids have room
    // for 16 entries each, of which only the first `size` are used.
    std::array<int, 16>* map = brmMapForSize(size);
    if (!map) {
        platformLog(LogLevel::Warning, "setBrm size invalid size, dude!!!! " + std::to_string(size));
        return;
    }
    if (size == brmSize_) {
        return;
    }
    // brmSize_ and brmValues_ belong together: setBRMValue checks a slot against the one and then
    // indexes the other, so both must change in this call.
    brmSize_ = size;
    const auto ref = engineHandle();
    if (ref) {
        ref->setBeatRemixSize(size);
    }
    brmValues_ = map;
    // The engine already has the new size at this point, and its pieces overwrite the deck's grid.
    // Without a handle the grid keeps what it held.
    if (ref) {
        for (int slot = 0; slot < size; ++slot) {
            (*map)[slot] = ref->beatRemixPiecePlayedAtTime(slot);
        }
    }
    notifyOfChange("brmValue");
}

void TWDeckController::setBRMValue(int piece, int slot) {
    if (!onMainThreadOrPost([piece, slot](TWDeckController& deck) { deck.setBRMValue(piece, slot); })) {
        return;
    }
    // Slots outside the current size are ignored: at size 8, only 0 to 7 are accepted. An
    // unchanged piece is not sent again.
    if (slot < 0 || slot >= brmSize_ || (*brmValues_)[slot] == piece) {
        return;
    }
    (*brmValues_)[slot] = piece;
    if (const auto ref = engineHandle()) {
        // The engine call takes the slot first, the reverse of this method's own parameter order;
        // both are ints, so the compiler would not notice a swap.
        ref->setBeatRemixPiece(slot, piece);
    }
}

} // namespace tw
