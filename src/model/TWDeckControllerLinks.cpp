/*
 * Forwards the deck controller's calls to MainWindowService, DJController and
 * ControllerMessageConversion, so that a caller needs only this one header; the cross-fader read
 * alone adds logic of its own, a fallback value.
 */
#include "model/TWDeckControllerLinks.h"

#include "model/ControllerMessageConversion.h"
#include "model/DJController.h"
#include "model/MainWindowService.h"

#include <cmath>

namespace tw::DeckLinks {

float crossFaderPosition() {
    const std::optional<float> value = MainWindowService::crossFaderValue();
    // An absent value, NaN and infinity all end as 0.5, where engineGain leaves both decks
    // unscaled. A finite value outside 0-1 is passed on as it is, so the range rests on
    // MainWindowService.
    if (!value || !std::isfinite(*value)) {
        return 0.5f;
    }
    return *value;
}

std::shared_ptr<TWDeckController> mainWindowDeck(bool left) {
    return left ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
}

void broadcast(DJMessage message) {
    DJController::broadcastDJMessage(message);
}

DJMessage makeDictSoundPlaying(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictSoundPlaying(id, v);
}
DJMessage makeDictSetBeatLock(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictSetBeatLock(id, v);
}
DJMessage makeDictSetSync(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictSetSync(id, v);
}
DJMessage makeDictMuteBass(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictMuteBass(id, v);
}
DJMessage makeDictMuteMid(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictMuteMid(id, v);
}
DJMessage makeDictMuteTreble(std::uint32_t id, bool v) {
    return ControllerMessageConversion::makeDictMuteTreble(id, v);
}

} // namespace tw::DeckLinks
