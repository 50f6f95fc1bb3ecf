/*
 * Carries out the auto-DJ's commands and questions by passing each one to a deck controller or to
 * an item's track handle. Deck calls go through one lookup by side, and track calls fetch the
 * handle from the item they are given. The only state kept here is a counter of deck changes
 * posted from other threads: the setters for play state and item raise it, the main thread lowers
 * it, and the auto-DJ reads it before it takes silence for real.
 */
#include "model/AutoDJPlayers.h"

#include "engine/api/DJAudioRef.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/MainThread.h"

namespace tw {

std::shared_ptr<TWDeckController> AutoDJDeckPlayers::deck(DeckSide side) {
    return side == DeckSide::Left ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
}

// The local pointer shares ownership, so the controller outlives the call even if the window lets
// go of it meanwhile.
AutoDJPlayers::ItemPtr AutoDJDeckPlayers::deckItem(DeckSide side) const {
    const auto d = deck(side);
    return d ? d->loi() : nullptr;
}

bool AutoDJDeckPlayers::isDeckPlayOn(DeckSide side) const {
    const auto d = deck(side);
    return d && d->isPlayOn();
}

void AutoDJDeckPlayers::setDeckPlayOn(DeckSide side, bool on) {
    if (const auto d = deck(side)) {
        d->setIsPlayOn(on);
        countOnItsWay();
    }
}

// Not counted as on its way: a pending speed change says nothing about whether a deck holds a
// track or plays it.
void AutoDJDeckPlayers::setDeckSpeed(DeckSide side, float speed) {
    if (const auto d = deck(side)) {
        d->setSpeed(speed);
    }
}

void AutoDJDeckPlayers::replaceDeckItem(DeckSide side, ItemPtr item, bool cleanPrevious) {
    if (const auto d = deck(side)) {
        d->replaceLOI(std::move(item), cleanPrevious);
        countOnItsWay();
    }
}

bool AutoDJDeckPlayers::hasDeckChangesOnTheirWay() const {
    return onTheirWay_->load() > 0;
}

// Must follow the deck call, since the mark relies on being queued second. Off the main thread, an
// item change and a play change raise the count to 2, and it is back at 0 once both marks have
// run.
void AutoDJDeckPlayers::countOnItsWay() {
    if (MainThread::isMainThread()) {
        return; // the deck made the change at once
    }
    // Posted after the deck's own post, so it runs once the change has.
    onTheirWay_->fetch_add(1);
    MainThread::post([count = onTheirWay_] { count->fetch_sub(1); });
}

void AutoDJDeckPlayers::notifyDeckChangeListeners(DeckSide side) {
    if (const auto d = deck(side)) {
        d->notifyChangeListeners();
    }
}

void AutoDJDeckPlayers::notifyDeckOfChangeOnMainThread(DeckSide side, std::string_view name,
                                                       const void* sender) {
    if (const auto d = deck(side)) {
        d->notifyOfChangeOnMainThread(name, sender);
    }
}

void AutoDJDeckPlayers::loadAudioRef(TWLibraryOutlineItem& item) {
    item.loadAudioRef(true);
}

// Without a handle, length and position are both 0, so the remaining time is 0 and a started next
// track gets no end by the clock.
float AutoDJDeckPlayers::timeLength(const TWLibraryOutlineItem& item) const {
    const auto handle = item.pAudioRef();
    return handle ? handle->timeLength() : 0.0f;
}

float AutoDJDeckPlayers::currentTimePos(const TWLibraryOutlineItem& item) const {
    const auto handle = item.pAudioRef();
    return handle ? handle->currentTimePos() : 0.0f;
}

bool AutoDJDeckPlayers::isPlaying(const TWLibraryOutlineItem& item) const {
    const auto handle = item.pAudioRef();
    return handle && handle->isPlaying();
}

// An item without a handle counts as waiting, not loading, in the auto-DJ's state choice.
bool AutoDJDeckPlayers::isParsingTrackData(const TWLibraryOutlineItem& item) const {
    const auto handle = item.pAudioRef();
    return handle && handle->isParsingTrackData();
}

void AutoDJDeckPlayers::play(TWLibraryOutlineItem& item) {
    if (const auto handle = item.pAudioRef()) {
        handle->play();
    }
}

void AutoDJDeckPlayers::stop(TWLibraryOutlineItem& item) {
    if (const auto handle = item.pAudioRef()) {
        handle->stop();
    }
}

void AutoDJDeckPlayers::playAfterCountdown(TWLibraryOutlineItem& item, float seconds) {
    if (const auto handle = item.pAudioRef()) {
        handle->playAfterCountdown(seconds);
    }
}

// The 0 given without a handle places the audible start at the very beginning, so the countdown is
// not shortened.
float AutoDJDeckPlayers::startTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const {
    const auto handle = item.pAudioRef();
    return handle ? handle->startTimeOfLoudness(threshold) : 0.0f;
}

float AutoDJDeckPlayers::endTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const {
    const auto handle = item.pAudioRef();
    return handle ? handle->endTimeOfLoudness(threshold) : 0.0f;
}

} // namespace tw
