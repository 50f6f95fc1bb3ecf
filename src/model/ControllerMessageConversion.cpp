/*
 * Builds remote-controller messages as dictionaries and, for each of them, the encoded body. A
 * makeDict function names the type and the keys through make, or through stamped when the message
 * also carries the time it was built. The matching makeMsg function hands the same arguments to it
 * and encodes the result with messageFromDictionary, so both forms come from one builder. The
 * encoder fetches values by the message table's field names, so types and keys must be spelled as
 * they are there. Nothing is kept between calls.
 */
#include "model/ControllerMessageConversion.h"

#include "platform/Clock.h"

#include <initializer_list>
#include <utility>

namespace tw {

namespace {

// The value a loop builder puts into the loop key its arguments do not give.
constexpr float kLoopKeyNotGiven = -1.0f;

using Entries = std::initializer_list<std::pair<const char*, Value>>;

// Sets the type first and then the entries, so an entry must not use the type's key or it would
// replace the type. The list is only read during the call; its elements live in the caller's
// expression.
DJMessage make(const char* type, Entries entries) {
    DJMessage message = Value::dictionary();
    message.set(kDJMessageTypeKey, type);
    for (const auto& [key, value] : entries) {
        message.set(key, value);
    }
    return message;
}

// Adds the timestamp after the other entries. It is the moment the message is built, not the
// moment it is sent, so a message held back before sending carries an older time.
DJMessage stamped(const char* type, Entries entries) {
    DJMessage message = make(type, entries);
    message.set(kDJMessageTimestampKey, Clock::current().secondsSinceReferenceDate());
    return message;
}

} // namespace

// The time is the payload here and comes from the caller; no timestamp is added beside it.
DJMessage ControllerMessageConversion::makeDictTimeBase(double time) {
    return make("DJMsg_infoTimeBase", {{"time", time}});
}
// For id 2 and true the dictionary holds the type, id = 2, isplaying = true and the timestamp.
DJMessage ControllerMessageConversion::makeDictSoundPlaying(std::uint32_t id, bool playing) {
    return stamped("DJMsg_soundPlaying", {{"id", id}, {"isplaying", playing}});
}
DJMessage ControllerMessageConversion::makeDictSpeed(std::uint32_t id, float speed) {
    return stamped("DJMsg_soundSpeedChanged", {{"id", id}, {"speed", speed}});
}
// Positions travel under "timepos", here as in the scratch and set-cue messages.
DJMessage ControllerMessageConversion::makeDictPos(std::uint32_t id, float timepos) {
    return stamped("DJMsg_soundTimePosChanged", {{"id", id}, {"timepos", timepos}});
}
// The literal keys are all lower case, unlike the parameter names: timeToMove is stored as
// "timetomove".
DJMessage ControllerMessageConversion::makeDictScratch(std::uint32_t id, float timepos, float timeToMove) {
    return stamped("DJMsg_soundScratch", {{"id", id}, {"timepos", timepos}, {"timetomove", timeToMove}});
}
DJMessage ControllerMessageConversion::makeDictFreeze(std::uint32_t id, bool freeze) {
    return stamped("DJMsg_soundFreeze", {{"id", id}, {"isfrozen", freeze}});
}
// The amount goes under "timeadd", whereas makeDictBendBy stores its amount under "amount". The
// two are not interchangeable for the encoder, which looks for the exact key.
DJMessage ControllerMessageConversion::makeDictImpulse(std::uint32_t id, float amount) {
    return stamped("DJMsg_soundImpulse", {{"id", id}, {"timeadd", amount}});
}
// The index is passed on as given, with no range check, so the caller has to supply a valid one.
DJMessage ControllerMessageConversion::makeDictSetCue(std::uint32_t id, int idx, float pos) {
    return stamped("DJMsg_soundSetCue", {{"id", id}, {"cueidx", idx}, {"timepos", pos}});
}
// Names the cue by its index alone; unlike makeDictSetCue it sends no position.
DJMessage ControllerMessageConversion::makeDictJumpToCue(std::uint32_t id, int idx) {
    return stamped("DJMsg_soundJumpToCue", {{"id", id}, {"cueidx", idx}});
}
// Gives neither start nor fraction, so starttime, fraction and endtime all go out as -1 and only
// ison carries information.
DJMessage ControllerMessageConversion::makeDictLoopOn(std::uint32_t id, bool isOn) {
    return makeDictLoopOnStartTimeFraction(id, isOn, kLoopKeyNotGiven, kLoopKeyNotGiven);
}
// All five keys are set even when a value is not given, because the encoder logs a missing key and
// writes 0, which could not be told from a real 0. Start 10 and fraction 0.5 give starttime = 10,
// fraction = 0.5 and endtime = -1.
DJMessage ControllerMessageConversion::makeDictLoopOnStartTimeFraction(std::uint32_t id, bool isOn,
                                                                       float startTime, float fraction) {
    return make("DJMsg_soundLoopOn", {{"id", id},
                                      {"ison", isOn},
                                      {"starttime", startTime},
                                      {"fraction", fraction},
                                      {"endtime", kLoopKeyNotGiven}});
}
// The counterpart for a loop given by its end: start 10 and end 14 give starttime = 10, fraction =
// -1 and endtime = 14. Both forms share one message type, so the -1 tells a receiver which key to
// leave aside.
DJMessage ControllerMessageConversion::makeDictLoopOnStartTimeEndTime(std::uint32_t id, bool isOn,
                                                                      float startTime, float endTime) {
    return make("DJMsg_soundLoopOn", {{"id", id},
                                      {"ison", isOn},
                                      {"starttime", startTime},
                                      {"fraction", kLoopKeyNotGiven},
                                      {"endtime", endTime}});
}
// Carries the fraction without the ison switch, under a type of its own, so it does not say
// whether the loop is on.
DJMessage ControllerMessageConversion::makeDictLoopFractionSet(std::uint32_t id, float fraction) {
    return make("DJMsg_soundLoopFractionSet", {{"id", id}, {"fraction", fraction}});
}
// Gain has its own key "gain", while treble, mid and bass put their level under "value".
DJMessage ControllerMessageConversion::makeDictSetGain(std::uint32_t id, float gain) {
    return stamped("DJMsg_soundSetGain", {{"id", id}, {"gain", gain}});
}
// The three tone bands share one shape, and only the type string names the band. When copying one
// of these builders, the type is the part that must change.
DJMessage ControllerMessageConversion::makeDictSetTreble(std::uint32_t id, float value) {
    return stamped("DJMsg_soundSetTreble", {{"id", id}, {"value", value}});
}
// Sends the switch without a level, so muting and setting a level stay two separate messages.
DJMessage ControllerMessageConversion::makeDictMuteTreble(std::uint32_t id, bool doMute) {
    return stamped("DJMsg_soundMuteTreble", {{"id", id}, {"domute", doMute}});
}
DJMessage ControllerMessageConversion::makeDictSetMid(std::uint32_t id, float value) {
    return stamped("DJMsg_soundSetMid", {{"id", id}, {"value", value}});
}
DJMessage ControllerMessageConversion::makeDictMuteMid(std::uint32_t id, bool doMute) {
    return stamped("DJMsg_soundMuteMid", {{"id", id}, {"domute", doMute}});
}
DJMessage ControllerMessageConversion::makeDictSetBass(std::uint32_t id, float value) {
    return stamped("DJMsg_soundSetBass", {{"id", id}, {"value", value}});
}
// As for treble and mid, true under "domute" asks for the mute and false takes it back.
DJMessage ControllerMessageConversion::makeDictMuteBass(std::uint32_t id, bool doMute) {
    return stamped("DJMsg_soundMuteBass", {{"id", id}, {"domute", doMute}});
}
// Not the same as makeDictSetSync: this one is stamped and uses "dolock", that one is unstamped
// and uses "dosync".
DJMessage ControllerMessageConversion::makeDictSetBeatLock(std::uint32_t id, bool doLock) {
    return stamped("DJMsg_soundBeatLock", {{"id", id}, {"dolock", doLock}});
}
// The pan of one sound, chosen by id. makeDictMasterSetPan uses the same "pan" key without an id,
// so the type keeps them apart.
DJMessage ControllerMessageConversion::makeDictSetPan(std::uint32_t id, float pan) {
    return stamped("DJMsg_soundSetPan", {{"id", id}, {"pan", pan}});
}
// Has no id, because the value is not tied to a single sound.
DJMessage ControllerMessageConversion::makeDictSetCrossFade(float crossfade) {
    return stamped("DJMsg_soundSetCrossFade", {{"crossfade", crossfade}});
}
DJMessage ControllerMessageConversion::makeDictSetSync(std::uint32_t id, bool doSync) {
    return make("DJMsg_soundSync", {{"id", id}, {"dosync", doSync}});
}
// Unstamped, unlike the speed and impulse messages.
DJMessage ControllerMessageConversion::makeDictBendBy(std::uint32_t id, float amount) {
    return make("DJMsg_soundBendBy", {{"id", id}, {"amount", amount}});
}
// The effect switches differ only in their type string; all hold id and ison and carry no
// timestamp.
DJMessage ControllerMessageConversion::makeDictFXReverbOn(std::uint32_t id, bool isOn) {
    return make("DJMsg_soundFXReverbOn", {{"id", id}, {"ison", isOn}});
}
DJMessage ControllerMessageConversion::makeDictFXBitcrushOn(std::uint32_t id, bool isOn) {
    return make("DJMsg_soundFXBitcrushOn", {{"id", id}, {"ison", isOn}});
}
DJMessage ControllerMessageConversion::makeDictFXDelayOn(std::uint32_t id, bool isOn) {
    return make("DJMsg_soundFXDelayOn", {{"id", id}, {"ison", isOn}});
}
DJMessage ControllerMessageConversion::makeDictFXWahOn(std::uint32_t id, bool isOn) {
    return make("DJMsg_soundFXWahOn", {{"id", id}, {"ison", isOn}});
}
// The type says "Flange" although the function says Flanger. The string is what the encoder looks
// up, and a type it does not find gives an empty body, so the two names must not be aligned here
// alone.
DJMessage ControllerMessageConversion::makeDictFXFlangerOn(std::uint32_t id, bool isOn) {
    return make("DJMsg_soundFXFlangeOn", {{"id", id}, {"ison", isOn}});
}
// Both effect values are passed on as given, without clamping; any range has to be kept by the
// caller.
DJMessage ControllerMessageConversion::makeDictFXReverbSet(std::uint32_t id, float x, float y) {
    return make("DJMsg_soundFXReverbSet", {{"id", id}, {"xvalue", x}, {"yvalue", y}});
}
DJMessage ControllerMessageConversion::makeDictFXBitcrushSet(std::uint32_t id, float x, float y) {
    return make("DJMsg_soundFXBitcrushSet", {{"id", id}, {"xvalue", x}, {"yvalue", y}});
}
DJMessage ControllerMessageConversion::makeDictFXDelaySet(std::uint32_t id, float x, float y) {
    return make("DJMsg_soundFXDelaySet", {{"id", id}, {"xvalue", x}, {"yvalue", y}});
}
DJMessage ControllerMessageConversion::makeDictFXWahSet(std::uint32_t id, float x, float y) {
    return make("DJMsg_soundFXWahSet", {{"id", id}, {"xvalue", x}, {"yvalue", y}});
}
// Uses the same "Flange" spelling as makeDictFXFlangerOn.
DJMessage ControllerMessageConversion::makeDictFXFlangerSet(std::uint32_t id, float x, float y) {
    return make("DJMsg_soundFXFlangeSet", {{"id", id}, {"xvalue", x}, {"yvalue", y}});
}
// The side is a bool, true for left, and not an id as in makeDictLoadToDeck.
DJMessage ControllerMessageConversion::makeDictPlaylistLoad(bool loadLeft) {
    return make("DJMsg_playlistLoad", {{"loadleft", loadLeft}});
}
// The four board messages consist of their type alone, so the direction is in the type string.
DJMessage ControllerMessageConversion::makeDictBoardUp() {
    return make("DJMsg_boardUp", {});
}
DJMessage ControllerMessageConversion::makeDictBoardDown() {
    return make("DJMsg_boardDown", {});
}
DJMessage ControllerMessageConversion::makeDictBoardLeft() {
    return make("DJMsg_boardLeft", {});
}
DJMessage ControllerMessageConversion::makeDictBoardRight() {
    return make("DJMsg_boardRight", {});
}
DJMessage ControllerMessageConversion::makeDictLoadToDeck(std::uint32_t id) {
    return make("DJMsg_loadToDeck", {{"id", id}});
}
// Applies to the master output, hence no id.
DJMessage ControllerMessageConversion::makeDictMasterSetPan(float pan) {
    return stamped("DJMsg_masterSetPan", {{"pan", pan}});
}
DJMessage ControllerMessageConversion::makeDictMasterSetVolume(float volume) {
    return stamped("DJMsg_masterSetVolume", {{"volume", volume}});
}

// Gives the bare body without magic and trailer; encodeDJMessageFrame adds those for the stream.
// The result is empty when the type is not in the message table, and this holds for every makeMsg
// function below.
ByteVector ControllerMessageConversion::messageFromDictionary(const DJMessage& message) {
    return encodeDJMessageBody(message);
}
std::optional<DJMessage>
ControllerMessageConversion::dictionaryFromMessage(std::span<const std::uint8_t> body) {
    // Expects the body alone, starting at the order flag; a whole frame has to be stripped of its
    // magic and trailer first.
    return decodeDJMessageBody(body);
}

ByteVector ControllerMessageConversion::makeMsgTimeBase(double time) {
    return messageFromDictionary(makeDictTimeBase(time));
}
// The timestamp is taken anew inside makeDictSoundPlaying, so two calls with equal arguments can
// give different bytes. To use one message both as dictionary and as bytes, build the dictionary
// once and encode that.
ByteVector ControllerMessageConversion::makeMsgSoundPlaying(std::uint32_t id, bool playing) {
    return messageFromDictionary(makeDictSoundPlaying(id, playing));
}
ByteVector ControllerMessageConversion::makeMsgSpeed(std::uint32_t id, float speed) {
    return messageFromDictionary(makeDictSpeed(id, speed));
}
ByteVector ControllerMessageConversion::makeMsgPos(std::uint32_t id, float timepos) {
    return messageFromDictionary(makeDictPos(id, timepos));
}
// Position and move time are both floats, so swapped arguments would compile without a word.
ByteVector ControllerMessageConversion::makeMsgScratch(std::uint32_t id, float timepos, float timeToMove) {
    return messageFromDictionary(makeDictScratch(id, timepos, timeToMove));
}
ByteVector ControllerMessageConversion::makeMsgFreeze(std::uint32_t id, bool freeze) {
    return messageFromDictionary(makeDictFreeze(id, freeze));
}
ByteVector ControllerMessageConversion::makeMsgImpulse(std::uint32_t id, float amount) {
    return messageFromDictionary(makeDictImpulse(id, amount));
}
// The index comes before the position; int and float convert into each other, so the compiler
// accepts them in the wrong order too.
ByteVector ControllerMessageConversion::makeMsgSetCue(std::uint32_t id, int idx, float pos) {
    return messageFromDictionary(makeDictSetCue(id, idx, pos));
}
ByteVector ControllerMessageConversion::makeMsgJumpToCue(std::uint32_t id, int idx) {
    return messageFromDictionary(makeDictJumpToCue(id, idx));
}
// Passes through makeDictLoopOn and makeDictLoopOnStartTimeFraction, so the body holds -1 for
// start, fraction and end.
ByteVector ControllerMessageConversion::makeMsgLoopOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictLoopOn(id, isOn));
}
// Has the same parameter types as makeMsgLoopOnStartTimeEndTime. Only the function's name decides
// whether the last float is written as a fraction or as an end time.
ByteVector ControllerMessageConversion::makeMsgLoopOnStartTimeFraction(std::uint32_t id, bool isOn,
                                                                       float startTime, float fraction) {
    return messageFromDictionary(makeDictLoopOnStartTimeFraction(id, isOn, startTime, fraction));
}
ByteVector ControllerMessageConversion::makeMsgLoopOnStartTimeEndTime(std::uint32_t id, bool isOn,
                                                                      float startTime, float endTime) {
    return messageFromDictionary(makeDictLoopOnStartTimeEndTime(id, isOn, startTime, endTime));
}
ByteVector ControllerMessageConversion::makeMsgLoopFractionSet(std::uint32_t id, float fraction) {
    return messageFromDictionary(makeDictLoopFractionSet(id, fraction));
}
ByteVector ControllerMessageConversion::makeMsgSetGain(std::uint32_t id, float gain) {
    return messageFromDictionary(makeDictSetGain(id, gain));
}
ByteVector ControllerMessageConversion::makeMsgSetTreble(std::uint32_t id, float value) {
    return messageFromDictionary(makeDictSetTreble(id, value));
}
ByteVector ControllerMessageConversion::makeMsgMuteTreble(std::uint32_t id, bool doMute) {
    return messageFromDictionary(makeDictMuteTreble(id, doMute));
}
ByteVector ControllerMessageConversion::makeMsgSetMid(std::uint32_t id, float value) {
    return messageFromDictionary(makeDictSetMid(id, value));
}
ByteVector ControllerMessageConversion::makeMsgMuteMid(std::uint32_t id, bool doMute) {
    return messageFromDictionary(makeDictMuteMid(id, doMute));
}
ByteVector ControllerMessageConversion::makeMsgSetBass(std::uint32_t id, float value) {
    return messageFromDictionary(makeDictSetBass(id, value));
}
ByteVector ControllerMessageConversion::makeMsgMuteBass(std::uint32_t id, bool doMute) {
    return messageFromDictionary(makeDictMuteBass(id, doMute));
}
ByteVector ControllerMessageConversion::makeMsgSetBeatLock(std::uint32_t id, bool doLock) {
    return messageFromDictionary(makeDictSetBeatLock(id, doLock));
}
ByteVector ControllerMessageConversion::makeMsgSetPan(std::uint32_t id, float pan) {
    return messageFromDictionary(makeDictSetPan(id, pan));
}
ByteVector ControllerMessageConversion::makeMsgSetCrossFade(float crossfade) {
    return messageFromDictionary(makeDictSetCrossFade(crossfade));
}
// Without a timestamp, equal arguments always give equal bytes here, as with the other unstamped
// messages.
ByteVector ControllerMessageConversion::makeMsgSetSync(std::uint32_t id, bool doSync) {
    return messageFromDictionary(makeDictSetSync(id, doSync));
}
ByteVector ControllerMessageConversion::makeMsgBendBy(std::uint32_t id, float amount) {
    return messageFromDictionary(makeDictBendBy(id, amount));
}
ByteVector ControllerMessageConversion::makeMsgFXReverbOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictFXReverbOn(id, isOn));
}
ByteVector ControllerMessageConversion::makeMsgFXBitcrushOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictFXBitcrushOn(id, isOn));
}
ByteVector ControllerMessageConversion::makeMsgFXDelayOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictFXDelayOn(id, isOn));
}
ByteVector ControllerMessageConversion::makeMsgFXWahOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictFXWahOn(id, isOn));
}
ByteVector ControllerMessageConversion::makeMsgFXFlangerOn(std::uint32_t id, bool isOn) {
    return messageFromDictionary(makeDictFXFlangerOn(id, isOn));
}
// x is written under "xvalue" and y under "yvalue"; the order of the arguments is the only thing
// that tells them apart.
ByteVector ControllerMessageConversion::makeMsgFXReverbSet(std::uint32_t id, float x, float y) {
    return messageFromDictionary(makeDictFXReverbSet(id, x, y));
}
ByteVector ControllerMessageConversion::makeMsgFXBitcrushSet(std::uint32_t id, float x, float y) {
    return messageFromDictionary(makeDictFXBitcrushSet(id, x, y));
}
ByteVector ControllerMessageConversion::makeMsgFXDelaySet(std::uint32_t id, float x, float y) {
    return messageFromDictionary(makeDictFXDelaySet(id, x, y));
}
ByteVector ControllerMessageConversion::makeMsgFXWahSet(std::uint32_t id, float x, float y) {
    return messageFromDictionary(makeDictFXWahSet(id, x, y));
}
ByteVector ControllerMessageConversion::makeMsgFXFlangerSet(std::uint32_t id, float x, float y) {
    return messageFromDictionary(makeDictFXFlangerSet(id, x, y));
}
ByteVector ControllerMessageConversion::makeMsgPlaylistLoad(bool loadLeft) {
    return messageFromDictionary(makeDictPlaylistLoad(loadLeft));
}
// Takes no arguments and has no timestamp, so each call returns the same bytes. The same goes for
// the other three directions.
ByteVector ControllerMessageConversion::makeMsgBoardUp() {
    return messageFromDictionary(makeDictBoardUp());
}
ByteVector ControllerMessageConversion::makeMsgBoardDown() {
    return messageFromDictionary(makeDictBoardDown());
}
ByteVector ControllerMessageConversion::makeMsgBoardLeft() {
    return messageFromDictionary(makeDictBoardLeft());
}
ByteVector ControllerMessageConversion::makeMsgBoardRight() {
    return messageFromDictionary(makeDictBoardRight());
}
ByteVector ControllerMessageConversion::makeMsgLoadToDeck(std::uint32_t id) {
    return messageFromDictionary(makeDictLoadToDeck(id));
}
// Stamped like the per-sound pan, so its bytes change with the time of the call.
ByteVector ControllerMessageConversion::makeMsgMasterSetPan(float pan) {
    return messageFromDictionary(makeDictMasterSetPan(pan));
}
ByteVector ControllerMessageConversion::makeMsgMasterSetVolume(float volume) {
    return messageFromDictionary(makeDictMasterSetVolume(volume));
}

} // namespace tw
