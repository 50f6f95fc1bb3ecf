#pragma once

// TWLibraryOutlineItem: the one record of a track that lists, the up-next
// queue, decks and pads pass around; its file path is its identity.
//
// So far only what the music-library import needs: an item made from a
// library track, with its path and record. Immutable after creation, so any
// thread may read it.

#include "model/TWITunesTrack.h"

#include <memory>
#include <string>

namespace tw {

class TWLibraryOutlineItem {
public:
    // The item of a library track; null when the track has no file location.
    static std::shared_ptr<TWLibraryOutlineItem>
    initWithITunesTrack(std::shared_ptr<const TWITunesTrack> track);

    const std::string& path() const { return path_; }
    const std::string& locationOnMac() const { return path_; }
    // The library record; null for a plain file.
    const std::shared_ptr<const TWITunesTrack>& iTunesTrack() const { return iTunesTrack_; }

private:
    TWLibraryOutlineItem() = default;

    std::string path_;
    std::shared_ptr<const TWITunesTrack> iTunesTrack_;
};

} // namespace tw
