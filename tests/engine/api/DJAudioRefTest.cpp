// The track handle through the engine facade on a hand-pulled backend:
// creation and release, the registry, the hooks, transport, loops, cue
// points, remote messages, bad input and handles without a sound.

#include "../FacadeTestSupport.h"

#include "engine/analysis/AnalysisLoadThread.h"
#include "platform/NotificationCenter.h"

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace tw::test {
namespace {

// NaN compares unequal to everything, itself included, so it serves these tests as an input and
// not as an expected value. Refusal is checked through the old value staying in place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Length of the file behind rampHandle(). The fraction-based expectations follow from it: 0.25 of
// the track is 2.5 s.
constexpr float kRampSeconds = 10.0f;
// One frame, in seconds.
constexpr float kFrameSeconds = 1.0f / 44100.0f;
// Block-granular positions after pulls.
constexpr float kPullTolerance = 0.02f;

// Starts the engine for each test. Several tests count on sound ids beginning at 1 and on an empty
// registry, so both must hold afresh every time a test body starts.
class DJAudioRefTest : public FacadeTest {
protected:
    void SetUp() override {
        // The base fixture has to be in place before the engine is started on top of it.
        FacadeTest::SetUp();
        startEngine();
    }
};

// --- creation, release and the registry ----------------------------------------

TEST_F(DJAudioRefTest, RegistryIsEmptyBeforeTheFirstHandle) {
    // The registry is reached through a static call, so a handle left over from an earlier test in
    // the same process would show up here.
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
}

// Ids and registry order both follow creation order. The second argument of initWithFile decides
// whether the sound is threaded, and rampHandle() makes one that is not.
TEST_F(DJAudioRefTest, EachHandleWrapsANewSoundAndIsRegisteredInCreationOrder) {
    auto a = rampHandle();
    auto b = DJAudioRef::initWithFile(RampFiles::get().oneSecond().string(), true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    EXPECT_EQ(a->UID(), 1u);
    EXPECT_EQ(b->UID(), 2u);
    EXPECT_EQ(mgr().GetSound(1), a->soundRef());
    EXPECT_EQ(mgr().GetSound(2), b->soundRef());
    EXPECT_EQ(a->filePath(), RampFiles::get().tenSeconds().string());
    EXPECT_TRUE(a->hasFile());
    EXPECT_FLOAT_EQ(a->timeLength(), kRampSeconds);
    EXPECT_FLOAT_EQ(b->timeLength(), 1.0f);
    EXPECT_TRUE(b->soundRef()->IsThreaded());
    EXPECT_FALSE(a->soundRef()->IsThreaded());
    // The extra parentheses keep the macro from splitting the braced list at its comma. The list
    // is a temporary, so its additional ownership of both handles ends with this statement.
    EXPECT_EQ(DJAudioRef::allAudioRefs(), (DJAudioRef::Handles{a, b}));
}

TEST_F(DJAudioRefTest, ReleasingTheLastOwnerUnregistersTheHandleAndDeletesItsSoundOnce) {
    // Hooks have to be installed before the handle is made, because a handle stays with the ones
    // present at its creation.
    auto hooks = installHooks();
    auto handle = rampHandle();
    // Copied out first, since the pointer is null after the reset and the id is still needed to
    // look for the sound.
    const std::uint32_t uid = handle->UID();

    handle.reset();

    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    EXPECT_EQ(mgr().GetSound(uid), nullptr);
    EXPECT_EQ(hooks->count("tearDown"), 1);
}

TEST_F(DJAudioRefTest, ASnapshotKeepsItsHandlesAliveUntilItIsReleased) {
    auto handle = rampHandle();
    const std::uint32_t uid = handle->UID();
    // The snapshot shares ownership. The registry itself does not, or the handle would outlive the
    // clear() below.
    DJAudioRef::Handles snapshot = DJAudioRef::allAudioRefs();

    handle.reset();
    // From here the snapshot is the sole lasting owner, and that is enough for both the registry
    // entry and the sound to remain.
    EXPECT_EQ(DJAudioRef::allAudioRefs().size(), 1u);
    EXPECT_NE(mgr().GetSound(uid), nullptr);

    snapshot.clear();
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    EXPECT_EQ(mgr().GetSound(uid), nullptr);
}

TEST_F(DJAudioRefTest, ALastReleaseOnAnotherThreadFreesTheHandleThere) {
    auto hooks = installHooks();
    auto handle = rampHandle();
    const std::uint32_t uid = handle->UID();

    // The capture moves the only owner into the thread, so the destructor runs there and the local
    // pointer is left null. The lambda must be mutable to reset its capture, and the join makes
    // the checks below run after the teardown.
    std::thread([h = std::move(handle)]() mutable { h.reset(); }).join();

    EXPECT_EQ(hooks->count("tearDown"), 1);
    EXPECT_EQ(mgr().GetSound(uid), nullptr);
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
}

// Handles made and dropped on several threads while others take and drop
// registry snapshots: every handle is torn down and its sound deleted
// exactly once, whoever lets go last.
TEST_F(DJAudioRefTest, ConcurrentCreationReleaseAndSnapshotsFreeEachHandleOnce) {
    auto hooks = installHooks();
    constexpr int kMakers = 3;
    constexpr int kHandlesPerMaker = 12;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};

    // This thread can end up as the last owner of a handle whose maker has already let go, so the
    // teardown may happen here just as well as on a maker thread.
    std::thread snapshotter([&] {
        while (!done.load()) {
            // The range-for keeps the returned snapshot alive for the whole loop, so a handle
            // cannot vanish while its id is being read.
            for (const auto& handle : DJAudioRef::allAudioRefs()) {
                seen.fetch_add(handle->UID() != DJAudioRef::kNoSoundUID ? 1 : 0);
            }
        }
    });
    std::vector<std::thread> makers;
    for (int m = 0; m < kMakers; ++m) {
        makers.emplace_back([&] {
            for (int i = 0; i < kHandlesPerMaker; ++i) {
                // The maker's ownership ends with each iteration, which keeps creations and
                // releases interleaved across the threads.
                auto handle = rampHandle();
                handle->play();
                // The modulo keeps the index within the four cues: i = 5 sets cue 1 to 5 s.
                handle->setCue(i % DJAudioRef::kCueCount, float(i));
            }
        });
    }
    // The makers are joined before the flag is set, so snapshots are taken for as long as handles
    // are being made. The snapshot thread is joined before the registry is checked, because its
    // last snapshot could still own handles.
    for (auto& t : makers) {
        t.join();
    }
    done.store(true);
    snapshotter.join();

    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    // 3 makers with 12 handles each give 36 setups and 36 teardowns. A lower teardown count means
    // a leak, a higher one a double release.
    EXPECT_EQ(hooks->count("setup"), kMakers * kHandlesPerMaker);
    EXPECT_EQ(hooks->count("tearDown"), kMakers * kHandlesPerMaker);
    // Ids count up from 1, so 1 to 36 covers every sound made above, whichever thread made it.
    for (unsigned id = 1; id <= unsigned(kMakers * kHandlesPerMaker); ++id) {
        EXPECT_EQ(mgr().GetSound(id), nullptr) << "sound " << id;
    }
}

// Both refusals come before any side effect: no hook is called, not even setup, no sound takes id
// 1 and nothing is registered. The log messages are the only trace.
TEST_F(DJAudioRefTest, AHandleWithoutAFileIsRefused) {
    auto hooks = installHooks();
    LogCapture log;

    EXPECT_EQ(DJAudioRef::init(), nullptr);
    EXPECT_EQ(DJAudioRef::initWithFile("", true), nullptr);

    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    EXPECT_EQ(mgr().GetSound(1), nullptr);
    EXPECT_TRUE(hooks->calls().empty());
    EXPECT_TRUE(log.contains("without a file"));
    EXPECT_TRUE(log.contains("needs a file path"));
}

// Only an empty path is refused. A path to a file that does not exist yields a usable handle of
// length 0, on which play and seek are harmless and the position stays at 0.
TEST_F(DJAudioRefTest, AMissingFileStillGetsAHandleWithAnEmptyTrack) {
    TempDir dir;
    auto handle = DJAudioRef::initWithFile((dir / "gone.mp3").string(), true);
    ASSERT_NE(handle, nullptr);
    EXPECT_FLOAT_EQ(handle->timeLength(), 0.0f);
    handle->play();
    handle->setTrackTimePosition(3.0f);
    EXPECT_FLOAT_EQ(handle->currentTimePos(), 0.0f);
}

TEST_F(DJAudioRefTest, RegistryLookupsFindHandlesBySoundPlayStateGlobalFlagAndPort) {
    auto a = rampHandle();
    auto b = rampHandle();
    auto c = rampHandle();
    b->play();
    a->setBShowsInGlobalWaveform(true);
    c->setBShowsInGlobalWaveform(true);
    a->setPortNumber(7);
    b->setPortNumber(7);

    EXPECT_EQ(DJAudioRef::audioRefForSoundRef(b->soundRef()), b);
    EXPECT_EQ(DJAudioRef::audioRefForSoundRef(nullptr), nullptr);
    // The order c, null, a shows that the result follows the order of the input rather than that
    // of creation, and that null entries are skipped.
    const DJSound* pointers[] = {c->soundRef(), nullptr, a->soundRef()};
    EXPECT_EQ(DJAudioRef::audioRefsForSoundRefs(pointers, 3), (DJAudioRef::Handles{c, a}));
    // A count of zero and a null array each give an empty result. With a null array the count of 3
    // must not lead to a read.
    EXPECT_TRUE(DJAudioRef::audioRefsForSoundRefs(pointers, 0).empty());
    EXPECT_TRUE(DJAudioRef::audioRefsForSoundRefs(nullptr, 3).empty());
    EXPECT_EQ(DJAudioRef::allPlayingAudio(), (DJAudioRef::Handles{b}));
    EXPECT_EQ(DJAudioRef::allGlobalAudio(), (DJAudioRef::Handles{a, c}));
    EXPECT_EQ(DJAudioRef::allAudioWithPort(7), (DJAudioRef::Handles{a, b}));
    // Port 0 is the default, so the one match is c, the handle that never had a port set.
    EXPECT_TRUE(DJAudioRef::allAudioWithPort(0).size() == 1);
}

// Clearing the registry takes away no ownership: the handle still plays, and its sound is deleted
// only when its owner lets go.
TEST_F(DJAudioRefTest, ClearAllAudioForgetsTheHandlesWhichLiveOnWithTheirOwners) {
    auto kept = rampHandle();
    const std::uint32_t uid = kept->UID();

    DJAudioRef::clearAllAudio();
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    EXPECT_TRUE(kept->play());
    EXPECT_TRUE(kept->isPlaying());

    // Registration keeps working after a clear, and the forgotten handle does not come back
    // alongside the new one.
    auto later = rampHandle();
    EXPECT_EQ(DJAudioRef::allAudioRefs(), (DJAudioRef::Handles{later}));
    // The handle is no longer registered at this point, yet its release must still delete the
    // sound.
    kept.reset();
    EXPECT_EQ(mgr().GetSound(uid), nullptr);
}

TEST_F(DJAudioRefTest, StopAllSetsEverySpeedToZeroAndRewinds) {
    auto a = rampHandle();
    auto b = rampHandle();
    a->setTrackTimePosition(3.0f);
    b->setTrackTimePosition(6.0f);
    // Only one of the two plays, so stopAll is checked on a running track and on a stopped one
    // that merely has a position to rewind.
    a->play();

    DJAudioRef::stopAll();

    for (const auto& handle : {a, b}) {
        EXPECT_FLOAT_EQ(handle->soundRef()->GetSpeed(), 0.0f);
        EXPECT_FLOAT_EQ(handle->currentTimePos(), 0.0f);
    }
}

// The result is an error code rather than a yes or no: zero means playable, and a text file or a
// missing file gives something else.
TEST_F(DJAudioRefTest, PlayabilityCheckAnswersZeroForAPlayableFile) {
    TempDir dir;
    EXPECT_EQ(DJAudioRef::checkIfFileIsPlayable(RampFiles::get().tenSeconds().string()), 0);
    EXPECT_NE(DJAudioRef::checkIfFileIsPlayable(makeTextFile(dir.path()).string()), 0);
    EXPECT_NE(DJAudioRef::checkIfFileIsPlayable((dir / "missing.wav").string()), 0);
}

TEST_F(DJAudioRefTest, LoadingStateFollowsTheAnalysisOfTheFile) {
    // Holding has to come before the handle is made. Otherwise the analysis could finish before
    // the first checks and the parsing state would be missed.
    AnalysisLoadThread::Shared().SetHeld(true); // the analysis ends when this test says
    auto handle = rampHandle();
    EXPECT_TRUE(handle->isParsingTrackData());
    EXPECT_FLOAT_EQ(handle->fractionLoaded(), DJAudioRef::kParsingFractionLoaded);
    EXPECT_TRUE(handle->isLoading());

    // Reports the end of the analysis by hand. The loaded fraction then goes from its fixed
    // parsing value to 1 and the loading flag drops with it.
    handle->soundRef()->DoneParsingFileInfo();
    EXPECT_FALSE(handle->isParsingTrackData());
    EXPECT_FLOAT_EQ(handle->fractionLoaded(), 1.0f);
    EXPECT_FALSE(handle->isLoading());
}

TEST_F(DJAudioRefTest, PropertiesStartEmptyAndKeepWhatIsSet) {
    auto handle = rampHandle();
    EXPECT_EQ(handle->shortName(), "");
    EXPECT_EQ(handle->trackInfo(), nullptr);
    EXPECT_EQ(handle->portNumber(), 0);
    EXPECT_FALSE(handle->bShowsInGlobalWaveform());
    EXPECT_EQ(handle->publicData(), nullptr);

    int cell = 0;
    handle->setShortName("Deck A");
    // The pointer is handed back as given, so what it points to remains the caller's business.
    handle->setPublicData(&cell);
    EXPECT_EQ(handle->shortName(), "Deck A");
    EXPECT_EQ(handle->publicData(), &cell);
}

// --- hooks --------------------------------------------------------------------

TEST_F(DJAudioRefTest, HooksRunAroundCreationAndDestructionInOrder) {
    auto hooks = installHooks();
    const std::string path = RampFiles::get().tenSeconds().string();
    auto handle = rampHandle();
    handle.reset();

    const auto calls = hooks->calls();
    // An ASSERT, because the checks below index calls[0] to calls[3] and would read past the end
    // of a shorter list.
    ASSERT_EQ(hooks->names(), (std::vector<std::string>{"setup", "cachedBeatTimesForPath",
                                                        "cachedCueTimesForPath", "tearDown"}));
    EXPECT_FALSE(calls[0].hadSound) << "setup runs before the sound exists";
    EXPECT_FALSE(calls[1].hadSound) << "the beat cache is asked before the sound is made";
    EXPECT_EQ(calls[1].path, path);
    EXPECT_TRUE(calls[2].hadSound);
    EXPECT_TRUE(calls[2].registered) << "the cue cache is asked once the handle is registered";
    EXPECT_EQ(calls[2].path, path);
    EXPECT_TRUE(calls[3].soundInManager) << "tearDown runs before the sound is deleted";
}

TEST_F(DJAudioRefTest, AHandleKeepsTheHooksItWasMadeWith) {
    auto first = installHooks();
    auto handle = rampHandle();
    // Replacing the installed hooks must not redirect a living handle. Its cue save and its
    // teardown both still go to the first set, and the second sees nothing.
    auto second = installHooks();

    handle->setCue(0, 1.0f);
    handle.reset();

    EXPECT_EQ(first->count("saveCueTimes"), 1);
    EXPECT_EQ(first->count("tearDown"), 1);
    EXPECT_TRUE(second->calls().empty());
}

// No hooks are installed here, so each step that would call one has to cope with there being none.
TEST_F(DJAudioRefTest, WithoutInstalledHooksEveryOperationStillWorks) {
    auto handle = rampHandle();
    handle->setCue(1, 2.0f);
    EXPECT_TRUE(handle->play());
    EXPECT_TRUE(handle->stop());
    EXPECT_FLOAT_EQ(handle->cueTime(1), 2.0f);
}

TEST_F(DJAudioRefTest, CachedCueTimesBecomeTheNewHandlesCues) {
    struct Case {
        std::optional<std::vector<float>> cached;
        DJAudioRef::CueTimes expected;
    };
    // Short lists are padded with unset cues, long ones are cut to four, and values that are not
    // finite become unset. A cached 0.0 also reads as unset, whereas setCue accepts 0.0 as a real
    // cue time.
    const Case cases[] = {
        {std::nullopt, {-1.0f, -1.0f, -1.0f, -1.0f}},
        {std::vector<float>{}, {-1.0f, -1.0f, -1.0f, -1.0f}},
        {std::vector<float>{1.5f, -1.0f, 0.0f, 7.25f}, {1.5f, -1.0f, -1.0f, 7.25f}},
        {std::vector<float>{2.0f}, {2.0f, -1.0f, -1.0f, -1.0f}},
        {std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {1.0f, 2.0f, 3.0f, 4.0f}},
        {std::vector<float>{kNaN, kInf, -kInf, 3.0f}, {-1.0f, -1.0f, -1.0f, 3.0f}},
    };
    auto hooks = installHooks();
    for (const Case& c : cases) {
        // Has to be set before the handle is made, because the cue cache is asked during creation.
        hooks->cachedCues = c.cached;
        auto handle = rampHandle();
        EXPECT_EQ(handle->cueTimes(), c.expected);
        // The hooks are not cleared between cases, so this zero covers all the handles made so
        // far.
        EXPECT_EQ(hooks->count("saveCueTimes"), 0) << "restoring cached cues saves nothing";
    }
}

TEST_F(DJAudioRefTest, CachedBeatsAreAskedForAndTheirAbsenceIsPassedOn) {
    auto hooks = installHooks();
    // A supplied beat list must not keep the handle from getting its sound, and the cache is to be
    // asked once per creation.
    hooks->cachedBeats = std::make_shared<const BeatList>(BeatList{0.5f, 1.0f, 1.5f});
    auto handle = rampHandle();
    EXPECT_EQ(hooks->count("cachedBeatTimesForPath"), 1);
    EXPECT_NE(handle->soundRef(), nullptr);
}

TEST_F(DJAudioRefTest, PlayCountHookFiresOnlyWhenThePlayStateChanges) {
    struct Case {
        const char* name;
        bool startPlaying;
        std::function<bool(DJAudioRef&)> operation;
        int expectedHooks;
        bool playingAfter;
    };
    // Starting a countdown counts as starting to play, so it fires the hook from a stopped track
    // and stays silent on one that already plays.
    const Case cases[] = {
        {"play from stopped", false, [](DJAudioRef& r) { return r.play(); }, 1, true},
        {"play while playing", true, [](DJAudioRef& r) { return r.play(); }, 0, true},
        {"stop while playing", true, [](DJAudioRef& r) { return r.stop(); }, 1, false},
        {"stop while stopped", false, [](DJAudioRef& r) { return r.stop(); }, 0, false},
        {"countdown from stopped", false, [](DJAudioRef& r) { return r.playAfterCountdown(1.0f); }, 1, true},
        {"countdown while playing", true, [](DJAudioRef& r) { return r.playAfterCountdown(1.0f); }, 0, true},
    };
    auto hooks = installHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = rampHandle();
        if (c.startPlaying) {
            handle->play();
        }
        // Drops the calls made by the creation and by the optional play() above, so that only the
        // operation under test is counted.
        hooks->clear();
        // The operations answer true even when they change nothing, so the result cannot be used
        // to tell whether the state changed.
        EXPECT_TRUE(c.operation(*handle));
        EXPECT_EQ(hooks->count("notifyPlaycountChanged"), c.expectedHooks);
        EXPECT_EQ(handle->isPlaying(), c.playingAfter);
    }
}

// --- cue points ---------------------------------------------------------------

TEST_F(DJAudioRefTest, SetCueStoresChangedTimesAndSavesThem) {
    struct Case {
        int index;
        float seconds;
        int expectedSaves;
        DJAudioRef::CueTimes expected;
    };
    // Each case starts from cues {unset, 2, unset, unset}.
    constexpr float u = DJAudioRef::kUnsetCue;
    // The time is brought to its stored form before it is compared. Setting cue 1 to -4 turns into
    // -1, which differs from 2 and is saved. Setting cue 0 to -4 also turns into -1, which is what
    // cue 0 already holds, so nothing is saved.
    const Case cases[] = {
        {1, 2.0f, 0, {u, 2.0f, u, u}},   // unchanged: no save
        {1, 3.5f, 1, {u, 3.5f, u, u}},   // changed
        {3, 9.0f, 1, {u, 2.0f, u, 9.0f}}, // last index
        {0, 0.0f, 1, {0.0f, 2.0f, u, u}}, // the very start is a cue like any other
        {4, 5.0f, 0, {u, 2.0f, u, u}},   // index out of range
        {-1, 5.0f, 0, {u, 2.0f, u, u}},  // index out of range
        {0, kNaN, 0, {u, 2.0f, u, u}},   // not a number (MIDI sends one)
        {0, kInf, 0, {u, 2.0f, u, u}},   // not finite
        {1, -1.0f, 1, {u, u, u, u}},     // cleared
        {1, -4.0f, 1, {u, u, u, u}},     // any time before the start clears too
        {0, -4.0f, 0, {u, 2.0f, u, u}},  // already not set
    };
    auto hooks = installHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " time " << c.seconds);
        auto handle = rampHandle();
        handle->setCue(1, 2.0f);
        // The starting cue set on the line above saves once itself, and that save must not count
        // towards the case.
        hooks->clear();
        handle->setCue(c.index, c.seconds);
        EXPECT_EQ(hooks->count("saveCueTimes"), c.expectedSaves);
        EXPECT_EQ(handle->cueTimes(), c.expected);
        for (int i = 0; i < DJAudioRef::kCueCount; ++i) {
            EXPECT_EQ(handle->cueTime(i), c.expected[std::size_t(i)]);
        }
    }
    auto handle = rampHandle();
    // An index out of range reads as 0, not as the unset value -1. As 0 is also a valid cue time,
    // a caller cannot tell the two apart from the result alone.
    EXPECT_FLOAT_EQ(handle->cueTime(-1), 0.0f);
    EXPECT_FLOAT_EQ(handle->cueTime(4), 0.0f);
}

// Four threads each move their own cue many times: no change is lost.
TEST_F(DJAudioRefTest, CueChangesFromSeveralThreadsAreNeverLost) {
    auto handle = rampHandle();
    constexpr int kSteps = 500;
    std::vector<std::thread> threads;
    for (int cue = 0; cue < DJAudioRef::kCueCount; ++cue) {
        threads.emplace_back([&, cue] {
            for (int step = 1; step <= kSteps; ++step) {
                // Each thread writes values from its own range, 1 to 500 for cue 0, 1001 to 1500
                // for cue 1 and so on, so a mixed-up cue would show. Whole numbers of this size
                // are exact in a float, which allows comparing with ==.
                handle->setCue(cue, float(cue * 1000 + step));
                // The whole set is read while the other threads write. This thread is the only
                // writer of its cue, so it must find the value it has just stored; an update that
                // wrote back a stale copy of the set would break that.
                const DJAudioRef::CueTimes seen = handle->cueTimes();
                ASSERT_EQ(seen[std::size_t(cue)], float(cue * 1000 + step));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Every cue ends on its last step: cue 2 on 2 * 1000 + 500 = 2500.
    EXPECT_EQ(handle->cueTimes(), (DJAudioRef::CueTimes{500.0f, 1500.0f, 2500.0f, 3500.0f}));
}

// --- transport ----------------------------------------------------------------

TEST_F(DJAudioRefTest, PlayAdvancesThePositionAsTheOutputIsPulledAndStopHoldsIt) {
    auto handle = rampHandle();
    EXPECT_FALSE(handle->isPlaying());
    handle->play();
    EXPECT_TRUE(handle->isPlaying());

    // The track moves only when output is pulled, so the position depends on the amount pulled and
    // not on the time the test takes.
    playFor(1.0);
    EXPECT_NEAR(handle->currentTimePos(), 1.0f, kPullTolerance);
    // The percent position is a fraction from 0 to 1: 1 s of 10 s is 0.1. The tolerance is scaled
    // in the same way, from 0.02 s to 0.002.
    EXPECT_NEAR(handle->currentPercentPos(), 0.1f, kPullTolerance / kRampSeconds);
    EXPECT_NEAR(handle->getTrackTimePos(), handle->currentTimePos(), 1e-6f);

    handle->stop();
    const float stoppedAt = handle->currentTimePos();
    // Output is still pulled after the stop, so a track that kept running would be half a second
    // further on.
    playFor(0.5);
    EXPECT_FALSE(handle->isPlaying());
    EXPECT_FLOAT_EQ(handle->currentTimePos(), stoppedAt);
}

TEST_F(DJAudioRefTest, SeeksMoveThePlayPosition) {
    auto handle = rampHandle();
    handle->setTrackTimePosition(4.0f);
    EXPECT_NEAR(handle->currentTimePos(), 4.0f, kFrameSeconds);
    // Takes a fraction of the track despite the name: 0.25 of 10 s is 2.5 s. Neither kind of seek
    // starts playback, unlike playFromTime below.
    handle->seekToPercent(0.25f);
    EXPECT_NEAR(handle->currentTimePos(), 2.5f, kFrameSeconds);
    EXPECT_FALSE(handle->isPlaying());

    handle->playFromTime(3.0f);
    EXPECT_TRUE(handle->isPlaying());
    EXPECT_NEAR(handle->currentTimePos(), 3.0f, kFrameSeconds);

    // The output plays the ramp from there: frame 3 s × 44100 first.
    const auto out = pullPrimary(4);
    // The ramp file encodes the frame index in its samples, so the first output pair tells exactly
    // which frame was played: 3 * 44100 = 132300.
    EXPECT_EQ(rampFrameIndex(out[0], out[1]), 3 * 44100);
}

TEST_F(DJAudioRefTest, ACountdownReadsAsTimeLeftAndPositionZero) {
    auto handle = rampHandle();
    // Gives the countdown a position to discard, since the track has to read as position 0 while
    // it counts.
    handle->setTrackTimePosition(5.0f);
    EXPECT_TRUE(handle->playAfterCountdown(2.0f));

    EXPECT_TRUE(handle->isPlaying());
    EXPECT_FLOAT_EQ(handle->currentTimePos(), 0.0f);
    EXPECT_FLOAT_EQ(handle->getCountdownSeconds(), 2.0f);
    // During a countdown this getter runs below zero: 2 s left reads as -2, while currentTimePos
    // stays at 0. Outside a countdown the two agree.
    EXPECT_FLOAT_EQ(handle->getTrackTimePos(), -2.0f);

    playFor(1.0);
    EXPECT_NEAR(handle->getCountdownSeconds(), 1.0f, kPullTolerance);
    EXPECT_FLOAT_EQ(handle->currentTimePos(), 0.0f);
}

TEST_F(DJAudioRefTest, BendingAStoppedTrackJumpsWithinTheTrack) {
    struct Case {
        float from;
        float bend;
        float expected;
    };
    // A stopped track jumps to the sum of both values, held within the track: 2 - 5 = -3 becomes
    // 0, and 8 + 20 = 28 becomes the last frame, one frame short of 10 s.
    const Case cases[] = {
        {2.0f, -5.0f, 0.0f},
        {2.0f, 3.0f, 5.0f},
        {2.0f, 0.0f, 2.0f},
        // Past the end: the last frame, not the start.
        {8.0f, 20.0f, kRampSeconds - kFrameSeconds},
    };
    auto handle = rampHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " bent by " << c.bend);
        // Puts the shared handle at a known place, so no case depends on where the previous one
        // ended.
        handle->setTrackTimePosition(c.from);
        handle->bendPositionBy(c.bend);
        EXPECT_NEAR(handle->currentTimePos(), c.expected, 2 * kFrameSeconds);
    }
}

TEST_F(DJAudioRefTest, BendingAPlayingTrackCatchesUpSmoothly) {
    auto handle = rampHandle();
    handle->setTrackTimePosition(2.0f);
    handle->play();
    handle->bendPositionBy(0.5f);
    EXPECT_NEAR(handle->currentTimePos(), 2.0f, kFrameSeconds) << "no jump while playing";

    playFor(3.0);
    // Three seconds of output carried it more than three seconds.
    EXPECT_GT(handle->currentTimePos(), 5.0f + 0.05f);
    // Plain playback would reach 2 + 3 = 5 s and the full bend adds 0.5 s. The lower bound shows
    // that the bend had an effect, the upper one that it did not overshoot its target.
    EXPECT_LT(handle->currentTimePos(), 5.5f + kPullTolerance);
}

TEST_F(DJAudioRefTest, DataPositionsAreEvenAndStayInsideTheTrack) {
    auto handle = rampHandle();
    // Odd positions are rounded down to the even one below, here from 1001 to 1000.
    handle->setDataPos(1001);
    EXPECT_EQ(handle->getDataPos(), 1000u);
    const unsigned length = handle->soundRef()->GetTrackValLength();
    // The length itself is already outside the track. Such a position is ignored and the old one
    // stays, unlike a bend past the end, which is moved to the last frame.
    handle->setDataPos(length);
    EXPECT_EQ(handle->getDataPos(), 1000u);
    // The highest even position inside the track, which must be accepted unchanged.
    handle->setDataPos(length - 2);
    EXPECT_EQ(handle->getDataPos(), length - 2);
}

// --- loops --------------------------------------------------------------------

TEST_F(DJAudioRefTest, ASegmentLoopKeepsPlaybackBetweenItsBoundsUntilBroken) {
    auto handle = rampHandle();
    handle->setTrackTimePosition(1.5f);
    handle->play();
    handle->loopFromTime(1.0f, 2.0f);

    EXPECT_TRUE(handle->isLoopingSegment());
    EXPECT_FLOAT_EQ(handle->segmentLoopTime1(), 1.0f);
    EXPECT_FLOAT_EQ(handle->segmentLoopTime2(), 2.0f);
    EXPECT_NEAR(handle->currentTimePos(), 1.5f, kFrameSeconds) << "inside the loop: no jump";
    // Six pulls of 0.5 s make 3 s. Without the loop the track would go from 1.5 s to 4.5 s, so the
    // end of the loop is crossed more than once.
    for (int i = 0; i < 6; ++i) {
        playFor(0.5);
        EXPECT_GE(handle->currentTimePos(), 1.0f - kPullTolerance);
        EXPECT_LE(handle->currentTimePos(), 2.0f + kPullTolerance);
    }

    handle->breakLoopSegment();
    EXPECT_FALSE(handle->isLoopingSegment());
    EXPECT_TRUE(handle->isPlaying()) << "playback continues";
}

TEST_F(DJAudioRefTest, PartialPlayAndWholeTrackLooping) {
    auto handle = rampHandle();
    // The fraction sets the end of the segment: 0.5 of 10 s ends it at 5 s, and it starts at 0.
    handle->playPartialPercent(0.5f, true);
    EXPECT_TRUE(handle->isLoopingSegment());
    EXPECT_FLOAT_EQ(handle->segmentLoopTime1(), 0.0f);
    EXPECT_FLOAT_EQ(handle->segmentLoopTime2(), 5.0f);

    // With false the bounds are still set, here to 2.5 s, but they do not loop. Bounds alone
    // therefore do not tell whether a segment loop is active.
    handle->playPartialPercent(0.25f, false);
    EXPECT_FALSE(handle->isLoopingSegment());
    EXPECT_FLOAT_EQ(handle->segmentLoopTime2(), 2.5f);

    // Looping the whole track is a separate switch, which the segment calls above have left alone.
    EXPECT_FALSE(handle->looping());
    handle->setLooping(true);
    EXPECT_TRUE(handle->looping());
}

// --- bad input ----------------------------------------------------------------

// Each command with a value that is not a finite number changes nothing.
TEST_F(DJAudioRefTest, CommandsWithNonFiniteValuesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(DJAudioRef&)> command;
    };
    // Beyond NaN and infinity the table holds finite but unusable input: reversed loop bounds,
    // text for a number, and missing keys. The speed 1e300 is finite as a double but exceeds the
    // range of a float, so a check made only on the double would let it through.
    const Case cases[] = {
        {"setTrackTimePosition NaN", [](DJAudioRef& r) { r.setTrackTimePosition(kNaN); }},
        {"setTrackTimePosition inf", [](DJAudioRef& r) { r.setTrackTimePosition(kInf); }},
        {"seekToPercent NaN", [](DJAudioRef& r) { r.seekToPercent(kNaN); }},
        {"seekToPercent -inf", [](DJAudioRef& r) { r.seekToPercent(-kInf); }},
        {"playFromTime NaN", [](DJAudioRef& r) { r.playFromTime(kNaN); }},
        {"bendPositionBy NaN", [](DJAudioRef& r) { r.bendPositionBy(kNaN); }},
        {"bendPositionBy -inf", [](DJAudioRef& r) { r.bendPositionBy(-kInf); }},
        {"playAfterCountdown NaN", [](DJAudioRef& r) { EXPECT_FALSE(r.playAfterCountdown(kNaN)); }},
        {"playAfterCountdown inf", [](DJAudioRef& r) { EXPECT_FALSE(r.playAfterCountdown(kInf)); }},
        {"loopFromTime NaN start", [](DJAudioRef& r) { r.loopFromTime(kNaN, 4.0f); }},
        {"loopFromTime inf end", [](DJAudioRef& r) { r.loopFromTime(1.0f, kInf); }},
        {"loopFromTime reversed", [](DJAudioRef& r) { r.loopFromTime(4.0f, 1.0f); }},
        {"playPartialPercent NaN", [](DJAudioRef& r) { r.playPartialPercent(kNaN, true); }},
        {"playPartialPercent inf", [](DJAudioRef& r) { r.playPartialPercent(kInf, true); }},
        {"setCue NaN", [](DJAudioRef& r) { r.setCue(0, kNaN); }},
        {"speed message NaN", [](DJAudioRef& r) { r.fromMsgSetSpeed(Value().set("speed", double(kNaN))); }},
        {"speed message text", [](DJAudioRef& r) { r.fromMsgSetSpeed(Value().set("speed", "fast")); }},
        {"speed message empty", [](DJAudioRef& r) { r.fromMsgSetSpeed(Value::dictionary()); }},
        {"speed message huge", [](DJAudioRef& r) { r.fromMsgSetSpeed(Value().set("speed", 1e300)); }},
        {"time message inf",
         [](DJAudioRef& r) { r.fromMsgSetTimePos(Value().set("timepos", double(kInf))); }},
        {"segment message NaN",
         [](DJAudioRef& r) {
             // One bad bound refuses the whole message, even though the flag and the other bound
             // are valid.
             r.fromMsgSegment(
                 Value().set("dosegment", true).set("timepos1", double(kNaN)).set("timepos2", 2.0));
         }},
        {"segment message missing end",
         [](DJAudioRef& r) { r.fromMsgSegment(Value().set("dosegment", true).set("timepos1", 1.0)); }},
        {"cue message NaN",
         [](DJAudioRef& r) { r.fromMsgSetCue(Value().set("cueidx", 1).set("timepos", double(kNaN))); }},
        {"cue message without index", [](DJAudioRef& r) { r.fromMsgSetCue(Value().set("timepos", 1.0)); }},
    };
    auto hooks = installHooks();
    std::atomic<int> posted{0};
    auto token = NotificationCenter::defaultCenter().addObserver(AudioRefPlaystateChangedNotif,
                                                                 [&](const Notification&) { ++posted; });
    auto handle = rampHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A position other than 0 is needed to notice a command that wrongly rewinds. The same
        // handle serves all cases, so a change that slipped through could also surface in a later
        // one.
        handle->setTrackTimePosition(3.0f);
        hooks->clear();

        c.command(*handle);
        // Reports are delivered through the main thread. Without the pump the count below would be
        // zero even if a report had been queued.
        mainThread_->pump();

        EXPECT_NEAR(handle->currentTimePos(), 3.0f, kFrameSeconds);
        EXPECT_FALSE(handle->isPlaying());
        EXPECT_FALSE(handle->isLoopingSegment());
        EXPECT_FLOAT_EQ(handle->soundRef()->GetSpeed(), 1.0f);
        EXPECT_EQ(handle->cueTimes(), (DJAudioRef::CueTimes{-1.0f, -1.0f, -1.0f, -1.0f}));
        EXPECT_TRUE(hooks->calls().empty());
        EXPECT_EQ(posted.load(), 0);
    }
}

// A handle without a sound answers neutral values and ignores commands.
TEST_F(DJAudioRefTest, AHandleWithoutASoundAnswersNeutralValues) {
    auto hooks = std::make_shared<RecordingHooks>();
    // This handle bypasses normal creation, so its hooks are passed in directly and it never
    // enters the registry.
    auto handle = DJAudioRefTestAccess::withoutSound(hooks);

    struct Query {
        const char* name;
        std::function<float(DJAudioRef&)> read;
        float expected;
    };
    // Every answer is turned into a float so that one table can hold flags, positions and times.
    // The last three rows expect 1, as the commands report success even though there is nothing to
    // play.
    const Query queries[] = {
        {"isPlaying", [](DJAudioRef& r) { return float(r.isPlaying()); }, 0.0f},
        {"currentPercentPos", [](DJAudioRef& r) { return r.currentPercentPos(); }, 0.0f},
        {"currentTimePos", [](DJAudioRef& r) { return r.currentTimePos(); }, 0.0f},
        {"getCountdownSeconds", [](DJAudioRef& r) { return r.getCountdownSeconds(); }, 0.0f},
        {"getTrackTimePos", [](DJAudioRef& r) { return r.getTrackTimePos(); }, 0.0f},
        {"timeLength", [](DJAudioRef& r) { return r.timeLength(); }, 0.0f},
        {"getDataPos", [](DJAudioRef& r) { return float(r.getDataPos()); }, 0.0f},
        {"isLoopingSegment", [](DJAudioRef& r) { return float(r.isLoopingSegment()); }, 0.0f},
        {"segmentLoopTime1", [](DJAudioRef& r) { return r.segmentLoopTime1(); }, 0.0f},
        {"segmentLoopTime2", [](DJAudioRef& r) { return r.segmentLoopTime2(); }, 0.0f},
        {"looping", [](DJAudioRef& r) { return float(r.looping()); }, 0.0f},
        {"isParsingTrackData", [](DJAudioRef& r) { return float(r.isParsingTrackData()); }, 0.0f},
        {"fractionLoaded", [](DJAudioRef& r) { return r.fractionLoaded(); }, 0.0f},
        {"isLoading", [](DJAudioRef& r) { return float(r.isLoading()); }, 0.0f},
        {"play", [](DJAudioRef& r) { return float(r.play()); }, 1.0f},
        {"stop", [](DJAudioRef& r) { return float(r.stop()); }, 1.0f},
        {"playAfterCountdown", [](DJAudioRef& r) { return float(r.playAfterCountdown(1.0f)); }, 1.0f},
    };
    for (const Query& q : queries) {
        EXPECT_EQ(q.read(*handle), q.expected) << q.name;
    }
    EXPECT_EQ(handle->UID(), DJAudioRef::kNoSoundUID);
    EXPECT_EQ(handle->soundRef(), nullptr);

    // These calls have nothing to act on and must neither fail nor leave a trace. The checks after
    // them confirm that no report is queued and no play count hook fires, even for the remote
    // messages.
    handle->playFromTime(1.0f);
    handle->setTrackTimePosition(1.0f);
    handle->seekToPercent(0.5f);
    handle->bendPositionBy(1.0f);
    handle->setDataPos(100);
    handle->StopPlayback();
    handle->loopFromTime(1.0f, 2.0f);
    handle->breakLoopSegment();
    handle->playPartialPercent(0.5f, true);
    handle->setLooping(true);
    handle->fromMsgSetSpeed(Value().set("speed", 1.1));
    handle->fromMsgSetTimePos(Value().set("timepos", 1.0));
    handle->fromMsgSegment(Value().set("dosegment", false));
    EXPECT_FALSE(handle->isPlaying());
    EXPECT_EQ(mainThread_->pendingCount(), 0u) << "no change reported";
    EXPECT_EQ(hooks->count("notifyPlaycountChanged"), 0);
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty()) << "never registered";

    // Cue times belong to the handle and work without a sound.
    handle->setCue(2, 4.0f);
    EXPECT_FLOAT_EQ(handle->cueTime(2), 4.0f);
    EXPECT_EQ(hooks->count("saveCueTimes"), 1);
}

// --- remote control -----------------------------------------------------------

TEST_F(DJAudioRefTest, RemoteMessagesApplyAndReportTheChangeOnTheMainThread) {
    std::vector<AudioRefPlaystateChanges> reports;
    auto token = NotificationCenter::defaultCenter().addObserver(
        AudioRefPlaystateChangedNotif, [&](const Notification& n) {
            // The cast names the exact stored type, shared_ptr to const included; std::any_cast
            // throws for any other. The report is copied out so that it can be examined after
            // delivery.
            reports.push_back(*std::any_cast<std::shared_ptr<const AudioRefPlaystateChanges>>(n.object));
        });
    auto hooks = installHooks();
    auto handle = rampHandle();

    handle->fromMsgSetSpeed(Value().set("speed", 1.1));
    handle->fromMsgSetTimePos(Value().set("timepos", 4.0));
    // The position is 4 s at this point, outside the new loop from 5 to 6 s, so the track jumps to
    // 5 s. That is why the third report flags a position change along with the segment change.
    handle->fromMsgSegment(Value().set("dosegment", true).set("timepos1", 5.0).set("timepos2", 6.0));
    // Remote cue indexes are clamped into range, where setCue ignores bad ones: 7 lands on cue 3,
    // and -2 below lands on cue 0.
    handle->fromMsgSetCue(Value().set("cueidx", 7).set("timepos", 4.5));
    handle->fromMsgSetCue(Value().set("cueidx", -2).set("timepos", 1.5));

    EXPECT_FLOAT_EQ(handle->soundRef()->GetSpeed(), 1.1f);
    EXPECT_TRUE(handle->isLoopingSegment());
    EXPECT_NEAR(handle->currentTimePos(), 5.0f, kFrameSeconds);
    EXPECT_EQ(handle->cueTimes(), (DJAudioRef::CueTimes{1.5f, -1.0f, -1.0f, 4.5f}));
    EXPECT_EQ(hooks->count("saveCueTimes"), 0) << "remote cues are stored without the hook";
    EXPECT_TRUE(reports.empty()) << "reports wait for the main thread";

    mainThread_->pump();
    // One report per message, in the order sent. It is an ASSERT because the reports are indexed
    // below.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_TRUE(reports[0].speedChanged);
    EXPECT_FALSE(reports[0].positionChanged);
    EXPECT_TRUE(reports[1].positionChanged);
    EXPECT_TRUE(reports[2].segmentsChanged && reports[2].positionChanged);
    EXPECT_TRUE(reports[3].cuesChanged && !reports[3].speedChanged);
    for (const auto& report : reports) {
        // A report refers to its handle weakly, so it has to be locked before use.
        EXPECT_EQ(report.audioRef.lock(), handle);
    }

    // The flag alone is enough to end a loop; the two times are needed only to start one.
    handle->fromMsgSegment(Value().set("dosegment", false));
    EXPECT_FALSE(handle->isLoopingSegment());
}

TEST_F(DJAudioRefTest, AReportDoesNotKeepItsHandleAlive) {
    int delivered = 0;
    bool handleGone = false;
    auto token = NotificationCenter::defaultCenter().addObserver(
        AudioRefPlaystateChangedNotif, [&](const Notification& n) {
            ++delivered;
            handleGone =
                std::any_cast<std::shared_ptr<const AudioRefPlaystateChanges>>(n.object)->audioRef.expired();
        });
    auto handle = rampHandle();
    handle->fromMsgSetTimePos(Value().set("timepos", 2.0));
    // Released between sending and delivery, with the report still queued. The handle must go at
    // once rather than wait for the main thread.
    handle.reset();
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());

    mainThread_->pump();
    // The report still arrives after its handle is gone, so an observer has to expect an expired
    // reference.
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(handleGone);
}

} // namespace
} // namespace tw::test
