// The background loading thread (passes over its workers, stop and join,
// the quit notice) and the album-art loader's queue.

#include "ArtworkTestSupport.h"
#include "ModelTestSupport.h"

#include "model/CommonData.h"
#include "model/ThreadedLoading.h"
#include "model/TrackArtLoader.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using ItemPtr = TWLibraryOutlineItem::Ptr;

// --- the loading thread ---------------------------------------------------------

// Workers that log their calls in order.
class CallLog {
public:
    // The returned worker keeps a pointer to this log, so the log must outlive any thread that
    // runs it; the tests declare the log before the ThreadedLoading object for that reason. The
    // name is copied into the worker.
    ThreadedLoading::Worker worker(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            calls_.push_back(name);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    std::vector<std::string> calls() const {
        // Answers a copy made under the lock, so the caller can walk through it while workers go
        // on appending.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    // Guards both lists. A worker appends to them under one lock, so entry i of `calls_` and entry
    // i of `threads_` belong to the same call.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

TEST(ThreadedLoadingTest, APassRunsEveryWorkerInOrderEvenAfterOneFails) {
    CallLog log;
    // Runs on the calling thread, with a worker in the middle that throws. The exception must be
    // absorbed inside the pass: it may neither reach the test nor keep "art" from running.
    ThreadedLoading::runPass(
        {log.worker("cache"), [] { throw std::runtime_error("broken worker"); }, log.worker("art")});
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"cache", "art"}));
}

TEST(ThreadedLoadingTest, TheThreadRunsPassesUntilStoppedAndJoined) {
    CallLog log;
    // Written on the loading thread and read on this one, hence atomic.
    std::atomic<std::thread::id> factoryThread{};
    ThreadedLoading loading(
        [&] {
            factoryThread = std::this_thread::get_id();
            return std::vector<ThreadedLoading::Worker>{log.worker("first"), log.worker("second")};
        },
        0.001);
    // Constructing the object does not start the thread; startThread does.
    EXPECT_FALSE(loading.isRunning());
    loading.startThread();
    loading.startThread(); // running already: nothing
    EXPECT_TRUE(loading.isRunning());
    ASSERT_TRUE(loading.waitForPasses(3));
    loading.stopThread();
    EXPECT_FALSE(loading.isRunning());

    // The workers were built on the loading thread and ran there, in order, whole passes only.
    EXPECT_NE(factoryThread.load(), std::this_thread::get_id());
    const std::vector<std::string> calls = log.calls();
    const std::uint64_t passes = loading.passCount();
    EXPECT_GE(passes, 3u);
    // Two workers a pass, so three passes make six calls. A stop that cut a pass short would leave
    // an odd number here.
    ASSERT_EQ(calls.size(), 2 * passes);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], i % 2 == 0 ? "first" : "second");
        EXPECT_EQ(log.threads()[i], factoryThread.load());
    }

    // Stopped means stopped; stopping again is harmless; a new start goes on.
    EXPECT_EQ(loading.passCount(), passes);
    loading.stopThread();
    loading.startThread();
    // The thread is still running when the test ends. `loading` is destroyed first, while the log
    // and `factoryThread`, which its workers and factory refer to, still exist.
    EXPECT_TRUE(loading.waitForPasses(passes + 1));
}

TEST(ThreadedLoadingTest, StopWakesTheThreadFromItsPause) {
    // A pause far longer than any test: stop must not wait for it to end.
    ThreadedLoading loading([] { return std::vector<ThreadedLoading::Worker>{}; }, 3600.0);
    loading.startThread();
    ASSERT_TRUE(loading.waitForPasses(1));
    loading.stopThread();
    EXPECT_FALSE(loading.isRunning());
    // Being woken from the pause must end the thread and not begin a second pass.
    EXPECT_EQ(loading.passCount(), 1u);
}

TEST(ThreadedLoadingTest, TheApplicationsThreadStopsAtTheQuitNotice) {
    ThreadedLoading::start();
    ThreadedLoading::start(); // once only
    EXPECT_TRUE(ThreadedLoading::isStarted());
    // The check follows directly, without waiting, so the notice has to be handled before post
    // returns.
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification);
    EXPECT_FALSE(ThreadedLoading::isStarted());
    ThreadedLoading::start();
    EXPECT_TRUE(ThreadedLoading::isStarted());
    // Ends the process-wide thread, which would otherwise run on into the tests that follow.
    ThreadedLoading::stop();
    EXPECT_FALSE(ThreadedLoading::isStarted());
}

// --- the album-art loader -------------------------------------------------------

// An artwork file with one 1 x 1 raw record.
fs::path writeArtworkFile(const fs::path& path) {
    return test::ITCFile().record("ARGB", 1, 1, {0xFF, 0x10, 0x20, 0x30}).writeTo(path);
}

// Listens for the loader's notices and records, for each one, the item and whether its art was
// present at that moment. The observer may run on a loading thread, so its records are guarded by
// the mutex.
class TrackArtLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = NotificationCenter::defaultCenter().addObserver(
            TrackArtDoneLoadingNotif, [this](const Notification& n) {
                // The pointer form of any_cast answers null for a notice that carries another
                // type, which is then recorded as a null item rather than thrown as an exception.
                const auto* item = std::any_cast<ItemPtr>(&n.object);
                std::lock_guard lock(mutex_);
                done_.push_back(item ? item->get() : nullptr);
                artWhenAnnounced_.push_back(item && *item && (*item)->albumArt() != nullptr);
                EXPECT_EQ(n.sender, item ? item->get() : nullptr);
            });
    }

    // Sets the track's path without creating the audio file; only the artwork file is written, and
    // only on request.
    ItemPtr item(const std::string& file, bool withArt = false) {
        auto r = std::make_shared<TWITunesTrack>();
        r->locationOnMac = (tmp_ / file).string();
        if (withArt) {
            r->albumArtPath = writeArtworkFile(tmp_ / (file + ".itc")).string();
        }
        return TWLibraryOutlineItem::initWithITunesTrack(r);
    }
    std::vector<const TWLibraryOutlineItem*> done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    test::TempDir tmp_{"tarnwave-art-loader"};
    TrackArtLoader loader_;
    std::mutex mutex_;
    std::vector<const TWLibraryOutlineItem*> done_;
    std::vector<bool> artWhenAnnounced_;
    // Declared last and so destroyed first, while the mutex and the lists used by the observer
    // still exist.
    NotificationCenter::Token token_;
};

TEST_F(TrackArtLoaderTest, AnEmptyQueueDoesNothing) {
    loader_.process();
    EXPECT_TRUE(done().empty());
}

TEST_F(TrackArtLoaderTest, AnItemQueuedTwiceIsLoadedOnceTwoItemsOfOneFileBoth) {
    const ItemPtr a = item("a.mp3", true);
    // A second item for the same file. The queue tells items apart by the object and not by the
    // path, so both are loaded.
    const ItemPtr twin = a->copy();
    loader_.addLOI(a);
    // Neither the repeated item nor the null one is queued, which is why the count stays at 1.
    loader_.addLOI(a);
    loader_.addLOI(nullptr);
    EXPECT_EQ(loader_.pendingCount(), 1u);
    loader_.addLOI(twin);
    EXPECT_EQ(loader_.pendingCount(), 2u);
    // One pass more than there are items: the third finds the queue empty and must announce
    // nothing.
    for (int pass = 0; pass < 3; ++pass) {
        loader_.process();
    }
    EXPECT_EQ(done(), (std::vector<const TWLibraryOutlineItem*>{a.get(), twin.get()}));
    EXPECT_NE(a->albumArt(), nullptr);
    EXPECT_EQ(a->albumArtForQueue(), a->albumArt());

    // Asked for again later, it is loaded again.
    loader_.addLOI(a);
    // Repeats are refused only while an item is waiting; once it has been loaded it can be queued
    // anew, which makes the third announcement.
    loader_.process();
    EXPECT_EQ(done().size(), 3u);
}

TEST_F(TrackArtLoaderTest, OneItemPerPassInQueueOrderEachAnnouncedAfterItsLoad) {
    const ItemPtr items[] = {item("1.mp3", true), item("2.mp3"), item("3.mp3", true)};
    for (const ItemPtr& i : items) {
        loader_.addLOI(i);
    }
    for (std::size_t pass = 1; pass <= 3; ++pass) {
        loader_.process();
        ASSERT_EQ(done().size(), pass);
        EXPECT_EQ(done().back(), items[pass - 1].get());
    }
    // `artWhenAnnounced_` is read directly here, without a helper like done() that takes the lock.
    std::lock_guard lock(mutex_);
    // Announced once its art was in place; the item without art is announced too.
    EXPECT_EQ(artWhenAnnounced_, (std::vector<bool>{true, false, true}));
}

TEST_F(TrackArtLoaderTest, APlainFileIsAnnouncedWithoutArt) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the item is made from it.
    std::ofstream(tmp_ / "plain.mp3") << "x";
    const ItemPtr plain = TWLibraryOutlineItem::itemWithPath((tmp_ / "plain.mp3").string());
    ASSERT_NE(plain, nullptr);
    TrackArtLoader::findAlbumArtForLOI(plain); // the process-wide loader
    // Another loader than the fixture's own, but its notices go through the same default centre,
    // so the observer records them as well.
    TrackArtLoader::loader().process();
    EXPECT_EQ(done(), (std::vector<const TWLibraryOutlineItem*>{plain.get()}));
    EXPECT_EQ(plain->albumArt(), nullptr);
}

// The main thread queues items while the loading thread takes them.
TEST_F(TrackArtLoaderTest, QueueingWhileTheLoadingThreadWorks) {
    std::vector<ItemPtr> items;
    for (int i = 0; i < 30; ++i) {
        // Items 0, 3, 6 and so on have art, which mixes passes that read an artwork file with
        // passes that find none.
        items.push_back(item(std::to_string(i) + ".mp3", i % 3 == 0));
    }
    ThreadedLoading loading(
        [this] {
            return std::vector<ThreadedLoading::Worker>{[this] {
                loader_.process();
            }};
        },
        0.0001);
    loading.startThread();
    for (const ItemPtr& i : items) {
        loader_.addLOI(i);
    }
    while (loader_.pendingCount() > 0) {
        // Waits for a further pass instead of spinning on the count.
        loading.waitForPasses(loading.passCount() + 1);
    }
    // An empty queue does not prove that the last item has been announced, as it may still be in
    // work. Stopping joins the thread, so the pass under way has finished before the records are
    // counted.
    loading.stopThread();
    EXPECT_EQ(done().size(), items.size());
}

} // namespace
} // namespace tw
