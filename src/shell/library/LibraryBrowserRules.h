#pragma once

// LibraryBrowserRules: the library browser's decisions that need no widget —
// the four category lists made from one published library snapshot, the row
// to select after a load, the stored sorts, the recent-items list, and the
// row type the track table's filter and sort work on.
//
// Threads: main thread (the lists are made there from a snapshot that no
// loader changes any more).

#include "model/QYFilteredItemManager.h"
#include "model/QYSafeArray.h"
#include "model/TWITunesLibrary.h"
#include "model/TWLibraryCategory.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/SettingsKeys.h"
#include "platform/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tw {

using CategoryList = std::vector<TWLibraryCategory::Ptr>;

// The category column's four lists, each beginning with the three fixed rows.
struct CategoryLists {
    CategoryList playlists;
    CategoryList artists;
    CategoryList albums;
    CategoryList genres;
};

// Builds the four sorted lists from one library snapshot (null: the fixed
// rows only, the library row empty).
CategoryLists buildCategoryLists(const std::shared_ptr<const TWITunesLibrary::Contents>& contents,
                                 const TWLibraryCategory::Ptr& upNextQueue, const TWLibraryCategory::Ptr& recent);

// The row to select after a load: nothing for a list of fewer than two rows;
// else the last row named `storedName`, or the library row (2) when none is.
std::optional<std::size_t> categoryRowToSelect(const CategoryList& list, const std::optional<std::string>& storedName);

// The row to highlight and show after switching to another list: the shown
// category where the list has it (a fixed row), else the list's first own row
// (a playlist, artist, album or genre), else the library row; nothing for a
// list without the fixed rows.
std::optional<std::size_t> categoryRowAfterSwitch(const CategoryList& list, const TWLibraryCategory::Ptr& shown);

// One stored sort of the track table.
struct StoredSort {
    std::string key;
    bool ascending = true;
    std::string selector;
    bool operator==(const StoredSort&) const = default;
};

inline constexpr const auto& kLastSortsDefaultsKey = Settings::libraryLastSorts;
inline constexpr const auto& kRecentItemsDefaultsKey = Settings::libraryRecentItems;
inline constexpr const char* kPlaylistIndexKey = "playlistIndex";
inline constexpr const char* kDefaultSortSelector = "compare:";
// At most this many recent items are kept.
inline constexpr std::size_t kMaxRecentItems = 199;

// The comparator a stored "selector" names, when it is one the table knows;
// any other name (the stored file is outside input) gives the default.
std::string knownSortSelector(const std::string& stored);

// The stored array read back: entries without a string "key" are skipped;
// the selector is always a known one.
std::vector<StoredSort> sortsFromDefaults(const Value& stored);
Value sortsToDefaults(const std::vector<StoredSort>& sorts);

// Puts the item at the front of the recent list: moved there when the list
// holds this very item, else inserted, dropping the oldest beyond the cap.
void addRecentItem(QYSafeArray<TWLibraryOutlineItem::Ptr>& list, const TWLibraryOutlineItem::Ptr& item);

// The searched texts of every library track (its name, artist, album and the
// item's own name), folded once, by item. Built on the loading thread, so
// that a keystroke in the search field only compares prepared text.
struct SearchIndex {
    std::shared_ptr<const TWITunesLibrary::Contents> contents; // keeps the keyed items alive
    std::unordered_map<const TWLibraryOutlineItem*, std::string> folded;
};
std::shared_ptr<const SearchIndex> buildSearchIndex(std::shared_ptr<const TWITunesLibrary::Contents> contents);

// One row of the track table as the filtered item manager sees it: string
// values are compared folded (case and diacritics ignored), so that every
// text column sorts the way a reader expects.
struct LibraryRow {
    TWLibraryOutlineItem::Ptr item;
    // The library's prepared search texts (may be null); items it does not
    // know are searched through the item itself.
    std::shared_ptr<const SearchIndex> index;

    const LibraryRow* operator->() const { return this; }
    explicit operator bool() const { return item != nullptr; }
    bool operator==(const LibraryRow&) const = default;

    // Texts folded; the number columns (BPM, time, track number ...) as
    // numbers, whatever form the item keeps them in.
    Value valueForKey(std::string_view key) const;
    bool containingElementsMatchString(std::string_view text) const;
    // A track without a BPM, length or number sorts after those with one.
    static bool sortsMissingLast(std::string_view key);
};

// Whether the column of `key` holds numbers (sorted as numbers, missing last).
bool isNumberColumn(std::string_view key);

using LibraryRowManager = QYFilteredItemManager<LibraryRow>;

// The 1-based position of the item in the category's own order, by identity.
std::optional<std::size_t> playlistIndexOf(const std::vector<LibraryRow>& list, const TWLibraryOutlineItem::Ptr& item);

} // namespace tw

namespace tw {
// The time column's text: "m:ss" below an hour, "hh:mm:ss" from an hour on
// (the fraction dropped), "<0:01" for a track shorter than a second;
// nothing for a missing value.
std::string libraryTimeString(const Value& seconds);
} // namespace tw
