#pragma once

// TrackArtLoader: the queue of library items whose album art the views have
// asked for. The background loading thread takes one item per pass, reads its
// artwork file (TWLibraryOutlineItem::loadAlbumArtNow) and announces it with
// "TrackArtDoneLoadingNotification" (object: the item, as a std::shared_ptr;
// sender: the item's address), also when no art was found, so the turntable
// and the queue tiles redraw.
//
// Threads: addLOI and findAlbumArtForLOI run on the main thread (the views
// ask from there); process runs on the background loading thread. `lock_`
// guards the queue only, a leaf: the artwork is read and the notification
// posted outside it, so a view never waits for a file read. Observers run on
// the loading thread and move their redraw to the main thread themselves.

#include "model/QYSimpleLock.h"
#include "model/TWLibraryOutlineItem.h"

#include <cstddef>
#include <deque>
#include <memory>

namespace tw {

inline constexpr const char* TrackArtDoneLoadingNotif = "TrackArtDoneLoadingNotification";

class TrackArtLoader {
public:
    // The process-wide loader, made on first use (once, whoever asks first).
    static TrackArtLoader& loader();
    // addLOI on the process-wide loader.
    static void findAlbumArtForLOI(const TWLibraryOutlineItem::Ptr& item);

    TrackArtLoader() = default;
    TrackArtLoader(const TrackArtLoader&) = delete;
    TrackArtLoader& operator=(const TrackArtLoader&) = delete;

    // Appends the item unless the queue holds that very item already. A null item is ignored.
    void addLOI(TWLibraryOutlineItem::Ptr item);
    // One pass: takes the oldest item, loads its art and posts the
    // notification; with an empty queue does nothing.
    void process();
    std::size_t pendingCount();

private:
    QYSimpleLock lock_;
    std::deque<TWLibraryOutlineItem::Ptr> queue_; // lock_; oldest first
};

} // namespace tw
