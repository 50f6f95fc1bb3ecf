#pragma once

// TWITunesLibrary: reads the iTunes music library — "iTunes Music
// Library.xml" and the "Album Artwork" folder beside it — into library items
// with their records, playlists and lookup tables.
//
// Threads: a load runs on the caller's thread (a background thread at start,
// the main thread otherwise); `loadMutex_` keeps two loads from running at
// once. The new lists are built aside and published together as one immutable
// snapshot, swapped under `mutex_`; readers on any thread get either the
// previous or the new snapshot, never a partly built one, and may keep what
// they got for as long as they like. Failures are logged at level 0 through
// QYLogLevel and leave the reader usable.

#include "model/TWITunesPlaylist.h"
#include "model/TWITunesTrack.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/SettingsKeys.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TWITunesLibrary {
public:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;
    using ItemList = std::vector<ItemPtr>;
    using PlaylistPtr = std::shared_ptr<TWITunesPlaylist>;
    using PlaylistList = std::vector<PlaylistPtr>;
    using ItemsByKey = std::map<std::string, ItemList, std::less<>>;
    using PathsByKey = std::map<std::string, std::string, std::less<>>;

    static constexpr const char* kLibraryFileName = "iTunes Music Library.xml";
    static constexpr const char* kAlbumArtworkFolderName = "Album Artwork";
    static constexpr const auto& kLibraryPathDefaultsKey = Settings::iTunesPath;

    // Everything one load published.
    struct Contents {
        ItemList allTracks;        // one per usable track
        PlaylistList allPlaylists; // in file order, skipped playlists left out
        ItemsByKey tracksByArtist; // artist -> items
        ItemsByKey tracksByAlbum;  // album -> items
        ItemsByKey tracksByGenre;  // genre in lower case -> items
        // File path -> item; each key is a view of its item's path, which
        // the item (held here) keeps unchanged for its life.
        std::map<std::string_view, ItemPtr> tracksByPath;
        PathsByKey albumArtPathsByPID; // persistent id -> artwork file
        std::map<std::string, PlaylistPtr, std::less<>> playlistsByPID;
    };

    static TWITunesLibrary& sharedInstance();
    TWITunesLibrary() = default;
    TWITunesLibrary(const TWITunesLibrary&) = delete;
    TWITunesLibrary& operator=(const TWITunesLibrary&) = delete;

    // Music folder/"iTunes"/"iTunes Music Library.xml".
    static std::filesystem::path defaultLibraryPath();

    // Loads the file named by the Settings::iTunesPath setting when it exists,
    // else the default library.
    bool loadFromDefault();
    bool loadFromFile(const std::optional<std::filesystem::path>& path) { return loadFromFile(path, false); }
    // Re-reads the last file; tracks already known keep their items.
    bool reload();
    // A fresh load (not reloading) that fails leaves no lists; a failed reload
    // keeps the previous ones. Answers whether new lists were published.
    bool loadFromFile(const std::optional<std::filesystem::path>& path, bool reloading);

    // The item of the library track at that file path, or null.
    ItemPtr loiFromPath(std::string_view path) const;

    // The last published lists; null before the first load and after a failed fresh load.
    std::shared_ptr<const Contents> contents() const;
    std::shared_ptr<const ItemList> allTracks() const;
    std::shared_ptr<const PlaylistList> allPlaylists() const;
    std::shared_ptr<const ItemsByKey> tracksByArtist() const;
    std::shared_ptr<const ItemsByKey> tracksByAlbum() const;
    std::shared_ptr<const ItemsByKey> tracksByGenre() const;
    std::optional<std::filesystem::path> lastLoadedPath() const;
    // Why the last load published nothing, in words for the user ("" when it
    // published new lists): the file looked for and what went wrong.
    std::string lastLoadFailure() const;

    // Drops the published lists (playlists keep their identity for the next load).
    void nilAllArrays();

    // Every regular file under libraryFolder/"Album Artwork", at any depth and
    // with any extension, keyed by its name without the extension after the
    // first hyphen. Symbolic links are not followed; unreadable folders list nothing.
    static PathsByKey findAlbumArtPaths(const std::filesystem::path& libraryFolder);

private:
    void publish(std::shared_ptr<const Contents> contents);

    mutable std::mutex loadMutex_; // held for a whole load
    // Playlists of the last successful load by persistent id (loader only, under loadMutex_).
    std::map<std::string, PlaylistPtr, std::less<>> knownPlaylists_;

    mutable std::mutex mutex_; // guards the two fields below
    std::shared_ptr<const Contents> contents_;
    std::optional<std::filesystem::path> lastLoadedPath_;
    std::string lastLoadFailure_;
};

} // namespace tw
