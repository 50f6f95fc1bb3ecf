// The safe array's cached snapshot and the list extensions.

#include "model/ArrayExtensions.h"
#include "model/QYSafeArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {
namespace {

using Strings = std::vector<std::string>;

// --- the snapshot -----------------------------------------------------------------

TEST(SafeArrayTest, ANewArrayIsEmptyAndAnswersOneSnapshotUntilItChanges) {
    QYSafeArray<int> array;
    EXPECT_EQ(array.count(), 0u);
    // The comparison in this test is between the snapshot handles, not their contents, so it shows
    // that asking twice without a change hands out the same object.
    const auto first = array.immutableArray();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(array.immutableArray(), first);
}

TEST(SafeArrayTest, EveryChangeMakesTheNextSnapshotNewAndOldSnapshotsKeepTheirContent) {
    // One array runs through the whole table, so each case starts from the result of the one
    // before: addObject turns {1, 2, 3} into {1, 2, 3, 4}, and the next case appends to that.
    // Moving, adding or dropping a case means recomputing the expected lists after it.
    QYSafeArray<int> array{1, 2, 3};
    const struct {
        const char* what;
        std::function<void(QYSafeArray<int>&)> change;
        std::vector<int> after;
    } cases[] = {
        {"addObject", [](auto& a) { a.addObject(4); }, {1, 2, 3, 4}},
        {"addObjectsFromArray",
         [](auto& a) {
             a.addObjectsFromArray({5, 5});
         },
         {1, 2, 3, 4, 5, 5}},
        {"insertObject", [](auto& a) { a.insertObject(0, 0); }, {0, 1, 2, 3, 4, 5, 5}},
        {"insertObject at the end", [](auto& a) { a.insertObject(6, 7); }, {0, 1, 2, 3, 4, 5, 5, 6}},
        {"removeObject removes every equal one", [](auto& a) { a.removeObject(5); }, {0, 1, 2, 3, 4, 6}},
        {"removeObjectAtIndex", [](auto& a) { a.removeObjectAtIndex(0); }, {1, 2, 3, 4, 6}},
        {"removeObjectsInArray",
         [](auto& a) {
             // 9 is not in the array and is passed over without an error; 2 and 6 go, so {1, 2, 3,
             // 4, 6} becomes {1, 3, 4}.
             a.removeObjectsInArray({2, 6, 9});
         },
         {1, 3, 4}},
        {"removeObjectsAtIndexes",
         [](auto& a) {
             // Both indexes refer to positions before the removal: 0 and 2 in {1, 3, 4} are 1 and
             // 4, which leaves {3}. Taking out index 0 first and then counting again would make
             // index 2 fall outside the array.
             a.removeObjectsAtIndexes({0, 2});
         },
         {3}},
        {"setArray",
         [](auto& a) {
             a.setArray({7, 8});
         },
         {7, 8}},
        {"removeAllObjects", [](auto& a) { a.removeAllObjects(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = array.immutableArray();
        // A copy of the values, because `before` refers to the snapshot itself; comparing it with
        // itself could not reveal a change made in place.
        const std::vector<int> beforeContent = *before;
        c.change(array);
        const auto after = array.immutableArray();
        // Compares the snapshots themselves, so a change must produce a new object; the content is
        // checked separately on the next line.
        EXPECT_NE(after, before);
        EXPECT_EQ(*after, c.after);
        EXPECT_EQ(*before, beforeContent);
        EXPECT_EQ(array.count(), c.after.size());
    }
}

TEST(SafeArrayTest, ReadingDoesNotRebuildTheSnapshot) {
    QYSafeArray<std::string> array{"a", "b"};
    const auto snapshot = array.immutableArray();
    EXPECT_TRUE(array.containsObject("b"));
    EXPECT_FALSE(array.containsObject("c"));
    EXPECT_EQ(array.indexOfObject("b"), 1u);
    EXPECT_EQ(array.indexOfObject("c"), QYSafeArray<std::string>::kNotFound);
    EXPECT_EQ(array.objectAtIndex(0), "a");
    // Still the same snapshot after lookups that succeed and lookups that fail, so none of the
    // reads counted as a change.
    EXPECT_EQ(array.immutableArray(), snapshot);
}

TEST(SafeArrayTest, ItemsCompareByIdentity) {
    auto a = std::make_shared<std::string>("same");
    // Equal text in a second allocation. Comparing shared pointers compares addresses, so `b` is
    // not found although it reads the same as `a`.
    auto b = std::make_shared<std::string>("same");
    QYSafeArray<std::shared_ptr<std::string>> array{a};
    EXPECT_TRUE(array.containsObject(a));
    EXPECT_FALSE(array.containsObject(b));
    // Removing something that is not in the array does nothing and raises no error.
    array.removeObject(b);
    EXPECT_EQ(array.count(), 1u);
}

TEST(SafeArrayTest, IndexesOutsideTheArrayAreRefusedBeforeAnythingChanges) {
    QYSafeArray<int> array{1, 2};
    const auto snapshot = array.immutableArray();
    EXPECT_THROW(array.objectAtIndex(2), std::out_of_range);
    EXPECT_THROW(array.removeObjectAtIndex(2), std::out_of_range);
    // The arguments are the object and then the index. With two items, index 2 would append, as
    // the insertion at the end in the table above does with its count, so 3 is the first index
    // that is refused.
    EXPECT_THROW(array.insertObject(9, 3), std::out_of_range);
    // 0 is valid and 5 is not. The whole set has to be checked before the first removal, or item 0
    // would already be gone when the exception is thrown.
    EXPECT_THROW(array.removeObjectsAtIndexes({0, 5}), std::out_of_range);
    EXPECT_EQ(array.immutableArray(), snapshot);
    EXPECT_EQ(*array.immutableArray(), (std::vector<int>{1, 2}));
}

// --- the list extensions --------------------------------------------------------

TEST(ArrayExtensionsTest, RemoveDuplicatesKeepsEachFirstOccurrenceInOrder) {
    const struct {
        Strings in;
        Strings out;
    } cases[] = {
        {{"p", "q", "p", "r", "q"}, {"p", "q", "r"}},
        {{}, {}},
        {{"x", "x", "x"}, {"x"}},
        {{"Built-in", "USB", "built-in"}, {"Built-in", "USB", "built-in"}},
    };
    // Taken by value because removeDuplicates edits its argument in place and the table is const.
    for (auto c : cases) {
        removeDuplicates(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(ArrayExtensionsTest, AddingWithAndWithoutDupes) {
    Strings unique;
    // Repeats within the added list count too: the second "x" is dropped although the target was
    // empty at the start.
    addUniqueObjectsFromArray(unique, {"x", "x"});
    EXPECT_EQ(unique, (Strings{"x"}));
    Strings collected;
    // Here the new items are compared with what the list held before the call and not with one
    // another, so both "x" go into the empty list. The next call skips "x", which is present by
    // then, and adds "y".
    addObjectsFromArrayWithoutDupes(collected, {"x", "x"});
    EXPECT_EQ(collected, (Strings{"x", "x"}));
    addObjectsFromArrayWithoutDupes(collected, {"x", "y"});
    EXPECT_EQ(collected, (Strings{"x", "x", "y"}));
}

TEST(ArrayExtensionsTest, Moves) {
    const struct {
        const char* what;
        std::function<void(Strings&)> move;
        Strings out;
    } cases[] = {
        {"index equal to the count changes nothing",
         [](Strings& s) { moveObjectAtIndex(s, 0, 3); },
         {"a", "b", "c"}},
        {"index to index", [](Strings& s) { moveObjectAtIndex(s, 0, 2); }, {"b", "c", "a"}},
        {"to the end", [](Strings& s) { moveObjectAtIndexToEnd(s, 0); }, {"b", "c", "a"}},
        {"to the end, out of range", [](Strings& s) { moveObjectAtIndexToEnd(s, 3); }, {"a", "b", "c"}},
        {"object to index", [](Strings& s) { moveObject(s, std::string("c"), 0); }, {"c", "a", "b"}},
        {"object already there", [](Strings& s) { moveObject(s, std::string("b"), 1); }, {"a", "b", "c"}},
        {"object past the end", [](Strings& s) { moveObject(s, std::string("a"), 9); }, {"b", "c", "a"}},
        {"absent object", [](Strings& s) { moveObjectToEnd(s, std::string("z")); }, {"a", "b", "c"}},
        {"ensureOrder",
         [](Strings& s) {
             // The listed objects end up behind the others, in the order given: "c" is not listed
             // and comes first, then "b" and "a".
             ensureOrder(s, {"b", "a"});
         },
         {"c", "b", "a"}},
        {"insert",
         [](Strings& s) {
             insertObjectsFromArray(s, {"x", "y"}, 1);
         },
         {"a", "x", "y", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, so these cases do not depend on one another. The target
        // index counts positions in the finished list: moving 0 to 2 gives {"b", "c", "a"}. A
        // target equal to the count leaves the list alone in moveObjectAtIndex, while moveObject
        // takes a target past the end as the end.
        Strings s{"a", "b", "c"};
        c.move(s);
        EXPECT_EQ(s, c.out);
    }
    Strings s{"a"};
    // Index 2 lies past the end of a list of one, and insertion refuses it, unlike the moves
    // above, which tolerate such an index.
    EXPECT_THROW(insertObjectsFromArray(s, {"x"}, 2), std::out_of_range);
    std::vector<std::shared_ptr<int>> pointers{std::make_shared<int>(1)};
    moveObjectToEnd(pointers, std::shared_ptr<int>()); // none: nothing
    EXPECT_EQ(pointers.size(), 1u);
}

TEST(ArrayExtensionsTest, ReadingExtensions) {
    const std::vector<int> list{10, 20, 30};
    // Index 7 is left out quietly, where removeObjectsAtIndexes of the array throws. The valid
    // indexes given along with it still deliver their items.
    EXPECT_EQ(safeArrayFromIndexSet(list, {0, 2, 7}), (std::vector<int>{10, 30}));
    EXPECT_EQ(safeArrayFromIndexSet(list, {1, 5, 2}), (std::vector<int>{20, 30}));
    EXPECT_FALSE(containsAnyObjectsInArray(list, {}));
    EXPECT_TRUE(containsAnyObjectsInArray(list, {5, 30}));
    EXPECT_FALSE(containsAnyObjectsInArray(list, {5, 6}));

    auto a = std::make_shared<std::string>("a");
    // Same text, other object: the lookup takes a raw pointer and goes by address, so the twin is
    // not found.
    auto twin = std::make_shared<std::string>("a");
    const std::vector<std::shared_ptr<std::string>> items{a};
    EXPECT_TRUE(containsObjectIdenticalTo(items, a.get()));
    EXPECT_FALSE(containsObjectIdenticalTo(items, twin.get()));

    // Attributes: elements without one are left out.
    const auto half = [](const int& x) {
        // 10 gives 5, 20 gives nothing and 30 gives 15.
        return x == 20 ? std::nullopt : std::optional<int>(x / 2);
    };
    EXPECT_EQ(arrayWithAttribute(list, half), (std::vector<int>{5, 15}));
    const auto text = [](const int& x) {
        return x == 5 ? std::nullopt : std::optional<std::string>(std::to_string(x));
    };
    // The second function receives the results of the first, not the list's elements: 5 is dropped
    // by `text` and 15 becomes "15", so the result also changes its element type from int to
    // string.
    EXPECT_EQ(arrayWithAttribute(list, half, text), (Strings{"15"}));
}

} // namespace
} // namespace tw
