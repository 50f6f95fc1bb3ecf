#pragma once

// AutoDJ: the one auto-DJ. It keeps the up-next queue in two orders — the
// source order the user gave and the play order it takes tracks from (a
// random permutation of the source while shuffled) — refuses tracks the
// engine cannot play, and, while on, plays the queue on both decks with
// automatic cross-fades.
//
// AutoDJ.cpp holds the queue and its operations; AutoDJAnalyze.cpp holds the
// tick (`analyze`) and the transition state machine it drives.
//
// Entries are library items compared by identity. One object stands in the
// queue at most once: an item that is already queued, or that the auto-DJ
// holds as its current or next item, or that a deck holds, is queued as a
// copy (a new item for the same track). The item the auto-DJ takes for
// playing leaves both lists.
//
// Threads: every caller in the program is on the main thread, and the tick
// runs there inside the animation ticker's main-thread pass (so the ticker's
// registration lock is held around it, and nothing under `mutex_` may
// register with the ticker). `mutex_`, a recursive mutex (deck listeners run
// under it and may read the queue back), guards both lists and every field
// but two: `isActive_` is an atomic flag that startPlaying and isPlaying touch
// without the lock, and `lastUpdateTime_` is an atomic the throttle reads
// before taking the lock. upNextQueue and isQueued may be called on any
// thread. The tick and the tile refresh always run after `mutex_` is
// released; alerts are posted to the main thread and never shown under it.

#include "model/AutoDJPlayers.h"
#include "model/QYSafeArray.h"
#include "model/UserDialogs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw {

class Clock;
class TWLibraryOutlineItem;

class AutoDJ : public std::enable_shared_from_this<AutoDJ> {
public:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;
    using ItemList = std::vector<ItemPtr>;
    using Snapshot = QYSafeArray<ItemPtr>::Snapshot;
    using IndexSet = std::set<std::size_t>;
    // Each call answers the next value of a pseudo-random sequence.
    using RandomSource = std::function<std::uint32_t()>;

    // --- timing of the transitions (seconds) -----------------------------------------
    // The tick is entered about every 0.01 s; it does its work at most once per this.
    static constexpr double kTickThrottleSeconds = 0.5;
    // A deck's track is adopted only with more than this left.
    static constexpr float kAdoptionMarginSeconds = 3.0f;
    // The next item is taken from the queue once the current track has this little left.
    static constexpr float kNextItemWindowSeconds = 60.0f;
    // The start of the next track is worked out within this much of the current track's end.
    static constexpr float kFadeWindowSeconds = 20.0f;
    static constexpr float kFadeSeconds = 5.0f;
    // Loudness that counts as the audible start and end of a track.
    static constexpr float kLoudnessThreshold = 0.05f;
    // The next track is started once its countdown is below this; the track
    // handle's own countdown then covers the rest, the tick being too coarse.
    static constexpr float kStartLimitSeconds = 1.0f;
    // A track this close to its end counts as ended for the hand-over.
    static constexpr float kEndMarginSeconds = 0.1f;
    static constexpr float kStartSpeed = 1.0f;
    static constexpr float kFirstCrossFadeSeconds = 5.0f;
    static constexpr float kFirstCrossFadeDelaySeconds = 0.0f;
    static constexpr double kTileRefreshDelaySeconds = 0.01;
    // Above this the cross-fader favours the right deck.
    static constexpr float kCrossFaderCentre = 0.5f;
    static constexpr double kTimerIntervalSeconds = 5.0;

    // --- what the user is told -------------------------------------------------------
    // A refused track protected by DRM (two spaces after the first full stop).
    static constexpr const char* kSingleTrackAlertText =
        "Unable to add track to queue.  It may be restricted by DRM.";
    // A refused track the decoder cannot play for another reason; the reason goes beneath it.
    static constexpr const char* kSingleTrackUnplayableTitle = "Unable to add track to queue.";
    // Refused tracks named beneath a batch's title; more are counted, not named.
    static constexpr std::size_t kMaxNamedRefusals = 5;
    // "Unable to add <failures> of <total> tracks to queue.  They|It may be restricted by DRM."
    static std::string batchAlertText(long failures, long total);
    // "Unable to add <failures> of <total> tracks to queue." (a batch with a refusal not for DRM)
    static std::string batchUnplayableTitle(long failures, long total);

    // One track the engine refused: its name and the decoder's answer.
    struct Refusal {
        std::string name;
        int status = 0;
    };
    // The alert for refused tracks out of `total` offered: the DRM texts when
    // every refusal is a protected file; otherwise the title says the track
    // (or how many) could not be added, and the text beneath names each
    // refused track with the decoder's reason (what the deck says).
    static AlertOptions refusalAlert(const std::vector<Refusal>& refusals, long total);

    // The next-track state (nextTrackState).
    enum NextTrackState : int { kNoNext = 0, kNextLoading = 1, kNextWaiting = 2, kNextPlaying = 3 };

    struct Dependencies {
        // Null: the main window's decks and the items' own handles.
        std::shared_ptr<AutoDJPlayers> players;
        // Null: Clock::current(), read at each tick.
        const Clock* clock = nullptr;
        // Empty: a generator seeded once from the system's entropy.
        RandomSource random;
    };

    // --- instances ---------------------------------------------------------------------
    // The program's auto-DJ, made on first use with the real decks and kept
    // until the process ends.
    static AutoDJ& sharedInstance();
    // A new auto-DJ, registered with the animation ticker (its `analyze` as
    // the update). The program has exactly one, sharedInstance; tests make their own.
    static std::shared_ptr<AutoDJ> create(Dependencies dependencies);
    static std::shared_ptr<AutoDJ> create();
    ~AutoDJ();
    AutoDJ(const AutoDJ&) = delete;
    AutoDJ& operator=(const AutoDJ&) = delete;

    // --- state ---------------------------------------------------------------------------
    // The play-order list as an immutable snapshot; the same object until the list changes.
    Snapshot upNextQueue();
    // Whether this very item (not a copy of it) stands in the queue; any thread.
    bool isQueued(const ItemPtr& item);
    bool isPlaying() const { return isActive_.load(); }
    // Turns the auto-DJ on, then ticks. Nothing else changes.
    void startPlaying();
    // Turns it off, then ticks (which does nothing). Items, decks and
    // cross-fader stay as they are.
    void stopPlaying();
    // Turning on draws a new play order from the source order; turning off
    // restores the source order. No change when already so. No tick, no tiles.
    void setShuffle(bool on);
    bool isShuffled() const;
    // The items the auto-DJ treats as playing now and as following it.
    ItemPtr currentLOI() const;
    ItemPtr nextLOI() const;

    // --- queue operations of the library, the tiles and the deck drop targets ----------------
    // Adds check playability first (alerts on failure), queue copies of
    // items already held, tick, and refresh the tiles (also after a failure).
    void addItemToEnd(const ItemPtr& item);
    void addItemsToEnd(const ItemList& items);
    // Play-order positions index, index+1, ... (source: the same while not
    // shuffled, its end while shuffled); appended when index is past the end.
    void insertItemsAtIndex(const ItemList& items, std::size_t index);
    // Removals refresh the tiles and do not tick.
    void removeItem(const ItemPtr& item);
    // Out-of-range indexes are ignored.
    void removeItemAtIndex(std::size_t index);
    void removeItemsAtIndexes(const IndexSet& indexes);
    // Empties both lists and ticks; the callers refresh the tiles.
    void clearQueue();
    // Takes the queue's head as the current item and makes its track handle;
    // puts it on no deck. `toLeft` is accepted and not used.
    void loadNextItemToLeft(bool toLeft);

    // --- helpers ---------------------------------------------------------------------------
    // True when the engine can play the item's file; otherwise alerts and answers false.
    bool checkIfTrackIsPlayable(const ItemPtr& item);
    // The playable items in order; with showAlert, one alert when any failed.
    ItemList getPlayableTracks(const ItemList& items, bool showAlert);
    // Shows the text as an alert on the main window; returns at once.
    void showModalAlertWithMessage(const std::string& text);
    void showModalAlert(const AlertOptions& alert);

    // --- queue operations nothing in the program calls yet -------------------------------------
    void addItemToFront(const ItemPtr& item);
    void addItemsToFront(const ItemList& items);
    // At the reference item's play-order position (so ahead of it); appended
    // when the reference is not queued.
    void insertItemAfterItem(const ItemPtr& item, const ItemPtr& afterItem);
    void insertItemAtIndex(const ItemPtr& item, std::size_t index);
    void removeItems(const ItemList& items);
    void moveItemToFront(const ItemPtr& item);
    void moveItemToEnd(const ItemPtr& item);
    void moveItemAfterItem(const ItemPtr& item, const ItemPtr& afterItem);
    void moveItemToIndex(const ItemPtr& item, std::size_t index);
    void moveItemAtIndexToIndex(std::size_t fromIndex, std::size_t toIndex);
    void moveItemAtIndexToEnd(std::size_t index);
    // Ticks every kTimerIntervalSeconds on the main thread, while this auto-DJ lives.
    void startTimerOnMainThread();

    // --- transitions (AutoDJAnalyze.cpp) ---------------------------------------------------------
    // The tick. Main thread; takes the lock unless throttled.
    void analyze();
    // The state of the next item (NextTrackState), read afresh.
    int nextTrackState();
    // Which deck plays the current item and which takes the next one, by the
    // items the decks hold; both nullopt when neither deck holds either.
    void getCurrentDeck(std::optional<DeckSide>& currentDeck, std::optional<DeckSide>& nextDeck);
    // True when the deck holds an item with more than kAdoptionMarginSeconds left.
    bool deckControllerHasValidActiveTrackForAutoDJ(DeckSide side);
    // The deck's item to adopt as the current one, or null.
    ItemPtr getActiveItemAlreadyOnDeck();
    // Called by a deck's drop target after it loaded an item dragged from the
    // queue tiles. `onDeckLeft` is accepted and not used.
    void acceptedItem(const ItemPtr& item, bool onDeckLeft);

private:
    struct PrivateTag {};

public:
    // Use create; public only so that std::make_shared can reach it.
    AutoDJ(PrivateTag, Dependencies dependencies);

private:
    // --- under mutex_ (the nolock_ prefix: the caller holds it) ---------------------------------
    // The item itself, or a copy when it is queued, current, next or on a
    // deck; null when a copy is needed and cannot be made (file gone).
    ItemPtr nolock_recreateIfDupe(const ItemPtr& item);
    // The same for every element in order, also against the elements before
    // it; elements that cannot be copied are dropped.
    void nolock_recreateFromArrayIfDupe(ItemList& items);
    bool nolock_isHeld(const ItemPtr& item);
    // Removes and answers the play-order head, and the same entry from the source list.
    ItemPtr nolock_takeFirst();
    // Puts the items at play-order positions index, index+1, ... (appended
    // past the end); in the source order at the same positions while not
    // shuffled, at its end while shuffled.
    void nolock_insert(const ItemList& items, std::size_t index);
    static constexpr std::size_t kAtEnd = std::size_t(-1);
    // Every add: the playable items (one alert for the rest), copies for
    // items already held, inserted at `index`; then a tick when any was
    // added, and the tiles refreshed in every case.
    void addItemsAtIndex(const ItemList& items, std::size_t index);

    void nolock_handleNextEmpty();
    void nolock_handleNextLoading();
    void nolock_handleNextLoaded_Inactive();
    void nolock_handleNextLoaded_PlayingAndFadingIn(ItemPtr& released);
    void nolock_figureOutAndStartFadeIn();
    // Whether the next track, once started, has played to its end while the
    // current one still stands (a track shorter than the fade): it stands
    // stopped once its playing time has passed (the turntable rewinds a
    // track that ran out), or it stands at its end.
    bool nolock_nextHasEnded(double now) const;
    // Clears an ended next track from its deck and lets it go, so that the
    // queue's head becomes the next item in the same tick.
    void nolock_dropEndedNext(double now, ItemPtr& released);
    // Adopts a deck's track or starts the queue's head on the left deck.
    void nolock_startWithoutCurrent(ItemPtr& released);
    // The deck that holds the item, if any.
    std::optional<DeckSide> nolock_deckHolding(const ItemPtr& item) const;
    // The current item is set but nothing sounds: neither it nor the next
    // track plays and no deck plays a track. The user paused it (perhaps
    // while the auto-DJ was off), it played out, or its deck refused it.
    bool nolock_currentIsSilent() const;
    // Lets the silent current item go (off its deck) and starts what follows
    // (the next item's deck, a deck's track or the queue's head), turning the
    // cross-fader to it. With nothing queued a paused current item plays on,
    // and one that played out stays where its deck stopped it.
    void nolock_replaceSilentCurrent(double now, ItemPtr& silent, ItemPtr& released);
    // Notes when the current track was last seen playing and how much of it
    // was left then.
    void nolock_watchCurrent(double now);
    // Whether the silent current track may have reached its end since it was
    // last seen playing, even at the fastest speed (its deck stops a track
    // that ran out and rewinds it, so its position cannot tell).
    bool nolock_currentMayHavePlayedOut(double now) const;
    // Seconds left of the item's track by its handle; 0 without an item.
    float nolock_remaining(const ItemPtr& item) const;

    // After the lock is released.
    static void updateTiles();
    // The tiles refreshed kTileRefreshDelaySeconds later on the main thread.
    static void _delayed_updateArtQueue();
    double nowSeconds() const;

    const std::shared_ptr<AutoDJPlayers> players_;
    const Clock* const clock_;
    RandomSource random_; // mutex_

    mutable std::recursive_mutex mutex_;
    QYSafeArray<ItemPtr> upNextQueueSource_;  // mutex_
    QYSafeArray<ItemPtr> upNextQueueCurrent_; // mutex_
    bool isShuffled_ = false;                 // mutex_
    ItemPtr currentLOI_;                      // mutex_
    ItemPtr nextLOI_;                         // mutex_
    // The next item the tick last started, and when (monotonic seconds) it
    // would end, playing from there at normal speed.
    std::weak_ptr<TWLibraryOutlineItem> startedNext_; // mutex_
    double startedNextEndsAt_ = 0.0;                  // mutex_
    // The current item as last seen playing: when (monotonic seconds) and
    // its seconds left then.
    std::weak_ptr<TWLibraryOutlineItem> currentSeen_; // mutex_
    double currentSeenAt_ = 0.0;                      // mutex_
    float currentSeenRemaining_ = 0.0f;               // mutex_
    std::atomic<bool> isActive_{false};
    // Monotonic seconds of the last tick that passed the throttle.
    std::atomic<double> lastUpdateTime_{0.0};
};

} // namespace tw
