#pragma once

// TWLibraryCategory: one row of the library browser's category column — the
// up-next queue, the recently used tracks, the whole library, one playlist,
// one artist, one album or one genre. A row pairs its display name and type
// code with the items the track list shows when the row is selected, names
// its icon, and defines the order of the rows (compare, sortCategories).
//
// The category column makes the rows from the music library's lists on every
// library reload; the queue and recent rows live as long as the column. A row
// never changes after creation except for its playlist kind and the contents
// of the recent row's own list.
//
// Threads: the main thread makes, reads and sorts rows (the recent row's list
// is a QYSafeArray, which does no locking). The snapshots `items` answers may
// be read on any thread.

#include "model/QYSafeArray.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TWLibraryOutlineItem;

class TWLibraryCategory {
public:
    using Ptr = std::shared_ptr<TWLibraryCategory>;
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;
    using ItemList = std::vector<ItemPtr>;
    using Items = std::shared_ptr<const ItemList>;

    // Type codes; rows of different types sort by them.
    enum Type : int {
        kUpNextQueue = 0, // the auto-DJ's current queue
        kRecent = 1,      // its own list, filled by the track list (newest first)
        kLibrary = 2,     // the music library's allTracks
        kPlaylist = 3,    // a playlist's tracks
        kArtist = 4,      // tracksByArtist[artist]
        kAlbum = 5,       // tracksByAlbum[album]
        kGenre = 6,       // tracksByGenre[lower-case genre]
    };

    // Playlist kinds (playlistType); smart playlists sort first.
    static constexpr int kSmartPlaylist = 0;
    static constexpr int kOrdinaryPlaylist = 1;

    // The names the category column gives the three fixed rows.
    static constexpr const char* kUpNextQueueName = "Auto Play";
    static constexpr const char* kRecentName = "Recent";
    static constexpr const char* kLibraryName = "Library";

    // Icon image names (the views draw them).
    static constexpr const char* kPlaylistIcon = "Playlist";
    static constexpr const char* kPlaylistSelectedIcon = "PlaylistSelected";
    static constexpr const char* kSmartPlaylistIcon = "SmartPlaylist";
    static constexpr const char* kSmartPlaylistSelectedIcon = "SmartPlaylistSelected";
    static constexpr const char* kArtistIcon = "Artist";
    static constexpr const char* kAlbumIcon = "Album";
    static constexpr const char* kGenreIcon = "Genre";

    // A row of `type` named `name` showing `list` (null reads as empty). The
    // recent row gets an empty list of its own instead; the queue row asks
    // the auto-DJ each time.
    static Ptr initType(int type, std::string name, Items list);
    TWLibraryCategory(int type, std::string name, Items list);

    int type() const { return type_; }
    const std::string& name() const { return name_; }

    // Queue row: the auto-DJ's current snapshot of its up-next queue (the same
    // object until the queue changes). Recent row: a snapshot of its own list.
    // Others: the list given at creation. Never null.
    Items items() const;
    // The recent row's own list; null for every other type.
    QYSafeArray<ItemPtr>* mutableItems() const { return mutableItems_.get(); }

    // kOrdinaryPlaylist or kSmartPlaylist for a playlist row; 0 unless set.
    int playlistType() const { return playlistType_; }
    void setPlaylistType(int playlistType) { playlistType_ = playlistType; }

    // The row order: <0, 0 or >0 as this row sorts before, with or after
    // `other`. Lower type codes first; playlists by kind only (smart first,
    // names not compared); other rows of one type by name, ignoring case and
    // diacritics.
    int compare(const TWLibraryCategory& other) const;

    // The icon's image name, or nothing (the queue, recent and library rows).
    std::optional<std::string_view> iconSelected(bool selected) const;

    // The name the category column gives a genre row: the lower-case genre
    // key with each word (runs between white space) capitalised.
    static std::string genreDisplayName(std::string_view lowercaseGenre);

    // Sorts rows by compare, keeping the given order of rows that compare
    // equal (so playlists of one kind stay in the library file's order).
    // Null rows are not allowed.
    static void sortCategories(std::vector<Ptr>& rows);

private:
    const int type_;
    const std::string name_;
    // The name folded for comparison once, since sorting compares each row
    // many times.
    const std::string foldedName_;
    const Items list_;
    const std::unique_ptr<QYSafeArray<ItemPtr>> mutableItems_;
    int playlistType_ = 0;
};

} // namespace tw
