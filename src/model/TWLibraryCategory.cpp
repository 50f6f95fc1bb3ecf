/*
 * Builds the rows of the category column, answers the items behind each and puts the rows in
 * order. Where the items come from depends on the type code: the queue row asks the auto-DJ, the
 * recent row takes a snapshot of its own list, and the others return the list given at creation.
 * Sorting relies on the name folded once in the constructor.
 */
#include "model/TWLibraryCategory.h"

#include "model/AutoDJ.h"
#include "model/SearchText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tw {
namespace {

// One shared empty list stands in for a missing one, so callers can dereference the result of
// items() unchecked.
const TWLibraryCategory::Items& emptyItems() {
    static const TWLibraryCategory::Items empty = std::make_shared<const TWLibraryCategory::ItemList>();
    return empty;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

TWLibraryCategory::Ptr TWLibraryCategory::initType(int type, std::string name, Items list) {
    return std::make_shared<TWLibraryCategory>(type, std::move(name), std::move(list));
}

// foldedName_ is made from the member name_, as the parameter has been moved from by then; name_
// must stay declared before it.
TWLibraryCategory::TWLibraryCategory(int type, std::string name, Items list)
    : type_(type), name_(std::move(name)), foldedName_(SearchText::foldForSearch(name_)),
      list_(list ? std::move(list) : emptyItems()),
      mutableItems_(type == kRecent ? std::make_unique<QYSafeArray<ItemPtr>>() : nullptr) {
}

TWLibraryCategory::Items TWLibraryCategory::items() const {
    if (type_ == kUpNextQueue) {
        Items queue = AutoDJ::sharedInstance().upNextQueue();
        return queue ? queue : emptyItems();
    }
    if (mutableItems_) {
        return mutableItems_->immutableArray();
    }
    return list_;
}

int TWLibraryCategory::compare(const TWLibraryCategory& other) const {
    if (type_ != other.type_) {
        return type_ < other.type_ ? -1 : 1;
    }
    if (type_ == kPlaylist) {
        // Smart (0) against ordinary (1) gives -1, so smart playlists come first; two of one kind
        // give 0 whatever their names.
        return sign(playlistType_ - other.playlistType_);
    }
    // Folded forms compared byte by byte: UTF-8 keeps code-point order.
    return sign(foldedName_.compare(other.foldedName_));
}

std::optional<std::string_view> TWLibraryCategory::iconSelected(bool selected) const {
    switch (type_) {
    case kPlaylist:
        if (playlistType_ == kOrdinaryPlaylist) {
            return selected ? kPlaylistSelectedIcon : kPlaylistIcon;
        }
        return selected ? kSmartPlaylistSelectedIcon : kSmartPlaylistIcon;
    case kArtist:
        return kArtistIcon;
    case kAlbum:
        return kAlbumIcon;
    case kGenre:
        return kGenreIcon;
    default:
        return std::nullopt;
    }
}

std::string TWLibraryCategory::genreDisplayName(std::string_view lowercaseGenre) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(lowercaseGenre.data(), std::int32_t(lowercaseGenre.size())));
    icu::UnicodeString out;
    std::int32_t i = 0;
    while (i < text.length()) {
        // White space is copied as it is; each run between it is one word,
        // title-cased as a whole (so "hip-hop" gives "Hip-hop").
        std::int32_t end = i;
        while (end < text.length() && !u_isWhitespace(text.char32At(end))) {
            // A character outside the basic plane takes two UTF-16 units; stepping by its length
            // keeps surrogate pairs whole.
            end += U16_LENGTH(text.char32At(end));
        }
        if (end > i) {
            icu::UnicodeString word(text, i, end - i);
            word.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING);
            out.append(word);
            i = end;
        } else {
            const UChar32 c = text.char32At(i);
            out.append(c);
            i += U16_LENGTH(c);
        }
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

void TWLibraryCategory::sortCategories(std::vector<Ptr>& rows) {
    // The sort must be stable: playlists of one kind compare equal, and their given order is all
    // that orders them.
    std::stable_sort(rows.begin(), rows.end(), [](const Ptr& a, const Ptr& b) { return a->compare(*b) < 0; });
}

} // namespace tw
