#pragma once

// LibraryLoadThread: the library panel's loading thread. Every read of the
// music library file runs here, one at a time, never on the main thread: the
// first load when the panel's view is made and each reload after (the menu
// command, another file chosen in the preferences). A reload asked for while
// a load runs waits for it; several such requests merge into one, which
// reads the file named last. Each finished load hands one result to `done`:
// the snapshot it published with its search index and the category column's
// lists already built, or why it published nothing.
//
// A reload re-reads with the items of the shown library kept for the tracks
// it still holds, so that the selection, the queue and the decks keep
// pointing at the library's own items; a reload that fails leaves the shown
// library published.
//
// Threads: the requests and waitUntilIdle are called on any thread (the main
// thread); `done` runs on the loading thread. The destructor waits for a
// running load to end.

#include "shell/library/LibraryBrowserRules.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tw {

class LibraryLoadThread {
public:
    struct Result {
        bool reload = false;                      // false: the first load
        bool published = false;                   // new lists were published
        std::shared_ptr<const SearchIndex> index; // the library now published, with its search texts
        std::shared_ptr<const CategoryLists> lists; // the category column's lists of that library
        std::string failure;                      // why nothing was published ("" when published)
    };

    // The category lists are made here too, with these fixed rows.
    LibraryLoadThread(TWLibraryCategory::Ptr upNextQueue, TWLibraryCategory::Ptr recent,
                      std::function<void(Result)> done);
    ~LibraryLoadThread();
    LibraryLoadThread(const LibraryLoadThread&) = delete;
    LibraryLoadThread& operator=(const LibraryLoadThread&) = delete;

    // The library named by the settings, else the default one, read fresh.
    void requestFirstLoad();
    // Reads `file` (nothing: the default library) keeping the known items.
    void requestReload(std::optional<std::filesystem::path> file);
    // Returns once nothing is pending or running.
    void waitUntilIdle();

private:
    struct Request {
        bool reload = false;
        std::optional<std::filesystem::path> file;
    };
    void request(Request next);
    void run();

    const TWLibraryCategory::Ptr upNextQueue_;
    const TWLibraryCategory::Ptr recent_;
    std::function<void(Result)> done_;
    std::mutex mutex_; // guards the fields below
    std::condition_variable changed_;
    std::optional<Request> pending_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_; // started at the first request
};

} // namespace tw
