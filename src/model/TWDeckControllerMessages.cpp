// TWDeckController: the DJ messages of the control surfaces (MIDI
// controllers and the remote controller), dispatched by type and deck id.

#include "model/TWDeckController.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "engine/api/DJAudioRef.h"
#include "model/DJMessage.h"
#include "model/DeckEngineHandle.h"
#include "model/DeckSpeedLimits.h"
#include "model/TWDeckControllerLinks.h"
#include "model/TWDeckFormulas.h"
#include "platform/MainThread.h"

#include <limits>
#include <optional>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// A loop length from a peer is kept within these many beats.
constexpr float kMinMessageLoopBeats = 1.0f / 16.0f;
constexpr float kMaxMessageLoopBeats = 64.0f;

// A float field of a message; a missing key reads 0. Nothing when the value
// is not a finite number that fits a float (a peer's NaN never reaches the deck).
std::optional<float> finiteField(const DJMessage& message, std::string_view key) {
    // Absence is tested first because it has to read 0, while a value that is present but unusable
    // has to stay empty. A gain message without `gain` thus sets the gain to 0, and one with a NaN
    // leaves the gain alone.
    if (!message.contains(key)) {
        return 0.0f;
    }
    return djMessageFloat(message, key);
}

// When djMessageBool yields nothing the flag reads false, which msgEqHighKill takes as un-mute and
// msgLoopOn as loop off.
bool boolField(const DJMessage& message, std::string_view key) {
    return djMessageBool(message, key).value_or(false);
}

// An unsigned field; a missing or unreadable key reads 0.
std::uint32_t uintField(const DJMessage& message, std::string_view key) {
    return djMessageUInt32(message, key).value_or(0);
}

} // namespace

// startObserving adds one observer per name. Names without an entry in controllerMessageMap_, such
// as DJMsg_soundImpulse, are dropped at the lookup in handleControllerMessage, so a new handler
// needs its type both here and in the map.
const std::vector<std::string>& TWDeckController::observedMessageTypes() {
    static const std::vector<std::string> kTypes{
        "DJMsg_infoTimeBase",         "DJMsg_soundPlaying",   "DJMsg_soundSpeedChanged",
        "DJMsg_soundTimePosChanged",  "DJMsg_soundImpulse",   "DJMsg_soundLoopOn",
        "DJMsg_soundLoopFractionSet", "DJMsg_soundSetCue",    "DJMsg_soundJumpToCue",
        "DJMsg_soundSetGain",         "DJMsg_soundSetTreble", "DJMsg_soundMuteTreble",
        "DJMsg_soundSetMid",          "DJMsg_soundMuteMid",   "DJMsg_soundSetBass",
        "DJMsg_soundMuteBass",        "DJMsg_soundBeatLock",  "DJMsg_soundSync",
        "DJMsg_soundAdded",           "DJMsg_soundRemoved"};
    return kTypes;
}

// Has to run before startObserving, as initControllerLeft does: with an empty map every message
// would be dropped as unknown.
void TWDeckController::buildControllerMessageMap() {
    controllerMessageMap_ = {
        {"DJMsg_soundPlaying", &TWDeckController::msgPlay},
        {"DJMsg_soundSpeedChanged", &TWDeckController::msgSpeed},
        {"DJMsg_soundLoopOn", &TWDeckController::msgLoopOn},
        {"DJMsg_soundLoopFractionSet", &TWDeckController::msgLoopFractionSet},
        {"DJMsg_soundSetCue", &TWDeckController::msgCueSet},
        {"DJMsg_soundJumpToCue", &TWDeckController::msgCueJump},
        {"DJMsg_soundSetGain", &TWDeckController::msgGain},
        {"DJMsg_soundSetTreble", &TWDeckController::msgEqHighSet},
        {"DJMsg_soundMuteTreble", &TWDeckController::msgEqHighKill},
        {"DJMsg_soundSetMid", &TWDeckController::msgEqMidSet},
        {"DJMsg_soundMuteMid", &TWDeckController::msgEqMidKill},
        {"DJMsg_soundSetBass", &TWDeckController::msgEqLowSet},
        {"DJMsg_soundMuteBass", &TWDeckController::msgEqLowKill},
        {"DJMsg_soundBeatLock", &TWDeckController::msgPitchLock},
        {"DJMsg_soundSync", &TWDeckController::msgSync},
    };
}

std::uint32_t TWDeckController::deckId() const {
    return isLeftDeck_ ? DeckLinks::kDeckIdLeft : DeckLinks::kDeckIdRight;
}

bool TWDeckController::takesMessageForId(std::uint32_t id) const {
    if (id == DeckLinks::kDeckIdAny || id == deckId()) {
        return true;
    }
    // Besides its side, a deck answers to the UID of its loaded audio. Without a handle the
    // compare is against 0, so an id of 0 matches an empty deck.
    const auto ref = engineHandle();
    return id == (ref ? ref->UID() : 0u);
}

// Entry point of the DJ message observers, on whatever thread they are called. Dispatch goes by
// the `type` inside the message, not by the notification's name, and a message that fails one of
// the checks is dropped without a reply.
void TWDeckController::handleControllerMessage(const Notification& notice) {
    if (!MainThread::isMainThread()) {
        // Copied because `notice` is only a reference and may be gone when the posted work runs.
        // The work wraps the copy in a new Notification and enters this method again, then on the
        // main thread.
        Value message = notice.info;
        onMainThreadOrPost([message](TWDeckController& deck) {
            Notification n;
            n.name = message["type"].toString();
            n.info = message;
            deck.handleControllerMessage(n);
        });
        return;
    }
    const Value& m = notice.info;
    if (!m.isDictionary()) {
        return;
    }
    const Value* type = m.find("type");
    if (!type || !type->isString()) {
        return;
    }
    const auto entry = controllerMessageMap_.find(type->asString());
    if (entry == controllerMessageMap_.end()) {
        return;
    }
    // An unreadable id drops the message here; read through uintField it would become 0 and could
    // match an empty deck.
    const std::optional<std::uint32_t> id = djMessageUInt32(m, kDJMessageIdKey);
    if (!id || !takesMessageForId(*id)) {
        return;
    }
    (this->*(entry->second))(m);
}

void TWDeckController::broadcast(Value message) const {
    DeckLinks::broadcast(std::move(message));
}

void TWDeckController::logHandler(const char* handlerName) const {
    QYLogLevel(2, "[%s %s]\n", "TWDeckController", handlerName);
}

// Flips the current state whatever the message carries, so a sender cannot ask for play or stop as
// such.
void TWDeckController::msgPlay(const Value&) {
    logHandler("_msg_play:");
    setIsPlayOn(!isPlayOn_);
    notifyOfChange("isPlayOn");
}

void TWDeckController::msgSpeed(const Value& m) {
    logHandler("_msg_speed:");
    const auto v = finiteField(m, "speed");
    if (!v) {
        return;
    }
    // Capped first so that forSliderValue gets a slider position within 0-1: 1.3 goes in as 1.
    // capValue lets NaN through, which is why finiteField has to refuse it above.
    const float s = Speed::forSliderValue(DeckFormulas::capValue(*v));
    // Compared after the conversion, so a message that maps to the present speed neither sets nor
    // announces it.
    if (s != speed_) {
        setSpeed(s);
        notifyOfChange("speed");
    }
}

void TWDeckController::msgLoopOn(const Value& m) {
    if (!boolField(m, "ison")) {
        turnOffLoop();
        return;
    }
    // With `ison` true, a missing fraction reads 0 and is clamped up to 1/16 beat; a non-finite
    // one leaves the loop as it was.
    const auto f = finiteField(m, "fraction");
    if (f) {
        setLoopFraction(std::clamp(*f, kMinMessageLoopBeats, kMaxMessageLoopBeats));
    }
}

void TWDeckController::msgLoopFractionSet(const Value& m) {
    const auto f = finiteField(m, "fraction");
    // Resizes a running loop but does not start one: without an active loop the message has no
    // effect. A request for 100 beats becomes 64.
    if (f && isLoopActive_) {
        setLoopFraction(std::clamp(*f, kMinMessageLoopBeats, kMaxMessageLoopBeats));
    }
}

void TWDeckController::msgCueSet(const Value& m) {
    logHandler("_msg_cueSet:");
    const std::uint32_t index = uintField(m, "cueidx");
    // Compared as unsigned before the cast to int, so 4294967295 is refused instead of turning
    // into -1. A missing index reads 0 and means the first cue.
    if (index >= std::uint32_t(kCueCount)) {
        return;
    }
    // A time that is not a finite number marks the cue at the play position.
    const float t =
        m.contains("timepos")
            ? djMessageFloatAllowingNonFinite(m, "timepos").value_or(std::numeric_limits<float>::quiet_NaN())
            : 0.0f;
    setCueTime(int(index), t);
    // Indices count from 0 and the announced names from 1, so index 0 announces cueTime1. The
    // names have to grow with kCueCount: unfilled entries would be null pointers, from which
    // notifyOfChange cannot build a name.
    static constexpr const char* kNames[kCueCount] = {"cueTime1", "cueTime2", "cueTime3", "cueTime4"};
    notifyOfChange(kNames[index]);
}

void TWDeckController::msgCueJump(const Value& m) {
    logHandler("_msg_cueJump:");
    const std::uint32_t index = uintField(m, "cueidx");
    if (index < std::uint32_t(kCueCount)) {
        gotoCue(int(index));
    }
}

void TWDeckController::msgGain(const Value& m) {
    logHandler("_msg_gain:");
    if (const auto g = finiteField(m, "gain")) {
        setGain(*g);
        // No sender is given, so no listener is skipped as the origin of the change.
        notifyOfChange("gain");
    }
}

void TWDeckController::msgEqHighSet(const Value& m) {
    logHandler("_msg_eqHighSet:");
    if (const auto v = finiteField(m, "value")) {
        setEqHigh(*v);
        notifyOfChange("eqHigh");
    }
}

void TWDeckController::msgEqMidSet(const Value& m) {
    logHandler("_msg_eqMidSet:");
    if (const auto v = finiteField(m, "value")) {
        setEqMid(*v);
        notifyOfChange("eqMid");
    }
}

void TWDeckController::msgEqLowSet(const Value& m) {
    logHandler("_msg_eqLowSet:");
    if (const auto v = finiteField(m, "value")) {
        setEqLow(*v);
        notifyOfChange("eqLow");
    }
}

void TWDeckController::msgEqHighKill(const Value& m) {
    logHandler("_msg_eqHighKill:");
    setIsEQHighKilled(boolField(m, "domute"));
    // Sends the field as it stands after the setter, not the requested flag, and this deck's side
    // id even when the message came addressed to any deck or to an audio UID.
    broadcast(DeckLinks::makeDictMuteTreble(deckId(), isEQHighKilled_));
}

void TWDeckController::msgEqMidKill(const Value& m) {
    logHandler("_msg_eqMidKill:");
    setIsEQMidKilled(boolField(m, "domute"));
    broadcast(DeckLinks::makeDictMuteMid(deckId(), isEQMidKilled_));
}

void TWDeckController::msgEqLowKill(const Value& m) {
    logHandler("_msg_eqLowKill:");
    setIsEQLowKilled(boolField(m, "domute"));
    broadcast(DeckLinks::makeDictMuteBass(deckId(), isEQLowKilled_));
}

// A toggle like msgPlay: the message is not read, and the new state is announced to listeners but
// not broadcast from here.
void TWDeckController::msgPitchLock(const Value&) {
    logHandler("_msg_pitchLock:");
    setIsPitchLockOn(!isPitchLockOn_);
    notifyOfChange("isPitchLockOn");
}

void TWDeckController::msgSync(const Value& m) {
    setIsSpeedSyncOn(boolField(m, "dosync"));
    notifyOfChange("isSpeedSyncOn");
    // Sync is reported twice: the line above tells the deck's listeners, this one the controllers.
    broadcast(DeckLinks::makeDictSetSync(deckId(), isSpeedSyncOn_));
}

void TWDeckController::msgPan(const Value&) {
    logHandler("_msg_pan:");
}

} // namespace tw
