/*
 * Turns a library snapshot and stored settings into plain data for the browser: category lists,
 * the row to pick, sort orders, and the folded texts that search and sort compare.
 * buildCategoryLists puts the same three fixed objects into all four lists, and
 * categoryRowAfterSwitch relies on that identity to keep a fixed row shown across a switch.
 * buildSearchIndex prepares one folded text per item, which LibraryRow then searches, while
 * LibraryRow::valueForKey supplies the sort values. Missing or malformed input leads to empty
 * results or defaults, not to errors.
 */
#include "shell/library/LibraryBrowserRules.h"

#include "decks/support/TimeFormatters.h"
#include "model/SearchText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace tw {
namespace {

// The order matters: the row-picking functions below use TWLibraryCategory::kLibrary as an index
// into the list, so the library has to stay third.
CategoryList fixedRows(const TWLibraryCategory::Ptr& upNextQueue, const TWLibraryCategory::Ptr& recent,
                       const TWLibraryCategory::Ptr& library) {
    return CategoryList{upNextQueue, recent, library};
}

// Copies the list into shared ownership, so a category's items do not depend on the snapshot's own
// container staying alive.
TWLibraryCategory::Items itemsOf(const TWITunesLibrary::ItemList& list) {
    return std::make_shared<const TWITunesLibrary::ItemList>(list);
}

// The comparators a stored sort may name.
constexpr std::array<std::string_view, 5> kKnownSelectors = {
    "compare:", "caseInsensitiveCompare:", "localizedCaseInsensitiveCompare:", "localizedCompare:",
    "localizedStandardCompare:"};

} // namespace

// The library category is made anew on each call, but the queue and recent categories are the
// caller's own objects. A pointer to a library row from an earlier call therefore matches nothing
// in the new lists.
CategoryLists buildCategoryLists(const std::shared_ptr<const TWITunesLibrary::Contents>& contents,
                                 const TWLibraryCategory::Ptr& upNextQueue, const TWLibraryCategory::Ptr& recent) {
    const auto library = TWLibraryCategory::initType(
        TWLibraryCategory::kLibrary, TWLibraryCategory::kLibraryName,
        contents ? itemsOf(contents->allTracks) : std::make_shared<const TWITunesLibrary::ItemList>());
    CategoryLists lists;
    lists.playlists = fixedRows(upNextQueue, recent, library);
    lists.artists = lists.playlists;
    lists.albums = lists.playlists;
    lists.genres = lists.playlists;
    if (contents) {
        for (const auto& playlist : contents->allPlaylists) {
            if (!playlist) {
                continue;
            }
            auto row = TWLibraryCategory::initType(TWLibraryCategory::kPlaylist, playlist->name(), playlist->tracks());
            row->setPlaylistType(playlist->isSmartPlaylist() ? TWLibraryCategory::kSmartPlaylist
                                                             : TWLibraryCategory::kOrdinaryPlaylist);
            lists.playlists.push_back(std::move(row));
        }
        for (const auto& [artist, items] : contents->tracksByArtist) {
            lists.artists.push_back(TWLibraryCategory::initType(TWLibraryCategory::kArtist, artist, itemsOf(items)));
        }
        for (const auto& [album, items] : contents->tracksByAlbum) {
            lists.albums.push_back(TWLibraryCategory::initType(TWLibraryCategory::kAlbum, album, itemsOf(items)));
        }
        for (const auto& [genre, items] : contents->tracksByGenre) {
            lists.genres.push_back(TWLibraryCategory::initType(
                TWLibraryCategory::kGenre, TWLibraryCategory::genreDisplayName(genre), itemsOf(items)));
        }
    }
    // The sort gets the whole list, fixed rows included, so the playlists, artists, albums and
    // genres can be appended above in whatever order the snapshot gives them.
    for (CategoryList* list : {&lists.playlists, &lists.artists, &lists.albums, &lists.genres}) {
        TWLibraryCategory::sortCategories(*list);
    }
    return lists;
}

std::optional<std::size_t> categoryRowToSelect(const CategoryList& list, const std::optional<std::string>& storedName) {
    if (list.size() < 2) {
        return std::nullopt;
    }
    // Clamped for short lists: with two rows this is min(2, 1), row 1. The loop below does not
    // stop at a match, so a playlist that shares its name with a fixed row wins over it.
    std::size_t row = std::min<std::size_t>(TWLibraryCategory::kLibrary, list.size() - 1);
    if (storedName) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] && list[i]->name() == *storedName) {
                row = i;
            }
        }
    }
    return row;
}

// The match is by pointer, not by name, so an artist and an album with the same title are not
// confused. Without a match, a list of four rows gives row 3, one of three rows gives row 2, and a
// shorter one gives nothing.
std::optional<std::size_t> categoryRowAfterSwitch(const CategoryList& list, const TWLibraryCategory::Ptr& shown) {
    if (shown) {
        if (const auto at = std::find(list.begin(), list.end(), shown); at != list.end()) {
            return std::size_t(at - list.begin());
        }
    }
    constexpr std::size_t kLibraryRow = TWLibraryCategory::kLibrary;
    if (list.size() > kLibraryRow + 1) {
        return kLibraryRow + 1;
    }
    return list.size() > kLibraryRow ? std::optional<std::size_t>(kLibraryRow) : std::nullopt;
}

std::string knownSortSelector(const std::string& stored) {
    const bool known = std::find(kKnownSelectors.begin(), kKnownSelectors.end(), stored) != kKnownSelectors.end();
    return known ? stored : std::string(kDefaultSortSelector);
}

std::vector<StoredSort> sortsFromDefaults(const Value& stored) {
    std::vector<StoredSort> sorts;
    if (!stored.isArray()) {
        return sorts;
    }
    for (const Value& entry : stored.asArray()) {
        if (!entry.isDictionary() || !entry["key"].isString()) {
            continue;
        }
        // Only the key is required. An entry without a direction falls back to ascending, and a
        // selector that is not in the known list becomes the default.
        sorts.push_back(StoredSort{entry["key"].asString(), entry["ascending"].toBool(true),
                                   knownSortSelector(entry["selector"].toString())});
    }
    return sorts;
}

Value sortsToDefaults(const std::vector<StoredSort>& sorts) {
    Value array = Value::array();
    for (const StoredSort& sort : sorts) {
        Value entry = Value::dictionary();
        entry.set("key", sort.key);
        entry.set("ascending", sort.ascending);
        // Filtered on writing as well as on reading, so an unknown selector held in memory does
        // not reach the settings.
        entry.set("selector", knownSortSelector(sort.selector));
        array.append(std::move(entry));
    }
    return array;
}

void addRecentItem(QYSafeArray<TWLibraryOutlineItem::Ptr>& list, const TWLibraryOutlineItem::Ptr& item) {
    if (!item) {
        return;
    }
    // Moving an item leaves the count as it was, so this branch needs no trimming.
    if (list.containsObject(item)) {
        list.removeObject(item);
        list.insertObject(item, 0);
        return;
    }
    list.insertObject(item, 0);
    // With 199 items held, the insertion makes 200 and one is dropped from the end. The loop also
    // shortens a list that came in too long: 205 items become 206, then 199.
    while (list.count() > kMaxRecentItems) {
        list.removeObjectAtIndex(list.count() - 1);
    }
}

// The search fold; plain ASCII (most of a library) needs only lower case,
// which is what the full fold makes of it, at a fraction of the cost.
static std::string foldText(const std::string& text) {
    for (const char c : text) {
        // The cast is needed where char is signed: the byte 0xC3 would be negative there and pass
        // for ASCII. A single byte from 0x80 up sends the whole text to the full fold.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return SearchText::foldForSearch(text);
        }
    }
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

// The number columns of the track table: the item's BPM and length and the
// record's numbers.
constexpr std::array<std::string_view, 8> kNumberColumns = {"bpm",       "timeLength", "trackNumber", "discNumber",
                                                            "year",      "rating",     "playCount",   "size"};

bool isNumberColumn(std::string_view key) {
    return std::find(kNumberColumns.begin(), kNumberColumns.end(), key) != kNumberColumns.end();
}

// "Missing" here is the empty Value that valueForKey gives a number column when the item has no
// usable number.
bool LibraryRow::sortsMissingLast(std::string_view key) {
    return isNumberColumn(key);
}

Value LibraryRow::valueForKey(std::string_view key) const {
    Value value = item->valueForKey(key);
    if (isNumberColumn(key)) {
        if (value.isNumber()) {
            // NaN compares false with everything and would break the ordering a sort depends on,
            // so a number that is not finite counts as missing.
            return std::isfinite(value.toDouble()) ? value : Value();
        }
        if (value.isString()) {
            // The BPM is kept as its shown text ("127.9"), always with a point.
            const std::string& text = value.asString();
            double number = 0.0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            // from_chars ignores the locale and stops at the first character it cannot use:
            // "127.9" and "127.9 x" both give 127.9. Empty text or a word gives an error and so a
            // missing value, and "inf" parses but fails the finite check.
            return error == std::errc() && end != text.data() && std::isfinite(number) ? Value(number) : Value();
        }
        return Value();
    }
    if (value.isString()) {
        return Value(foldText(value.asString()));
    }
    return value;
}

// Null contents give an empty index, never a null pointer, so callers can read its fields without
// a check.
std::shared_ptr<const SearchIndex> buildSearchIndex(std::shared_ptr<const TWITunesLibrary::Contents> contents) {
    auto index = std::make_shared<SearchIndex>();
    if (!contents) {
        return index;
    }
    index->folded.reserve(contents->allTracks.size());
    for (const auto& item : contents->allTracks) {
        if (!item) {
            continue;
        }
        // A line break never occurs in a search text, so no match spans two fields.
        std::string text;
        // An item without a track record is still indexed, under its own name alone.
        if (const auto& track = item->iTunesTrack()) {
            for (const auto* field : {&track->name, &track->artist, &track->album}) {
                if (*field) {
                    text.append(**field).push_back('\n');
                }
            }
        }
        text.append(item->name());
        index->folded.emplace(item.get(), foldText(text));
    }
    // Moved only now because the loop above still reads it. The map's keys are raw pointers, valid
    // only while this snapshot is held.
    index->contents = std::move(contents);
    return index;
}

bool LibraryRow::containingElementsMatchString(std::string_view text) const {
    if (index) {
        if (const auto it = index->folded.find(item.get()); it != index->folded.end()) {
            // The manager asks with one text for every row of a search: fold it once.
            thread_local std::string lastText;
            thread_local std::string lastFolded;
            // The cache belongs to the thread and outlives the search, so rows of different tables
            // share it as long as the text stays the same. An empty search text folds to nothing
            // and matches no indexed row.
            if (text != lastText) {
                lastText = std::string(text);
                lastFolded = SearchText::foldForSearch(text);
            }
            return !lastFolded.empty() && it->second.find(lastFolded) != std::string::npos;
        }
    }
    return item->containingElementsMatchString(text);
}

// An item that occurs twice gets the position of its first occurrence; an item in the third row
// gives 3.
std::optional<std::size_t> playlistIndexOf(const std::vector<LibraryRow>& list, const TWLibraryOutlineItem::Ptr& item) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].item == item) {
            return i + 1;
        }
    }
    return std::nullopt;
}

} // namespace tw

namespace tw {

std::string libraryTimeString(const Value& seconds) {
    // Text is not converted, even when it looks like a number; the cell stays empty.
    if (!seconds.isNumber()) {
        return {};
    }
    return trackDurationText(seconds.toDouble(), HourDigits::AtLeastTwo);
}

} // namespace tw
