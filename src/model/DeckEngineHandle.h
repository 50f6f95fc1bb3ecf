#pragma once

// DeckEngineHandle: the track-handle operations a deck controller makes, and
// nothing else. Every engine operation of the deck on the loaded item's
// DJAudioRef goes through this interface (only the model's own back-link from
// handle to item, and the identity of a notice's handle, are taken from the
// DJAudioRef itself); AudioRefDeckHandle is the production form, a thin
// forwarder over the handle. Tests put their own in front of it (through
// TWDeckController::setEngineHandleFactory) to see every call a deck makes,
// in order.
//
// Threads: whoever holds one calls it on the thread that owns the deck (the
// main thread); the DJAudioRef underneath synchronises its own work.

#include "engine/api/DJAudioRefHooks.h"

#include <cstdint>
#include <memory>

namespace tw {

class DJAudioRef;

class DeckEngineHandle {
public:
    virtual ~DeckEngineHandle() = default;

    virtual std::uint32_t UID() = 0;

    // --- transport ------------------------------------------------------------
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void playAfterCountdown(float seconds) = 0;
    // What the listener hears now.
    virtual float currentTimePos() = 0;
    // Where rendering has got to (ahead of currentTimePos by the output's
    // latency while playing): the place a jump takes effect from.
    virtual float renderedTimePos() { return currentTimePos(); }
    virtual float timeLength() = 0;
    virtual void setTrackTimePosition(float seconds) = 0;

    // --- beats and tempo --------------------------------------------------------
    virtual std::shared_ptr<const BeatList> beatTimes() = 0;
    virtual float beatFractionalPosOf(float seconds) = 0;
    virtual void jumpToNearestRelativeBeatNear(float seconds, float beatFraction) = 0;
    virtual float bpm() = 0;
    virtual float medianBPM() = 0;

    // --- gain, EQ, speed ----------------------------------------------------------
    virtual void setGain(float level) = 0;
    virtual void setEQ(int band, float value) = 0;
    virtual void setSpeed(float speed) = 0;
    virtual float speed() = 0;
    virtual void setSpeedPitchLocked(bool locked) = 0;

    // --- cues and loops -------------------------------------------------------------
    virtual void setCue(int index, float seconds) = 0;
    virtual void loopFromTime(float startSeconds, float endSeconds) = 0;
    virtual void breakLoopSegment() = 0;
    virtual float segmentLoopTime1() = 0;
    virtual float segmentLoopTime2() = 0;

    // --- effects ----------------------------------------------------------------------
    virtual void setChorusDisparity(float value) = 0;
    virtual void setChorusThickness(float value) = 0;
    virtual void setBitcrusherWetLevel(float value) = 0;
    virtual void setBitcrusherBitLevel(float value) = 0;
    virtual void setWahWahStrength(float value) = 0;
    virtual void setWahWahFrequency(float value) = 0;
    virtual void setFlangerOn(bool on) = 0;
    virtual void setFlangerLFO(float value) = 0;
    virtual void setFlangerDepth(float value) = 0;
    virtual void setReverbDecay(float value) = 0;
    virtual void setReverbWetness(float value) = 0;

    // --- beat remix ---------------------------------------------------------------------
    virtual void setBeatRemixEnabled(bool enabled) = 0;
    virtual void setBeatRemixSize(int size) = 0;
    virtual void setBeatRemixPiece(int slot, int sourceSlot) = 0;
    virtual void setBeatRemixData(const int* order, int count) = 0;
    virtual int beatRemixPiecePlayedAtTime(int slot) = 0;
};

// The production handle: every operation goes straight to the DJAudioRef.
class AudioRefDeckHandle final : public DeckEngineHandle {
public:
    explicit AudioRefDeckHandle(std::shared_ptr<DJAudioRef> ref);

    std::uint32_t UID() override;
    void play() override;
    void stop() override;
    void playAfterCountdown(float seconds) override;
    float currentTimePos() override;
    float renderedTimePos() override;
    float timeLength() override;
    void setTrackTimePosition(float seconds) override;
    std::shared_ptr<const BeatList> beatTimes() override;
    float beatFractionalPosOf(float seconds) override;
    void jumpToNearestRelativeBeatNear(float seconds, float beatFraction) override;
    float bpm() override;
    float medianBPM() override;
    void setGain(float level) override;
    void setEQ(int band, float value) override;
    void setSpeed(float speed) override;
    float speed() override;
    void setSpeedPitchLocked(bool locked) override;
    void setCue(int index, float seconds) override;
    void loopFromTime(float startSeconds, float endSeconds) override;
    void breakLoopSegment() override;
    float segmentLoopTime1() override;
    float segmentLoopTime2() override;
    void setChorusDisparity(float value) override;
    void setChorusThickness(float value) override;
    void setBitcrusherWetLevel(float value) override;
    void setBitcrusherBitLevel(float value) override;
    void setWahWahStrength(float value) override;
    void setWahWahFrequency(float value) override;
    void setFlangerOn(bool on) override;
    void setFlangerLFO(float value) override;
    void setFlangerDepth(float value) override;
    void setReverbDecay(float value) override;
    void setReverbWetness(float value) override;
    void setBeatRemixEnabled(bool enabled) override;
    void setBeatRemixSize(int size) override;
    void setBeatRemixPiece(int slot, int sourceSlot) override;
    void setBeatRemixData(const int* order, int count) override;
    int beatRemixPiecePlayedAtTime(int slot) override;

private:
    std::shared_ptr<DJAudioRef> ref_;
};

} // namespace tw
