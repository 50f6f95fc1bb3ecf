#pragma once

// AutoDJPlayers: the two decks and the items' track handles as the auto-DJ
// drives them. AutoDJDeckPlayers is the real one: the main window's two deck
// controllers and each item's own handle. Tests give the auto-DJ a fake whose
// decks and handles play back scripted times and states.
//
// Null-safety follows the model's rule: a missing deck answers no item and
// NO and ignores commands; an item without a track handle answers 0 and NO
// and ignores commands.
//
// Threads: the auto-DJ calls it on the main thread, under its own lock. The
// real decks' getters may be read on any thread and their setters move
// themselves to the main thread; track handles may be used on any thread
// but an audio callback. A deck change made off the main thread is on its
// way until the main thread has run it: until then the decks still show
// what they held before (hasDeckChangesOnTheirWay).

#include <atomic>
#include <memory>
#include <string_view>

namespace tw {

class TWDeckController;
class TWLibraryOutlineItem;

enum class DeckSide { Left, Right };

class AutoDJPlayers {
public:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

    virtual ~AutoDJPlayers() = default;

    // --- decks --------------------------------------------------------------------
    // The item loaded on the deck (its `loi`), or null.
    virtual ItemPtr deckItem(DeckSide side) const = 0;
    virtual bool isDeckPlayOn(DeckSide side) const = 0;
    virtual void setDeckPlayOn(DeckSide side, bool on) = 0;
    virtual void setDeckSpeed(DeckSide side, float speed) = 0;
    virtual void replaceDeckItem(DeckSide side, ItemPtr item, bool cleanPrevious) = 0;
    virtual void notifyDeckChangeListeners(DeckSide side) = 0;
    virtual void notifyDeckOfChangeOnMainThread(DeckSide side, std::string_view name, const void* sender) = 0;
    // True while an item or play state given to a deck has not reached it
    // yet (it was given off the main thread, which has not run it).
    virtual bool hasDeckChangesOnTheirWay() const = 0;

    // --- the item's track handle ----------------------------------------------------
    // Makes the item's (streamed) handle unless it has one.
    virtual void loadAudioRef(TWLibraryOutlineItem& item) = 0;
    virtual float timeLength(const TWLibraryOutlineItem& item) const = 0;
    virtual float currentTimePos(const TWLibraryOutlineItem& item) const = 0;
    // True also while a countdown to a delayed start runs.
    virtual bool isPlaying(const TWLibraryOutlineItem& item) const = 0;
    virtual bool isParsingTrackData(const TWLibraryOutlineItem& item) const = 0;
    virtual void play(TWLibraryOutlineItem& item) = 0;
    virtual void stop(TWLibraryOutlineItem& item) = 0;
    virtual void playAfterCountdown(TWLibraryOutlineItem& item, float seconds) = 0;
    virtual float startTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const = 0;
    virtual float endTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const = 0;
};

// The main window's decks (MainWindowService, looked up on every call) and
// the items' own handles.
class AutoDJDeckPlayers final : public AutoDJPlayers {
public:
    ItemPtr deckItem(DeckSide side) const override;
    bool isDeckPlayOn(DeckSide side) const override;
    void setDeckPlayOn(DeckSide side, bool on) override;
    void setDeckSpeed(DeckSide side, float speed) override;
    void replaceDeckItem(DeckSide side, ItemPtr item, bool cleanPrevious) override;
    void notifyDeckChangeListeners(DeckSide side) override;
    void notifyDeckOfChangeOnMainThread(DeckSide side, std::string_view name, const void* sender) override;
    bool hasDeckChangesOnTheirWay() const override;

    void loadAudioRef(TWLibraryOutlineItem& item) override;
    float timeLength(const TWLibraryOutlineItem& item) const override;
    float currentTimePos(const TWLibraryOutlineItem& item) const override;
    bool isPlaying(const TWLibraryOutlineItem& item) const override;
    bool isParsingTrackData(const TWLibraryOutlineItem& item) const override;
    void play(TWLibraryOutlineItem& item) override;
    void stop(TWLibraryOutlineItem& item) override;
    void playAfterCountdown(TWLibraryOutlineItem& item, float seconds) override;
    float startTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const override;
    float endTimeOfLoudness(const TWLibraryOutlineItem& item, float threshold) const override;

private:
    static std::shared_ptr<TWDeckController> deck(DeckSide side);
    // Called after a change was given to a deck: off the main thread the
    // deck posted it, and a mark posted behind it counts it as arrived.
    void countOnItsWay();

    // Deck changes posted and not yet run; the marks hold it.
    std::shared_ptr<std::atomic<int>> onTheirWay_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace tw
