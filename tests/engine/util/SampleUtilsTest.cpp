/*
 * Exercises helpers for blocks of stereo floats and other sound data: changing speed in place,
 * copying to and from a ring, clearing part of a ring, reporting odd values, reading a file's size
 * and converting samples to stereo floats. Most speed cases go through one function that sizes the
 * work area and the data first, because the result overwrites the input and can be longer than it.
 * The ring tests fill slots with their own index or a marker, so a single vector comparison shows
 * both what was copied and what was left alone.
 */
#include "engine/util/SampleUtils.h"
#include "engine/util/EngineLog.h"

#include "support/TempDir.h"

#include "../EngineLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tw {
namespace {

using test::LogCapture;

// Runs SpeedAdjustNatural on `input` with a work area sized as callers size
// theirs, and returns the m floats written.
std::vector<float> adjust(std::vector<float> input, float speed, float phase = 0.0f) {
    // Taken before the resize below, since the call must be told how many floats are real input,
    // not how long the vector has become.
    const unsigned count = unsigned(input.size());
    const unsigned m = SpeedAdjustOutputCount(count, speed);
    std::vector<float> work(SpeedAdjustWorkFloats(count, speed));
    // The result overwrites the input, so the vector needs room for the longer of the two: at half
    // speed 4 floats become 8, at double speed 8 become 4.
    input.resize(std::max<std::size_t>(input.size(), m));
    const int written = SpeedAdjustNatural(input.data(), count, speed, phase, work);
    EXPECT_EQ(written, int(m));
    // Drops the input floats left behind a shorter result.
    input.resize(m);
    return input;
}

TEST(SpeedAdjustNaturalTest, NormalSpeedLeavesDataUntouched) {
    const std::vector<float> input = {0.1f, -0.2f, 0.3f, -0.4f, 5.0f, 6.0f};
    // The sign of the speed does not count, so -1 is normal speed too. The values 5 and 6 show
    // that nothing is limited to full scale here.
    for (float speed : {1.0f, -1.0f}) {
        std::vector<float> data = input;
        // No work area needed, and the phase is ignored.
        EXPECT_EQ(SpeedAdjustNatural(data.data(), unsigned(data.size()), speed, 3.0f, {}), 6);
        EXPECT_EQ(data, input);
    }
}

TEST(SpeedAdjustNaturalTest, ResultsOfTheKnownCases) {
    struct Case {
        const char* name;
        std::vector<float> input;
        float speed;
        // Counted in floats, so 2 is one stereo frame and 1 is half a frame. In the faster case an
        // even phase delays the output and leaves zeros in front; in the slower case it skips
        // input and leaves zeros at the end.
        float phase;
        std::vector<float> expected;
    };
    // Floats come in left and right pairs, so at double speed the first result 0.2 is the mean of
    // 0.1 and 0.3, not of neighbours. Three input frames at double speed give 3 floats, raised to
    // 4; the second output frame has only 0.8 to draw on and gets 0.5 * 0.8 = 0.4, the absent half
    // counting as zero. An input of 3.0 comes out as 1.0 at double speed but unchanged at half
    // speed.
    const Case cases[] = {
        {"double speed averages frame pairs",
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
         2.0f,
         0.0f,
         {0.2f, 0.3f, 0.6f, 0.7f}},
        {"negative speed as positive",
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
         -2.0f,
         0.0f,
         {0.2f, 0.3f, 0.6f, 0.7f}},
        {"half speed repeats each frame",
         {0.1f, 0.2f, 0.3f, 0.4f},
         0.5f,
         0.0f,
         {0.1f, 0.2f, 0.1f, 0.2f, 0.3f, 0.4f, 0.3f, 0.4f}},
        {"full scale stays full scale", {1.0f, -1.0f, 1.0f, -1.0f}, 2.0f, 0.0f, {1.0f, -1.0f}},
        {"faster output is limited", {3.0f, -3.0f, 3.0f, -3.0f}, 2.0f, 0.0f, {1.0f, -1.0f}},
        {"slower output is not limited", {3.0f, -3.0f}, 0.5f, 0.0f, {3.0f, -3.0f, 3.0f, -3.0f}},
        {"odd result raised to even; input runs out mid-frame",
         {0.2f, 0.2f, 0.4f, 0.4f, 0.8f, 0.8f},
         2.0f,
         0.0f,
         {0.3f, 0.3f, 0.4f, 0.4f}},
        {"even phase skips output floats when faster",
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
         2.0f,
         2.0f,
         {0.0f, 0.0f, 0.2f, 0.3f}},
        {"odd phase weights the first frame by half",
         {0.4f, 0.0f, 0.8f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f},
         2.0f,
         1.0f,
         // 0.25 * 0.4 + 0.5 * 0.8 + 0.25 * 0.4, then the half frame left over
         {0.6f, 0.0f, 0.1f, 0.0f}},
        {"even phase skips input floats when slower",
         {0.1f, 0.2f, 0.3f, 0.4f},
         0.5f,
         2.0f,
         {0.3f, 0.4f, 0.3f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"odd phase starts half way into the first frame when slower",
         {0.1f, 0.2f, 0.3f, 0.4f},
         0.5f,
         1.0f,
         // the first frame's half spreads over one output frame, the second over two
         {0.1f, 0.2f, 0.3f, 0.4f, 0.3f, 0.4f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> result = adjust(c.input, c.speed, c.phase);
        // Fatal on a mismatch, because the loop below uses the result's positions to index the
        // expected values.
        ASSERT_EQ(result.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_NEAR(result[i], c.expected[i], 1e-6f) << c.name << " at " << i;
        }
    }
}

TEST(SpeedAdjustNaturalTest, ConstantLevelSurvivesAnyRatio) {
    // The weights of every output frame sum to one, so a constant signal stays
    // constant apart from the last frame, which the input may leave partial.
    for (float speed : {0.37f, 0.75f, 1.25f, 1.5f, 2.6f}) {
        std::vector<float> input(2 * 1000, 0.5f);
        std::vector<float> result = adjust(input, speed);
        EXPECT_EQ(result.size(), SpeedAdjustOutputCount(2000, speed));
        // Leaves out the last four floats, two stereo frames. Adding on the left keeps the
        // unsigned comparison right for a short result, where size() - 4 would wrap to a huge
        // number.
        for (std::size_t i = 0; i + 4 < result.size(); ++i) {
            ASSERT_NEAR(result[i], 0.5f, 1e-4f) << "speed " << speed << " at " << i;
        }
    }
}

TEST(SpeedAdjustNaturalTest, LargestBlockInAWorkAreaSizedOnce) {
    constexpr unsigned kBlockFloats = 2 * 8192;
    // Sized at start for the slowest speed used; reused for every call.
    std::vector<float> work(SpeedAdjustWorkFloats(kBlockFloats, 0.5f));
    // Twice the block, because at speed 0.5 the 16384 input floats become 32768, written in place.
    std::vector<float> data(2 * kBlockFloats);
    for (float speed : {2.0f, 0.5f, 1.3f}) {
        // Refilled on every pass, as the previous call has overwritten the data with its result.
        for (unsigned i = 0; i < kBlockFloats; ++i) {
            data[i] = float(i % 2);
        }
        const int written = SpeedAdjustNatural(data.data(), kBlockFloats, speed, 0.0f, work);
        EXPECT_EQ(written, int(SpeedAdjustOutputCount(kBlockFloats, speed)));
    }
    EXPECT_EQ(SpeedAdjustOutputCount(kBlockFloats, 2.0f), kBlockFloats / 2);
}

TEST(SpeedAdjustNaturalTest, RefusesWhatItCannotDo) {
    std::vector<float> data = {0.1f, 0.2f, 0.3f, 0.4f};
    const std::vector<float> original = data;
    // One float less than needed, the closest possible miss.
    std::vector<float> small(SpeedAdjustWorkFloats(4, 0.5f) - 1);
    // Half speed would turn 4 floats into 8, more than data holds, so this call depends on the
    // refusal coming before any write.
    EXPECT_EQ(SpeedAdjustNatural(data.data(), 4, 0.5f, 0.0f, small), -1);
    std::vector<float> work(64);
    EXPECT_EQ(SpeedAdjustNatural(data.data(), 4, 0.0f, 0.0f, work), -1);
    // NAN is unequal to every number, so a test for zero alone would let it through.
    EXPECT_EQ(SpeedAdjustNatural(data.data(), 4, NAN, 0.0f, work), -1);
    EXPECT_EQ(data, original);
}

// Ring contents after a copy, as the source index that landed in each slot (-1: untouched).
std::vector<int> ringAfterPlainToLooping(unsigned srcIndex, unsigned srcSize, unsigned ringIndex,
                                         unsigned ringSize, unsigned count) {
    std::vector<float> src(srcSize);
    for (unsigned i = 0; i < srcSize; ++i) {
        // Small whole numbers are exact in a float, so turning them back into int below loses
        // nothing.
        src[i] = float(i);
    }
    std::vector<float> ring(ringSize, -1.0f);
    CopyFromPlainToLooping(src.data(), srcIndex, srcSize, ring.data(), ringIndex, ringSize, count);
    return std::vector<int>(ring.begin(), ring.end());
}

TEST(RingCopyTest, PlainToLooping) {
    struct Case {
        const char* name;
        unsigned srcIndex, srcSize, ringIndex, ringSize, count;
        std::vector<int> expected;
    };
    // In the first case slots 12 to 15 take source values 0 to 3, and the other six continue at
    // slot 0. With source index 7 of 10 just three values are left, so a count of 6 copies three
    // and the other slots keep their marker.
    const Case cases[] = {
        {"wraps at the ring's end",
         0,
         10,
         12,
         16,
         10,
         {4, 5, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3}},
        {"ends exactly at the end without wrapping",
         0,
         10,
         6,
         16,
         10,
         {-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"limited by what the source holds", 7, 10, 0, 8, 6, {7, 8, 9, -1, -1, -1, -1, -1}},
        {"nothing past the source", 10, 10, 0, 4, 3, {-1, -1, -1, -1}},
        {"plain copy", 2, 10, 1, 8, 3, {-1, 2, 3, 4, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ringAfterPlainToLooping(c.srcIndex, c.srcSize, c.ringIndex, c.ringSize, c.count),
                  c.expected)
            << c.name;
    }
}

TEST(RingCopyTest, LoopingToPlain) {
    struct Case {
        const char* name;
        unsigned ringIndex, dstIndex, dstSize, count;
        std::vector<int> expected;
    };
    // A ring of 8 whose slot i holds i.
    const Case cases[] = {
        {"wraps at the ring's end", 5, 0, 6, 6, {5, 6, 7, 0, 1, 2}},
        {"limited by the destination", 6, 2, 6, 10, {-1, -1, 6, 7, 0, 1}},
        {"ends exactly at the ring's end", 4, 1, 6, 4, {-1, 4, 5, 6, 7, -1}},
    };
    std::vector<float> ring(8);
    for (unsigned i = 0; i < 8; ++i) {
        ring[i] = float(i);
    }
    // The count is cut to the room behind dstIndex: with index 2 of 6, four of the ten floats
    // asked for are copied, from ring slots 6, 7, 0 and 1.
    for (const Case& c : cases) {
        std::vector<float> dst(c.dstSize, -1.0f);
        CopyFromLoopingToPlain(ring.data(), c.ringIndex, 8, dst.data(), c.dstIndex, c.dstSize, c.count);
        EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()), c.expected) << c.name;
    }
}

TEST(RingCopyTest, ZeroFillLooping) {
    struct Case {
        const char* name;
        unsigned first, count;
        std::vector<int> expected;
    };
    // A start of 11 folds back to 11 - 8 = 3. A count of 9 exceeds the 8 slots and has the same
    // effect as a count of 8, whatever the start.
    const Case cases[] = {
        {"first beyond the ring is folded back", 8 + 3, 2, {1, 1, 1, 0, 0, 1, 1, 1}},
        {"first of exactly the ring size is the start", 8, 2, {0, 0, 1, 1, 1, 1, 1, 1}},
        {"wraps at the end", 6, 4, {0, 0, 1, 1, 1, 1, 0, 0}},
        {"more than the ring clears it all", 5, 9, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"the whole ring exactly", 3, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing", 2, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> ring(8, 1.0f);
        ZeroFillLooping(ring.data(), c.first, 8, c.count);
        EXPECT_EQ(std::vector<int>(ring.begin(), ring.end()), c.expected) << c.name;
    }
}

TEST(SampleUtilsTest, DebugCheckValueReportsOutliers) {
    LogCapture log;
    // -10 sits on the limit and passes, while -11.5 shows that negative values are judged by their
    // size as well.
    const float values[] = {0.5f, 12.0f, -10.0f, NAN, -11.5f};
    // The result is 5 although three values are reported, so it is not the number of outliers.
    EXPECT_EQ(DebugCheckValue(values, 5), 5u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Value too large, 12.00", "Value bad, nan",
                                                     "Value too large, -11.50"}));
}

TEST(SampleUtilsTest, GetFileSize) {
    test::TempDir dir;
    const std::string path = dir.path() / "data.bin";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its size is asked for.
    std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
    EXPECT_EQ(GetFileSize(path.c_str()), 1234);
    EXPECT_EQ(GetFileSize((dir.path() / "missing").c_str()), -1);
}

TEST(ReSampleTest, MonoShortsBecomeStereoFloats) {
    LogCapture log;
    const std::int16_t samples[] = {16384, -8192, 32767, -32768};
    ReSampleData src;
    src.channels = 1;
    src.bytesPerSample = 2;
    src.lengthBytes = sizeof samples;
    src.data = samples;
    ReSampleData dst;
    ASSERT_EQ(ReSample(src, dst), 0);
    // Four mono samples become two channels of 4-byte floats: 4 * 2 * 4 = 32 bytes. Fatal, because
    // the loop below reads eight floats from the buffer.
    ASSERT_EQ(dst.lengthBytes, 32u);
    // 16-bit samples are scaled by 1 / 32768, so -32768 becomes exactly -1 while 32767 stays just
    // below 1.
    const float expected[] = {0.5f,  0.5f, -0.25f, -0.25f, 32767.0f / 32768.0f, 32767.0f / 32768.0f,
                              -1.0f, -1.0f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(dst.owned[i], expected[i]) << i;
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Finished writing 32 / 32"});
}

TEST(ReSampleTest, RateChangeIsResampled) {
    LogCapture log;
    const std::int8_t samples[] = {64, -64, 32, -32}; // stereo 8-bit, two frames at 22050 Hz
    ReSampleData src;
    src.channels = 2;
    src.bytesPerSample = 1;
    src.sampleRate = 22050;
    src.lengthBytes = sizeof samples;
    src.data = samples;
    ReSampleData dst;
    ASSERT_EQ(ReSample(src, dst), 0);
    ASSERT_EQ(dst.lengthBytes, 32u);
    // Each frame comes out twice, so two frames at 22050 Hz fill four output frames. 8-bit samples
    // are signed and scaled by 1 / 128, which makes 64 into 0.5.
    const float expected[] = {0.5f, -0.5f, 0.5f, -0.5f, 0.25f, -0.25f, 0.25f, -0.25f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(dst.owned[i], expected[i]) << i;
    }
}

TEST(ReSampleTest, UnusableDescriptionsAreRefused) {
    LogCapture log;
    const std::int16_t samples[] = {1, 2};
    ReSampleData src;
    src.bytesPerSample = 3;
    src.lengthBytes = sizeof samples;
    src.data = samples;
    ReSampleData dst;
    EXPECT_EQ(ReSample(src, dst), -1);
    // A usable width again, so the zero rate alone must cause the second refusal.
    src.bytesPerSample = 2;
    src.sampleRate = 0;
    EXPECT_EQ(ReSample(src, dst), -1);
    // Neither refusal may leave a buffer behind in dst.
    EXPECT_EQ(dst.owned, nullptr);
}

} // namespace
} // namespace tw
