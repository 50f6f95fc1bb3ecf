// The track handle's beats, beat-grid searches and jumps, speed, pitch lock,
// beat-master sync and scratch: the searches as tables over the pure
// functions, the rest through the engine facade on a hand-pulled backend.

#include "../FacadeTestSupport.h"

#include "engine/analysis/AnalysisPass.h"
#include "engine/api/BeatGridSearch.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace tw::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The tolerance for seeks, which land on a whole frame: about 0.023 ms.
constexpr float kFrameSeconds = 1.0f / 44100.0f;
// Block-granular positions after pulls.
constexpr float kPullTolerance = 0.02f;

// Beats 0.5 s apart, or 120 a minute. Searches that extend the list by one interval see virtual
// beats at 0.5 and 2.5.
const BeatList kThreeBeats = {1.0f, 1.5f, 2.0f};

// --- the searches as pure functions -------------------------------------------

TEST(BeatGridSearchTest, IndexAtOrBeforeAndNextBeat) {
    // A beat counts as "at or before" its own time, while the next beat is strictly later: 1.0
    // gives index 0 and next 1.5. Index -1 means no beat yet, and a next time of -1 means none is
    // left.
    const struct {
        float t;
        std::int64_t index;
        float next;
    } cases[] = {
        {0.9f, -1, 1.0f}, {1.0f, 0, 1.5f},  {1.2f, 0, 1.5f},   {1.7f, 1, 2.0f},
        {2.0f, 2, -1.0f}, {5.0f, 2, -1.0f}, {-3.0f, -1, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(BeatIndexAtOrBefore(kThreeBeats, c.t), c.index);
        EXPECT_FLOAT_EQ(NextBeatAfter(kThreeBeats, c.t), c.next);
    }
}

TEST(BeatGridSearchTest, FractionalPositionMeasuresWithVirtualBeatsOutsideTheList) {
    // Inside the list the result is the share of the interval passed: (1.25 - 1.0) / 0.5 = 0.5.
    // Outside, it counts from one virtual beat or from the last beat and isn't wrapped, so it can
    // leave the range 0 to 1: 0.4 gives (0.4 - 0.5) / 0.5 = -0.2, and 3.0 gives (3.0 - 2.0) / 0.5
    // = 2.
    const struct {
        float t;
        float fraction;
    } cases[] = {
        {1.25f, 0.5f}, {1.0f, 0.0f},  {1.5f, 0.0f},  {1.99f, 0.98f},
        {0.4f, -0.2f}, {0.75f, 0.5f}, {2.25f, 0.5f}, {3.0f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(BeatFractionalPos(kThreeBeats, c.t), c.fraction, 1e-5);
    }
}

TEST(BeatGridSearchTest, NearestBeatPicksTheCloserBracketingBeatWithTiesToTheLater) {
    constexpr float kTrackSeconds = 10.0f;
    // At 1.25 both neighbours are 0.25 s away and the later wins. The virtual beats take part too:
    // 0.6 goes to 0.5, although the list begins at 1.0, and 2.3 goes to 2.5.
    const struct {
        float t;
        float nearest;
    } cases[] = {
        {1.2f, 1.0f}, {1.25f, 1.5f}, {0.6f, 0.5f}, {2.3f, 2.5f}, {1.7f, 1.5f}, {1.8f, 2.0f}, {2.0f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(NearestBeatTime(kThreeBeats, c.t, kTrackSeconds), c.nearest);
    }
    // A bracketing beat farther than the track is long loses to the other.
    EXPECT_FLOAT_EQ(NearestBeatTime(kThreeBeats, 1.4f, 0.2f), 1.5f);
    // In this check and the one above, the near beat is 0.1 s away and the far one 0.4 s, which is
    // over the 0.2 s track length.
    EXPECT_FLOAT_EQ(NearestBeatTime(kThreeBeats, 1.1f, 0.2f), 1.0f);
}

TEST(BeatGridSearchTest, RelativeJumpTargetsKeepThePhaseNearTheTime) {
    const BeatList grid = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f};
    // A candidate is a beat plus the fraction of its interval, and the one closest to the time
    // wins. For 3.4 and 0.75 the candidates around it are 2.875, 3.375 and 3.875, so 3.375 is
    // taken. Ties go to the earlier candidate here, whereas the nearest-beat search gives them to
    // the later.
    const struct {
        const BeatList* beats;
        float t;
        float fraction;
        float target;
    } cases[] = {
        {&kThreeBeats, 1.6f, 0.5f, 1.75f}, // candidates 1.25, 1.75, 2.25
        {&kThreeBeats, 1.5f, 0.5f, 1.25f}, // 1.25 and 1.75 tie: the earlier
        {&kThreeBeats, 0.2f, 0.0f, 1.0f},  // before the list: the first beat
        {&grid, 3.1f, 0.25f, 3.125f},      {&grid, 3.4f, 0.75f, 3.375f},
        {&grid, 4.9f, 0.5f, 4.75f}, // the last interval's candidates
        {&grid, 2.0f, 0.0f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(NearestRelativeBeatTime(*c.beats, c.t, c.fraction), c.target);
    }
    // No candidate lies within 1000 s: the time itself.
    EXPECT_FLOAT_EQ(NearestRelativeBeatTime(kThreeBeats, 5000.0f, 0.0f), 5000.0f);
}

TEST(BeatGridSearchTest, JumpsByBeatsLandOnTheBeatOrKeepTheOffset) {
    const BeatList grid = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f};
    // The jump counts from the beat at or before the current time. From 1.6 that is index 1, so
    // two beats on is index 3, at 2.5, and keeping the 0.1 s offset gives 2.6. The index is held
    // inside the list, so 20 beats on ends at 3.5. Before the list the index is -1 and the offset
    // counts from the virtual beat: 0.7 is 0.2 s past 0.5, so one beat on lands at 1.0 + 0.2.
    const struct {
        float current;
        int beats;
        bool keep;
        float target;
    } cases[] = {
        {1.6f, 2, false, 2.5f}, {1.6f, 2, true, 2.6f},   {1.6f, -1, false, 1.0f},
        {1.6f, -1, true, 1.1f}, {1.6f, 20, false, 3.5f}, {1.6f, -20, false, 1.0f},
        {0.7f, 1, false, 1.0f}, {0.7f, 1, true, 1.2f},   {3.7f, 0, true, 3.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " by " << c.beats << (c.keep ? " keep" : ""));
        const std::optional<float> target = BeatJumpTarget(grid, c.current, c.beats, c.keep);
        // Reading an empty optional is undefined, so the case has to end here if there is no
        // target.
        ASSERT_TRUE(target.has_value());
        EXPECT_NEAR(*target, c.target, 1e-5);
    }
}

TEST(BeatGridSearchTest, ClosestBeatWalksFromTimeZero) {
    // Time zero acts as a beat before the first one, so 0.3 lies in an interval of 1 s from 0 to
    // 1.0 and is closest to 0. Ties go to the later beat, as 0.5 and 1.25 show. The interval is in
    // minutes, so its reciprocal is the tempo: 0.5 / 60 stands for 120 beats a minute.
    const struct {
        float t;
        float closest;
        float intervalMinutes;
    } cases[] = {
        {1.2f, 1.0f, 0.5f / 60.0f},  {1.4f, 1.5f, 0.5f / 60.0f}, {0.3f, 0.0f, 1.0f / 60.0f},
        {1.25f, 1.5f, 0.5f / 60.0f}, {2.0f, 2.0f, 0.5f / 60.0f}, {0.5f, 1.0f, 1.0f / 60.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const std::optional<ClosestBeat> found = BeatClosestToTime(kThreeBeats, c.t);
        ASSERT_TRUE(found.has_value());
        EXPECT_FLOAT_EQ(found->time, c.closest);
        EXPECT_FLOAT_EQ(found->intervalMinutes, c.intervalMinutes);
    }
    // Neither time is enclosed by two beats: one lies past the last beat and the other before
    // zero. The last beat itself, 2.0, is still found above.
    for (const float t : {2.5f, -0.1f}) {
        EXPECT_FALSE(BeatClosestToTime(kThreeBeats, t).has_value()) << t;
    }
}

TEST(BeatGridSearchTest, ShortEmptyAndDegenerateListsAndTimesThatAreNotNumbers) {
    const BeatList empty;
    const BeatList one = {2.0f};
    const BeatList repeated = {1.0f, 1.0f};
    // One beat gives no interval, so these searches treat it like an empty list: the time comes
    // back unchanged, the fraction is 0 and there is no jump.
    for (const BeatList* beats : {&empty, &one}) {
        SCOPED_TRACE(beats->size());
        EXPECT_FLOAT_EQ(NearestBeatTime(*beats, 1.3f, 10.0f), 1.3f);
        EXPECT_FLOAT_EQ(BeatFractionalPos(*beats, 1.3f), 0.0f);
        EXPECT_FLOAT_EQ(NearestRelativeBeatTime(*beats, 1.3f, 0.5f), 1.3f);
        EXPECT_FALSE(BeatJumpTarget(*beats, 1.3f, 1, true).has_value());
    }
    EXPECT_EQ(BeatIndexAtOrBefore(empty, 1.0f), -1);
    EXPECT_FLOAT_EQ(NextBeatAfter(empty, 1.0f), -1.0f);
    EXPECT_FALSE(BeatClosestToTime(empty, 1.0f).has_value());
    // The index search needs no interval, so a single beat is enough for it.
    EXPECT_EQ(BeatIndexAtOrBefore(one, 3.0f), 0);

    // A list with a repeated beat measures no interval: fraction 0, never NaN.
    EXPECT_FLOAT_EQ(BeatFractionalPos(repeated, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(BeatFractionalPos(repeated, 0.5f), 0.0f);
    // The two beats are 0 s apart, so dividing by the interval would give NaN or infinity. The
    // jump must still return a usable time.
    EXPECT_TRUE(std::isfinite(*BeatJumpTarget(repeated, 1.0f, 1, true)));

    for (const float bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(BeatIndexAtOrBefore(kThreeBeats, bad), -1);
        EXPECT_FLOAT_EQ(NextBeatAfter(kThreeBeats, bad), -1.0f);
        EXPECT_FLOAT_EQ(BeatFractionalPos(kThreeBeats, bad), 0.0f);
        EXPECT_FALSE(BeatJumpTarget(kThreeBeats, bad, 1, true).has_value());
        EXPECT_FALSE(BeatClosestToTime(kThreeBeats, bad).has_value());
    }
    // With a fraction that isn't a number there is no candidate to compare, so the wanted time is
    // returned.
    EXPECT_FLOAT_EQ(NearestRelativeBeatTime(kThreeBeats, 1.6f, kNaN), 1.6f);
}

// Syncing one deck to another: the beat phase measured on the other deck's
// grid, applied on the own grid near the wanted time, lands on that phase of
// the own grid and within half an own beat of the wanted time.
TEST(BeatGridSearchTest, APhaseTakenFromOneGridLandsOnTheSamePhaseOfAnother) {
    const auto grid = [](float first, float period, int count) {
        BeatList beats;
        for (int i = 0; i < count; ++i) {
            // Multiplying instead of adding the period again and again keeps rounding errors from
            // building up over 200 beats.
            beats.push_back(first + period * float(i));
        }
        return beats;
    };
    // In the first row, 10.2 is 20.2 beats after 0.1, so the phase is 0.2. On the own grid that
    // phase falls at 0.4, 0.9 and so on up to 19.9, which is the point nearest to 20.0 and 0.1 s
    // from it.
    const struct {
        const char* name;
        float otherFirst;
        float otherPeriod;
        float ownFirst;
        float ownPeriod;
        float otherTime;
        float wantedTime;
    } cases[] = {
        {"120 to 120", 0.1f, 0.5f, 0.3f, 0.5f, 10.2f, 20.0f},
        {"120 to 174", 0.1f, 0.5f, 0.05f, 60.0f / 174.0f, 12.7f, 8.0f},
        {"174 to 120", 0.0f, 60.0f / 174.0f, 0.2f, 0.5f, 5.05f, 30.3f},
        {"128 to 96", 0.02f, 60.0f / 128.0f, 0.0f, 60.0f / 96.0f, 7.0f, 7.0f},
        {"on the beat", 0.0f, 0.5f, 0.25f, 0.4f, 6.0f, 9.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With 200 beats, the times in the table lie well inside both grids, so the phase is a
        // true fraction and no virtual beat takes part.
        const BeatList other = grid(c.otherFirst, c.otherPeriod, 200);
        const BeatList own = grid(c.ownFirst, c.ownPeriod, 200);
        const float phase = BeatFractionalPos(other, c.otherTime);
        ASSERT_GE(phase, 0.0f);
        ASSERT_LT(phase, 1.0f);
        const float landed = NearestRelativeBeatTime(own, c.wantedTime, phase);
        float landedPhase = BeatFractionalPos(own, landed);
        // Rounding can put a landing on the beat just short of it, with a phase such as 0.99999
        // where 0 is meant. The small addition makes the floor 1, so the result is -0.00001 and
        // compares as close to 0.
        landedPhase -= std::floor(landedPhase + 1e-4f);
        EXPECT_NEAR(landedPhase, phase, 1e-3);
        // Points of equal phase are one own period apart, so the nearest is at most half a period
        // away. The extra 1e-4 allows for rounding.
        EXPECT_LE(std::fabs(landed - c.wantedTime), c.ownPeriod / 2.0f + 1e-4f);
    }
}

// --- the handle ---------------------------------------------------------------

class DJAudioRefBeatsTest : public FacadeTest {
protected:
    void SetUp() override {
        // The base fixture is set up before the engine starts, and the engine runs before a test
        // makes its first handle.
        FacadeTest::SetUp();
        startEngine();
    }

    // A whole-file handle on the ramp whose analysis has ended.
    std::shared_ptr<DJAudioRef> analysedRamp() {
        auto handle = rampHandle();
        // The analysis runs on its own thread and can give the sound a beat list. Without this
        // wait, its result could arrive after the list a test has set.
        waitForAnalysis(*handle);
        return handle;
    }

    // Stands in for the analysis thread handing the sound a new list.
    static void soundFinds(DJAudioRef& handle, const BeatList& beats) {
        // Goes past the handle on purpose: the handle isn't told and has to notice the change at
        // its next beatTimes().
        handle.soundRef()->SetBeats(int(beats.size()), beats.data());
    }

    static BeatList soundBeats(DJAudioRef& handle) {
        int count = 0;
        const std::unique_ptr<float[]> copy = handle.soundRef()->MakeBeatListCopy(count);
        // A missing list and an empty one both come back as an empty BeatList, so a caller can't
        // tell them apart here.
        return copy ? BeatList(copy.get(), copy.get() + count) : BeatList();
    }
};

// --- the beat list ------------------------------------------------------------

TEST_F(DJAudioRefBeatsTest, WithoutBeatsTheListIsNullAndTheSearchesAnswerEmpty) {
    auto hooks = installHooks();
    TempDir dir("tarnwave-beats");
    const auto silent = dir.path() / "silent.wav";
    // Writes three seconds of stereo silence, in which the analysis finds no beats.
    runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silent.string(), "trim", "0", "3"});
    auto handle = DJAudioRef::initWithFile(silent.string(), false);
    waitForAnalysis(*handle);
    // Cleared only after the analysis has ended, so a call recorded below would come from the
    // queries themselves.
    hooks->clear();

    EXPECT_EQ(handle->beatTimes(), nullptr);
    EXPECT_FLOAT_EQ(handle->bpm(), 0.0f);
    EXPECT_FLOAT_EQ(handle->medianBPM(), 0.0f);
    EXPECT_EQ(handle->beatIndexLessThanOrEqualTo(1.0f), -1);
    EXPECT_FLOAT_EQ(handle->nextBeatAfterTime(1.0f), -1.0f);
    EXPECT_FLOAT_EQ(handle->nearestBeatTimeTo(1.3f), 1.3f);
    EXPECT_FLOAT_EQ(handle->beatFractionalPosOf(1.3f), 0.0f);
    EXPECT_FLOAT_EQ(handle->beatClosestToTime(1.3f), -1.0f);
    // Without beats the search returns the wanted time itself, so the handle does seek. The jump
    // by a number of beats gets no target at all and leaves the position at 1.3.
    handle->jumpToNearestRelativeBeatNear(1.3f, 0.5f);
    EXPECT_NEAR(handle->currentTimePos(), 1.3f, kFrameSeconds) << "seeks to the time unchanged";
    handle->jumpByNumberOfBeats(2, false);
    EXPECT_NEAR(handle->currentTimePos(), 1.3f, kFrameSeconds) << "does nothing";
    EXPECT_TRUE(hooks->calls().empty());
}

TEST_F(DJAudioRefBeatsTest, ANewListIsBuiltOnceWithItsHooksAndAWaveformMessage) {
    auto hooks = installHooks();
    auto handle = analysedRamp();
    soundFinds(*handle, kThreeBeats);
    hooks->clear();
    // Other messages may be waiting already, so the check below asks for at least one more than
    // this and not for an exact number.
    const std::size_t pendingBefore = mainThread_->pendingCount();

    const std::shared_ptr<const BeatList> first = handle->beatTimes();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, kThreeBeats);
    // The order matters too: the notice of changed data comes before the request to save the
    // beats.
    EXPECT_EQ(hooks->names(), (std::vector<std::string>{"notifyDataChanged", "saveBeatTimes"}));
    EXPECT_GE(mainThread_->pendingCount(), pendingBefore + 1) << "delayedWaveformValueMessage";

    hooks->clear();
    // Compares the pointers, not the contents: a rebuilt list with equal beats would fail.
    EXPECT_EQ(handle->beatTimes(), first) << "an unchanged list is handed out again";
    EXPECT_EQ(handle->beatIndexLessThanOrEqualTo(1.7f), 1);
    EXPECT_TRUE(hooks->calls().empty());
    // Runs the queued messages while the handle is still alive.
    mainThread_->pump();
}

TEST_F(DJAudioRefBeatsTest, AChangedListOfTheSameLengthIsNoticedAndOldListsStayValid) {
    auto hooks = installHooks();
    auto handle = analysedRamp();
    soundFinds(*handle, kThreeBeats);
    const std::shared_ptr<const BeatList> first = handle->beatTimes();
    hooks->clear();

    // Three beats again, so comparing only the number of beats would miss the change.
    const BeatList moved = {1.1f, 1.6f, 2.1f};
    soundFinds(*handle, moved);
    const std::shared_ptr<const BeatList> second = handle->beatTimes();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, moved);
    // The handle puts a new list in place of the old one and doesn't edit it, so a caller can go
    // on reading the list it holds.
    EXPECT_EQ(*first, kThreeBeats) << "a list handed out never changes";
    EXPECT_EQ(hooks->count("saveBeatTimes"), 1);
    EXPECT_EQ(hooks->count("notifyDataChanged"), 1);

    soundFinds(*handle, {});
    const std::shared_ptr<const BeatList> cleared = handle->beatTimes();
    ASSERT_NE(cleared, nullptr) << "once built, an empty list rather than none";
    EXPECT_TRUE(cleared->empty());
    mainThread_->pump();
}

TEST_F(DJAudioRefBeatsTest, SetBeatTimesReplacesTheSoundsListWithoutHooks) {
    auto hooks = installHooks();
    auto handle = analysedRamp();
    hooks->clear();

    handle->setBeatTimes(kThreeBeats);
    EXPECT_EQ(soundBeats(*handle), kThreeBeats);
    const std::shared_ptr<const BeatList> list = handle->beatTimes();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*list, kThreeBeats);
    // A list found by the sound calls notifyDataChanged and saveBeatTimes at this point; one that
    // came in through the handle doesn't.
    EXPECT_TRUE(hooks->calls().empty()) << "the handle built this list itself";

    // One bad time refuses the whole list. The two good times aren't kept, and the previous list
    // stays.
    handle->setBeatTimes({1.0f, kNaN, 2.0f});
    EXPECT_EQ(soundBeats(*handle), kThreeBeats) << "a list with a time that is not a number is refused";

    // An empty list is valid input and clears the beats, unlike the refused one above.
    handle->setBeatTimes({});
    EXPECT_TRUE(soundBeats(*handle).empty());
    ASSERT_NE(handle->beatTimes(), nullptr);
    EXPECT_TRUE(handle->beatTimes()->empty());
    EXPECT_TRUE(hooks->calls().empty());
}

// A track that comes with its beats is not analysed for beats again: the
// cached grid stays the sound's list (the ramp's analysis would find none)
// and its tempo is the grid's.
TEST_F(DJAudioRefBeatsTest, CachedBeatsBecomeTheSoundsListAtCreation) {
    auto hooks = installHooks();
    hooks->cachedBeats = std::make_shared<const BeatList>(BeatList{0.5f, 1.0f, 1.5f, 2.0f});
    // The counter covers the whole process, so only the difference from this value says something
    // about this handle.
    const std::uint64_t analysesBefore = BeatAnalysesRun();
    auto handle = rampHandle();
    EXPECT_EQ(soundBeats(*handle), *hooks->cachedBeats);
    // Pointer equality again: the handle shares the list the hook supplied.
    EXPECT_EQ(handle->beatTimes(), hooks->cachedBeats) << "the cached list itself, no rebuild";
    EXPECT_EQ(hooks->count("saveBeatTimes"), 0);
    // The same checks are repeated after the wait, because the end of the analysis is when the
    // cached grid could be overwritten.
    waitForAnalysis(*handle);
    EXPECT_EQ(BeatAnalysesRun(), analysesBefore);
    EXPECT_EQ(soundBeats(*handle), *hooks->cachedBeats);
    EXPECT_EQ(handle->beatTimes(), hooks->cachedBeats);
    EXPECT_EQ(hooks->count("saveBeatTimes"), 0);
    // The cached beats are 0.5 s apart, and 60 / 0.5 = 120.
    EXPECT_FLOAT_EQ(handle->bpm(), 120.0f);
}

// Without cached beats the track is analysed for them.
TEST_F(DJAudioRefBeatsTest, ATrackWithoutCachedBeatsIsAnalysedForThem) {
    auto hooks = installHooks();
    const std::uint64_t analysesBefore = BeatAnalysesRun();
    auto handle = rampHandle();
    waitForAnalysis(*handle);
    EXPECT_EQ(BeatAnalysesRun(), analysesBefore + 1);
}

TEST_F(DJAudioRefBeatsTest, CachedBeatsWithATimeThatIsNotANumberAreIgnored) {
    auto hooks = installHooks();
    // A single infinite time spoils the whole cached list, so the handle begins as if there were
    // none and beatTimes() is null, not empty.
    hooks->cachedBeats = std::make_shared<const BeatList>(BeatList{0.5f, kInf});
    auto handle = rampHandle();
    EXPECT_EQ(handle->beatTimes(), nullptr);
    EXPECT_TRUE(soundBeats(*handle).empty());
    waitForAnalysis(*handle);
}

TEST_F(DJAudioRefBeatsTest, AverageTempoIsTheSounds) {
    auto handle = analysedRamp();
    // The tempo is folded by factors of two when read: 160 is halved to 80 and 35 doubled to 70,
    // while 120 stays. Zero, for an unknown tempo, stays zero.
    const struct {
        float set;
        float read;
    } cases[] = {{120.0f, 120.0f}, {160.0f, 80.0f}, {35.0f, 70.0f}, {0.0f, 0.0f}};
    for (const auto& c : cases) {
        handle->soundRef()->SetAverageBPM(c.set);
        EXPECT_FLOAT_EQ(handle->bpm(), c.read) << c.set;
        EXPECT_FLOAT_EQ(handle->medianBPM(), c.read) << c.set;
    }
}

// --- jumps on the grid through the handle -------------------------------------

TEST_F(DJAudioRefBeatsTest, JumpsSeekToTheGridPointsTheSearchesFind) {
    const BeatList grid = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f};
    // Each jump starts somewhere other than where it should land, so a jump that did nothing would
    // show. The last two rows are the reverse: they must stay at 2.2. The pure search answers a
    // bad fraction with the wanted time, 1.6, so the handle has to refuse it before it seeks.
    const struct {
        const char* name;
        float from;
        std::function<void(DJAudioRef&)> jump;
        float landed;
    } cases[] = {
        {"relative beat", 0.0f, [](DJAudioRef& r) { r.jumpToNearestRelativeBeatNear(1.6f, 0.5f); }, 1.75f},
        {"nearest beat", 0.0f, [](DJAudioRef& r) { r.jumpToNearestBeatNear(1.2f); }, 1.0f},
        {"nearest virtual beat", 0.0f, [](DJAudioRef& r) { r.jumpToNearestBeatNear(0.6f); }, 0.5f},
        {"two beats on", 1.6f, [](DJAudioRef& r) { r.jumpByNumberOfBeats(2, false); }, 2.5f},
        {"two beats on, offset kept", 1.6f, [](DJAudioRef& r) { r.jumpByNumberOfBeats(2, true); }, 2.6f},
        {"one beat back", 1.6f, [](DJAudioRef& r) { r.jumpByNumberOfBeats(-1, false); }, 1.0f},
        {"far past the last beat", 1.6f, [](DJAudioRef& r) { r.jumpByNumberOfBeats(50, false); }, 3.5f},
        {"a fraction that is not a number", 2.2f,
         [](DJAudioRef& r) { r.jumpToNearestRelativeBeatNear(1.6f, kNaN); }, 2.2f},
        {"a time that is not a number", 2.2f, [](DJAudioRef& r) { r.jumpToNearestBeatNear(kNaN); }, 2.2f},
    };
    auto handle = analysedRamp();
    handle->setBeatTimes(grid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle->setTrackTimePosition(c.from);
        c.jump(*handle);
        // Both the seek and the reading of the position can round to a frame, hence two frames.
        EXPECT_NEAR(handle->currentTimePos(), c.landed, 2 * kFrameSeconds);
    }
    float intervalMinutes = 0.0f;
    EXPECT_FLOAT_EQ(handle->beatClosestToTime(1.2f, &intervalMinutes), 1.0f);
    EXPECT_FLOAT_EQ(intervalMinutes, 0.5f / 60.0f);
    EXPECT_FLOAT_EQ(handle->beatClosestToTime(0.3f), 0.0f);
    // 4.0 lies past the last beat, at 3.5, so -1 is returned and the interval keeps the value from
    // the first call.
    EXPECT_FLOAT_EQ(handle->beatClosestToTime(4.0f, &intervalMinutes), -1.0f);
    EXPECT_FLOAT_EQ(intervalMinutes, 0.5f / 60.0f) << "untouched when no beat is found";
    EXPECT_FLOAT_EQ(handle->nextBeatAfterTime(2.0f), 2.5f);
    EXPECT_NEAR(handle->beatFractionalPosOf(1.25f), 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(handle->nearestBeatTimeTo(3.9f), 4.0f) << "the virtual beat after the last";
}

// --- beat-master binding ------------------------------------------------------

TEST_F(DJAudioRefBeatsTest, BindingToTheBeatMasterAndLooping) {
    // The four ways to bind differ in one lasting effect: those that take a loop percentage also
    // switch looping on.
    const struct {
        const char* name;
        std::function<void(DJAudioRef&, bool)> sync;
        bool loops;
    } cases[] = {
        {"plain", [](DJAudioRef& r, bool on) { r.setSyncWithMasterBPM(on); }, false},
        {"offset", [](DJAudioRef& r, bool on) { r.setSyncWithMasterBPM(on, 0.1f); }, false},
        {"percent loop", [](DJAudioRef& r, bool on) { r.setSyncWithMasterBPMPercentLoop(on, 0.5f); }, true},
        {"offset and percent loop", [](DJAudioRef& r, bool on) { r.setSyncWithMasterBPM(on, 0.1f, 0.5f); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = analysedRamp();
        EXPECT_FALSE(handle->isBoundToBeatMaster());
        c.sync(*handle, true);
        EXPECT_TRUE(handle->isBoundToBeatMaster());
        EXPECT_EQ(handle->looping(), c.loops);
        // Switched off by hand, so the check after unbinding shows whether that call turns looping
        // on by itself.
        handle->setLooping(false);
        c.sync(*handle, false);
        EXPECT_FALSE(handle->isBoundToBeatMaster());
        EXPECT_EQ(handle->looping(), c.loops) << "looping is switched on when unbinding too";
    }
    // A bad offset or percentage refuses the whole call: the handle is neither bound nor set to
    // loop.
    auto handle = analysedRamp();
    handle->setSyncWithMasterBPM(true, kNaN);
    handle->setSyncWithMasterBPM(true, 0.0f, kInf);
    EXPECT_FALSE(handle->isBoundToBeatMaster());
    EXPECT_FALSE(handle->looping());
}

TEST_F(DJAudioRefBeatsTest, SpeedsAreClampedRefusedOrPassedOnAndAlwaysAnnounced) {
    // Finite speeds beyond the limit are clamped with their sign kept, even the largest float.
    // Values that aren't finite are refused, so the 0.8 set before each case stays and no notice
    // goes out.
    const struct {
        const char* name;
        float requested;
        float stored;
        bool announced;
    } cases[] = {
        {"normal", 1.07f, 1.07f, true},
        {"backwards", -2.0f, -2.0f, true},
        {"stopped", 0.0f, 0.0f, true},
        {"too fast", 100.0f, DJAudioRef::kMaxSpeed, true},
        {"too fast backwards", -100.0f, -DJAudioRef::kMaxSpeed, true},
        {"largest float", std::numeric_limits<float>::max(), DJAudioRef::kMaxSpeed, true},
        {"not a number", kNaN, 0.8f, false},
        {"infinite", kInf, 0.8f, false},
        {"minus infinite", -kInf, 0.8f, false},
    };
    auto hooks = installHooks();
    auto handle = rampHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle->setSpeed(0.8f);
        // Setting 0.8 sends a notice of its own, which must not be counted for the case.
        hooks->clear();
        handle->setSpeed(c.requested);
        EXPECT_FLOAT_EQ(handle->speed(), c.stored);
        // The handle and its sound have to agree, so the clamped value is checked on both.
        EXPECT_FLOAT_EQ(handle->soundRef()->GetSpeed(), c.stored);
        EXPECT_EQ(hooks->count("notifySpeedChanged"), c.announced ? 1 : 0);
    }
    hooks->clear();
    handle->setSpeed(1.0f);
    handle->setSpeed(1.0f);
    EXPECT_EQ(hooks->count("notifySpeedChanged"), 2) << "also when the speed was already set";
}

TEST_F(DJAudioRefBeatsTest, ASpeedForAllReachesEveryRegisteredHandle) {
    auto a = rampHandle();
    auto b = rampHandle();
    // Static, with no handle named: both handles get the speed just by being alive and registered.
    DJAudioRef::setSpeedForAll(1.25f);
    EXPECT_FLOAT_EQ(a->speed(), 1.25f);
    EXPECT_FLOAT_EQ(b->speed(), 1.25f);
    DJAudioRef::setSpeedForAll(kNaN);
    EXPECT_FLOAT_EQ(a->speed(), 1.25f);
}

TEST_F(DJAudioRefBeatsTest, PlaybackFollowsTheSpeed) {
    auto handle = rampHandle();
    handle->setTrackTimePosition(1.0f);
    handle->setSpeed(1.5f);
    handle->play();
    playFor(1.0);
    // One second at 1.5 moves from 1.0 to 2.5, and the next at -1 goes back to 1.5. The tolerance
    // is wide because the position advances in blocks.
    EXPECT_NEAR(handle->currentTimePos(), 2.5f, kPullTolerance);
    handle->setSpeed(-1.0f);
    playFor(1.0);
    EXPECT_NEAR(handle->currentTimePos(), 1.5f, kPullTolerance);
    handle->stop();
}

TEST_F(DJAudioRefBeatsTest, PitchLockAndPitchShiftReachTheSound) {
    LogCapture log;
    // The second argument opens the file streamed.
    auto handle = DJAudioRef::initWithFile(RampFiles::get().tenSeconds().string(), true);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->isSpeedPitchLocked());
    handle->setSpeedPitchLocked(true);
    EXPECT_TRUE(handle->isSpeedPitchLocked());
    EXPECT_TRUE(handle->soundRef()->DoLockSpeedPitch());
    handle->setSpeedPitchLocked(false);
    EXPECT_FALSE(handle->soundRef()->DoLockSpeedPitch());

    EXPECT_FLOAT_EQ(handle->pitchShift(), 1.0f);
    handle->setPitchShift(1.5f);
    EXPECT_FLOAT_EQ(handle->soundRef()->GetPitchShift(), 1.5f);
    EXPECT_TRUE(log.contains("Changing pitch by 1.5000"));
    // The shift is a factor, with 1 meaning unchanged, so zero and negative values are refused as
    // well as those that aren't finite.
    for (const float bad : {kNaN, kInf, -1.0f, 0.0f}) {
        handle->setPitchShift(bad);
        EXPECT_FLOAT_EQ(handle->pitchShift(), 1.5f) << bad;
    }
}

TEST_F(DJAudioRefBeatsTest, AScratchMovesAStoppedTrackAtTheScratchSpeedAndEnds) {
    auto handle = rampHandle();
    // Playing for 0.1 s from here stops the track near 3.0, at a position that was really played
    // and not only sought.
    handle->setTrackTimePosition(2.9f);
    handle->play();
    playFor(0.1);
    handle->stop();
    const float heard = handle->currentTimePos();
    ASSERT_NEAR(heard, 3.0f, kPullTolerance);
    ASSERT_FALSE(handle->isPlaying());

    handle->setDoScratch(true);
    EXPECT_TRUE(handle->isPlaying()) << "a scratched track is heard";
    handle->setScratchSpeed(-1.0f);
    EXPECT_FLOAT_EQ(handle->scratchSpeed(), -1.0f);
    playFor(0.5);
    // Half a second at -1 goes back 0.5 s. Half a second at 2 then goes forward 1 s, which ends
    // 0.5 s past the starting point.
    EXPECT_NEAR(handle->currentTimePos(), heard - 0.5f, kPullTolerance);
    handle->setScratchSpeed(2.0f);
    playFor(0.5);
    EXPECT_NEAR(handle->currentTimePos(), heard + 0.5f, kPullTolerance);

    handle->setDoScratch(false);
    // Ending the scratch brings back the stopped state the track had before it.
    EXPECT_FALSE(handle->isPlaying());
    const float after = handle->currentTimePos();
    playFor(0.2);
    EXPECT_NEAR(handle->currentTimePos(), after, kFrameSeconds) << "still stopped where the scratch ended";
    handle->play();
    playFor(0.5);
    EXPECT_NEAR(handle->currentTimePos(), after + 0.5f, kPullTolerance) << "plays on from there";
}

// A stopped deck is not read, so it never heard its seek: the scratch still
// starts at the seek's target, not where the deck was stopped.
TEST_F(DJAudioRefBeatsTest, AScratchAfterAMoveOnAStoppedTrackStartsAtTheTarget) {
    // Both ways a stopped deck is moved to 6 s: a seek, and a loop set where
    // the play position lies outside it (the deck goes to the loop's start).
    const struct {
        const char* what;
        bool streamed;
        bool byLoop;
    } cases[] = {
        {"whole-file, seek", false, false},
        {"streamed, seek", true, false},
        {"whole-file, loop ahead", false, true},
        {"streamed, loop ahead", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handle = DJAudioRef::initWithFile(RampFiles::get().tenSeconds().string(), c.streamed);
        // Playing and stopping first leaves the deck at about 0.5 s, so a scratch that began there
        // and not at 6 s would be noticed.
        handle->play();
        playFor(0.5);
        handle->stop();
        if (c.byLoop) {
            handle->loopFromTime(6.0f, 8.0f);
        } else {
            handle->setTrackTimePosition(6.0f);
        }
        playFor(0.1); // stopped: nothing is read

        handle->setDoScratch(true);
        handle->setScratchSpeed(1.0f);
        // At speed 1 the pull moves the position by exactly 512 frames, from 6.0 to about 6.0116
        // s.
        const auto out = pullPrimary(512);
        EXPECT_NEAR(handle->currentTimePos(), 6.0f + 512.0f / 44100.0f, kFrameSeconds);
        if (!c.streamed) {
            // A whole-file deck decodes the target's audio when it moves.
            EXPECT_EQ(rampFrameIndex(out[0], out[1]), 6 * 44100);
        }
        handle->setScratchSpeed(-1.0f);
        playFor(0.2);
        // The backward run starts about 0.012 s past 6.0 because of the pull above; the 0.02
        // tolerance covers that.
        EXPECT_NEAR(handle->currentTimePos(), 6.0f - 0.2f, kPullTolerance);
        handle->setDoScratch(false);
    }
}

TEST_F(DJAudioRefBeatsTest, ScratchSpeedsAreClampedOrRefused) {
    // The same rule as for the speed, with a limit of its own: 50 is clamped, while infinity is
    // refused and leaves the 0.7 set first.
    const struct {
        float requested;
        float stored;
    } cases[] = {
        {3.0f, 3.0f},
        {-0.5f, -0.5f},
        {50.0f, DJAudioRef::kMaxScratchSpeed},
        {-50.0f, -DJAudioRef::kMaxScratchSpeed},
        {kNaN, 0.7f},
        {kInf, 0.7f},
    };
    auto handle = rampHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        handle->setScratchSpeed(0.7f);
        handle->setScratchSpeed(c.requested);
        EXPECT_FLOAT_EQ(handle->scratchSpeed(), c.stored);
    }
}

TEST_F(DJAudioRefBeatsTest, SmoothingFlagTogglesProcessWide) {
    // The flag outlives the test, so it is toggled twice and ends as it was found, whichever state
    // that was.
    const bool before = DJAudioRef::isSmoothingOn();
    DJAudioRef::toggleSmoothing();
    EXPECT_NE(DJAudioRef::isSmoothingOn(), before);
    DJAudioRef::toggleSmoothing();
    EXPECT_EQ(DJAudioRef::isSmoothingOn(), before);
}

TEST_F(DJAudioRefBeatsTest, MasterTempoIsTheEnginesAndItsBeatPositionAFraction) {
    DJAudioRef::setMasterBPM(128.0);
    EXPECT_DOUBLE_EQ(DJAudioRef::masterBPM(), 128.0);
    // The handle class keeps no tempo of its own: it must report the figure the manager holds.
    EXPECT_DOUBLE_EQ(DJAudioRef::masterBPM(), mgr().GetMasterBPM());
    DJAudioRef::setMasterBPM(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(DJAudioRef::masterBPM(), 128.0);
    // Lets the master beat move on: 0.3 s at 128 beats a minute is 0.64 of a beat. Only the range
    // is checked, since the phase it starts from isn't fixed here.
    playFor(0.3);
    const float beatPos = DJAudioRef::getMasterBeatPos();
    EXPECT_GE(beatPos, 0.0f);
    EXPECT_LT(beatPos, 1.0f);
}

// --- a handle without a sound -------------------------------------------------

TEST_F(DJAudioRefBeatsTest, AHandleWithoutASoundAnswersNeutralValuesAndIgnoresCommands) {
    auto hooks = std::make_shared<RecordingHooks>();
    auto handle = DJAudioRefTestAccess::withoutSound(hooks);
    // The commands all run first, so the queries below also show that none of them left a value
    // behind, such as a speed of 1.2 or a bound state.
    handle->setBeatTimes(kThreeBeats);
    handle->setSpeed(1.2f);
    handle->setSpeedPitchLocked(true);
    handle->setPitchShift(1.5f);
    handle->setSyncWithMasterBPM(true);
    handle->setSyncWithMasterBPM(true, 0.1f);
    handle->setSyncWithMasterBPMPercentLoop(true, 0.5f);
    handle->setSyncWithMasterBPM(true, 0.1f, 0.5f);
    handle->setDoScratch(true);
    handle->setScratchSpeed(2.0f);
    handle->jumpToNearestBeatNear(1.0f);
    handle->jumpToNearestRelativeBeatNear(1.0f, 0.5f);
    handle->jumpByNumberOfBeats(2, true);

    // Each answer is converted to float so that one table can hold indices, flags and times. The
    // neutral value isn't always zero: the pitch factor is 1, a failed beat search gives -1, and
    // the nearest beat is the time asked for.
    const struct {
        const char* name;
        std::function<float(DJAudioRef&)> read;
        float expected;
    } queries[] = {
        {"bpm", [](DJAudioRef& r) { return r.bpm(); }, 0.0f},
        {"medianBPM", [](DJAudioRef& r) { return r.medianBPM(); }, 0.0f},
        {"beatIndexLessThanOrEqualTo",
         [](DJAudioRef& r) { return float(r.beatIndexLessThanOrEqualTo(1.0f)); }, -1.0f},
        {"nextBeatAfterTime", [](DJAudioRef& r) { return r.nextBeatAfterTime(1.0f); }, -1.0f},
        {"nearestBeatTimeTo", [](DJAudioRef& r) { return r.nearestBeatTimeTo(1.3f); }, 1.3f},
        {"beatFractionalPosOf", [](DJAudioRef& r) { return r.beatFractionalPosOf(1.3f); }, 0.0f},
        {"beatClosestToTime", [](DJAudioRef& r) { return r.beatClosestToTime(1.3f); }, -1.0f},
        {"speed", [](DJAudioRef& r) { return r.speed(); }, 0.0f},
        {"isSpeedPitchLocked", [](DJAudioRef& r) { return float(r.isSpeedPitchLocked()); }, 0.0f},
        {"pitchShift", [](DJAudioRef& r) { return r.pitchShift(); }, 1.0f},
        {"isBoundToBeatMaster", [](DJAudioRef& r) { return float(r.isBoundToBeatMaster()); }, 0.0f},
        {"scratchSpeed", [](DJAudioRef& r) { return r.scratchSpeed(); }, 0.0f},
        {"isPlaying", [](DJAudioRef& r) { return float(r.isPlaying()); }, 0.0f},
        {"currentTimePos", [](DJAudioRef& r) { return r.currentTimePos(); }, 0.0f},
    };
    for (const auto& q : queries) {
        EXPECT_EQ(q.read(*handle), q.expected) << q.name;
    }
    EXPECT_EQ(handle->beatTimes(), nullptr);
    EXPECT_TRUE(hooks->calls().empty()) << "no speed notice, no beat hooks";
    // setBeatTimes must not queue a waveform message either when there is no sound to draw from.
    EXPECT_EQ(mainThread_->pendingCount(), 0u);
}

} // namespace
} // namespace tw::test
