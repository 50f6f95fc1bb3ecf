// AutoDJ: the instance, the up-next queue in its two orders, the playability
// check with its alerts, shuffle, and turning the auto-DJ on and off.

#include "model/AutoDJ.h"

#include "engine/api/AudioFileFacts.h"
#include "engine/api/DJAudioRef.h"
#include "model/AnimationService.h"
#include "model/MainWindowService.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <utility>

namespace tw {

namespace {

// What DJAudioRef::checkIfFileIsPlayable answers for a playable file.
constexpr int kFilePlayable = 0;

// What the decoder answers for the item's file (a missing item is not a file).
int playableStatus(const AutoDJ::ItemPtr& item) {
    return item ? DJAudioRef::checkIfFileIsPlayable(item->path()) : kAudioFileNotFoundStatus;
}

// "Not a recognised audio file." from the decoder's "not a recognised audio file".
std::string reasonSentence(int status) {
    // The fallback below keeps the string non-empty, which `sentence[0]` and `back()` both need.
    std::string sentence = DJAudioRef::describePlayableStatus(status);
    if (sentence.empty()) {
        sentence = "the file cannot be decoded";
    }
    // The cast matters: `std::toupper` is undefined for a negative value, and a plain `char`
    // holding a non-ASCII byte may be negative.
    sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    if (sentence.back() != '.') {
        sentence += '.';
    }
    return sentence;
}

// The generator sits behind a `shared_ptr` because `std::function` copies its callable. Copies of
// the returned source therefore continue one common sequence instead of each replaying the same
// numbers.
AutoDJ::RandomSource seededOnce() {
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    return [generator] {
        return std::uint32_t((*generator)());
    };
}

} // namespace

// --- instances -------------------------------------------------------------------------

AutoDJ& AutoDJ::sharedInstance() {
    // Never destroyed: the auto-DJ lives until the process ends, and its
    // items' track handles must not go after the engine at exit.
    static std::shared_ptr<AutoDJ>* const instance = new std::shared_ptr<AutoDJ>(create());
    return **instance;
}

std::shared_ptr<AutoDJ> AutoDJ::create() {
    return create(Dependencies{});
}

// Construction has to be complete before the ticker is told about the object, since the
// registration needs a `weak_ptr` to it. The update lambda holds a weak reference too: a strong
// one would let the ticker keep the auto-DJ alive. Each tick locks it first, so the object cannot
// vanish while `analyze` runs.
std::shared_ptr<AutoDJ> AutoDJ::create(Dependencies dependencies) {
    auto made = std::make_shared<AutoDJ>(PrivateTag{}, std::move(dependencies));
    std::weak_ptr<AutoDJ> weak = made;
    AnimationService::registerAnimation(std::weak_ptr<const void>(made), nullptr, [weak] {
        if (const auto self = weak.lock()) {
            self->analyze();
        }
    });
    // Its tick does nothing until it is started: the ticker may rest.
    AnimationService::setNeedsTicks(made.get(), false);
    return made;
}

// Missing dependencies get their defaults here. The body reads the time through `clock_`, so that
// member must be set by then; members are initialised in the order the class declares them. The
// throttle's time starts at the moment of creation, taken from the same clock the ticks use.
AutoDJ::AutoDJ(PrivateTag, Dependencies dependencies)
    : players_(dependencies.players ? std::move(dependencies.players)
                                    : std::make_shared<AutoDJDeckPlayers>()),
      clock_(dependencies.clock),
      random_(dependencies.random ? std::move(dependencies.random) : seededOnce()) {
    lastUpdateTime_ = nowSeconds();
}

AutoDJ::~AutoDJ() = default;

double AutoDJ::nowSeconds() const {
    // Monotonic: a wall clock set back would stall the tick until it caught up.
    return (clock_ ? *clock_ : Clock::current()).monotonicSeconds();
}

// --- state ---------------------------------------------------------------------------------

AutoDJ::Snapshot AutoDJ::upNextQueue() {
    std::lock_guard lock(mutex_);
    return upNextQueueCurrent_.immutableArray();
}

bool AutoDJ::isQueued(const ItemPtr& item) {
    std::lock_guard lock(mutex_);
    return upNextQueueCurrent_.containsObject(item);
}

// The flag goes up before the tick, because a tick on an inactive auto-DJ does nothing. The direct
// `analyze` call spares the user the wait for the ticker's next pass.
void AutoDJ::startPlaying() {
    isActive_ = true;
    AnimationService::setNeedsTicks(this, true);
    analyze();
}

void AutoDJ::stopPlaying() {
    {
        // Taking the lock makes the switch wait for any operation in progress under it, so the
        // flag does not drop halfway through one. The braces release it before the tick.
        std::lock_guard lock(mutex_);
        isActive_ = false;
    }
    analyze();
    AnimationService::setNeedsTicks(this, false);
}

// Only the play order is rewritten; the source list is read and left alone, which is what makes
// turning shuffle off able to restore it. Both orders hold the same objects, so later removals can
// find an entry in either list by identity.
void AutoDJ::setShuffle(bool on) {
    std::lock_guard lock(mutex_);
    if (on == isShuffled_) {
        return;
    }
    isShuffled_ = on;
    const Snapshot source = upNextQueueSource_.immutableArray();
    if (!on) {
        upNextQueueCurrent_.setArray(*source);
        return;
    }
    // Drawn without replacement from a working copy of the source order.
    ItemList remaining = *source;
    ItemList drawn;
    drawn.reserve(remaining.size());
    while (!remaining.empty()) {
        // With A, B, C remaining and draws 7, 4, 9: 7 % 3 = 1 takes B, 4 % 2 = 0 takes A from the
        // A, C left over, and 9 % 1 = 0 takes C, giving B, A, C. The loop condition keeps the
        // divisor above zero.
        const std::size_t index = std::size_t(random_()) % remaining.size();
        drawn.push_back(remaining[index]);
        remaining.erase(remaining.begin() + std::ptrdiff_t(index));
    }
    upNextQueueCurrent_.setArray(std::move(drawn));
}

bool AutoDJ::isShuffled() const {
    std::lock_guard lock(mutex_);
    return isShuffled_;
}

AutoDJ::ItemPtr AutoDJ::currentLOI() const {
    std::lock_guard lock(mutex_);
    return currentLOI_;
}

AutoDJ::ItemPtr AutoDJ::nextLOI() const {
    std::lock_guard lock(mutex_);
    return nextLOI_;
}

// --- helpers -------------------------------------------------------------------------------

std::string AutoDJ::batchAlertText(long failures, long total) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Unable to add %ld of %ld tracks to queue.  %s may be restricted by DRM.", failures, total,
                  failures > 1 ? "They" : "It");
    return text;
}

std::string AutoDJ::batchUnplayableTitle(long failures, long total) {
    char text[120];
    std::snprintf(text, sizeof text, "Unable to add %ld of %ld tracks to queue.", failures, total);
    return text;
}

// Expects at least one refusal, as `all_of` is true for an empty list and would give the DRM text.
// A single refused track gets the reason as its whole detail, without its name. In a mixed batch
// the protected files are listed with the others.
AlertOptions AutoDJ::refusalAlert(const std::vector<Refusal>& refusals, long total) {
    AlertOptions alert;
    const long failures = long(refusals.size());
    const bool allProtected = std::all_of(refusals.begin(), refusals.end(),
                                          [](const Refusal& r) { return DJAudioRef::isProtectedStatus(r.status); });
    if (allProtected) {
        alert.messageText = total < 2 ? std::string(kSingleTrackAlertText) : batchAlertText(failures, total);
        return alert;
    }
    if (total < 2 && failures == 1) {
        alert.messageText = kSingleTrackUnplayableTitle;
        alert.informativeText = reasonSentence(refusals.front().status);
        return alert;
    }
    alert.messageText = batchUnplayableTitle(failures, total);
    std::string detail;
    for (std::size_t n = 0; n < refusals.size() && n < kMaxNamedRefusals; ++n) {
        if (!detail.empty()) {
            detail += '\n';
        }
        detail += "\u201C" + refusals[n].name + "\u201D: " + reasonSentence(refusals[n].status);
    }
    // Seven refusals out of twelve give the title "Unable to add 7 of 12 tracks to queue.", five
    // named lines and then "and 2 more.", from 7 - 5.
    if (refusals.size() > kMaxNamedRefusals) {
        detail += "\nand " + std::to_string(refusals.size() - kMaxNamedRefusals) + " more.";
    }
    alert.informativeText = detail;
    return alert;
}

bool AutoDJ::checkIfTrackIsPlayable(const ItemPtr& item) {
    const int status = playableStatus(item);
    if (status == kFilePlayable) {
        return true;
    }
    showModalAlert(refusalAlert({Refusal{item ? item->name() : std::string(), status}}, 1));
    return false;
}

// Null items are counted as refusals with an empty name, so the total in the alert is the number
// offered, not the number of real items. Collecting the refusals first is what allows one alert
// for the batch rather than one per track.
AutoDJ::ItemList AutoDJ::getPlayableTracks(const ItemList& items, bool showAlert) {
    ItemList playable;
    std::vector<Refusal> refusals;
    for (const ItemPtr& item : items) {
        if (const int status = playableStatus(item); status == kFilePlayable) {
            playable.push_back(item);
        } else {
            refusals.push_back(Refusal{item ? item->name() : std::string(), status});
        }
    }
    if (showAlert && !refusals.empty()) {
        showModalAlert(refusalAlert(refusals, long(items.size())));
    }
    return playable;
}

void AutoDJ::showModalAlertWithMessage(const std::string& text) {
    AlertOptions alert;
    alert.messageText = text;
    showModalAlert(alert);
}

// The task captures its own copy of the alert, because the caller's object may be gone by the time
// the main thread runs it.
void AutoDJ::showModalAlert(const AlertOptions& alert) {
    // A sheet in the original sense: the caller goes on at once, and no
    // dialog runs while a queue operation is half done.
    MainThread::post([alert] { UserDialogs::alert(alert); });
}

void AutoDJ::updateTiles() {
    MainWindowService::updateQueueTiles();
}

// Looking in the source list alone is enough: both orders hold the same items and differ just in
// sequence.
bool AutoDJ::nolock_isHeld(const ItemPtr& item) {
    return upNextQueueSource_.containsObject(item) || item == currentLOI_ || item == nextLOI_ ||
           item == players_->deckItem(DeckSide::Left) || item == players_->deckItem(DeckSide::Right);
}

// The item must not be null: a null one equals an unset `currentLOI_` or `nextLOI_` and would
// count as held, so `copy` would be called on it. The adding methods run the playability check
// first. The result can be null when the copy fails, which callers have to test.
AutoDJ::ItemPtr AutoDJ::nolock_recreateIfDupe(const ItemPtr& item) {
    // The current and next items and the decks' items count too: the same
    // object coming up again would make the hand-over stop and clear the
    // deck that plays it.
    return nolock_isHeld(item) ? item->copy() : item;
}

void AutoDJ::nolock_recreateFromArrayIfDupe(ItemList& items) {
    ItemList done;
    done.reserve(items.size());
    for (const ItemPtr& item : items) {
        // Elements accepted earlier in this batch are not in the queue yet, so the held check
        // cannot see them. For a batch A, A with A not held, the first stays A and the second
        // becomes a copy. If A is already queued, both become separate copies through
        // `nolock_recreateIfDupe`.
        const bool earlierInBatch = std::find(done.begin(), done.end(), item) != done.end();
        ItemPtr entry = earlierInBatch ? item->copy() : nolock_recreateIfDupe(item);
        if (entry) {
            done.push_back(std::move(entry));
        }
    }
    items = std::move(done);
}

AutoDJ::ItemPtr AutoDJ::nolock_takeFirst() {
    if (upNextQueueCurrent_.count() == 0) {
        return nullptr;
    }
    ItemPtr first = upNextQueueCurrent_.objectAtIndex(0);
    upNextQueueCurrent_.removeObjectAtIndex(0);
    // While shuffled the head may stand anywhere in the source order, so it is removed by
    // identity. Unshuffled, the two lists run in step and the entry is at position 0 in both.
    if (isShuffled_) {
        upNextQueueSource_.removeObject(first);
    } else if (upNextQueueSource_.count() > 0) {
        upNextQueueSource_.removeObjectAtIndex(0);
    }
    return first;
}

// Clamping turns `kAtEnd`, the largest `size_t`, into the current count, so appending needs no
// separate path. Adding `n` keeps the batch in its given order: X and Y inserted at 1 into A, B, C
// give A, X, Y, B, C. The items must already have been through the duplicate check, since nothing
// here looks for an object that is queued twice.
void AutoDJ::nolock_insert(const ItemList& items, std::size_t index) {
    const std::size_t at = std::min(index, upNextQueueCurrent_.count());
    for (std::size_t n = 0; n < items.size(); ++n) {
        upNextQueueCurrent_.insertObject(items[n], at + n);
        if (isShuffled_) {
            upNextQueueSource_.addObject(items[n]);
        } else {
            upNextQueueSource_.insertObject(items[n], std::min(at + n, upNextQueueSource_.count()));
        }
    }
}

// The playability check runs before the lock is taken, so file checks do not hold up other users
// of the queue. Duplicate check and insertion share one lock, otherwise an item could become held
// between them. The tick and the tile refresh come after the release; the tiles are refreshed even
// when nothing was playable.
void AutoDJ::addItemsAtIndex(const ItemList& items, std::size_t index) {
    ItemList playable = getPlayableTracks(items, true);
    if (!playable.empty()) {
        {
            std::lock_guard lock(mutex_);
            nolock_recreateFromArrayIfDupe(playable);
            nolock_insert(playable, index);
        }
        analyze();
    }
    updateTiles();
}

// --- queue operations ----------------------------------------------------------------------

void AutoDJ::addItemToEnd(const ItemPtr& item) {
    addItemsAtIndex({item}, kAtEnd);
}

void AutoDJ::addItemsToEnd(const ItemList& items) {
    addItemsAtIndex(items, kAtEnd);
}

void AutoDJ::insertItemsAtIndex(const ItemList& items, std::size_t index) {
    addItemsAtIndex(items, index);
}

void AutoDJ::removeItem(const ItemPtr& item) {
    {
        std::lock_guard lock(mutex_);
        upNextQueueCurrent_.removeObject(item);
        upNextQueueSource_.removeObject(item);
    }
    updateTiles();
}

// The entry is fetched before it is removed, because while shuffled the source list has to be
// searched for that object; the play-order index says nothing about its place there.
void AutoDJ::removeItemAtIndex(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        if (index < upNextQueueCurrent_.count()) {
            const ItemPtr removed = upNextQueueCurrent_.objectAtIndex(index);
            upNextQueueCurrent_.removeObjectAtIndex(index);
            if (isShuffled_) {
                upNextQueueSource_.removeObject(removed);
            } else if (index < upNextQueueSource_.count()) {
                upNextQueueSource_.removeObjectAtIndex(index);
            }
        }
    }
    updateTiles();
}

void AutoDJ::removeItemsAtIndexes(const IndexSet& indexes) {
    {
        std::lock_guard lock(mutex_);
        IndexSet inRange;
        ItemList removed;
        // The items are collected before anything is removed, as removal shifts the positions.
        // With four entries and indexes 1, 3 and 9, the 9 is dropped and 1 and 3 go on.
        for (const std::size_t index : indexes) {
            if (index < upNextQueueCurrent_.count()) {
                inRange.insert(index);
                removed.push_back(upNextQueueCurrent_.objectAtIndex(index));
            }
        }
        upNextQueueCurrent_.removeObjectsAtIndexes(inRange);
        if (isShuffled_) {
            upNextQueueSource_.removeObjectsInArray(removed);
        } else {
            IndexSet inSource;
            std::copy_if(inRange.begin(), inRange.end(), std::inserter(inSource, inSource.end()),
                         [&](std::size_t index) { return index < upNextQueueSource_.count(); });
            upNextQueueSource_.removeObjectsAtIndexes(inSource);
        }
    }
    updateTiles();
}

// The current and next items are not touched, so a track already taken from the queue is
// unaffected. Both lists are emptied under one lock, so no other thread sees one without the
// other.
void AutoDJ::clearQueue() {
    {
        std::lock_guard lock(mutex_);
        upNextQueueCurrent_.removeAllObjects();
        upNextQueueSource_.removeAllObjects();
    }
    analyze();
}

void AutoDJ::loadNextItemToLeft(bool /*toLeft*/) {
    // Declared ahead of the lock guard on purpose: locals are destroyed in reverse order, so the
    // former current item is released after the mutex.
    ItemPtr released; // let go after the lock
    std::lock_guard lock(mutex_);
    if (upNextQueueCurrent_.count() == 0) {
        return;
    }
    released = std::exchange(currentLOI_, nolock_takeFirst());
    players_->loadAudioRef(*currentLOI_);
}

// --- operations nothing calls yet ----------------------------------------------------------

void AutoDJ::addItemToFront(const ItemPtr& item) {
    addItemsAtIndex({item}, 0);
}

void AutoDJ::addItemsToFront(const ItemList& items) {
    addItemsAtIndex(items, 0);
}

// Despite the name, the entry takes the reference's position and pushes it back: X with reference
// B in A, B, C gives A, X, B, C. The position is looked up separately in each list. While
// shuffled, the source order just gets the entry at its end, and a failed copy inserts nothing.
void AutoDJ::insertItemAfterItem(const ItemPtr& item, const ItemPtr& afterItem) {
    if (checkIfTrackIsPlayable(item)) {
        {
            std::lock_guard lock(mutex_);
            if (ItemPtr entry = nolock_recreateIfDupe(item)) {
                const auto insertAtReference = [&](QYSafeArray<ItemPtr>& list) {
                    const std::size_t at = list.indexOfObject(afterItem);
                    if (at == QYSafeArray<ItemPtr>::kNotFound) {
                        list.addObject(entry);
                    } else {
                        list.insertObject(entry, at);
                    }
                };
                insertAtReference(upNextQueueCurrent_);
                if (isShuffled_) {
                    upNextQueueSource_.addObject(entry);
                } else {
                    insertAtReference(upNextQueueSource_);
                }
            }
        }
        analyze();
    }
    updateTiles();
}

void AutoDJ::insertItemAtIndex(const ItemPtr& item, std::size_t index) {
    addItemsAtIndex({item}, index);
}

void AutoDJ::removeItems(const ItemList& items) {
    {
        std::lock_guard lock(mutex_);
        upNextQueueCurrent_.removeObjectsInArray(items);
        upNextQueueSource_.removeObjectsInArray(items);
    }
    updateTiles();
}

// While shuffled the source order stays as it is, so the move is forgotten when shuffle is turned
// off. An item that is not queued is ignored, unlike in `moveItemToEnd`, which adds it.
void AutoDJ::moveItemToFront(const ItemPtr& item) {
    std::lock_guard lock(mutex_);
    if (!upNextQueueCurrent_.containsObject(item)) {
        return;
    }
    upNextQueueCurrent_.removeObject(item);
    upNextQueueCurrent_.insertObject(item, 0);
    if (!isShuffled_ && upNextQueueSource_.containsObject(item)) {
        upNextQueueSource_.removeObject(item);
        upNextQueueSource_.insertObject(item, 0);
    }
}

void AutoDJ::moveItemToEnd(const ItemPtr& item) {
    if (!item) {
        return;
    }
    std::lock_guard lock(mutex_);
    upNextQueueCurrent_.removeObject(item);
    upNextQueueCurrent_.addObject(item);
    if (!isShuffled_) {
        upNextQueueSource_.removeObject(item);
        upNextQueueSource_.addObject(item);
    } else if (!upNextQueueSource_.containsObject(item)) {
        // An item that was not queued joins the source order too, so that
        // turning shuffle off keeps it.
        upNextQueueSource_.addObject(item);
    }
}

void AutoDJ::moveItemAfterItem(const ItemPtr& item, const ItemPtr& afterItem) {
    std::lock_guard lock(mutex_);
    const auto moveAfter = [&](QYSafeArray<ItemPtr>& list) {
        if (item == afterItem || !list.containsObject(item) || !list.containsObject(afterItem)) {
            return;
        }
        list.removeObject(item);
        // The reference is looked up after the removal, because taking out an earlier item shifts
        // it. Moving A behind C in A, B, C, D leaves B, C, D with C at 1, so A goes in at 2: B, C,
        // A, D.
        list.insertObject(item, list.indexOfObject(afterItem) + 1);
    };
    if (!upNextQueueCurrent_.containsObject(item) || !upNextQueueCurrent_.containsObject(afterItem)) {
        return;
    }
    moveAfter(upNextQueueCurrent_);
    if (!isShuffled_) {
        moveAfter(upNextQueueSource_);
    }
}

void AutoDJ::moveItemToIndex(const ItemPtr& item, std::size_t index) {
    if (!item) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const auto moveTo = [&](QYSafeArray<ItemPtr>& list) {
            const std::size_t at = list.indexOfObject(item);
            if (at == index) {
                return;
            }
            if (at != QYSafeArray<ItemPtr>::kNotFound) {
                list.removeObject(item);
            }
            // The limit is the count after the removal. Moving A to 9 in A, B, C leaves two
            // entries, so A goes in at 2, the end.
            list.insertObject(item, std::min(index, list.count()));
        };
        // Noted before the move, since afterwards the item is in the play order either way. An
        // item new to a shuffled queue must also join the source list, or turning shuffle off
        // would lose it.
        const bool wasQueued = upNextQueueCurrent_.containsObject(item);
        moveTo(upNextQueueCurrent_);
        if (!isShuffled_) {
            moveTo(upNextQueueSource_);
        } else if (!wasQueued) {
            upNextQueueSource_.addObject(item);
        }
    }
    updateTiles();
}

// Both indexes are clamped to the last entry, and `toIndex` is the position the item ends up at,
// counted after its removal. In A, B, C, D a move from 0 to 2 gives B, C, A, D; a target of 10
// becomes 3.
void AutoDJ::moveItemAtIndexToIndex(std::size_t fromIndex, std::size_t toIndex) {
    {
        std::lock_guard lock(mutex_);
        const std::size_t count = upNextQueueCurrent_.count();
        if (count > 0) {
            const std::size_t last = count - 1;
            fromIndex = std::min(fromIndex, last);
            toIndex = std::min(toIndex, last);
            const auto move = [&](QYSafeArray<ItemPtr>& list) {
                // The indexes were clamped against the play order, so they are checked again for
                // the list actually being changed.
                if (fromIndex >= list.count() || toIndex >= list.count()) {
                    return;
                }
                const ItemPtr moved = list.objectAtIndex(fromIndex);
                list.removeObjectAtIndex(fromIndex);
                list.insertObject(moved, toIndex);
            };
            if (fromIndex != toIndex) {
                move(upNextQueueCurrent_);
                if (!isShuffled_) {
                    move(upNextQueueSource_);
                }
            }
        }
    }
    updateTiles();
}

// An index past the end stands for the last entry, which then stays where it is. Removing by
// identity takes out one entry, because an object is queued at most once.
void AutoDJ::moveItemAtIndexToEnd(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        const auto moveToEnd = [&](QYSafeArray<ItemPtr>& list) {
            if (list.count() == 0) {
                return;
            }
            const ItemPtr moved = list.objectAtIndex(std::min(index, list.count() - 1));
            list.removeObject(moved);
            list.addObject(moved);
        };
        moveToEnd(upNextQueueCurrent_);
        if (!isShuffled_) {
            moveToEnd(upNextQueueSource_);
        }
    }
    updateTiles();
}

// Each call starts a chain of its own that nothing here cancels, so a second call would add a
// second series of ticks beside the first.
void AutoDJ::startTimerOnMainThread() {
    // Each firing ticks and schedules the next; it stops once this auto-DJ is gone.
    MainThread::postDelayedTo(
        weak_from_this(),
        [](AutoDJ& self) {
            self.analyze();
            self.startTimerOnMainThread();
        },
        kTimerIntervalSeconds);
}

} // namespace tw
