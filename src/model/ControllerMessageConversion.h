#pragma once

// ControllerMessageConversion: builders of every DJ message type the system
// makes. Each answers a new message with all keys of its row in the message
// table; numbers are boxed by their declared type (ids and cue indexes as
// integers, bools as bools, floats and doubles as reals). Where the row has
// "timestamp" it is the current wall time in seconds since the reference date
// 2001-01-01 00:00 UTC, read from tw::Clock::current().
//
// Pure functions of their arguments and the clock: callable on any thread.
// No builder checks its arguments (a MIDI cue set sends a NaN position on
// purpose); consumers check what they receive (checkDJMessage).

#include "model/ControllerMessageCodec.h"
#include "model/DJMessage.h"

#include <cstdint>
#include <optional>

namespace tw {

class ControllerMessageConversion {
public:
    ControllerMessageConversion() = delete;

    static DJMessage makeDictTimeBase(double time);
    static DJMessage makeDictSoundPlaying(std::uint32_t id, bool playing);
    static DJMessage makeDictSpeed(std::uint32_t id, float speed);
    static DJMessage makeDictPos(std::uint32_t id, float timepos);
    static DJMessage makeDictScratch(std::uint32_t id, float timepos, float timeToMove);
    static DJMessage makeDictFreeze(std::uint32_t id, bool freeze);
    static DJMessage makeDictImpulse(std::uint32_t id, float amount);
    static DJMessage makeDictSetCue(std::uint32_t id, int idx, float pos);
    static DJMessage makeDictJumpToCue(std::uint32_t id, int idx);
    // Start time, fraction and end time all -1.0.
    static DJMessage makeDictLoopOn(std::uint32_t id, bool isOn);
    // "endtime" -1.0.
    static DJMessage makeDictLoopOnStartTimeFraction(std::uint32_t id, bool isOn, float startTime,
                                                     float fraction);
    // "fraction" -1.0.
    static DJMessage makeDictLoopOnStartTimeEndTime(std::uint32_t id, bool isOn, float startTime,
                                                    float endTime);
    static DJMessage makeDictLoopFractionSet(std::uint32_t id, float fraction);
    static DJMessage makeDictSetGain(std::uint32_t id, float gain);
    static DJMessage makeDictSetTreble(std::uint32_t id, float value);
    static DJMessage makeDictMuteTreble(std::uint32_t id, bool doMute);
    static DJMessage makeDictSetMid(std::uint32_t id, float value);
    static DJMessage makeDictMuteMid(std::uint32_t id, bool doMute);
    static DJMessage makeDictSetBass(std::uint32_t id, float value);
    static DJMessage makeDictMuteBass(std::uint32_t id, bool doMute);
    static DJMessage makeDictSetBeatLock(std::uint32_t id, bool doLock);
    static DJMessage makeDictSetPan(std::uint32_t id, float pan);
    static DJMessage makeDictSetCrossFade(float crossfade);
    static DJMessage makeDictSetSync(std::uint32_t id, bool doSync);
    static DJMessage makeDictBendBy(std::uint32_t id, float amount);
    static DJMessage makeDictFXReverbOn(std::uint32_t id, bool isOn);
    static DJMessage makeDictFXBitcrushOn(std::uint32_t id, bool isOn);
    static DJMessage makeDictFXDelayOn(std::uint32_t id, bool isOn);
    static DJMessage makeDictFXWahOn(std::uint32_t id, bool isOn);
    static DJMessage makeDictFXFlangerOn(std::uint32_t id, bool isOn);
    static DJMessage makeDictFXReverbSet(std::uint32_t id, float x, float y);
    static DJMessage makeDictFXBitcrushSet(std::uint32_t id, float x, float y);
    static DJMessage makeDictFXDelaySet(std::uint32_t id, float x, float y);
    static DJMessage makeDictFXWahSet(std::uint32_t id, float x, float y);
    static DJMessage makeDictFXFlangerSet(std::uint32_t id, float x, float y);
    static DJMessage makeDictPlaylistLoad(bool loadLeft);
    static DJMessage makeDictBoardUp();
    static DJMessage makeDictBoardDown();
    static DJMessage makeDictBoardLeft();
    static DJMessage makeDictBoardRight();
    static DJMessage makeDictLoadToDeck(std::uint32_t id);
    static DJMessage makeDictMasterSetPan(float pan);
    static DJMessage makeDictMasterSetVolume(float volume);

    // The makeMsg twins of the builders: the same message as its makeDict
    // twin, as the binary body messageFromDictionary makes of it.
    static ByteVector makeMsgTimeBase(double time);
    static ByteVector makeMsgSoundPlaying(std::uint32_t id, bool playing);
    static ByteVector makeMsgSpeed(std::uint32_t id, float speed);
    static ByteVector makeMsgPos(std::uint32_t id, float timepos);
    static ByteVector makeMsgScratch(std::uint32_t id, float timepos, float timeToMove);
    static ByteVector makeMsgFreeze(std::uint32_t id, bool freeze);
    static ByteVector makeMsgImpulse(std::uint32_t id, float amount);
    static ByteVector makeMsgSetCue(std::uint32_t id, int idx, float pos);
    static ByteVector makeMsgJumpToCue(std::uint32_t id, int idx);
    static ByteVector makeMsgLoopOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgLoopOnStartTimeFraction(std::uint32_t id, bool isOn, float startTime,
                                                     float fraction);
    static ByteVector makeMsgLoopOnStartTimeEndTime(std::uint32_t id, bool isOn, float startTime,
                                                    float endTime);
    static ByteVector makeMsgLoopFractionSet(std::uint32_t id, float fraction);
    static ByteVector makeMsgSetGain(std::uint32_t id, float gain);
    static ByteVector makeMsgSetTreble(std::uint32_t id, float value);
    static ByteVector makeMsgMuteTreble(std::uint32_t id, bool doMute);
    static ByteVector makeMsgSetMid(std::uint32_t id, float value);
    static ByteVector makeMsgMuteMid(std::uint32_t id, bool doMute);
    static ByteVector makeMsgSetBass(std::uint32_t id, float value);
    static ByteVector makeMsgMuteBass(std::uint32_t id, bool doMute);
    static ByteVector makeMsgSetBeatLock(std::uint32_t id, bool doLock);
    static ByteVector makeMsgSetPan(std::uint32_t id, float pan);
    static ByteVector makeMsgSetCrossFade(float crossfade);
    static ByteVector makeMsgSetSync(std::uint32_t id, bool doSync);
    static ByteVector makeMsgBendBy(std::uint32_t id, float amount);
    static ByteVector makeMsgFXReverbOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgFXBitcrushOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgFXDelayOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgFXWahOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgFXFlangerOn(std::uint32_t id, bool isOn);
    static ByteVector makeMsgFXReverbSet(std::uint32_t id, float x, float y);
    static ByteVector makeMsgFXBitcrushSet(std::uint32_t id, float x, float y);
    static ByteVector makeMsgFXDelaySet(std::uint32_t id, float x, float y);
    static ByteVector makeMsgFXWahSet(std::uint32_t id, float x, float y);
    static ByteVector makeMsgFXFlangerSet(std::uint32_t id, float x, float y);
    static ByteVector makeMsgPlaylistLoad(bool loadLeft);
    static ByteVector makeMsgBoardUp();
    static ByteVector makeMsgBoardDown();
    static ByteVector makeMsgBoardLeft();
    static ByteVector makeMsgBoardRight();
    static ByteVector makeMsgLoadToDeck(std::uint32_t id);
    static ByteVector makeMsgMasterSetPan(float pan);
    static ByteVector makeMsgMasterSetVolume(float volume);

    // The remote controller's binary body of a message (order flag to the end
    // of its entries, no magic or trailer); empty when its type is not in the
    // message table. See ControllerMessageCodec.h.
    static ByteVector messageFromDictionary(const DJMessage& message);
    // The message a body holds; nullopt when the body is refused.
    static std::optional<DJMessage> dictionaryFromMessage(std::span<const std::uint8_t> body);
};

} // namespace tw
