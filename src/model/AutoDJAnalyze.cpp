// AutoDJ: the tick and the transition state machine — choosing the current
// item, taking the next one onto the other deck, starting it with a
// countdown and a cross-fade near the current track's end, and handing over
// when the current track ends.

#include "model/AutoDJ.h"

#include "model/DeckSpeedLimits.h"
#include "model/MainWindowService.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace tw {

namespace {

constexpr DeckSide kLeft = DeckSide::Left;
constexpr DeckSide kRight = DeckSide::Right;

void debugLine(const char* format, float fadeSeconds, float delaySeconds) {
    char line[128];
    std::snprintf(line, sizeof line, format, double(fadeSeconds), double(delaySeconds));
    platformLog(LogLevel::Console, line);
}

} // namespace

void AutoDJ::_delayed_updateArtQueue() {
    MainThread::postDelayed([] { MainWindowService::updateQueueTiles(); }, kTileRefreshDelaySeconds);
}

float AutoDJ::nolock_remaining(const ItemPtr& item) const {
    return item ? players_->timeLength(*item) - players_->currentTimePos(*item) : 0.0f;
}

// --- the tick ------------------------------------------------------------------------------

void AutoDJ::analyze() {
    const double now = nowSeconds();
    double last = lastUpdateTime_.load();
    if (now - last < kTickThrottleSeconds) {
        return;
    }
    if (!lastUpdateTime_.compare_exchange_strong(last, now)) {
        return; // another caller took this round
    }
    ItemPtr released;   // items let go, destroyed after the lock
    ItemPtr endedNext;  // likewise
    ItemPtr silent;     // likewise: a current item that fell silent
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    if (!currentLOI_) {
        nolock_startWithoutCurrent(released);
    } else if (nolock_currentIsSilent()) {
        nolock_replaceSilentCurrent(now, silent, released);
    }
    nolock_watchCurrent(now);
    nolock_dropEndedNext(now, endedNext);
    switch (nextTrackState()) {
    case kNoNext:
        nolock_handleNextEmpty();
        break;
    case kNextLoading:
        nolock_handleNextLoading();
        break;
    case kNextWaiting:
        nolock_handleNextLoaded_Inactive();
        break;
    case kNextPlaying:
        nolock_handleNextLoaded_PlayingAndFadingIn(released);
        break;
    default:
        break;
    }
}

void AutoDJ::nolock_startWithoutCurrent(ItemPtr& released) {
    if (ItemPtr adopted = getActiveItemAlreadyOnDeck()) {
        const DeckSide side = players_->deckItem(kLeft) == adopted ? kLeft : kRight;
        if (adopted == nextLOI_) {
            // A dropped tile made it the next item; it cannot be both.
            released = std::exchange(nextLOI_, nullptr);
        }
        currentLOI_ = std::move(adopted);
        if (!players_->isDeckPlayOn(side)) {
            players_->setDeckPlayOn(side, true);
            players_->setDeckSpeed(side, kStartSpeed);
            players_->notifyDeckChangeListeners(side);
        }
        return;
    }
    if (upNextQueueCurrent_.count() == 0) {
        return;
    }
    // The first track: on the left deck, play on before it arrives so that
    // the deck starts it as it takes it.
    currentLOI_ = nolock_takeFirst();
    players_->loadAudioRef(*currentLOI_);
    players_->setDeckPlayOn(kLeft, true);
    players_->setDeckSpeed(kLeft, kStartSpeed);
    players_->replaceDeckItem(kLeft, currentLOI_, true);
    if (const auto window = MainWindowService::current()) {
        window->moveCrossFadeLeftOverTime(kFirstCrossFadeSeconds, kFirstCrossFadeDelaySeconds);
    }
    _delayed_updateArtQueue();
    players_->replaceDeckItem(kRight, nullptr, true);
    released = std::exchange(nextLOI_, nullptr);
}

std::optional<DeckSide> AutoDJ::nolock_deckHolding(const ItemPtr& item) const {
    if (!item) {
        return std::nullopt;
    }
    if (players_->deckItem(kLeft) == item) {
        return kLeft;
    }
    if (players_->deckItem(kRight) == item) {
        return kRight;
    }
    return std::nullopt;
}

bool AutoDJ::nolock_currentIsSilent() const {
    if (!currentLOI_ || players_->isPlaying(*currentLOI_)) {
        return false;
    }
    if (nextLOI_ && players_->isPlaying(*nextLOI_)) {
        return false; // the next track sounds; the hand-over takes it from here
    }
    if (players_->hasDeckChangesOnTheirWay()) {
        // A tick run off the main thread gave the decks a track or a play
        // state they have not taken yet: they show what they held before, so
        // silence cannot be told from a change still on its way.
        return false;
    }
    // A deck the user plays (perhaps a change of the auto-DJ's still on its way) is not silence.
    for (const DeckSide side : {kLeft, kRight}) {
        if (players_->deckItem(side) && players_->isDeckPlayOn(side)) {
            return false;
        }
    }
    return true;
}

void AutoDJ::nolock_watchCurrent(double now) {
    if (currentLOI_ && players_->isPlaying(*currentLOI_)) {
        currentSeen_ = currentLOI_;
        currentSeenAt_ = now;
        currentSeenRemaining_ = nolock_remaining(currentLOI_);
    }
}

bool AutoDJ::nolock_currentMayHavePlayedOut(double now) const {
    if (!currentLOI_ || currentSeen_.lock() != currentLOI_) {
        return false; // never seen playing: paused before it was ever heard
    }
    const double reachable = (now - currentSeenAt_) * double(MAX_SPEED) + double(kEndMarginSeconds);
    return reachable >= double(currentSeenRemaining_);
}

void AutoDJ::nolock_replaceSilentCurrent(double tickTime, ItemPtr& silent, ItemPtr& released) {
    const std::optional<DeckSide> side = nolock_deckHolding(currentLOI_);
    const bool followed = nextLOI_ || upNextQueueCurrent_.count() > 0;
    if (!followed && nolock_currentMayHavePlayedOut(tickTime)) {
        // The last track played out and its deck stopped it: the auto-DJ
        // keeps it and waits for the queue (starting it again would loop it).
        return;
    }
    if (!followed && side) {
        // Nothing follows it: it plays on where it stands.
        platformLog(LogLevel::Console, "Auto-DJ: nothing queued, so the paused track plays on\n");
        players_->setDeckPlayOn(*side, true);
        players_->notifyDeckChangeListeners(*side);
        return;
    }
    // Paused by the user, played out, or refused by its deck: it gives way to
    // what follows, as at a hand-over.
    platformLog(LogLevel::Console, "Auto-DJ: the current track is silent, so the next one starts\n");
    if (side) {
        players_->setDeckPlayOn(*side, false);
    }
    players_->stop(*currentLOI_);
    if (side) {
        players_->replaceDeckItem(*side, nullptr, true);
    }
    silent = std::exchange(currentLOI_, nullptr);
    const bool adopts = getActiveItemAlreadyOnDeck() != nullptr;
    nolock_startWithoutCurrent(released);
    // An adopted track may stand on the deck the cross-fader turns away from
    // (the queue's head starts with the cross-fader turning to it).
    const std::optional<DeckSide> now = nolock_deckHolding(currentLOI_);
    if (const auto window = MainWindowService::current(); window && now && adopts) {
        if (*now == kLeft) {
            window->moveCrossFadeLeftOverTime(kFirstCrossFadeSeconds, kFirstCrossFadeDelaySeconds);
        } else {
            window->moveCrossFadeRightOverTime(kFirstCrossFadeSeconds, kFirstCrossFadeDelaySeconds);
        }
    }
}

// --- reading the decks -------------------------------------------------------------------------

int AutoDJ::nextTrackState() {
    std::lock_guard lock(mutex_);
    if (!nextLOI_) {
        return kNoNext;
    }
    if (players_->isParsingTrackData(*nextLOI_)) {
        return kNextLoading;
    }
    if (players_->isPlaying(*nextLOI_)) {
        return kNextPlaying;
    }
    return kNextWaiting;
}

void AutoDJ::getCurrentDeck(std::optional<DeckSide>& currentDeck, std::optional<DeckSide>& nextDeck) {
    currentDeck.reset();
    nextDeck.reset();
    std::lock_guard lock(mutex_);
    const ItemPtr left = players_->deckItem(kLeft);
    const ItemPtr right = players_->deckItem(kRight);
    if (left == currentLOI_ || right == nextLOI_) {
        currentDeck = kLeft;
        nextDeck = kRight;
    } else if (left == nextLOI_ || right == currentLOI_) {
        currentDeck = kRight;
        nextDeck = kLeft;
    }
}

bool AutoDJ::deckControllerHasValidActiveTrackForAutoDJ(DeckSide side) {
    const ItemPtr item = players_->deckItem(side);
    return item && nolock_remaining(item) > kAdoptionMarginSeconds;
}

AutoDJ::ItemPtr AutoDJ::getActiveItemAlreadyOnDeck() {
    const bool leftValid = deckControllerHasValidActiveTrackForAutoDJ(kLeft);
    const bool rightValid = deckControllerHasValidActiveTrackForAutoDJ(kRight);
    if (!leftValid && !rightValid) {
        return nullptr;
    }
    if (leftValid != rightValid) {
        return players_->deckItem(leftValid ? kLeft : kRight);
    }
    const bool leftPlays = players_->isDeckPlayOn(kLeft);
    const bool rightPlays = players_->isDeckPlayOn(kRight);
    if (rightPlays && !leftPlays) {
        return players_->deckItem(kRight);
    }
    if (leftPlays && rightPlays) {
        const float crossFader = MainWindowService::crossFaderValue().value_or(0.0f);
        return players_->deckItem(crossFader > kCrossFaderCentre ? kRight : kLeft);
    }
    return players_->deckItem(kLeft);
}

// --- the state handlers ----------------------------------------------------------------------------

void AutoDJ::nolock_handleNextEmpty() {
    if (!(nolock_remaining(currentLOI_) <= kNextItemWindowSeconds)) {
        return;
    }
    if (upNextQueueCurrent_.count() == 0) {
        return;
    }
    // The decks are read before the next item is taken. While no deck can be
    // told apart as the next one (the user put other tracks on both, or, for
    // a tick run off the main thread, a deck change it made is still on its
    // way there), the queue is left as it is and the next tick looks again,
    // so the item never waits where no deck has it.
    std::optional<DeckSide> currentDeck, nextDeck;
    getCurrentDeck(currentDeck, nextDeck);
    if (!nextDeck) {
        return;
    }
    platformLog(LogLevel::Console, "DEBUG - grabbing next track\n");
    nextLOI_ = nolock_takeFirst();
    players_->loadAudioRef(*nextLOI_);
    players_->replaceDeckItem(*nextDeck, nextLOI_, true);
    players_->setDeckPlayOn(*nextDeck, false);
    _delayed_updateArtQueue();
}

void AutoDJ::nolock_handleNextLoading() {
    // The analysis of the next track has not ended; nothing can be planned yet.
}

void AutoDJ::nolock_handleNextLoaded_Inactive() {
    nolock_figureOutAndStartFadeIn();
}

void AutoDJ::nolock_figureOutAndStartFadeIn() {
    const float remaining = nolock_remaining(currentLOI_);
    if (remaining > kFadeWindowSeconds) {
        return;
    }
    float countdown = 0.0f;
    float fade = remaining;
    if (remaining > kFadeSeconds) {
        const float endLoud =
            currentLOI_ ? players_->endTimeOfLoudness(*currentLOI_, kLoudnessThreshold) : 0.0f;
        const float position = currentLOI_ ? players_->currentTimePos(*currentLOI_) : 0.0f;
        const float startLoud = players_->startTimeOfLoudness(*nextLOI_, kLoudnessThreshold);
        // Start so that the next track's audible start meets the current
        // track's audible end when the fade is over.
        const float fromLoudness = endLoud - position - kFadeSeconds - startLoud;
        countdown = fromLoudness > 0.0f ? fromLoudness : remaining - kFadeSeconds;
        fade = kFadeSeconds;
    }
    if (!(countdown < kStartLimitSeconds)) {
        return;
    }
    std::optional<DeckSide> currentDeck, nextDeck;
    getCurrentDeck(currentDeck, nextDeck);
    if (!nextDeck || players_->deckItem(*nextDeck) != nextLOI_) {
        // The user replaced the next track on its deck (or both tracks): the
        // next item started now would play where no deck can stop it.
        return;
    }
    startedNext_ = nextLOI_;
    const float nextSeconds = nolock_remaining(nextLOI_);
    // A track of no known length never counts as played out by the clock.
    startedNextEndsAt_ = nextSeconds > 0.0f ? nowSeconds() + double(countdown) + double(nextSeconds)
                                            : std::numeric_limits<double>::infinity();
    players_->setDeckPlayOn(*nextDeck, true);
    if (countdown > 0.0f) {
        players_->playAfterCountdown(*nextLOI_, countdown);
    } else {
        players_->play(*nextLOI_);
    }
    players_->setDeckPlayOn(*nextDeck, true);
    const auto window = MainWindowService::current();
    if (*nextDeck == kLeft) {
        debugLine("DEBUG - crossfade left overTime: %.2f afterDelay: %.2f\n", fade, countdown);
        if (window) {
            window->moveCrossFadeLeftOverTime(fade, countdown);
        }
    } else {
        debugLine("DEBUG - crossfade right overTime: %.2f afterDelay: %.2f\n", fade, countdown);
        if (window) {
            window->moveCrossFadeRightOverTime(fade, countdown);
        }
    }
    players_->notifyDeckOfChangeOnMainThread(*nextDeck, "isPlayOn", this);
}

bool AutoDJ::nolock_nextHasEnded(double now) const {
    if (!nextLOI_ || startedNext_.lock() != nextLOI_ || players_->isParsingTrackData(*nextLOI_)) {
        return false;
    }
    if (!players_->isPlaying(*nextLOI_)) {
        // Stopped before its time is a user's stop: the start rule applies again.
        return now + kEndMarginSeconds >= startedNextEndsAt_;
    }
    // Still at its start while it counts down; at its end before its deck has stopped it.
    return players_->currentTimePos(*nextLOI_) > 0.0f &&
           std::fabs(nolock_remaining(nextLOI_)) < kEndMarginSeconds;
}

void AutoDJ::nolock_dropEndedNext(double now, ItemPtr& released) {
    if (!nolock_nextHasEnded(now)) {
        return;
    }
    std::optional<DeckSide> currentDeck, nextDeck;
    getCurrentDeck(currentDeck, nextDeck);
    if (nextDeck) {
        players_->setDeckPlayOn(*nextDeck, false);
    }
    players_->stop(*nextLOI_);
    if (nextDeck && players_->deckItem(*nextDeck) == nextLOI_) {
        players_->replaceDeckItem(*nextDeck, nullptr, true);
    }
    released = std::exchange(nextLOI_, nullptr);
}

void AutoDJ::nolock_handleNextLoaded_PlayingAndFadingIn(ItemPtr& released) {
    if (!nextLOI_) {
        return;
    }
    if (currentLOI_ && players_->isPlaying(*currentLOI_)) {
        if (!(std::fabs(nolock_remaining(currentLOI_)) < kEndMarginSeconds)) {
            return;
        }
    }
    // Hand-over: the current track stopped or is at its end.
    std::optional<DeckSide> currentDeck, nextDeck;
    getCurrentDeck(currentDeck, nextDeck);
    if (currentDeck) {
        players_->setDeckPlayOn(*currentDeck, false);
    }
    if (currentLOI_) {
        players_->stop(*currentLOI_);
    }
    if (currentDeck) {
        players_->replaceDeckItem(*currentDeck, nullptr, true);
    }
    released = std::exchange(currentLOI_, std::exchange(nextLOI_, nullptr));
}

// --- a queue tile dropped on a deck -------------------------------------------------------------------

void AutoDJ::acceptedItem(const ItemPtr& item, bool /*onDeckLeft*/) {
    if (!item) {
        return;
    }
    removeItem(item);
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    std::optional<DeckSide> currentDeck, nextDeck;
    if (item == currentLOI_) {
        players_->stop(*currentLOI_);
        players_->loadAudioRef(*currentLOI_);
        getCurrentDeck(currentDeck, nextDeck);
        if (!currentDeck) {
            return; // no deck holds it: started now, nothing could stop it
        }
        players_->play(*currentLOI_);
        players_->setDeckPlayOn(*currentDeck, true);
    } else if (item == nextLOI_) {
        players_->stop(*nextLOI_);
        players_->stop(*nextLOI_);
        getCurrentDeck(currentDeck, nextDeck);
        if (nextDeck) {
            players_->setDeckPlayOn(*nextDeck, false);
        }
    } else if (!nextLOI_) {
        nextLOI_ = item;
    }
}

} // namespace tw
