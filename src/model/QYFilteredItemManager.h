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
// operation, a null pointer), stay in their sorted order. An element that
// also answers containingElementsMatchFoldedString is asked that instead,
// with the lower-cased text folded once for all elements: the same answer
// without folding the search text again for every element.
//
// The element type is pointer-like (std::shared_ptr<TWLibraryOutlineItem>):
// sorting reads `element->valueForKey(key)` (a Value; an element without it
// sorts as null) and compares with compareSortValues. An element type that
// answers the static `sortsMissingLast(key)` with true for a key has the
// rows without a value (null) of that key after all others, in either
// direction.
//
// Threads: the changing operations run on the main thread, which alone owns
// the item list, the search text and the sort keys. The result is published
// as an immutable snapshot swapped under `resultMutex_`, so sortedItems may be
// called on any thread and answers the same list object until the next rebuild.

#include "model/SearchText.h"
#include "platform/Value.h"

#include <algorithm>
#include <cstdint>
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
                // Folded once here rather than by every element it is compared with.
                const std::string folded = SearchText::foldForSearch(search);
                std::erase_if(kept, [&](const Element& e) { return answersNo(e, search, folded); });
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
    static bool sortsMissingLast(const std::string& key) {
        if constexpr (requires { Element::sortsMissingLast(std::string_view(key)); }) {
            return Element::sortsMissingLast(std::string_view(key));
        } else {
            return false;
        }
    }
    static bool answersNo(const Element& e, const std::string& search, const std::string& folded) {
        if constexpr (requires { e->containingElementsMatchFoldedString(std::string_view(folded)); }) {
            return e && !e->containingElementsMatchFoldedString(std::string_view(folded));
        } else if constexpr (requires { e->containingElementsMatchString(std::string_view(search)); }) {
            return e && !e->containingElementsMatchString(std::string_view(search));
        } else {
            return false;
        }
    }
    // Stable: each element's values are read once into one table, then the
    // element numbers are ordered key by key.
    static List sorted(const List& items, const std::vector<SortKey>& keys) {
        if (keys.empty()) {
            return items;
        }
        if (keys.size() == 1) {
            if (auto order = orderOfConstantTexts(items, keys[0])) {
                return inOrder(items, *order);
            }
        }
        const std::size_t width = keys.size();
        std::vector<Value> values;
        values.reserve(items.size() * width);
        for (const Element& e : items) {
            for (const SortKey& k : keys) {
                values.push_back(sortValue(e, k.key));
            }
        }
        if (width == 1) {
            std::vector<std::optional<std::string_view>> texts;
            texts.reserve(values.size());
            for (const Value& v : values) {
                if (!v.isString() && !v.isNull()) {
                    break;
                }
                texts.push_back(v.isString() ? std::optional<std::string_view>(v.asString()) : std::nullopt);
            }
            if (texts.size() == values.size()) {
                return inOrder(items, orderOfTexts(texts, keys[0].ascending));
            }
        }
        std::vector<std::size_t> order(items.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::vector<char> missingLast(width, 0);
        for (std::size_t i = 0; i < width; ++i) {
            missingLast[i] = sortsMissingLast(keys[i].key);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Value* va = &values[a * width];
            const Value* vb = &values[b * width];
            for (std::size_t i = 0; i < width; ++i) {
                if (missingLast[i] && va[i].isNull() != vb[i].isNull()) {
                    return vb[i].isNull();
                }
                const int c = compareSortValues(va[i], vb[i]);
                if (c != 0) {
                    return keys[i].ascending ? c < 0 : c > 0;
                }
            }
            return false;
        });
        return inOrder(items, order);
    }

    static List inOrder(const List& items, const std::vector<std::size_t>& order) {
        List out;
        out.reserve(order.size());
        for (std::size_t i : order) {
            out.push_back(items[i]);
        }
        return out;
    }

    // A column whose texts never change (an artist, an album) read in place
    // from elements that offer them; nothing when an element does not.
    static std::optional<std::vector<std::size_t>> orderOfConstantTexts(const List& items, const SortKey& key) {
        if constexpr (requires(const Element& e) { e->constantTextForKey(std::string_view(key.key)); }) {
            std::vector<std::optional<std::string_view>> texts;
            texts.reserve(items.size());
            for (const Element& e : items) {
                if (!e) {
                    texts.emplace_back(); // a null element sorts as null
                    continue;
                }
                auto text = e->constantTextForKey(std::string_view(key.key));
                if (!text) {
                    return std::nullopt;
                }
                texts.push_back(*text);
            }
            return orderOfTexts(texts, key.ascending);
        } else {
            return std::nullopt;
        }
    }

    // One column of texts and nulls (nothing): the order a stable sort by
    // compareSortValues gives, found faster by comparing the texts in place
    // and breaking ties by position.
    static std::vector<std::size_t> orderOfTexts(const std::vector<std::optional<std::string_view>>& texts,
                                                 bool ascending) {
        struct Row {
            // Null first, then the first seven bytes of the text, big-endian,
            // so that most comparisons are one of integers.
            std::uint64_t prefix;
            std::string_view text;
            std::size_t index;
        };
        std::vector<Row> rows;
        rows.reserve(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Row row{0, {}, i};
            if (texts[i]) {
                row.text = *texts[i];
                row.prefix = std::uint64_t(1) << 56;
                for (std::size_t k = 0; k < 7 && k < row.text.size(); ++k) {
                    row.prefix |= std::uint64_t(static_cast<unsigned char>(row.text[k])) << (8 * (6 - k));
                }
            }
            rows.push_back(row);
        }
        // Equal prefixes of texts of seven bytes or more leave the rest to compare.
        auto compare = [](const Row& a, const Row& b) {
            if (a.prefix != b.prefix) {
                return a.prefix < b.prefix ? -1 : 1;
            }
            if (a.text.size() <= 7 || b.text.size() <= 7) {
                return a.text.size() == b.text.size() ? 0 : (a.text.size() < b.text.size() ? -1 : 1);
            }
            const int c = a.text.substr(7).compare(b.text.substr(7));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        };
        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            const int c = ascending ? compare(a, b) : compare(b, a);
            return c != 0 ? c < 0 : a.index < b.index;
        });
        std::vector<std::size_t> order;
        order.reserve(rows.size());
        for (const Row& r : rows) {
            order.push_back(r.index);
        }
        return order;
    }

    ListPtr allItems_;                         // main thread
    std::vector<SortKey> lastSortDescriptors_; // main thread
    std::string lastFilterString_;             // main thread

    mutable std::mutex resultMutex_;
    ListPtr sortedAndFilteredItems_ = std::make_shared<const List>(); // resultMutex_
};

} // namespace tw
