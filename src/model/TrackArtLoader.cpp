/*
 * Hands items from the threads that ask for art to the one that loads it. addLOI queues an item,
 * and each process call moves one out under the lock, then loads and announces it with the lock
 * released.
 */
#include "model/TrackArtLoader.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <exception>
#include <string>

namespace tw {
namespace {

void logCaught(const char* method, const std::exception& e) {
    platformLog(LogLevel::Console,
                std::string("Caught an exception in ") + method + ". Exception: " + e.what());
}

} // namespace

TrackArtLoader& TrackArtLoader::loader() {
    // Never destroyed: the loading thread may still ask while the process exits.
    static TrackArtLoader* const instance = new TrackArtLoader;
    return *instance;
}

void TrackArtLoader::findAlbumArtForLOI(const TWLibraryOutlineItem::Ptr& item) {
    loader().addLOI(item);
}

void TrackArtLoader::addLOI(TWLibraryOutlineItem::Ptr item) {
    if (!item) {
        return;
    }
    try {
        lock_.performBlock([&] {
            // Compares pointers, so two items of the same track both queue. An item already taken
            // by process can be queued again.
            if (std::find(queue_.begin(), queue_.end(), item) == queue_.end()) {
                queue_.push_back(std::move(item));
            }
        });
    } catch (const std::exception& e) {
        logCaught("addLOI", e);
    }
}

void TrackArtLoader::process() {
    TWLibraryOutlineItem::Ptr item;
    try {
        lock_.performBlock([&] {
            if (!queue_.empty()) {
                // The local pointer takes over the queue's reference and keeps the item alive
                // until the notification has been posted.
                item = std::move(queue_.front());
                queue_.pop_front();
            }
        });
    } catch (const std::exception& e) {
        logCaught("process", e);
    }
    if (!item) {
        return;
    }
    platformLog(LogLevel::Console, "Attempting to load album art for " + item->name());
    // An exception here skips the notification, and the item, already off the queue, is not
    // retried; ThreadedLoading::runPass catches it.
    item->loadAlbumArtNow();
    NotificationCenter::defaultCenter().post(TrackArtDoneLoadingNotif, item.get(), {}, item);
}

std::size_t TrackArtLoader::pendingCount() {
    return lock_.performBlock([&] { return queue_.size(); });
}

} // namespace tw
