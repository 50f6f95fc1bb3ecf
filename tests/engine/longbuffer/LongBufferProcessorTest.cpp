// The long-buffer processor of a streamed sound and of a whole-file sound:
// speeds, ring sizing, continuity of the output, jumps, loops, scratching and
// the beat remix, driven cycle by cycle on an in-memory ramp.

#include "../LongBufferTestSupport.h"

#include "../PlaybackTestSupport.h"
#include "engine/longbuffer/LongBufferProducer.h"
#include "engine/longbuffer/LongBufferRing.h"

#include <algorithm>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <unistd.h>

namespace tw::test {
namespace {

TEST(LongBufferSpeedTest, SmallSpeedsAreClamped) {
    const struct {
        float speed;
        float expected;
    } cases[] = {
        {0.04f, 0.0f},
        {-0.04f, 0.0f},
        {0.05f, 0.1f},
        {0.07f, 0.1f},
        {-0.07f, -0.1f},
        {0.1f, 0.1f},
        {1.0f, 1.0f},
        {5.0f, 5.0f},
        {-2.5f, -2.5f},
        {1000.0f, kMaxRenderSpeed},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LongBufferProcessor::ClampSpeed(c.speed), c.expected) << "speed " << c.speed;
    }
}

TEST(LongBufferRingTest, RingSizeFollowsTheTrackLength) {
    const struct {
        std::uint64_t lengthFloats;
        std::uint32_t chunks;
    } cases[] = {
        {0, 0}, {100, 4}, {100000, 5}, {882000, 40}, {5291999, 240}, {5292000, 240}, {50000000, 240},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LongBufferRing::ChunksForTrack(c.lengthFloats), c.chunks) << c.lengthFloats << " floats";
    }
}

TEST(LongBufferRingTest, RingOffsetsNeverGoNegative) {
    LongBufferRing ring;
    ring.Allocate(8);
    const std::int64_t size = ring.size;
    EXPECT_EQ(ring.Wrap(-2), size - 2);
    EXPECT_EQ(ring.Wrap(-3 * size - 4), size - 4);
    EXPECT_EQ(ring.Wrap(size + 3), 2u);
    ring.readChunk = 5;
    EXPECT_EQ(ring.RelativeOffset(0), size - 5 * std::int64_t(kRingChunkFloats));
}

// Resident pages of this process, from /proc/self/statm.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

TEST(LongBufferRingTest, ALargeRingIsZeroWithoutTouchingItsMemory) {
    // A load must not spend its time clearing 21 MB it has not yet used.
    constexpr std::int64_t kAllowedGrowthBytes = 2 * 1024 * 1024;
    const std::int64_t before = residentBytes();
    LongBufferRing ring;
    ring.Allocate(kMaxRingChunks);
    ASSERT_EQ(ring.size, kMaxRingChunks * kRingChunkFloats);
    EXPECT_LT(residentBytes() - before, kAllowedGrowthBytes);
    for (std::uint32_t offset : {0u, ring.size / 2, ring.size - 1}) {
        EXPECT_EQ(ring.data[offset], 0.0f) << offset;
    }
    ring.data[ring.size - 1] = 1.0f;
    ring.Allocate(4);
    EXPECT_EQ(ring.data[3 * kRingChunkFloats], 0.0f) << "a new allocation starts at zero again";
}

class LongBufferProcessorTest : public LongBufferTest {};

TEST_F(LongBufferProcessorTest, RingIsSizedWhenTheTrackOpens) {
    auto shortTrack = open(50000); // 100000 floats
    ASSERT_NE(shortTrack->Ring(), nullptr);
    EXPECT_EQ(shortTrack->Ring()->chunks, 5u);
    EXPECT_EQ(shortTrack->GetTrackLength(), 100000u);
    EXPECT_EQ(open(50000, false)->Ring(), nullptr) << "a whole-file sound has no ring";
}

TEST_F(LongBufferProcessorTest, SameSpeedTwiceChangesNothing) {
    auto proc = open(10 * kFramesPerSecond);
    proc->SetSpeed(1.5f);
    EXPECT_TRUE(proc->PeekPending().speedChanged);
    proc->RunProducerCycle();
    EXPECT_FALSE(proc->PeekPending().changed);
    proc->SetSpeed(1.5f);
    EXPECT_FALSE(proc->PeekPending().changed) << "no restart for the same speed";
    proc->SetSpeed(0.04f);
    EXPECT_EQ(proc->PeekPending().speed, 0.0f);
}

// At speed 1 every float is the track's own: across ring chunks (0.25 s),
// refills (about every 0.125 s), store chunks (1 s) and loop jumps. Without
// pitch lock that is the resampler's own exactness; with it, the fake
// stretcher's (exact at tempo 1), which shows the stretcher path's bookkeeping
// loses or repeats nothing.
class LongBufferContinuityTest : public LongBufferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LongBufferContinuityTest, PlaysTheTrackSampleExactAcrossChunksAndRefills) {
    auto proc = open(10 * kFramesPerSecond);
    proc->SetSpeedPitchLock(GetParam());
    PulledBlock block = pullUntilMoving(*proc);
    ASSERT_EQ(block.before, 0.0);
    std::int64_t next = 0;
    for (int i = 0; i < 3 * 44100 * 2 / int(kBlockFloats); ++i) {
        ASSERT_EQ(block.before, double(2 * next)) << "block " << i;
        ASSERT_TRUE(isRampFrom(block, next)) << "block " << i;
        ASSERT_EQ(block.after, block.before + kBlockFloats);
        next += kBlockFloats / 2;
        block = pull(*proc);
    }
    EXPECT_EQ(proc->GetUnderrunCount(), 0u);
}

TEST_P(LongBufferContinuityTest, SegmentLoopWrapsSampleExactAtTheLoopEnd) {
    // A 2 s loop from 10 s, entered at 11.5 s: the ring no longer holds the
    // loop's start and renders it again in front of the play point.
    auto proc = open(20 * kFramesPerSecond);
    proc->SetSpeedPitchLock(GetParam());
    proc->TrackPosSkipped(unsigned(11.5 * 88200));
    proc->SetSegmentLoopOn(10.0f, 2.0f);
    const std::int64_t loopStart = 10 * kFramesPerSecond;
    const std::int64_t loopEnd = 12 * kFramesPerSecond;
    PulledBlock block = pullUntilMoving(*proc);
    std::int64_t next = std::int64_t(11.5 * kFramesPerSecond);
    int wraps = 0;
    for (int i = 0; i < 5 * 44100 * 2 / int(kBlockFloats); ++i) {
        for (std::size_t f = 0; f < block.floats.size() / 2; ++f) {
            ASSERT_EQ(frameAt(block, f), next) << "block " << i << " frame " << f;
            if (++next == loopEnd) {
                next = loopStart;
                ++wraps;
            }
        }
        // The reported position jumps back with the audio.
        ASSERT_EQ(block.after, double(2 * next)) << "block " << i;
        block = pull(*proc);
    }
    EXPECT_GE(wraps, 2);
    EXPECT_EQ(proc->GetUnderrunCount(), 0u);
}

TEST_P(LongBufferContinuityTest, RunsIntoTheTrackEndAndReportsIt) {
    const std::int64_t frames = 3 * kFramesPerSecond;
    auto proc = open(frames);
    proc->SetSpeedPitchLock(GetParam());
    const std::int64_t from = frames - 8820; // 0.2 s before the end
    proc->TrackPosSkipped(unsigned(2 * from));
    PulledBlock block = pullUntilMoving(*proc);
    std::int64_t next = from;
    for (int i = 0; i < 40 && block.before < double(2 * frames); ++i) {
        for (std::size_t f = 0; f < block.floats.size() / 2; ++f, ++next) {
            ASSERT_EQ(frameAt(block, f), next < frames ? next : 0) << "frame " << next;
        }
        block = pull(*proc);
    }
    EXPECT_EQ(block.after, double(2 * frames)) << "the end is reported as the track length";
    EXPECT_EQ(proc->GetUnderrunCount(), 0u);

    proc->TrackPosSkipped(unsigned(2 * frames)); // a jump onto the end itself
    for (int i = 0; i < 3; ++i) {
        block = pull(*proc);
    }
    EXPECT_TRUE(silent(block));
    EXPECT_EQ(block.after, double(2 * frames));
}

// A stretcher whose output lags its input (silence first, and input it
// wants ahead of the first frame that counts): the restart feeds what it asks
// for, track or silence before the track's start, and drops its delay, so the
// audio heard is the track's own from the play point on.
TEST_F(LongBufferProcessorTest, AStretchersOwnDelayIsDroppedAtEachRestart) {
    const struct {
        const char* what;
        double startSeconds;
    } cases[] = {{"from the track's start (silence ahead)", 0.0}, {"after a jump (track ahead)", 11.5}};
    for (const auto& c : cases) {
        auto proc = open(20 * kFramesPerSecond, true, false, 300, 200);
        proc->SetSpeedPitchLock(true);
        const auto from = std::int64_t(c.startSeconds * kFramesPerSecond);
        if (from > 0) {
            proc->TrackPosSkipped(unsigned(2 * from));
        }
        last_ = double(2 * from);
        PulledBlock block = pullUntilMoving(*proc);
        std::int64_t next = from;
        for (int i = 0; i < 44100 * 2 / int(kBlockFloats); ++i) {
            ASSERT_EQ(block.before, double(2 * next)) << c.what << ", block " << i;
            ASSERT_TRUE(isRampFrom(block, next)) << c.what << ", block " << i;
            next += kBlockFloats / 2;
            block = pull(*proc);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PitchLock, LongBufferContinuityTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Locked" : "Free"; });

// Off speed 1 each ring chunk is resampled on its own, from where the chunk
// before ended, which mostly lies between two frames: the chunks join without
// a jump, forwards and backwards, without pitch lock.
TEST_F(LongBufferProcessorTest, ResampledChunksJoinWithoutAJump) {
    constexpr double kHz = 220.0;
    constexpr float kLevel = 0.5f;
    for (const float speed : {1.03f, 0.91f, -1.03f}) {
        auto proc = openSamples(MemoryAudioDecoder::tone(10 * kFramesPerSecond, kHz, kLevel));
        if (speed < 0.0f) {
            proc->TrackPosSkipped(std::uint32_t(2 * 9 * kFramesPerSecond));
        }
        proc->SetSpeed(speed);
        pullUntilMoving(*proc);
        std::vector<float> heard;
        // Two seconds: eight chunks and their joins.
        for (int i = 0; i < 2 * 88200 / int(kBlockFloats); ++i) {
            const PulledBlock block = pull(*proc);
            heard.insert(heard.end(), block.floats.begin(), block.floats.end());
        }
        const ToneJumps jumps = toneJumps(heard, kHz, kLevel, std::fabs(speed));
        EXPECT_EQ(jumps.count, 0) << "speed " << speed << ": largest second difference " << jumps.largest
                                  << ", the tone's own at most " << jumps.ownLargest;
        EXPECT_EQ(proc->GetUnderrunCount(), 0u) << "speed " << speed;
    }
}

TEST_F(LongBufferProcessorTest, ShortForwardSkipKeepsTheRing) {
    auto proc = open(10 * kFramesPerSecond);
    pullUntilMoving(*proc);
    for (int i = 0; i < 30; ++i) {
        pull(*proc);
    }
    const double base = proc->Ring()->base;
    const std::uint32_t filled = proc->Ring()->filled;
    const auto here = unsigned(last_);
    proc->TrackPosSkipped(here + 5000);
    const PulledBlock block = pull(*proc);
    EXPECT_TRUE(isRampFrom(block, (here + 5000) / 2));
    EXPECT_EQ(block.after, double(here + 5000 + kBlockFloats));
    EXPECT_EQ(proc->Ring()->base, base) << "the ring stays";
    EXPECT_GE(proc->Ring()->filled + 1, filled);
}

TEST_F(LongBufferProcessorTest, LongOrBackwardJumpsEmptyTheRingAndLandOnTheTarget) {
    const struct {
        const char* what;
        int offset;
    } cases[] = {{"forward 12000", 12000}, {"backward 2000", -2000}, {"far forward", 3000000}};
    for (const auto& c : cases) {
        last_ = 0.0;
        auto proc = open(60 * kFramesPerSecond);
        pullUntilMoving(*proc);
        for (int i = 0; i < 30; ++i) {
            pull(*proc);
        }
        const auto target = unsigned(std::int64_t(last_) + c.offset);
        proc->TrackPosSkipped(target);
        proc->RunLoaderPass();
        proc->RunProducerCycle();
        EXPECT_EQ(proc->Ring()->base, double(target)) << c.what;
        EXPECT_LE(proc->Ring()->filled, 1u) << c.what;
        // The old buffer plays on until the new one is ready (at once when the
        // target's audio is decoded, a pass later otherwise), which then starts
        // exactly at the target.
        PulledBlock block = read(*proc);
        for (int i = 0; i < 5 && block.after != double(target + kBlockFloats); ++i) {
            block = pull(*proc);
        }
        EXPECT_EQ(block.after, double(target + kBlockFloats)) << c.what;
        EXPECT_TRUE(isRampFrom(block, target / 2)) << c.what;
    }
}

TEST_F(LongBufferProcessorTest, SkipAtSpeedZeroDoesNotMove) {
    auto proc = open(10 * kFramesPerSecond);
    pullUntilMoving(*proc);
    for (int i = 0; i < 10; ++i) {
        pull(*proc);
    }
    proc->SetSpeed(0.0f);
    PulledBlock block;
    for (int i = 0; i < 3; ++i) {
        block = pull(*proc);
    }
    ASSERT_TRUE(silent(block));
    const double stopped = block.after;
    EXPECT_EQ(pull(*proc).after, stopped) << "the position stands still";

    proc->TrackPosSkipped(unsigned(stopped));
    block = pull(*proc);
    EXPECT_TRUE(std::isfinite(block.after));
    EXPECT_EQ(block.after, stopped);

    proc->SetSpeed(1.0f);
    block = pullUntilMoving(*proc);
    EXPECT_EQ(block.before, stopped);
    EXPECT_TRUE(isRampFrom(block, std::int64_t(stopped) / 2));
}

TEST_F(LongBufferProcessorTest, ScratchSpeedLimits) {
    const struct {
        const char* what;
        float speed;
        double from;
        bool silent;
        double moved;
    } cases[] = {
        {"too slow", 0.0005f, 88200, true, 0.0},
        {"normal", 1.0f, 88200, false, 1024.0},
        {"backwards", -1.0f, 88200, false, -1024.0},
        {"too fast reads as the top speed", 20.0f, 88200, false, 10240.0},
        {"across the start", -1.0f, 0, true, 0.0},
    };
    for (const auto& c : cases) {
        last_ = 0.0;
        auto proc = open(10 * kFramesPerSecond);
        proc->TrackPosSkipped(unsigned(c.from));
        pullUntilMoving(*proc);
        const double here = last_;
        proc->SetDoScratch(true);
        proc->SetScratchSpeed(c.speed);
        proc->RunLoaderPass();
        const PulledBlock block = read(*proc);
        EXPECT_EQ(silent(block), c.silent) << c.what;
        EXPECT_EQ(block.after - here, c.moved) << c.what;
        if (c.speed == 1.0f) {
            EXPECT_TRUE(isRampFrom(block, std::int64_t(here) / 2)) << c.what;
        }
        if (c.speed == -1.0f && !c.silent) {
            EXPECT_EQ(frameAt(block, 0), std::int64_t(here) / 2 - 1) << c.what;
            EXPECT_EQ(frameAt(block, 511), std::int64_t(here) / 2 - 512) << c.what;
        }
    }
}

// The scratch starts where the listener is, not where pending changes or the
// buffer's start would put it.
TEST_F(LongBufferProcessorTest, ScratchStartsWhereTheListenerIs) {
    auto proc = open(20 * kFramesPerSecond);
    proc->TrackPosSkipped(unsigned(11.9 * 88200));
    proc->SetSegmentLoopOn(10.0f, 2.0f);
    PulledBlock block = pullUntilMoving(*proc);
    while (block.after >= 11.0 * 88200) {
        block = pull(*proc); // past the loop jump
    }
    const double heard = block.after;
    proc->SetSpeed(2.0f); // pending, not yet taken by the producer
    proc->SetDoScratch(true);
    proc->SetScratchSpeed(1.0f);
    block = read(*proc);
    EXPECT_TRUE(isRampFrom(block, std::int64_t(heard) / 2));
    EXPECT_EQ(block.after, heard + kBlockFloats);
}

// A jump the listener has not heard yet (the deck is stopped, so nothing reads
// it; or it is playing and the audio of the target is not handed over yet)
// is where the scratch starts: the listener hears the target next.
TEST_F(LongBufferProcessorTest, ScratchAfterAJumpNotHeardYetStartsAtTheTarget) {
    const struct {
        const char* what;
        bool threaded;
        bool playing; // the callback reads once between the jump and the scratch
        int offset;   // from where the listener is, floats
    } cases[] = {
        {"streamed, stopped, far forward", true, false, 4 * 88200},
        {"streamed, stopped, backward", true, false, -88200},
        {"streamed, stopped, short skip", true, false, 4000},
        {"streamed, playing, far forward", true, true, 4 * 88200},
        {"whole-file, stopped, far forward", false, false, 4 * 88200},
        {"whole-file, stopped, backward", false, false, -88200},
    };
    for (const auto& c : cases) {
        last_ = 0.0;
        auto proc = open(20 * kFramesPerSecond, c.threaded);
        proc->TrackPosSkipped(2 * 88200);
        pullUntilMoving(*proc);
        for (int i = 0; i < 20; ++i) {
            pull(*proc);
        }
        const double heard = last_;
        const auto target = unsigned(std::int64_t(heard) + c.offset);
        // The deck seeks the way the sound does; its threads go on meanwhile.
        proc->PrepareToRead(target);
        proc->TrackPosSkipped(target);
        for (int i = 0; i < 3; ++i) {
            proc->RunLoaderPass();
            if (c.threaded && !c.playing) {
                proc->RunProducerCycle();
            }
        }
        if (c.playing) {
            read(*proc); // the old buffer still plays
        }
        proc->SetDoScratch(true);
        proc->SetScratchSpeed(1.0f);
        const PulledBlock block = read(*proc);
        EXPECT_EQ(block.after, double(target + kBlockFloats)) << c.what;
        EXPECT_TRUE(isRampFrom(block, target / 2)) << c.what;
    }
}

TEST_F(LongBufferProcessorTest, LeavingAScratchRestartsFromItsEndWithoutOldAudio) {
    auto proc = open(10 * kFramesPerSecond);
    proc->TrackPosSkipped(2 * 88200);
    pullUntilMoving(*proc);
    proc->SetDoScratch(true);
    proc->SetScratchSpeed(-1.0f);
    PulledBlock block;
    for (int i = 0; i < 20; ++i) {
        block = read(*proc);
    }
    const double end = block.after;
    proc->SetDoScratch(false);
    EXPECT_FALSE(proc->GetScratching());
    block = read(*proc);
    EXPECT_TRUE(silent(block)) << "nothing from before the scratch";
    EXPECT_EQ(block.after, end);
    block = pullUntilMoving(*proc);
    EXPECT_EQ(block.before, end);
    EXPECT_TRUE(isRampFrom(block, std::int64_t(end) / 2));
}

TEST_F(LongBufferProcessorTest, BeatRemixPlaysTheOrderedPiecesOfEachBeat) {
    // Size 4, order 0 0 0 0: every quarter of the beat 1.0 ... 1.5 s plays the
    // beat's first quarter; the last interval (1.5 ... 2.0 s) is not remixed.
    auto proc = open(10 * kFramesPerSecond);
    const float beats[] = {1.0f, 1.5f, 2.0f};
    proc->SetBeats(beats, 3);
    proc->SetBeatRemixSize(4);
    const int order[] = {0, 0, 0, 0};
    proc->SetBeatRemixData(order, 4);
    proc->SetBeatRemixEnabled(true);
    proc->TrackPosSkipped(88200);
    PulledBlock block = pullUntilMoving(*proc);
    const double quarterFrames = 0.125 * kFramesPerSecond;
    int checked = 0;
    while (block.before < 2.0 * 88200) {
        for (std::size_t f = 0; f < block.floats.size() / 2; ++f) {
            const double frame = block.before / 2 + double(f);
            const double intoQuarter = std::fmod(frame - kFramesPerSecond, quarterFrames);
            if (frame < 1.5 * kFramesPerSecond && intoQuarter > 2.0 && intoQuarter < quarterFrames - 2.0) {
                ASSERT_NEAR(double(frameAt(block, f)), kFramesPerSecond + intoQuarter, 1.0)
                    << "frame " << frame;
                ++checked;
            } else if (frame >= 1.5 * kFramesPerSecond) {
                ASSERT_EQ(frameAt(block, f), std::int64_t(frame));
                ++checked;
            }
        }
        block = pull(*proc);
    }
    EXPECT_GT(checked, 40000);
}

TEST_F(LongBufferProcessorTest, RemixEntriesStayInsideTheBeat) {
    auto proc = open(10 * kFramesPerSecond);
    proc->SetBeatRemixSize(4);
    const int wild[] = {99, -5, 2, 3};
    proc->SetBeatRemixData(wild, 4);
    EXPECT_EQ(proc->GetBeatRemixTime(0), 3);
    EXPECT_EQ(proc->GetBeatRemixTime(1), 0);
    proc->SetBeatRemixTime(7, 9);
    EXPECT_EQ(proc->GetBeatRemixTime(3), 3);
    EXPECT_EQ(proc->GetBeatRemixTime(9), 0) << "a piece outside the table reads 0";
    proc->SetBeatRemixSize(5);
    EXPECT_EQ(proc->PeekPending().remixSize, 4) << "other sizes are ignored";
    proc->SetBeatRemixSize(16);
    EXPECT_EQ(proc->GetBeatRemixTime(15), 15) << "each size keeps its own order";

    const RemixRun run = BeatRemixRun({1.0f, 1.5f, 2.0f}, std::vector<int>{3, 0, 0, 0}, 1.01 * 88200);
    ASSERT_TRUE(run.applies);
    EXPECT_NEAR(run.sourcePosition, (1.0 + 3 * 0.125 + 0.01) * 88200, 1e-6);
    EXPECT_NEAR(run.maxSpanFloats, (0.125 - 0.01) * 88200, 1e-6);
    EXPECT_FALSE(BeatRemixRun({1.0f, 1.5f, 2.0f}, std::vector<int>{0, 0, 0, 0}, 1.7 * 88200).applies);
}

TEST_F(LongBufferProcessorTest, UsedUpBufferIsSilentAndReportedByTheProducer) {
    auto proc = open(10 * kFramesPerSecond);
    pullUntilMoving(*proc);
    PulledBlock block;
    for (int i = 0; i < 25; ++i) {
        block = read(*proc); // the producer does not run
    }
    EXPECT_TRUE(silent(block));
    EXPECT_GT(proc->GetUnderrunCount(), 0u);
    EXPECT_EQ(read(*proc).after, block.after) << "held at the buffer's end until the refill";
    LogCapture log;
    proc->RunProducerCycle();
    EXPECT_TRUE(log.contains("No smaller buffer data!"));
    const PulledBlock refilled = read(*proc);
    EXPECT_EQ(refilled.before, block.after) << "the refill goes on from there";
    EXPECT_FALSE(silent(refilled));
}

TEST_F(LongBufferProcessorTest, PassingTheMiddleOfABufferWakesTheProducerOnce) {
    auto proc = open(10 * kFramesPerSecond);
    pullUntilMoving(*proc);
    proc->RunProducerCycle();
    while (proc->RestProducer(0)) {
    }
    // Read on without the producer: the callback passes the middle of the
    // buffer it plays (and then runs out of it).
    for (std::uint32_t floats = 0; floats <= 2 * kOutputBufferFloats; floats += kBlockFloats) {
        read(*proc);
    }
    EXPECT_TRUE(proc->RestProducer(0)) << "woken for the refill";
    EXPECT_FALSE(proc->RestProducer(0)) << "once per buffer";
    proc->RunProducerCycle(); // the refill
    for (std::uint32_t floats = 0; floats <= kOutputBufferFloats; floats += kBlockFloats) {
        read(*proc);
    }
    EXPECT_TRUE(proc->RestProducer(0)) << "and again for the next buffer";
}

// A tempo step that finds the buffer made for the change before still waiting
// for the callback waits until the callback took it (and its fade-in is
// over); anything else is taken at once: a stop, a reversal, a pitch-lock
// toggle, a jump or a loop.
TEST_F(LongBufferProcessorTest, ATempoStepWaitsForTheBufferBeforeItToBeTaken) {
    const struct {
        const char* what;
        std::function<void(LongBufferProcessor&)> change;
        bool held;
    } cases[] = {
        {"a tempo step", [](LongBufferProcessor& p) { p.SetSpeed(1.03f); }, true},
        {"a stop", [](LongBufferProcessor& p) { p.SetSpeed(0.0f); }, false},
        {"a reversal", [](LongBufferProcessor& p) { p.SetSpeed(-1.0f); }, false},
        {"pitch lock off", [](LongBufferProcessor& p) { p.SetSpeedPitchLock(false); }, false},
        {"a step with a jump",
         [](LongBufferProcessor& p) {
             p.SetSpeed(1.03f);
             p.TrackPosSkipped(4 * 88200);
         },
         false},
        {"a step with a loop",
         [](LongBufferProcessor& p) {
             p.SetSpeed(1.03f);
             p.SetSegmentLoopOn(1.0f, 0.5f);
         },
         false},
    };
    for (const auto& c : cases) {
        auto proc = open(10 * kFramesPerSecond);
        proc->SetSpeedPitchLock(true);
        pullUntilMoving(*proc);
        proc->SetSpeed(1.02f);
        proc->RunProducerCycle(); // the buffer for 1.02 is posted, not taken yet
        c.change(*proc);
        proc->RunProducerCycle();
        EXPECT_EQ(proc->PeekPending().changed, c.held) << c.what;
        if (c.held) {
            read(*proc); // the callback takes the buffer and fades it in
            std::this_thread::sleep_for(LongBufferProducer::kFadeStepHold + std::chrono::milliseconds(5));
            proc->RunProducerCycle();
            EXPECT_FALSE(proc->PeekPending().changed) << c.what << " is taken once the buffer before it was";
        }
    }
}

TEST_F(LongBufferProcessorTest, ATempoStepWaitsForAnUntakenBufferOnlySoLong) {
    // An output that stopped calling back never takes the buffer: the step is
    // taken all the same once the hold runs out.
    auto proc = open(10 * kFramesPerSecond);
    proc->SetSpeedPitchLock(true);
    pullUntilMoving(*proc);
    proc->SetSpeed(1.02f);
    proc->RunProducerCycle();
    proc->SetSpeed(1.03f);
    proc->RunProducerCycle();
    ASSERT_TRUE(proc->PeekPending().changed);
    std::this_thread::sleep_for(LongBufferProducer::kMaxTempoStepHold + std::chrono::milliseconds(20));
    proc->RunProducerCycle();
    EXPECT_FALSE(proc->PeekPending().changed);
}

TEST_F(LongBufferProcessorTest, TrackThatCannotBeOpenedRendersNothing) {
    for (const bool threaded : {true, false}) {
        LongBufferProcessor::Options options;
        options.startThreads = false;
        LongBufferProcessor proc(options);
        LogCapture log;
        proc.SetFilePath("/nonexistent/tarnwave/missing.mp3", threaded);
        EXPECT_EQ(proc.GetTrackLength(), 0u);
        if (threaded) {
            EXPECT_EQ(proc.Ring()->chunks, 0u);
        }
        proc.RunLoaderPass();
        EXPECT_EQ(proc.RunProducerCycle(), LongBufferProducer::kIdleMs);
        std::vector<float> block(kBlockFloats, 1.0f);
        EXPECT_EQ(proc.GetData(block.data(), kBlockFloats), 0.0);
        EXPECT_EQ(std::count(block.begin(), block.end(), 0.0f), std::ptrdiff_t(kBlockFloats));
    }
}

// Nothing in the system freezes a sound; the dragging read is kept working.
TEST_F(LongBufferProcessorTest, FrozenSoundDragsToItsTarget) {
    auto proc = open(10 * kFramesPerSecond, false);
    proc->TrackPosSkipped(88200);
    pull(*proc);
    const double frozenAt = last_;
    proc->SetFreeze(true);
    proc->DragTo(frozenAt / 88200 + 0.1, 0.2); // 0.1 s ahead within 0.2 s: half speed
    std::vector<float> block(kBlockFloats);
    double position = frozenAt;
    double previous = frozenAt;
    for (int i = 0; i < 40; ++i) {
        proc->RunLoaderPass();
        position = proc->GetDataDragging(block.data(), kBlockFloats);
        EXPECT_GE(position, previous);
        previous = position;
    }
    EXPECT_NEAR(position, frozenAt + 0.1 * 88200, 2.0);
    proc->SetFreeze(false);
    const LongBufferInfo pending = proc->PeekPending();
    EXPECT_TRUE(pending.positionChanged);
    EXPECT_NEAR(double(pending.newPosition), frozenAt + 0.1 * 88200, 2.0) << "unfreezing jumps to the target";
}

// --- whole-file sounds ---------------------------------------------------------

TEST_F(LongBufferProcessorTest, WholeFileReadsSampleExactAcrossChunks) {
    auto proc = open(10 * kFramesPerSecond, false);
    for (int i = 0; i < 3 * 44100 * 2 / int(kBlockFloats); ++i) {
        const PulledBlock block = pull(*proc);
        ASSERT_TRUE(isRampFrom(block, std::int64_t(block.before) / 2)) << "block " << i;
        ASSERT_EQ(block.after, block.before + kBlockFloats);
    }
    EXPECT_EQ(proc->GetNotReadyFloats(), 0u);
}

TEST_F(LongBufferProcessorTest, WholeFileChunkNotDecodedYetIsSilentAndCounted) {
    auto proc = open(10 * kFramesPerSecond, false);
    proc->TrackPosSkipped(6 * 88200);
    PulledBlock block = read(*proc);
    EXPECT_TRUE(silent(block)) << "the callback never decodes";
    EXPECT_EQ(proc->GetNotReadyFloats(), kBlockFloats);
    EXPECT_EQ(block.after, 6 * 88200 + kBlockFloats) << "time goes on";

    proc->RunLoaderPass();
    block = read(*proc);
    EXPECT_TRUE(isRampFrom(block, block.before / 2));

    proc->PrepareToRead(9 * 88200);
    proc->TrackPosSkipped(9 * 88200);
    block = read(*proc);
    EXPECT_TRUE(isRampFrom(block, 9 * kFramesPerSecond)) << "prepared before the move";
}

} // namespace
} // namespace tw::test
