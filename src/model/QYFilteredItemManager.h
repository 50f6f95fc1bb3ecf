#pragma once

// QYFilteredItemManager: the view model behind the library's track table. It
// holds the items of the selected category, the search text and the table's
// sort keys, and makes the sorted and filtered list the table shows.
//
// Rebuild (updateSortedItems): the items in list order, sorted stably by the
// sort keys (the first key decides, later keys break ties, equal items keep
// their list order), then filtered: when the search text is not empty, it is
// lower-cased once and every element that answers
// containingElementsMatchString and answers false with it is dropped; the
// others, including elements that cannot answer (a type without the
// operation, a null pointer), stay in their sorted order.
//
// The element type is pointer-like (std::shared_ptr<TWLibraryOutlineItem>):
// sorting reads `element->valueForKey(key)` (a Value; an element without it
// sorts as null) and compares with compareSortValues.
//
// Threads: the changing operations run on the main thread, which alone owns
// the item list, the search text and the sort keys. The result is published
// as an immutable snapshot swapped under `resultMutex_`, so sortedItems may be
// called on any thread and answers the same list object until the next rebuild.

#include "model/SearchText.h"
#include "platform/Value.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// One sort key of the table: the column's key and its direction.
struct SortKey {
    std::string key;
    bool ascending = true;
    bool operator==(const SortKey&) const = default;
};

// Orders two column values: null first, then numbers (by value), then
// strings (by code point, as the platform's plain compare does), then dates,
// then anything else by kind. Answers <0, 0 or >0.
int compareSortValues(const Value& a, const Value& b);

template <class Element> class QYFilteredItemManager {
public:
    using List = std::vector<Element>;
    using ListPtr = std::shared_ptr<const List>;

    // Keeps the caller's list (not copied: the caller may change it and ask
    // for a rebuild). Empty search text, no sort keys, empty result until the
    // first updateSortedItems.
    explicit QYFilteredItemManager(ListPtr items) : allItems_(std::move(items)) {}

    // Keeps another list; no rebuild.
    void updateAllItems(ListPtr items) {
        if (items != allItems_) {
            allItems_ = std::move(items);
        }
    }
    // Nothing counts as the empty text. An unchanged text does nothing; a new
    // one is stored and the result rebuilt at once.
    void updateToSearchString(std::optional<std::string_view> text) {
        const std::string_view next = text.value_or(std::string_view());
        if (next == lastFilterString_) {
            return;
        }
        lastFilterString_ = std::string(next);
        updateSortedItems();
    }
    // Stores the keys (nothing means none); no rebuild.
    void updateSortDescriptors(std::optional<std::vector<SortKey>> keys) {
        lastSortDescriptors_ = keys.value_or(std::vector<SortKey>{});
    }

    void updateSortedItems() {
        auto result = std::make_shared<List>();
        if (allItems_ && !allItems_->empty()) {
            if (lastFilterString_.empty()) {
                *result = sorted(*allItems_, lastSortDescriptors_);
            } else {
                // Filtered first, so that only what is shown is sorted; the
                // sort is stable, so the order is that of a sorted list filtered.
                List kept = *allItems_;
                const std::string search = SearchText::lowercased(lastFilterString_);
                std::erase_if(kept, [&](const Element& e) { return answersNo(e, search); });
                *result = sorted(kept, lastSortDescriptors_);
            }
        }
        std::lock_guard lock(resultMutex_);
        sortedAndFilteredItems_ = std::move(result);
    }

    // The last result; the same object until the next rebuild.
    ListPtr sortedItems() const {
        std::lock_guard lock(resultMutex_);
        return sortedAndFilteredItems_;
    }

    const std::string& searchString() const { return lastFilterString_; }
    const std::vector<SortKey>& sortDescriptors() const { return lastSortDescriptors_; }

private:
    static Value sortValue(const Element& e, const std::string& key) {
        if constexpr (requires { e->valueForKey(std::string_view(key)); }) {
            return e ? Value(e->valueForKey(std::string_view(key))) : Value();
        } else {
            return Value();
        }
    }
    static bool answersNo(const Element& e, const std::string& search) {
        if constexpr (requires { e->containingElementsMatchString(std::string_view(search)); }) {
            return e && !e->containingElementsMatchString(std::string_view(search));
        } else {
            return false;
        }
    }
    // Stable: each element's values are read once, then ordered key by key.
    static List sorted(const List& items, const std::vector<SortKey>& keys) {
        if (keys.empty()) {
            return items;
        }
        struct Row {
            std::vector<Value> values;
            const Element* element;
        };
        std::vector<Row> rows;
        rows.reserve(items.size());
        for (const Element& e : items) {
            Row row{{}, &e};
            row.values.reserve(keys.size());
            for (const SortKey& k : keys) {
                row.values.push_back(sortValue(e, k.key));
            }
            rows.push_back(std::move(row));
        }
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const int c = compareSortValues(a.values[i], b.values[i]);
                if (c != 0) {
                    return keys[i].ascending ? c < 0 : c > 0;
                }
            }
            return false;
        });
        List out;
        out.reserve(rows.size());
        for (const Row& row : rows) {
            out.push_back(*row.element);
        }
        return out;
    }

    ListPtr allItems_;                         // main thread
    std::vector<SortKey> lastSortDescriptors_; // main thread
    std::string lastFilterString_;             // main thread

    mutable std::mutex resultMutex_;
    ListPtr sortedAndFilteredItems_ = std::make_shared<const List>(); // resultMutex_
};

} // namespace tw
