// Engine notices: their hand-over to the notification thread, batching and
// coalescing, and their re-posting as the application's DJCore notifications
// with the track handle as object.

#include "engine/analysis/AnalysisLoadThread.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "engine/api/DJNotificationServer.h"
#include "engine/api/DJObject.h"
#include "engine/util/PlatformUtils.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include "../PlaybackTestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;
using PlatformUtils::kAudioStoppedNotice;
using PlatformUtils::kDataLoadedNotice;
using PlatformUtils::kTrackLengthFinalNotice;
using PlatformUtils::NoticeInfoForSoundId;
using PlatformUtils::SoundIdOfNoticeInfo;

// What an observer saw of one notification.
struct Seen {
    // The text is kept as a std::string, so the tests compare names by content and not by pointer.
    std::string name;
    std::uint32_t soundId = 0;          // engine notices: the id their DJObject carries
    // Each copy shares ownership, so a recorded handle stays alive as long as the recorder, or a
    // list copied from it, does.
    std::shared_ptr<DJAudioRef> handle; // DJCore notifications: their object
    // This and objectAddress are only ever compared, never followed, so it does not matter if the
    // object is gone when a test looks at them.
    const void* sender = nullptr;
    const void* objectAddress = nullptr;
    std::thread::id thread;
};

// Records every notification of the given names posted on a centre, from
// any thread, and lets the test wait for them.
class Recorder {
public:
    // The callbacks capture this, so the recorder must stay at one address for as long as the
    // tokens are held. Several names feed one list, which is how tests check the order across
    // different notifications.
    Recorder(NotificationCenter& center, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            tokens_.push_back(center.addObserver(name, [this](const Notification& n) { record(n); }));
        }
    }
    // The observers go before any member is destroyed, since a late callback would still use the
    // mutex and the list.
    ~Recorder() { stop(); }

    // Stops recording (waits for a call in progress).
    void stop() { tokens_.clear(); }

    // Waits until `count` notifications arrived; false after a generous bound
    // (a broken thread fails the test instead of hanging it).
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count is the total since construction, not since the last call: a test that has
        // waited for 1 waits for 2 next. Arrivals before the call count too, because the predicate
        // is checked before sleeping. Extra arrivals also satisfy it, so a test that needs an
        // exact number checks seen().size() afterwards.
        return arrived_.wait_for(lock, 30s, [&] { return seen_.size() >= count; });
    }
    std::vector<Seen> seen() const {
        // Returns a copy made under the lock, so a test can walk the list while the notification
        // thread is still recording.
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record(const Notification& n) {
        Seen s;
        s.name = n.name;
        s.sender = n.sender;
        s.thread = std::this_thread::get_id();
        // The pointer form of any_cast gives null on a type mismatch instead of throwing. A
        // notification with another kind of object, or none, is therefore still recorded, with the
        // default id, handle and address. The match is on the exact shared_ptr type, so the two
        // branches exclude each other.
        if (const auto* object = std::any_cast<std::shared_ptr<DJObject>>(&n.object)) {
            s.soundId = SoundIdOfNoticeInfo((*object)->pInfo());
            s.objectAddress = object->get();
        }
        if (const auto* handle = std::any_cast<std::shared_ptr<DJAudioRef>>(&n.object)) {
            s.handle = *handle;
            s.objectAddress = handle->get();
        }
        {
            // The scope ends before notify_all, so a woken waiter does not at once block on a
            // mutex still held here.
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(s));
        }
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Seen> seen_;
    // Holding the tokens is what keeps the observers registered; clearing the vector ends the
    // recording.
    std::vector<NotificationCenter::Token> tokens_;
};

// The sound id travels inside the info pointer itself, which points at nothing;
// SoundIdOfNoticeInfo turns it back into the number.
EngineNotice notice(const char* name, std::uint32_t soundId) {
    return {name, NoticeInfoForSoundId(soundId)};
}

// Reduces notices to comparable pairs, so one EXPECT_EQ checks names, ids, order and count
// together. The id is decoded from info here, while the overload for Seen uses the id that
// record() already decoded.
std::vector<std::pair<std::string, std::uint32_t>> namesAndIds(const std::vector<EngineNotice>& batch) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const EngineNotice& n : batch) {
        out.emplace_back(n.name, SoundIdOfNoticeInfo(n.info));
    }
    return out;
}

std::vector<std::pair<std::string, std::uint32_t>> namesAndIds(const std::vector<Seen>& seen) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const Seen& s : seen) {
        out.emplace_back(s.name, s.soundId);
    }
    return out;
}

// A progress notice is dropped when a later one for the same sound is in the same batch. The
// survivor keeps its own later place: with 5, 7, 5, final 5 the first 5 goes, so 7 now comes ahead
// of 5.
TEST(EngineNoticeCoalescingTest, OnlyTheNewestProgressNoticeOfEachSoundSurvives) {
    const char* loaded = kDataLoadedNotice;
    const char* final = kTrackLengthFinalNotice;
    const char* stopped = kAudioStoppedNotice;
    // The last row shows that the notices of one sound need not be adjacent. Of three progress
    // notices for sound 1 the last is kept, so the stop of sound 9, posted second, ends up first.
    const struct {
        const char* what;
        std::vector<EngineNotice> batch;
        std::vector<std::pair<std::string, std::uint32_t>> want;
    } cases[] = {
        {"empty", {}, {}},
        {"sound 5, 7, 5 again, then 5's final length",
         {notice(loaded, 5), notice(loaded, 7), notice(loaded, 5), notice(final, 5)},
         {{loaded, 7}, {loaded, 5}, {final, 5}}},
        {"other notices are never removed",
         {notice(stopped, 3), notice(stopped, 3), notice(final, 3), notice(final, 3)},
         {{stopped, 3}, {stopped, 3}, {final, 3}, {final, 3}}},
        {"progress after the final length keeps both",
         {notice(final, 2), notice(loaded, 2)},
         {{final, 2}, {loaded, 2}}},
        {"a run of one sound's progress",
         {notice(loaded, 1), notice(stopped, 9), notice(loaded, 1), notice(loaded, 1)},
         {{stopped, 9}, {loaded, 1}}},
    };
    for (const auto& c : cases) {
        // Coalescing edits the vector in place and the table is const, so each case works on a
        // copy.
        std::vector<EngineNotice> batch = c.batch;
        CoalesceProgressNotices(batch);
        EXPECT_EQ(namesAndIds(batch), c.want) << c.what;
    }
}

// 0x100000005 has 5 in its low 32 bits, so both notices count as sound 5 although their info
// pointers differ. A comparison of whole pointers would keep both.
TEST(EngineNoticeCoalescingTest, SoundsAreComparedByTheirThirtyTwoBitId) {
    if (sizeof(void*) < 8) {
        GTEST_SKIP() << "pointers hold no more than 32 bits";
    }
    std::vector<EngineNotice> batch = {
        {kDataLoadedNotice, reinterpret_cast<void*>(std::uintptr_t(0x100000005ull))},
        {kDataLoadedNotice, NoticeInfoForSoundId(5)},
    };
    CoalesceProgressNotices(batch);
    ASSERT_EQ(batch.size(), 1u);
    // The raw pointers are compared because both decode to 5; only the pointer tells that the
    // second notice is the one that survived.
    EXPECT_EQ(batch[0].info, NoticeInfoForSoundId(5));
}

// A server on its own queue and centre, so tests do not share state.
class NotificationServerTest : public ::testing::Test {
protected:
    // As fixture members, the queue and the centre are built before the server and recorder in a
    // test body and outlive them. The server works on these two objects, so they have to.
    EngineNoticeQueue queue_;
    NotificationCenter center_;
};

// The server is never started here. DeliverBatch runs on the test's own thread, so the results can
// be read straight after it, without waiting.
TEST_F(NotificationServerTest, ABatchIsPostedInOrderWithTheNoticeAsObject) {
    Recorder recorder(center_, {kDataLoadedNotice, kTrackLengthFinalNotice, kAudioStoppedNotice});
    DJNotificationServer server(queue_, center_);
    ASSERT_TRUE(queue_.Post(kDataLoadedNotice, NoticeInfoForSoundId(5)));
    ASSERT_TRUE(queue_.Post(kDataLoadedNotice, NoticeInfoForSoundId(7)));
    ASSERT_TRUE(queue_.Post(kDataLoadedNotice, NoticeInfoForSoundId(5)));
    ASSERT_TRUE(queue_.Post(kTrackLengthFinalNotice, NoticeInfoForSoundId(5)));
    ASSERT_TRUE(queue_.Post(kAudioStoppedNotice, NoticeInfoForSoundId(7)));

    // Five notices were posted, but the first progress notice for sound 5 is superseded by the
    // third post, so four are delivered. The return value counts what was posted on the centre,
    // not what was taken from the queue.
    EXPECT_EQ(server.DeliverBatch(), 4u);
    const std::vector<Seen> seen = recorder.seen();
    const std::vector<std::pair<std::string, std::uint32_t>> want = {{kDataLoadedNotice, 7},
                                                                     {kDataLoadedNotice, 5},
                                                                     {kTrackLengthFinalNotice, 5},
                                                                     {kAudioStoppedNotice, 7}};
    EXPECT_EQ(namesAndIds(seen), want);
    for (const Seen& s : seen) {
        ASSERT_NE(s.objectAddress, nullptr) << s.name << ": the object is a DJObject";
        EXPECT_EQ(s.sender, s.objectAddress) << s.name;
    }
    EXPECT_EQ(server.DeliverBatch(), 0u);
    // The call that found an empty queue and returned 0 still counts as a batch.
    EXPECT_EQ(server.BatchCount(), 2u);
}

// Coalescing looks no further than one batch. Once the first notice has been delivered it cannot
// be replaced, so the second for the same sound must be delivered as well.
TEST_F(NotificationServerTest, ProgressNoticesInDifferentBatchesAreBothDelivered) {
    Recorder recorder(center_, {kDataLoadedNotice});
    DJNotificationServer server(queue_, center_);
    queue_.Post(kDataLoadedNotice, NoticeInfoForSoundId(4));
    server.DeliverBatch();
    queue_.Post(kDataLoadedNotice, NoticeInfoForSoundId(4));
    server.DeliverBatch();
    EXPECT_EQ(recorder.seen().size(), 2u);
}

TEST_F(NotificationServerTest, NoticesFromManyThreadsArriveOnTheNotificationThread) {
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    // Stop notices are used because they are never coalesced. Progress notices could be merged
    // within a batch, and an exact total could not be expected.
    Recorder recorder(center_, {kAudioStoppedNotice});
    DJNotificationServer server(queue_, center_);
    server.Start();
    EXPECT_TRUE(server.IsRunning());

    // Sized in advance so that each thread writes only its own element; the test reads them after
    // the joins, so no lock is needed.
    std::vector<std::thread::id> posterIds(kPosters);
    std::vector<std::thread> posters;
    std::latch ready(kPosters);
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            posterIds[std::size_t(p)] = std::this_thread::get_id();
            // Holds every poster until all four have arrived, so that their posts really compete
            // for the queue.
            ready.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                // Poster p's notices carry ids p*1000+1 ... in order.
                const auto id = std::uint32_t(p * 1000 + i + 1);
                // Post may refuse a notice, so it is retried until accepted. Without the retry a
                // refused notice would be lost and the total of 800 never reached.
                while (!queue_.Post(kAudioStoppedNotice, NoticeInfoForSoundId(id))) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : posters) {
        t.join();
    }
    // The joins only prove that all notices were queued; their delivery has to be waited for
    // separately.
    ASSERT_TRUE(recorder.waitFor(kPosters * kEach));
    server.Stop();
    EXPECT_FALSE(server.IsRunning());

    const std::vector<Seen> seen = recorder.seen();
    ASSERT_EQ(seen.size(), std::size_t(kPosters * kEach));
    const std::thread::id deliverer = seen.front().thread;
    EXPECT_NE(deliverer, std::this_thread::get_id());
    EXPECT_EQ(std::count(posterIds.begin(), posterIds.end(), deliverer), 0);
    std::vector<std::uint32_t> lastOfPoster(kPosters, 0);
    for (const Seen& s : seen) {
        ASSERT_EQ(s.thread, deliverer) << "every notice on the one notification thread";
        ASSERT_EQ(s.name, kAudioStoppedNotice);
        // Each poster's notices keep their order.
        const std::size_t p = s.soundId / 1000;
        // Ids run from p*1000+1 to p*1000+200, so the division gives back the poster: 2150 / 1000
        // is 2. The bound is asserted because p indexes lastOfPoster next.
        ASSERT_LT(p, std::size_t(kPosters));
        // Strictly greater also catches a notice delivered twice. Starting from 0 works for poster
        // 0 too, whose first id is 1.
        EXPECT_GT(s.soundId, lastOfPoster[p]);
        lastOfPoster[p] = s.soundId;
    }
}

TEST_F(NotificationServerTest, AnIdleServerTakesNoBatchUntilANoticeComes) {
    Recorder recorder(center_, {kAudioStoppedNotice});
    DJNotificationServer server(queue_, center_);
    // A progress condition: the bound only keeps a broken build from hanging the test.
    using test::waitUntil;
    server.Start();
    // The second round shows that the server goes back to waiting after it has delivered
    // something, not just after its start.
    for (const std::uint32_t id : {9u, 10u}) {
        ASSERT_TRUE(waitUntil([&] { return server.IsWaitingForNotices(); })) << "waits for a notice";
        const std::uint64_t batches = server.BatchCount();
        EXPECT_TRUE(server.IsWaitingForNotices());
        EXPECT_EQ(server.BatchCount(), batches) << "no batch while it waits";
        // waitFor counts from the recorder's construction, so the target is what has been seen so
        // far plus one.
        const std::size_t seen = recorder.seen().size();
        ASSERT_TRUE(queue_.Post(kAudioStoppedNotice, NoticeInfoForSoundId(id)));
        ASSERT_TRUE(recorder.waitFor(seen + 1)) << "the notice ends the wait";
        EXPECT_EQ(recorder.seen().back().soundId, id);
    }
    server.Stop();
    EXPECT_FALSE(server.IsRunning()) << "a waiting server stops";
}

TEST_F(NotificationServerTest, AStoppedServerLeavesNoticesQueuedForTheNextStart) {
    Recorder recorder(center_, {kTrackLengthFinalNotice});
    DJNotificationServer server(queue_, center_);
    server.Start();
    server.Stop();
    server.Stop(); // twice is harmless
    queue_.Post(kTrackLengthFinalNotice, NoticeInfoForSoundId(3));
    // No delivery thread is running at this point, so the check cannot race with a late delivery.
    EXPECT_TRUE(recorder.seen().empty());

    server.Start();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.seen().front().soundId, 3u);
}

TEST_F(NotificationServerTest, AnObserverMayStopTheServer) {
    DJNotificationServer server(queue_, center_);
    // Raised on the delivery thread and read on the test's thread, hence atomic.
    std::atomic<int> calls{0};
    NotificationCenter::Token token = center_.addObserver(kAudioStoppedNotice, [&](const Notification&) {
        server.Stop(); // on the delivery thread: must not wait for itself
        calls.fetch_add(1);
    });
    // Added after the observer that stops the server. The check that the server no longer runs
    // relies on Stop() having been called by the time the recorder sees the notice.
    Recorder recorder(center_, {kAudioStoppedNotice});
    server.Start();
    queue_.Post(kAudioStoppedNotice, NoticeInfoForSoundId(1));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_FALSE(server.IsRunning());
    server.Stop(); // joins the thread that ended itself
    server.Start();
    queue_.Post(kAudioStoppedNotice, NoticeInfoForSoundId(2));
    ASSERT_TRUE(recorder.waitFor(2));
    server.Stop();
    EXPECT_EQ(calls.load(), 2);
}

// The process-wide path: PlatformUtils::PostNotification, the shared queue
// and server, the default centre.
class SharedNotificationsTest : public ::testing::Test {
protected:
    // The shared queue lives as long as the process, so notices left by an earlier test would
    // otherwise be delivered into this one.
    void SetUp() override { drainSharedQueue(); }
    // The order matters: re-posting ends first, then the delivery thread, and only then is the
    // queue emptied, so that notices still queued when the server stopped are removed too.
    void TearDown() override {
        DJCoreNotifications::stopService();
        DJNotificationServer::Shared().Stop();
        drainSharedQueue();
    }
    static void drainSharedQueue() {
        EngineNotice drop;
        // Take returns false once the queue is empty; each notice taken is simply overwritten by
        // the next.
        while (EngineNoticeQueue::Shared().Take(drop)) {
        }
    }
};

TEST_F(SharedNotificationsTest, EightThreadsPostTheirFirstNoticesAtOnce) {
    constexpr int kThreads = 8;
    Recorder recorder(NotificationCenter::defaultCenter(), {kDataLoadedNotice});
    // Counts nine: the eight posters and the test's thread, so no poster goes ahead before the
    // test is ready to start the server.
    std::latch start(kThreads + 1);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            start.arrive_and_wait();
            PlatformUtils::PostNotification(kDataLoadedNotice, NoticeInfoForSoundId(std::uint32_t(t + 1)));
        });
    }
    start.arrive_and_wait();
    // Starting while the posts are under way covers both cases: notices queued before the thread
    // runs and notices that arrive while it does.
    DJNotificationServer::Shared().Start();
    for (std::thread& t : posters) {
        t.join();
    }
    ASSERT_TRUE(recorder.waitFor(kThreads));
    std::vector<std::uint32_t> ids;
    for (const Seen& s : recorder.seen()) {
        ids.push_back(s.soundId);
    }
    // The order between threads is not fixed, so only the set of ids is compared. Each thread uses
    // its own sound id, so coalescing removes none of these progress notices even if they share a
    // batch.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Real track handles on an engine whose output is pulled by hand.
class CoreNotificationsTest : public SharedNotificationsTest {
protected:
    void SetUp() override {
        SharedNotificationsTest::SetUp();
        UserDefaults::resetStandard({});
        DJAudioEngine::shutdownForTesting();
        auto backend = std::make_unique<ManualAudioBackend>(test::twoOutputs());
        backend->SetDefaultOutputDevice(0);
        // Taken before the unique_ptr is moved away. The fixture drives the backend through this
        // pointer but no longer owns it.
        backend_ = backend.get();
        // A fatal failure in SetUp makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(DJAudioEngine::startEngine(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr}));
        // Only the notices these tests post: the files' own analysis waits
        // (shutting the engine down drops it).
        AnalysisLoadThread::Shared().SetHeld(true);
        DJCoreNotifications::startService();
    }
    // Notices stop before the engine is shut down, so none is being matched to a handle while the
    // engine goes away.
    void TearDown() override {
        SharedNotificationsTest::TearDown();
        DJAudioEngine::shutdownForTesting();
        UserDefaults::resetStandard({});
    }

    // Each call makes a separate handle with its own sound id, even though the file is the same.
    // Callers check the result for null.
    static std::shared_ptr<DJAudioRef> oneSecondHandle() {
        return DJAudioRef::initWithFile(test::RampFiles::get().oneSecond().string(), false);
    }
    int primaryStream() const { return test::openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds); }

    ManualAudioBackend* backend_ = nullptr;
};

TEST_F(CoreNotificationsTest, EachNoticeReachesTheApplicationWithItsHandle) {
    Recorder recorder(NotificationCenter::defaultCenter(),
                      {DJCore_AudioLoadedNotif, DJCore_AudioSizeFinalNotif, DJCore_AudioStoppedNotif});
    const std::shared_ptr<DJAudioRef> first = oneSecondHandle();
    const std::shared_ptr<DJAudioRef> second = oneSecondHandle();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->UID(), second->UID());

    // The second handle's notices go first and the first handle's last, so a lookup by creation
    // order instead of by id would be caught.
    PlatformUtils::PostNotification(kDataLoadedNotice, NoticeInfoForSoundId(second->UID()));
    PlatformUtils::PostNotification(kTrackLengthFinalNotice, NoticeInfoForSoundId(second->UID()));
    PlatformUtils::PostNotification(kAudioStoppedNotice, NoticeInfoForSoundId(first->UID()));
    ASSERT_TRUE(recorder.waitFor(3));

    const std::vector<Seen> seen = recorder.seen();
    // Asserted and not just expected, because the loop below indexes want by the position in seen.
    ASSERT_EQ(seen.size(), 3u);
    const struct {
        const char* name;
        const DJAudioRef* handle;
    } want[] = {
        {DJCore_AudioLoadedNotif, second.get()},
        {DJCore_AudioSizeFinalNotif, second.get()},
        {DJCore_AudioStoppedNotif, first.get()},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].name, want[i].name);
        EXPECT_EQ(seen[i].handle.get(), want[i].handle) << want[i].name;
        EXPECT_EQ(seen[i].sender, want[i].handle) << want[i].name << ": observers can filter by handle";
        EXPECT_NE(seen[i].thread, std::this_thread::get_id()) << want[i].name;
    }
}

TEST_F(CoreNotificationsTest, ANoticeForAGoneHandleIsDropped) {
    Recorder recorder(NotificationCenter::defaultCenter(),
                      {DJCore_AudioLoadedNotif, DJCore_AudioSizeFinalNotif, DJCore_AudioStoppedNotif});
    std::shared_ptr<DJAudioRef> gone = oneSecondHandle();
    ASSERT_TRUE(gone);
    // The id has to be read while the handle still exists; it is all that is left to post with
    // afterwards.
    const std::uint32_t goneId = gone->UID();
    gone.reset(); // its last owner lets go: the handle and its sound are destroyed
    // A newer handle (whose sound may sit where the old one was) must not be
    // taken for the old sound.
    const std::shared_ptr<DJAudioRef> live = oneSecondHandle();
    ASSERT_TRUE(live);

    PlatformUtils::PostNotification(kAudioStoppedNotice, NoticeInfoForSoundId(goneId));
    PlatformUtils::PostNotification(kDataLoadedNotice, NoticeInfoForSoundId(goneId));
    PlatformUtils::PostNotification(kTrackLengthFinalNotice, NoticeInfoForSoundId(goneId));
    // Covers the id that stands for no sound, beside the id of a sound that once existed.
    PlatformUtils::PostNotification(kAudioStoppedNotice, NoticeInfoForSoundId(DJAudioRef::kNoSoundUID));
    // Delivered in order: once this one arrives the others were handled.
    PlatformUtils::PostNotification(kTrackLengthFinalNotice, NoticeInfoForSoundId(live->UID()));
    ASSERT_TRUE(recorder.waitFor(1));
    DJCoreNotifications::stopService();

    const std::vector<Seen> seen = recorder.seen();
    // A re-posted notice for the gone sound would have come before the live one and raised the
    // count, so exactly one entry proves that all four were dropped.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, DJCore_AudioSizeFinalNotif);
    EXPECT_EQ(seen[0].handle, live);
}

TEST_F(CoreNotificationsTest, ANoticeWithoutAnEngineObjectIsIgnored) {
    // Only the application's name is watched, so the posts below are not recorded themselves; they
    // would show up only if they were re-posted.
    Recorder recorder(NotificationCenter::defaultCenter(), {DJCore_AudioStoppedNotif});
    const std::shared_ptr<DJAudioRef> live = oneSecondHandle();
    ASSERT_TRUE(live);
    // Someone else posting under an engine notice's name, with no or another object.
    NotificationCenter::defaultCenter().post(kAudioStoppedNotice);
    NotificationCenter::defaultCenter().post(kAudioStoppedNotice, nullptr, {}, std::string("not a notice"));
    // The object has the expected type but is empty, so checking the type alone is not enough to
    // accept it.
    NotificationCenter::defaultCenter().post(kAudioStoppedNotice, nullptr, {}, std::shared_ptr<DJObject>());
    PlatformUtils::PostNotification(kAudioStoppedNotice, NoticeInfoForSoundId(live->UID()));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.seen().size(), 1u);
}

TEST_F(CoreNotificationsTest, ASoundThatRunsOutInTheCallbackReportsItsHandleStopped) {
    Recorder recorder(NotificationCenter::defaultCenter(), {DJCore_AudioStoppedNotif});
    const std::shared_ptr<DJAudioRef> handle = oneSecondHandle();
    ASSERT_TRUE(handle);
    handle->play();
    const int stream = primaryStream();
    ASSERT_NE(stream, 0);
    constexpr unsigned long kBlockFrames = 512;
    // A little more than the one-second track.
    for (unsigned long pulled = 0; pulled < 48000; pulled += kBlockFrames) {
        // Steps of 512 frames up to 48000 take 94 pulls, 48128 frames in all. An empty result
        // would mean that nothing was rendered, so the test stops at once.
        ASSERT_FALSE(backend_->Pull(stream, kBlockFrames).empty());
    }
    ASSERT_TRUE(recorder.waitFor(1));
    // At least one stop is required, not exactly one, so every recorded one is checked. The test's
    // thread does the pulling, yet the notification has to arrive on another thread.
    for (const Seen& s : recorder.seen()) {
        EXPECT_EQ(s.handle, handle);
        EXPECT_NE(s.thread, std::this_thread::get_id());
    }
}

TEST(PlatformUtilsTest, DeleteFileRemovesAFileAndLogsAMissingOne) {
    test::LogCapture log;
    test::TempDir dir("tarnwave-delete");
    const std::filesystem::path file = dir.path() / "part.wav";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before it is deleted.
    std::ofstream(file) << "data";
    PlatformUtils::DeleteFile(file.c_str());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(log.lines().empty());

    // The same path again, now missing: the call must return normally and log one line that names
    // the file.
    PlatformUtils::DeleteFile(file.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("PlatformUtils::DeleteFile - ERROR trying to delete file: "),
              std::string::npos);
    EXPECT_NE(log.lines()[0].find("part.wav"), std::string::npos);
}

TEST(PlatformUtilsTest, TimeAndTemporaryFolder) {
    FakeClock clock;
    clock.setWall(1000.5);
    Clock::install(&clock);
    // Exact comparison is fine here, since 1000.5 has an exact binary representation.
    EXPECT_EQ(PlatformUtils::GetTime(), 1000.5);
    // The installed clock is a local object, so it must be taken out before the test returns, or
    // later time reads would use a destroyed one.
    Clock::install(nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(PlatformUtils::TemporaryFolder()));
}

} // namespace
} // namespace tw
