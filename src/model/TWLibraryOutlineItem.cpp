#include "model/TWLibraryOutlineItem.h"

namespace tw {

std::shared_ptr<TWLibraryOutlineItem>
TWLibraryOutlineItem::initWithITunesTrack(std::shared_ptr<const TWITunesTrack> track) {
    if (!track || track->locationOnMac.empty()) {
        return nullptr;
    }
    std::shared_ptr<TWLibraryOutlineItem> item(new TWLibraryOutlineItem());
    item->path_ = track->locationOnMac;
    item->iTunesTrack_ = std::move(track);
    return item;
}

} // namespace tw
