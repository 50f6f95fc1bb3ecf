/*
 * Runs library loads on one worker thread fed by a single-slot mailbox, pending_. request fills
 * the slot under mutex_ and run empties it, loads and builds the index and lists without the lock,
 * passes the result to done_, and only then clears running_. The condition variable serves both
 * sides: it wakes the worker for a request or a stop, and waitUntilIdle when a load has ended.
 */
#include "shell/library/LibraryLoadThread.h"

#include "model/TWITunesLibrary.h"

namespace tw {

LibraryLoadThread::LibraryLoadThread(TWLibraryCategory::Ptr upNextQueue, TWLibraryCategory::Ptr recent,
                                     std::function<void(Result)> done)
    : upNextQueue_(std::move(upNextQueue)), recent_(std::move(recent)), done_(std::move(done)) {
}

// A waiting request is dropped, but a running load finishes and still calls done_, so whatever
// done_ uses must outlive this call. Destroying the object from inside done_ would make the thread
// join itself.
LibraryLoadThread::~LibraryLoadThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LibraryLoadThread::requestFirstLoad() {
    request(Request{false, std::nullopt});
}

void LibraryLoadThread::requestReload(std::optional<std::filesystem::path> file) {
    request(Request{true, std::move(file)});
}

void LibraryLoadThread::request(Request next) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // A first load still waiting stays a first load: nothing was shown yet
        // whose items a reload would keep.
        if (pending_ && !pending_->reload) {
            next.reload = false;
        }
        pending_ = std::move(next);
        // Started under the lock, so two callers cannot both start it; the new thread waits for
        // mutex_ until this block ends.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    changed_.notify_all();
}

// Must not be called from done_: running_ is still set there, so the wait would block the very
// thread that has to clear it.
void LibraryLoadThread::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || (!pending_ && !running_); });
}

void LibraryLoadThread::run() {
    TWITunesLibrary& library = TWITunesLibrary::sharedInstance();
    for (;;) {
        Request next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) {
                return;
            }
            next = std::move(*pending_);
            // The slot is emptied and running_ set under one lock, so waitUntilIdle cannot see a
            // moment between them that looks idle.
            pending_.reset();
            running_ = true;
        }
        Result result;
        result.reload = next.reload;
        result.published = next.reload ? library.loadFromFile(next.file, true) : library.loadFromDefault();
        result.failure = result.published ? std::string() : library.lastLoadFailure();
        // Built here rather than on the main thread, from the very snapshot the
        // browser will list.
        result.index = buildSearchIndex(library.contents());
        // The fixed rows are only referenced and compared by type here.
        result.lists =
            std::make_shared<const CategoryLists>(buildCategoryLists(result.index->contents, upNextQueue_, recent_));
        // Called without the lock, so done_ may ask for another load without a deadlock.
        if (done_) {
            done_(std::move(result));
        }
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace tw
