/*
 * Hands out a playlist's contents as shared immutable snapshots and swaps in new ones. The mutex
 * covers just the copy or exchange of a pointer or spare field, so a reader walks its snapshot
 * without a lock.
 */
#include "model/TWITunesPlaylist.h"

#include "model/TWLibraryOutlineItem.h"

namespace tw {

TWITunesPlaylist::TWITunesPlaylist() : contents_(std::make_shared<const Contents>()) {
}

std::shared_ptr<const TWITunesPlaylist::Contents> TWITunesPlaylist::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

std::shared_ptr<const TWITunesPlaylist::ItemList> TWITunesPlaylist::tracks() const {
    auto snapshot = contents();
    // An aliasing pointer: it points at the track list but shares ownership of the whole snapshot,
    // which therefore lives as long as the list is held.
    return {snapshot, &snapshot->tracks};
}

std::string TWITunesPlaylist::persistentID() const {
    std::lock_guard lock(mutex_);
    return persistentID_;
}

void TWITunesPlaylist::setPersistentID(std::string id) {
    std::lock_guard lock(mutex_);
    persistentID_ = std::move(id);
}

bool TWITunesPlaylist::isUserPlaylist() const {
    std::lock_guard lock(mutex_);
    return isUserPlaylist_;
}

void TWITunesPlaylist::setIsUserPlaylist(bool isUser) {
    std::lock_guard lock(mutex_);
    isUserPlaylist_ = isUser;
}

void TWITunesPlaylist::setContents(std::shared_ptr<const Contents> contents) {
    // Null becomes an empty snapshot, because name() and tracks() dereference the pointer without
    // a check.
    if (!contents) {
        contents = std::make_shared<const Contents>();
    }
    std::lock_guard lock(mutex_);
    contents_.swap(contents);
    // The previous contents are released after the lock, outside the readers' way.
}

} // namespace tw
