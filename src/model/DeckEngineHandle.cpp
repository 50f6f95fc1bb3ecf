/*
 * Passes each deck operation to the DJAudioRef held in ref_, with the same arguments in the same
 * order, and hands back whatever it answers. The methods here keep no state of their own, check no
 * ranges and take no lock, so one call by the deck is one call on the engine, and the deck's call
 * order is the order the engine sees. A rule or clamp added here would not run in tests that put
 * their own DeckEngineHandle in this one's place.
 */
#include "model/DeckEngineHandle.h"

#include "engine/api/DJAudioRef.h"

namespace tw {

// Shares ownership, so the DJAudioRef lives at least as long as this handle. The pointer is not
// checked here and every method dereferences it, so ref must not be null.
AudioRefDeckHandle::AudioRefDeckHandle(std::shared_ptr<DJAudioRef> ref) : ref_(std::move(ref)) {
}

std::uint32_t AudioRefDeckHandle::UID() {
    return ref_->UID();
}
void AudioRefDeckHandle::play() {
    ref_->play();
}
void AudioRefDeckHandle::stop() {
    ref_->stop();
}
void AudioRefDeckHandle::playAfterCountdown(float seconds) {
    ref_->playAfterCountdown(seconds);
}
float AudioRefDeckHandle::currentTimePos() {
    return ref_->currentTimePos();
}

// Replaces the interface's default, which answers currentTimePos(). Without this override a jump
// would be reckoned from what is heard, which lags behind rendering while playing.
float AudioRefDeckHandle::renderedTimePos() {
    return ref_->renderedTimePos();
}

float AudioRefDeckHandle::timeLength() {
    return ref_->timeLength();
}
void AudioRefDeckHandle::setTrackTimePosition(float seconds) {
    ref_->setTrackTimePosition(seconds);
}
// The shared pointer goes through as it came, so a caller can keep the list after this handle is
// gone.
std::shared_ptr<const BeatList> AudioRefDeckHandle::beatTimes() {
    return ref_->beatTimes();
}
float AudioRefDeckHandle::beatFractionalPosOf(float seconds) {
    return ref_->beatFractionalPosOf(seconds);
}
void AudioRefDeckHandle::jumpToNearestRelativeBeatNear(float seconds, float beatFraction) {
    ref_->jumpToNearestRelativeBeatNear(seconds, beatFraction);
}
float AudioRefDeckHandle::bpm() {
    return ref_->bpm();
}
float AudioRefDeckHandle::medianBPM() {
    return ref_->medianBPM();
}
void AudioRefDeckHandle::setGain(float level) {
    ref_->setGain(level);
}
void AudioRefDeckHandle::setEQ(int band, float value) {
    ref_->setEQ(band, value);
}
void AudioRefDeckHandle::setSpeed(float speed) {
    ref_->setSpeed(speed);
}
float AudioRefDeckHandle::speed() {
    return ref_->speed();
}
void AudioRefDeckHandle::setSpeedPitchLocked(bool locked) {
    ref_->setSpeedPitchLocked(locked);
}
void AudioRefDeckHandle::setCue(int index, float seconds) {
    ref_->setCue(index, seconds);
}
void AudioRefDeckHandle::loopFromTime(float startSeconds, float endSeconds) {
    ref_->loopFromTime(startSeconds, endSeconds);
}
void AudioRefDeckHandle::breakLoopSegment() {
    ref_->breakLoopSegment();
}
float AudioRefDeckHandle::segmentLoopTime1() {
    return ref_->segmentLoopTime1();
}
float AudioRefDeckHandle::segmentLoopTime2() {
    return ref_->segmentLoopTime2();
}
void AudioRefDeckHandle::setChorusDisparity(float value) {
    ref_->setChorusDisparity(value);
}
void AudioRefDeckHandle::setChorusThickness(float value) {
    ref_->setChorusThickness(value);
}
void AudioRefDeckHandle::setBitcrusherWetLevel(float value) {
    ref_->setBitcrusherWetLevel(value);
}
void AudioRefDeckHandle::setBitcrusherBitLevel(float value) {
    ref_->setBitcrusherBitLevel(value);
}
void AudioRefDeckHandle::setWahWahStrength(float value) {
    ref_->setWahWahStrength(value);
}
void AudioRefDeckHandle::setWahWahFrequency(float value) {
    ref_->setWahWahFrequency(value);
}
void AudioRefDeckHandle::setFlangerOn(bool on) {
    ref_->setFlangerOn(on);
}
void AudioRefDeckHandle::setFlangerLFO(float value) {
    ref_->setFlangerLFO(value);
}
void AudioRefDeckHandle::setFlangerDepth(float value) {
    ref_->setFlangerDepth(value);
}
void AudioRefDeckHandle::setReverbDecay(float value) {
    ref_->setReverbDecay(value);
}
void AudioRefDeckHandle::setReverbWetness(float value) {
    ref_->setReverbWetness(value);
}
void AudioRefDeckHandle::setBeatRemixEnabled(bool enabled) {
    ref_->setBeatRemixEnabled(enabled);
}
void AudioRefDeckHandle::setBeatRemixSize(int size) {
    ref_->setBeatRemixSize(size);
}
void AudioRefDeckHandle::setBeatRemixPiece(int slot, int sourceSlot) {
    ref_->setBeatRemixPiece(slot, sourceSlot);
}
// Neither order nor count is examined or copied here: order must point at count readable ints at
// least until the call returns.
void AudioRefDeckHandle::setBeatRemixData(const int* order, int count) {
    ref_->setBeatRemixData(order, count);
}
int AudioRefDeckHandle::beatRemixPiecePlayedAtTime(int slot) {
    return ref_->beatRemixPiecePlayedAtTime(slot);
}

} // namespace tw
