#pragma once

// What the deck controller needs of its neighbours, in one place: the
// cross-fader's position and the main window's two decks (through
// MainWindowService), the DJ message builders and the controller broadcast,
// the deck ids and the speed range.

#include "model/DJMessage.h"
#include "model/DeckSpeedLimits.h"

#include <cstdint>
#include <memory>

namespace tw {
class TWDeckController;
}

namespace tw::DeckLinks {

inline constexpr std::uint32_t kDeckIdLeft = DJDeckIdLeft;
inline constexpr std::uint32_t kDeckIdRight = DJDeckIdRight;
inline constexpr std::uint32_t kDeckIdAny = DJDeckIdAny;
inline constexpr float kMinSpeed = MIN_SPEED;
inline constexpr float kMaxSpeed = MAX_SPEED;

// The cross-fader's position, 0 (full left) to 1 (full right); the centre
// when there is no main window or cross-fader, or its value is not a number.
float crossFaderPosition();
// The main window's left or right deck; null without a main window.
std::shared_ptr<TWDeckController> mainWindowDeck(bool left);
// Sends a DJ message to every controller (any thread).
void broadcast(DJMessage message);

DJMessage makeDictSoundPlaying(std::uint32_t deckId, bool playing);
DJMessage makeDictSetBeatLock(std::uint32_t deckId, bool doLock);
DJMessage makeDictSetSync(std::uint32_t deckId, bool doSync);
DJMessage makeDictMuteBass(std::uint32_t deckId, bool doMute);
DJMessage makeDictMuteMid(std::uint32_t deckId, bool doMute);
DJMessage makeDictMuteTreble(std::uint32_t deckId, bool doMute);

} // namespace tw::DeckLinks
