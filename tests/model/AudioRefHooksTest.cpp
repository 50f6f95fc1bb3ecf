// The application's hooks on the track handle: the cached beats and cues a
// new handle starts with, cue and beat saves into the analysis cache, the
// change notifications, and the weak link from a handle to its item.

#include "ModelTestSupport.h"

#include "engine/analysis/AnalysisPass.h"
#include "engine/analysis/SteadyBeatGrid.h"
#include "engine/sound/DJSound.h"
#include "model/CommonData.h"
#include "model/DJAudioRefAdditions.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/TrackInfoCache.h"

#include "support/AudioFixtures.h"
#include "support/BeatPatternTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Counts the change notifications and where they arrived.
class NotificationLog {
public:
    // The callback captures this and may run on whichever thread posts, so it writes under the
    // lock. It appends one entry to each of three vectors, so index i in threads(), objects() and
    // senders() describes the same notification. token_ is declared last and therefore destroyed
    // first, before the vectors and the mutex the callback uses.
    explicit NotificationLog(const char* name) {
        token_ = NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            // The pointer form of any_cast answers null instead of throwing when the object is of
            // another type. Null is then recorded, which keeps the three vectors equally long. The
            // handle is kept as a bare address for comparison, so the log does not prolong its
            // life.
            const auto* handle = std::any_cast<std::shared_ptr<DJAudioRef>>(&n.object);
            objects_.push_back(handle ? handle->get() : nullptr);
            senders_.push_back(n.sender);
        });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return int(threads_.size());
    }
    // Answers a copy made under the lock, so a test can index it while another thread adds
    // entries.
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<const DJAudioRef*> objects() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    std::vector<const void*> senders() const {
        std::lock_guard lock(mutex_);
        return senders_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
    std::vector<const DJAudioRef*> objects_;
    std::vector<const void*> senders_;
    NotificationCenter::Token token_;
};

class AudioRefHooksTest : public test::EngineTest {
protected:
    // The hooks go in before a test makes its first handle, because a handle takes its cached cues
    // and beats when it is created.
    void SetUp() override {
        test::EngineTest::SetUp();
        DJAudioRefAdditions::install();
        file_ = tmp_ / "track.wav";
        test::makeRampWav(tmp_.path(), 44100 * 2, "track.wav");
    }

    static TrackInfoCache& cache() { return TrackInfoCache::cache(); }
    // The cache is keyed by the same file_.string(), so a test that wants a handle to start with
    // stored values has to fill the cache before calling this.
    std::shared_ptr<DJAudioRef> handle(bool isTT = false) {
        return DJAudioRef::initWithFile(file_.string(), isTT);
    }

    test::TempDir tmp_{"tarnwave-hooks"};
    fs::path file_;
};

TEST_F(AudioRefHooksTest, ANewHandleStartsWithTheCachedCuesPositiveOnly) {
    // The slots are kept and not closed up: 1.5 and 7.25 stay at 0 and 3, while the 0.0 at slot 2
    // comes out as -1.0, the value for a cue that is not set. Zero therefore counts as not set
    // when read from the cache.
    cache().setCueTimes(std::vector<float>{1.5f, -1.0f, 0.0f, 7.25f}, file_.string());
    const auto h = handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->cueTimes(), (DJAudioRef::CueTimes{1.5f, -1.0f, -1.0f, 7.25f}));
}

TEST_F(AudioRefHooksTest, TheCacheLookUpsAnswerWhatTheCacheHoldsForThePath) {
    // This object is separate from the installed hooks. Both work on the one shared cache, so it
    // can be asked directly. For a path without an entry the two look-ups differ: beats answer a
    // null pointer, cues an empty optional.
    DJAudioRefAdditions hooks;
    const auto h = handle();
    const std::string path = file_.string();
    const std::string other = (tmp_ / "other.wav").string();
    EXPECT_EQ(hooks.cachedBeatTimesForPath(*h, path), nullptr);
    EXPECT_EQ(hooks.cachedCueTimesForPath(*h, path), std::nullopt);

    const std::vector<float> beats = {0.5f, 1.0f, 1.5f};
    cache().setBeatTimes(beats, path);
    cache().setCueTimes(std::vector<float>{2.0f}, path);
    const auto cachedBeats = hooks.cachedBeatTimesForPath(*h, path);
    ASSERT_NE(cachedBeats, nullptr);
    EXPECT_EQ(*cachedBeats, beats);
    // The list comes back at its stored length, here one entry, and is not filled up to the four
    // slots of a handle.
    EXPECT_EQ(hooks.cachedCueTimesForPath(*h, path), (std::vector<float>{2.0f}));
    // The path argument decides, not the handle: the same handle asked about another path finds
    // nothing.
    EXPECT_EQ(hooks.cachedBeatTimesForPath(*h, other), nullptr);
}

TEST_F(AudioRefHooksTest, ChangingACueStoresAllFourInIndexOrder) {
    const auto h = handle();
    h->setCue(0, 1.0f);
    h->setCue(2, 4.5f);
    // Each setCue writes the whole list, so slots 1 and 3, never set, are stored as -1.0 and the
    // position in the list remains the cue's index.
    EXPECT_EQ(cache().cueTimesForPath(file_.string()), (std::vector<float>{1.0f, -1.0f, 4.5f, -1.0f}));
    // 0.25 now lies before cue 0 at 1.0, yet it stays in slot 2: the stored list is not sorted by
    // time.
    h->setCue(2, 0.25f);
    EXPECT_EQ(cache().cueTimesForPath(file_.string()), (std::vector<float>{1.0f, -1.0f, 0.25f, -1.0f}));
    h->setCue(0, -1.0f);
    EXPECT_EQ(cache().cueTimesForPath(file_.string()), (std::vector<float>{-1.0f, -1.0f, 0.25f, -1.0f}))
        << "a cleared cue is stored as not set";
}

TEST_F(AudioRefHooksTest, RebuiltBeatsAreStoredUnderTheHandlesPathAndAnnouncedOnTheMainThread) {
    NotificationLog data(AudioDataChangedNotification);
    const auto h = handle();
    // The first analysis can store and announce beats of its own. Waiting for it, taking its
    // result and pumping the queue gets that out of the way, so the count read next is a steady
    // baseline.
    waitForAnalysis(h);
    h->beatTimes(); // takes whatever the analysis left
    mainThread_->pump();
    const int before = data.count();
    const float beats[] = {0.25f, 0.75f, 1.25f};
    h->soundRef()->SetBeats(3, beats); // as the analysis does
    // The handle is asked for its beats before the cache is read, since it takes a changed list
    // from the sound when asked.
    ASSERT_NE(h->beatTimes(), nullptr);
    EXPECT_EQ(cache().beatTimesForPath(file_.string()), (std::vector<float>{0.25f, 0.75f, 1.25f}));
    // The cache is already written at this point, while the notification still sits in the main
    // thread's queue. It arrives with the pump.
    EXPECT_EQ(data.count(), before);
    mainThread_->pump();
    ASSERT_EQ(data.count(), before + 1);
    EXPECT_EQ(data.objects().back(), h.get());
    // Asked again without a change: nothing is stored or announced.
    h->beatTimes();
    mainThread_->pump();
    EXPECT_EQ(data.count(), before + 1);
}

// An entry stored by an earlier version holds a grid whose beat lengths
// wander; the handle does not start with it, the track is analysed again,
// and the new, steady grid replaces the old one while the entry's cue points
// stay. Loaded again, the track starts with that grid, runs no beat analysis
// and keeps the grid and its tempo.
TEST_F(AudioRefHooksTest, AnEarlierVersionsGridIsAnalysedAgainOnceAndTheCuesStay) {
    test::BeatPatternSpec spec;
    spec.bpm = 124.0;
    spec.seconds = 30.0;
    const std::string path = test::makeBeatPatternWav(tmp_.path(), spec, "steady.wav").string();
    const std::vector<double> truth = test::trueBeats(spec);
    std::vector<float> wandering;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        // At 124 BPM the true beats are about 0.484 s apart. Shifting even beats by +20 ms and odd
        // ones by -15 ms makes the lengths alternate between about 0.449 s and 0.519 s, which is
        // not a steady grid.
        wandering.push_back(float(truth[k] + (k % 2 == 0 ? 0.02 : -0.015)));
    }
    const std::vector<float> cues{3.0f, -1.0f, 12.5f, -1.0f};
    cache().setBeatTimes(wandering, path);
    cache().setCueTimes(cues, path);

    // The counter runs on across tests, so only the difference from this value means anything.
    const std::uint64_t analysesBefore = BeatAnalysesRun();
    auto h = DJAudioRef::initWithFile(path, false);
    ASSERT_NE(h, nullptr);
    // The wandering grid is never the handle's beat list, not even while
    // the analysis runs.
    const auto first = h->beatTimes();
    // Both outcomes are possible, depending on timing: null while the analysis is still running, a
    // steady grid if it has already finished.
    EXPECT_TRUE(first == nullptr || IsSteadyBeatGrid(*first));
    waitForAnalysis(h);
    const auto beats = h->beatTimes();
    ASSERT_NE(beats, nullptr);
    // This also rules out an empty list, for which min_element would answer end() and the
    // dereference below would be invalid.
    ASSERT_GE(beats->size(), truth.size() - 1);
    for (double t : truth) {
        const auto near = std::min_element(beats->begin(), beats->end(), [t](float a, float b) {
            return std::fabs(double(a) - t) < std::fabs(double(b) - t);
        });
        // The 10 ms tolerance is smaller than both shifts of the stored grid, 20 and 15 ms, so the
        // old beats could not pass here.
        EXPECT_NEAR(double(*near), t, 0.010);
    }
    EXPECT_EQ(cache().beatTimesForPath(path), *beats);
    EXPECT_EQ(cache().cueTimesForPath(path), cues);
    EXPECT_EQ(h->cueTimes(), (DJAudioRef::CueTimes{3.0f, -1.0f, 12.5f, -1.0f}));

    EXPECT_EQ(BeatAnalysesRun(), analysesBefore + 1);
    const float bpm = h->bpm();
    EXPECT_NEAR(bpm, 124.0f, 0.05f);

    // Stored by this version, the grid is taken as it is.
    DJAudioRefAdditions hooks;
    EXPECT_NE(hooks.cachedBeatTimesForPath(*h, path), nullptr);
    // The first handle is let go before the file is loaded again, so the second one has to start
    // from the cache entry.
    h.reset();
    const auto again = DJAudioRef::initWithFile(path, false);
    ASSERT_NE(again, nullptr);
    // The wait comes before the counter is read; otherwise a second analysis still under way could
    // be missed.
    waitForAnalysis(again);
    EXPECT_EQ(BeatAnalysesRun(), analysesBefore + 1) << "loaded again: no second beat analysis";
    ASSERT_NE(again->beatTimes(), nullptr);
    EXPECT_EQ(*again->beatTimes(), *beats);
    EXPECT_NEAR(again->bpm(), bpm, 0.01f);
    EXPECT_EQ(cache().beatTimesForPath(path), *beats);
    EXPECT_EQ(cache().cueTimesForPath(path), cues);
    EXPECT_EQ(again->cueTimes(), (DJAudioRef::CueTimes{3.0f, -1.0f, 12.5f, -1.0f}));
}

// A track whose analysis finds no grid leaves no beats in its entry: the
// next load finds no cached beat list and analyses it again.
TEST_F(AudioRefHooksTest, ATrackWithoutAGridIsAnalysedAgainOnTheNextLoad) {
    const std::uint64_t analysesBefore = BeatAnalysesRun();
    // The handle lives for one round, so the second load starts after the first handle is gone.
    // The expected count is the baseline plus 1, then plus 2.
    for (std::uint64_t load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        const auto h = handle();
        ASSERT_NE(h, nullptr);
        waitForAnalysis(h);
        const auto beats = h->beatTimes();
        EXPECT_TRUE(beats == nullptr || beats->empty());
        EXPECT_EQ(BeatAnalysesRun(), analysesBefore + load);
        const auto stored = cache().beatTimesForPath(file_.string());
        // A missing entry and an entry with an empty beat list both count as no stored beats.
        EXPECT_TRUE(!stored || stored->empty());
    }
}

TEST_F(AudioRefHooksTest, PlayCountChangesOnlyWhenThePlayStateChanges) {
    NotificationLog log(PlaycountChangedNotification);
    const auto h = handle();
    const struct {
        const char* what;
        bool play;
        int added;
    } steps[] = {{"start from stopped", true, 1},
                 {"start while playing", true, 0},
                 {"stop while playing", false, 1},
                 {"stop while stopped", false, 0}};
    int expected = 0;
    // The steps build on each other: each starts from the play state the previous one left, so
    // their order matters. The running total goes 1, 1, 2, 2.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.play ? h->play() : h->stop();
        // The notification is queued for the main thread, so without this pump the count would lag
        // behind.
        mainThread_->pump();
        expected += s.added;
        EXPECT_EQ(log.count(), expected);
    }
    for (std::thread::id id : log.threads()) {
        EXPECT_EQ(id, std::this_thread::get_id()); // delivered by the main-thread pump
    }
}

TEST_F(AudioRefHooksTest, ASpeedChangeIsAnnouncedAtOnceOnTheChangingThread) {
    NotificationLog speed(SpeedChangedNotification);
    const auto h = handle();
    // The join makes sure that setSpeed has returned. Nothing is pumped before the count, so a
    // count of 1 means the observer ran inside the call.
    std::thread([&] { h->setSpeed(1.1f); }).join();
    ASSERT_EQ(speed.count(), 1);
    EXPECT_NE(speed.threads()[0], std::this_thread::get_id());
    EXPECT_EQ(speed.objects()[0], h.get());
}

TEST_F(AudioRefHooksTest, DataChangesReachTheMainThreadSpeedChangesTheCallingThread) {
    NotificationLog data(AudioDataChangedNotification);
    NotificationLog speed(SpeedChangedNotification);
    DJAudioRefAdditions hooks;
    const auto h = handle();

    // The data change is sent first but arrives last: it waits for the pump, while the speed
    // change is delivered before the thread ends.
    std::thread([&] {
        hooks.notifyDataChanged(*h);
        hooks.notifySpeedChanged(*h);
    }).join();
    EXPECT_EQ(data.count(), 0); // queued for the main thread
    ASSERT_EQ(speed.count(), 1);
    EXPECT_NE(speed.threads()[0], std::this_thread::get_id());
    EXPECT_EQ(speed.objects()[0], h.get());
    EXPECT_EQ(speed.senders()[0], h.get());

    mainThread_->pump();
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data.threads()[0], std::this_thread::get_id());
    EXPECT_EQ(data.objects()[0], h.get());
}

TEST_F(AudioRefHooksTest, TheItemLinkIsWeakAndSetOncePerItem) {
    const auto h = handle(true);
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = file_.string();
    TWLibraryOutlineItem::Ptr item = TWLibraryOutlineItem::initWithITunesTrack(r);
    // The baseline is taken before linking. A strong reference kept by the handle would raise it.
    const auto uses = item.use_count();

    EXPECT_EQ(DJAudioRefAdditions::loi(*h), nullptr);
    DJAudioRefAdditions::setLoi(*h, item);
    DJAudioRefAdditions::setLoi(*h, item); // the same again: nothing changes
    EXPECT_EQ(DJAudioRefAdditions::loi(*h), item);
    EXPECT_EQ(item.use_count(), uses); // the handle keeps no hold on it

    DJAudioRefAdditions::setLoi(*h, nullptr);
    EXPECT_EQ(DJAudioRefAdditions::loi(*h), nullptr);

    // Once the item goes, the handle forgets it.
    DJAudioRefAdditions::setLoi(*h, item);
    std::weak_ptr<TWLibraryOutlineItem> weakItem = item;
    item.reset();
    // Resetting the test's pointer is enough to destroy the item, so nothing else owned it. The
    // link then answers null and not a dangling pointer.
    EXPECT_TRUE(weakItem.expired());
    EXPECT_EQ(DJAudioRefAdditions::loi(*h), nullptr);
}

TEST_F(AudioRefHooksTest, DestroyingAHandleFreesItsCellAndLeavesItsItemAlone) {
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = file_.string();
    const TWLibraryOutlineItem::Ptr item = TWLibraryOutlineItem::initWithITunesTrack(r);
    const auto uses = item.use_count();

    // Makes the handle and links the item in one call. The link lives in the cell behind
    // publicData(), so that is not null while the handle exists.
    auto h = DJAudioRefAdditions::initWithFile(file_.string(), item, true);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->publicData(), nullptr);
    EXPECT_EQ(DJAudioRefAdditions::loi(*h), item);
    h.reset();
    EXPECT_EQ(item.use_count(), uses);
    // The list of live handles does not keep a handle alive: with the last owner gone it is empty.
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());

    // No file: no handle, and nothing linked.
    EXPECT_EQ(DJAudioRefAdditions::initWithFile("", item, true), nullptr);
}

TEST_F(AudioRefHooksTest, EnsureInstalledKeepsHooksSomeoneElseInstalled) {
    // SetUp has already installed the additions. They are removed first, as ensureInstalled() acts
    // only when no hooks are present.
    DJAudioRef::setHooks(nullptr);
    DJAudioRefAdditions::ensureInstalled();
    const auto installed = DJAudioRef::hooks();
    EXPECT_NE(dynamic_cast<DJAudioRefAdditions*>(installed.get()), nullptr);
    DJAudioRefAdditions::ensureInstalled();
    EXPECT_EQ(DJAudioRef::hooks(), installed);

    // This type overrides nothing, so a handle made under it gets the base behaviour and no cell
    // for a link. Setting an item on such a handle has no effect, and asking for it answers null.
    struct OtherHooks : DJAudioRefHooks {};
    auto mine = std::make_shared<OtherHooks>();
    DJAudioRef::setHooks(mine);
    DJAudioRefAdditions::ensureInstalled();
    EXPECT_EQ(DJAudioRef::hooks(), mine);

    // A handle made without the additions keeps no link.
    const auto h = handle();
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = file_.string();
    const auto item = TWLibraryOutlineItem::initWithITunesTrack(r);
    DJAudioRefAdditions::setLoi(*h, item);
    EXPECT_EQ(DJAudioRefAdditions::loi(*h), nullptr);
}

} // namespace
} // namespace tw
