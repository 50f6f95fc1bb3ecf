// The track table's view model: a stable sort by (key, ascending) pairs, then
// the search filter, and the published result.

#include "model/QYFilteredItemManager.h"
#include "model/TWLibraryOutlineItem.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using ItemPtr = TWLibraryOutlineItem::Ptr;
using Manager = QYFilteredItemManager<ItemPtr>;

// Makes an item backed by a library record. The path is put together from artist and title, as in
// "/music/Bicep - Glue.mp3", so a search text that occurs in either also occurs in the path. The
// seconds are what the "timeLength" key sorts by.
ItemPtr track(const char* artist, const char* title, double seconds = 0.0) {
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = std::string("/music/") + artist + " - " + title + ".mp3";
    r->artist = artist;
    r->name = title;
    r->theTime = seconds;
    return TWLibraryOutlineItem::initWithITunesTrack(r);
}

// Turns a published list into names, so that a failed comparison prints readable text. The list
// pointer must not be null; the manager publishes an empty list rather than none.
std::vector<std::string> titles(const Manager::ListPtr& list) {
    std::vector<std::string> out;
    for (const ItemPtr& item : *list) {
        out.push_back(item->name());
    }
    return out;
}

// An element that records the texts it is asked with and answers from a flag.
struct Probe {
    bool matches = true;
    // Mutable because the matching method below is const but has to record its calls.
    mutable std::vector<std::string> askedWith;
    // Answers null for every key, so sorting could not tell two probes apart.
    Value valueForKey(std::string_view) const { return Value(); }
    bool containingElementsMatchString(std::string_view text) const {
        // Stores a copy of the text, as a view need not stay valid once the call has returned.
        askedWith.emplace_back(text);
        return matches;
    }
};

// An element that cannot be asked about the search at all.
struct Mute {
    // Only tells the two elements apart for a reader. There is no lookup by key, so the sort
    // cannot reach this number either.
    int id = 0;
};

class FilteredItemManagerTest : public ::testing::Test {
protected:
    // Two tracks by each artist, not in order; equal artists in title order b, a.
    std::shared_ptr<std::vector<ItemPtr>> items_ =
        std::make_shared<std::vector<ItemPtr>>(std::vector<ItemPtr>{
            track("Orbital", "Halcyon", 570), track("Bicep", "Glue", 269), track("Orbital", "Chime", 300),
            track("Bicep", "Apricots", 320), track("Björk", "Hyperballad", 321)});
};

TEST_F(FilteredItemManagerTest, TheResultIsEmptyUntilTheFirstRebuild) {
    Manager manager(items_);
    // The constructor stores the list without building a result, yet the result can already be
    // dereferenced.
    EXPECT_TRUE(manager.sortedItems()->empty());
    manager.updateSortedItems();
    EXPECT_EQ(titles(manager.sortedItems()),
              (std::vector<std::string>{"Halcyon", "Glue", "Chime", "Apricots", "Hyperballad"}));
}

TEST_F(FilteredItemManagerTest, SortsStablyByTheKeysThenFilters) {
    // The list has Halcyon before Chime and Glue before Apricots, both against the alphabet, so a
    // sort that is not stable or that looks at titles unasked gives another order. Descending is
    // not ascending reversed: Orbital comes first, but Halcyon still stands before Chime.
    const struct {
        const char* what;
        std::vector<SortKey> keys;
        const char* search;
        std::vector<std::string> expected;
    } cases[] = {
        {"no keys keep the list's order", {}, "", {"Halcyon", "Glue", "Chime", "Apricots", "Hyperballad"}},
        {"equal artists keep the list's order",
         {{"artist", true}},
         "",
         {"Glue", "Apricots", "Hyperballad", "Halcyon", "Chime"}},
        {"descending, equal artists still in list order",
         {{"artist", false}},
         "",
         {"Halcyon", "Chime", "Hyperballad", "Glue", "Apricots"}},
        {"a second key breaks ties",
         {{"artist", true}, {"name", true}},
         "",
         {"Apricots", "Glue", "Hyperballad", "Chime", "Halcyon"}},
        {"numbers by value",
         {{"timeLength", true}},
         "",
         {"Glue", "Chime", "Apricots", "Hyperballad", "Halcyon"}},
        {"filter after sort keeps the sorted order", {{"artist", false}}, "ORBITAL", {"Halcyon", "Chime"}},
        {"filter ignoring accents", {{"artist", true}}, "bjork", {"Hyperballad"}},
        {"a filter that keeps nothing", {{"artist", true}}, "zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Manager manager(items_);
        manager.updateSortDescriptors(c.keys);
        // Needed for the cases with an empty search: the text then equals the manager's initial
        // one, and setting it again rebuilds nothing, so the keys would never take effect.
        manager.updateSortedItems();
        manager.updateToSearchString(c.search);
        EXPECT_EQ(titles(manager.sortedItems()), c.expected);
    }
}

// Texts are read two ways: in place from the library record (artist) and as
// values from the item (its name); both give the same order.
TEST_F(FilteredItemManagerTest, TextColumnsSortByCodePointNullsFirstTiesInListOrder) {
    // Artist, label (the item's path).
    const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
        {"Beyonc\xC3\xA9 10", "b10"}, {"abcdefgh", "h"},         {std::nullopt, "null1"}, {"Beyonc\xC3\xA9 2", "b2"},
        {"abcdefg", "g"},            {"", "empty"},             {"ab\xC3\xA9", "accent"}, {"abz", "z"},
        {"Beyonc\xC3\xA9 1", "b1"},  {"abcdefgh", "h2"},        {std::nullopt, "null2"}, {"abcdef", "f"},
        {std::string("abcdefg\0", 8), "g0"},
    };
    // Capitals come before small letters, so the names with B lead the texts. Digits compare as
    // characters, which puts "10" between "1" and "2". A text comes before any longer one that
    // begins with it, even if the extra byte is a zero, so g stands before g0. The accented letter
    // has a higher code point than z and goes last.
    const std::vector<std::string> ascending = {"null1", "null2", "empty",  "b1", "b10", "b2", "f",
                                                "g",     "g0",    "h",      "h2", "z",   "accent"};
    auto items = std::make_shared<std::vector<ItemPtr>>();
    for (const auto& [artist, label] : rows) {
        auto r = std::make_shared<TWITunesTrack>();
        // The label goes into the path, which is not sorted by here, so rows with equal or null
        // artists can still be told apart in the result.
        r->locationOnMac = label;
        r->artist = artist;
        auto item = TWLibraryOutlineItem::initWithITunesTrack(r);
        // The name cannot be null in this setup, so a missing artist becomes an empty name. That
        // is the one difference between the two columns: null1, empty and null2 then tie and keep
        // their list order.
        item->setName(artist.value_or(""));
        items->push_back(item);
    }
    auto labels = [](const Manager::ListPtr& list) {
        std::vector<std::string> out;
        for (const ItemPtr& item : *list) {
            out.push_back(item->path());
        }
        return out;
    };
    // Descending keeps equal texts in list order too.
    std::vector<std::string> descending = {"accent", "z", "h", "h2", "g0", "g", "f",
                                           "b2",     "b10", "b1", "empty", "null1", "null2"};
    for (const char* key : {"artist", "name"}) {
        SCOPED_TRACE(key);
        Manager manager(items);
        manager.updateSortDescriptors(std::vector<SortKey>{{key, true}});
        manager.updateSortedItems();
        std::vector<std::string> expected = ascending;
        if (std::string_view(key) == "name") {
            // Without an artist the name is the empty text, not null.
            expected = {"null1", "empty", "null2", "b1", "b10", "b2", "f", "g", "g0", "h", "h2", "z", "accent"};
        }
        EXPECT_EQ(labels(manager.sortedItems()), expected);
        manager.updateSortDescriptors(std::vector<SortKey>{{key, false}});
        manager.updateSortedItems();
        if (std::string_view(key) == "name") {
            // Overwrites the shared expectation for good, which works because "name" is the last
            // key of the loop. A key added after it would be compared with this order.
            descending = {"accent", "z", "h", "h2", "g0", "g", "f", "b2", "b10", "b1", "null1", "empty", "null2"};
        }
        EXPECT_EQ(labels(manager.sortedItems()), descending);
    }
}

TEST_F(FilteredItemManagerTest, ASearchFollowsAChangeOfAnItemsName) {
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = "/music/x.mp3";
    r->artist = "Bj\xC3\xB6rk";
    auto track = TWLibraryOutlineItem::initWithITunesTrack(r);
    track->setName("Caf\xC3\xA9 del Mar");
    auto items = std::make_shared<std::vector<ItemPtr>>(std::vector<ItemPtr>{track});
    Manager manager(items);
    // Capitals without an accent find "Café": both sides are folded before they are compared. The
    // search call alone rebuilds, so no further update is needed.
    manager.updateToSearchString("CAFE");
    EXPECT_EQ(manager.sortedItems()->size(), 1u);
    track->setName("Tea Time");
    // Each of these two texts differs from the one before it, so each call counts as a new search
    // and looks at the item again after the renaming.
    manager.updateToSearchString("cafe ");
    manager.updateToSearchString("cafe");
    EXPECT_TRUE(manager.sortedItems()->empty()) << "the old name no longer matches";
    manager.updateToSearchString("tea");
    EXPECT_EQ(manager.sortedItems()->size(), 1u);
    manager.updateToSearchString("bjork");
    EXPECT_EQ(manager.sortedItems()->size(), 1u);
    // This method takes the text as typed and folds it itself; the next two checks call the one
    // that expects text already in lower case and without accents.
    EXPECT_TRUE(track->containingElementsMatchString("TIME"));
    EXPECT_FALSE(track->containingElementsMatchFoldedString("time tea")) << "no match across two texts";
    // The length is given because a view made from the literal alone would stop at the zero byte
    // and search for "k", which the artist contains. The whole text would only match if artist and
    // name were joined with a zero between them and searched across it.
    EXPECT_FALSE(track->containingElementsMatchFoldedString(std::string_view("k\0tea", 5)));
}

TEST_F(FilteredItemManagerTest, SearchTextChangesRebuildAtOnceOthersWaitForTheRebuild) {
    Manager manager(items_);
    manager.updateSortedItems();
    // Kept to compare pointers, not contents: the same pointer later proves that nothing was
    // rebuilt, while an equal list at a new address would not.
    const auto first = manager.sortedItems();

    manager.updateToSearchString(std::nullopt); // none equals the empty text: nothing
    EXPECT_EQ(manager.sortedItems(), first);
    manager.updateToSearchString("");
    EXPECT_EQ(manager.sortedItems(), first);

    manager.updateToSearchString("g"); // a new text rebuilds at once
    EXPECT_NE(manager.sortedItems(), first);
    EXPECT_EQ(titles(manager.sortedItems()), (std::vector<std::string>{"Glue"}));

    // Sort keys and a new list wait for updateSortedItems.
    const auto filtered = manager.sortedItems();
    // The new keys and the new list are only stored here. The published list stays the same object
    // until the rebuild, so several changes can be made at the cost of one.
    manager.updateSortDescriptors(std::vector<SortKey>{{"name", true}});
    auto others =
        std::make_shared<std::vector<ItemPtr>>(std::vector<ItemPtr>{track("Goldie", "Inner City Life")});
    manager.updateAllItems(others);
    EXPECT_EQ(manager.sortedItems(), filtered);
    manager.updateSortedItems();
    // The search for "g" is still in force and is applied to the new list. The title has no g; the
    // track is kept because its artist, Goldie, has one.
    EXPECT_EQ(titles(manager.sortedItems()), (std::vector<std::string>{"Inner City Life"}));

    // The caller's own list, changed in place, is read at the next rebuild.
    others->push_back(track("Goldfrapp", "Strict Machine"));
    manager.updateAllItems(others);
    manager.updateSortedItems();
    EXPECT_EQ(titles(manager.sortedItems()), (std::vector<std::string>{"Inner City Life", "Strict Machine"}));
    // No descriptors and an empty set of them are the same: the manager answers with an empty
    // list.
    manager.updateSortDescriptors(std::nullopt);
    EXPECT_TRUE(manager.sortDescriptors().empty());
}

TEST_F(FilteredItemManagerTest, ElementsAreAskedWithTheLowerCasedTextAndThoseThatCannotAnswerStay) {
    auto probes = std::make_shared<std::vector<std::shared_ptr<Probe>>>(std::vector<std::shared_ptr<Probe>>{
        std::make_shared<Probe>(Probe{true, {}}), std::make_shared<Probe>(Probe{false, {}}), nullptr});
    QYFilteredItemManager<std::shared_ptr<Probe>> manager(probes);
    manager.updateToSearchString("ÄbC");
    const auto result = manager.sortedItems();
    // Stops the test before the two elements are indexed. The probe that answered false is gone
    // and the other two keep their order.
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0], (*probes)[0]);
    EXPECT_EQ((*result)[1], nullptr); // a null element cannot answer: it stays
    // One entry means the probe was asked once for the whole rebuild. The capital Ä is lowered as
    // well, but its accent is kept: elements get lower-cased text, not folded text.
    EXPECT_EQ((*probes)[0]->askedWith, (std::vector<std::string>{"äbc"}));

    auto mutes = std::make_shared<std::vector<std::shared_ptr<Mute>>>(
        std::vector<std::shared_ptr<Mute>>{std::make_shared<Mute>(Mute{1}), std::make_shared<Mute>(Mute{2})});
    QYFilteredItemManager<std::shared_ptr<Mute>> muteManager(mutes);
    // Sorting by id downwards would put 2 before 1. The elements offer no value for a key, so the
    // list order stands, and neither does the search remove any of them.
    muteManager.updateSortDescriptors(std::vector<SortKey>{{"id", false}});
    muteManager.updateToSearchString("anything");
    EXPECT_EQ(*muteManager.sortedItems(), *mutes);
}

TEST_F(FilteredItemManagerTest, AnEmptyListGivesAnEmptyResultWhateverTheSearch) {
    Manager manager(std::make_shared<std::vector<ItemPtr>>());
    for (const char* search : {"", "a", "orbital"}) {
        manager.updateToSearchString(search);
        manager.updateSortedItems();
        EXPECT_TRUE(manager.sortedItems()->empty());
    }
    // A null list is read as an empty one, and the result is again an empty list, not a null
    // pointer.
    Manager none(nullptr);
    none.updateSortedItems();
    EXPECT_TRUE(none.sortedItems()->empty());
}

TEST_F(FilteredItemManagerTest, EveryThreadReadsTheSamePublishedListBetweenRebuilds) {
    Manager manager(items_);
    manager.updateSortedItems();
    const auto mine = manager.sortedItems();
    EXPECT_EQ(manager.sortedItems(), mine);
    Manager::ListPtr theirs;
    // Joined in the same statement, so the other thread has finished writing the pointer before it
    // is compared.
    std::thread([&] { theirs = manager.sortedItems(); }).join();
    EXPECT_EQ(theirs, mine);

    // A reader keeps its list while the main thread rebuilds.
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            const auto list = manager.sortedItems();
            // The only sizes a complete result can have here: 5 for the empty search, 2 for
            // "orbital" or "bicep", 0 for "zzz". Any other size would mean that the reader saw a
            // list still being built.
            EXPECT_TRUE(list->size() == 5 || list->size() == 2 || list->empty());
        }
    });
    // Neighbouring texts differ, and the first differs from the initial empty search, so each step
    // really publishes a new list while the reader runs.
    for (const char* search : {"orbital", "", "zzz", "bicep", ""}) {
        manager.updateToSearchString(search);
    }
    // The reader uses the manager by reference, so it has to end before the manager leaves its
    // scope.
    reader.join();
}

TEST(SortValueTest, NullThenNumbersThenStringsInCodePointOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The kind is compared before the value: null, then numbers, then strings, so the number 5
    // comes before the text "5". Within numbers NaN ranks lowest, even below −1e9, which gives it
    // a fixed place; a plain less-than would answer false both ways.
    const struct {
        Value a;
        Value b;
        int expected;
    } cases[] = {
        {Value(), Value(), 0},
        {Value(), Value(0), -1},
        {Value(1), Value(), 1},
        {Value(2), Value(10), -1},
        {Value(2.5), Value(2), 1},
        {Value(3), Value(3.0), 0},
        {Value(nan), Value(-1e9), -1},
        {Value(5), Value("5"), -1},
        {Value("B"), Value("a"), -1}, // plain compare: capitals first
        {Value("abc"), Value("abd"), -1},
        {Value("é"), Value("z"), 1},
        {Value("same"), Value("same"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareSortValues(c.a, c.b), c.expected);
        // The swapped call must give the exact opposite, and 0 for equal values. A sort relies on
        // this: if both orders claimed to be smaller, its result would be undefined.
        EXPECT_EQ(compareSortValues(c.b, c.a), -c.expected);
    }
}

} // namespace
} // namespace tw
