#pragma once

// TWITunesPlaylist: one playlist of the music library. The object keeps its
// identity across loads as long as its "Playlist Persistent ID" stays; each
// load replaces its contents (name, smart flag, items) as one immutable
// snapshot.
//
// Threads: the library loader replaces the contents (on its loading thread)
// while readers (the main thread) read them; `mutex_` guards the snapshot
// pointer and the two spare fields. A reader keeps the snapshot it got for as
// long as it holds it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

class TWLibraryOutlineItem;

class TWITunesPlaylist {
public:
    using ItemList = std::vector<std::shared_ptr<TWLibraryOutlineItem>>;

    struct Contents {
        std::string name;
        bool isSmartPlaylist = false;
        ItemList tracks; // in the order of the playlist's items
    };

    TWITunesPlaylist();

    std::shared_ptr<const Contents> contents() const;
    std::string name() const { return contents()->name; }
    bool isSmartPlaylist() const { return contents()->isSmartPlaylist; }
    // The items, never null.
    std::shared_ptr<const ItemList> tracks() const;

    // Not filled by the library loader (empty and false).
    std::string persistentID() const;
    void setPersistentID(std::string id);
    bool isUserPlaylist() const;
    void setIsUserPlaylist(bool isUser);

    // Loader: publishes new contents.
    void setContents(std::shared_ptr<const Contents> contents);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Contents> contents_;
    std::string persistentID_;
    bool isUserPlaylist_ = false;
};

} // namespace tw
