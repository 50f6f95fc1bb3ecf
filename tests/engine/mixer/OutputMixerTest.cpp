// Summing the sounds' blocks, the master pan and the master volume.

#include "engine/mixer/OutputMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

// Checks the mixing steps on interleaved stereo blocks, where counts are in floats, not frames,
// and left and right alternate. The combine functions overwrite what they target, while pan,
// volume and AddSamples change a block in place. Comparisons are exact, so the expected sums are
// written in block order.
TEST(OutputMixerTest, CombineSamplesAllIsThePlainSum) {
    const std::vector<float> a = {0.1f, 0.2f, 0.3f, 0.4f};
    const std::vector<float> b = {1.0f, -1.0f, 2.0f, -2.0f};
    const std::vector<float> c = {0.5f, 0.5f, 0.5f, 0.5f};
    const float* blocks[] = {a.data(), b.data(), c.data()};
    // Filled with 99 so that a sum added onto old contents would show; with no blocks the output
    // must still become silence.
    std::vector<float> out(4, 99.0f);

    CombineSamplesAll(out.data(), blocks, 4, 3);
    EXPECT_EQ(out, (std::vector<float>{0.1f + 1.0f + 0.5f, 0.2f - 1.0f + 0.5f, 0.3f + 2.0f + 0.5f,
                                       0.4f - 2.0f + 0.5f}));

    CombineSamplesAll(out.data(), blocks, 4, 0);
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

TEST(OutputMixerTest, SplitCombinesMonoMixesOnOneSideOnly) {
    const std::vector<float> a = {1.0f, 3.0f, 0.5f, 0.5f};
    const std::vector<float> b = {1.0f, 1.0f, 0.0f, -1.0f};
    const float* blocks[] = {a.data(), b.data()};
    // The 7s mark slots a call must not touch. Left gets each block's frame average, summed: (1 +
    // 3) / 2 + (1 + 1) / 2 = 3, then 0.5 - 0.5 = 0.
    std::vector<float> out = {7.0f, 7.0f, 7.0f, 7.0f};
    CombineSamplesAllToLeft(out.data(), blocks, 4, 2);
    EXPECT_EQ(out, (std::vector<float>{3.0f, 7.0f, 0.0f, 7.0f}));
    // Only the first block goes right, giving 2 and 0.5, and the left results stay.
    CombineSamplesAllToRight(out.data(), blocks, 4, 1);
    EXPECT_EQ(out, (std::vector<float>{3.0f, 2.0f, 0.0f, 0.5f}));
}

TEST(OutputMixerTest, MasterPanOnlyEverLowersTheOppositeSide) {
    struct Case {
        float pan;
        float left;
        float right;
    };
    // A pan of -0.25 leaves left alone and scales right by 1 - 0.25 = 0.75.
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 0.0f},   {1.0f, 0.0f, 1.0f},
        {0.5f, 0.5f, 1.0f}, {-0.25f, 1.0f, 0.75f},
    };
    for (const Case& c : cases) {
        std::vector<float> block = {1.0f, 1.0f, -1.0f, -1.0f};
        ApplyMasterPan(block.data(), 4, c.pan);
        EXPECT_EQ(block, (std::vector<float>{c.left, c.right, -c.left, -c.right})) << "pan " << c.pan;
    }
}

TEST(OutputMixerTest, MasterVolumeScalesAndLeavesFullVolumeUntouched) {
    std::vector<float> block = {1.0f, -0.5f, 0.25f};
    ApplyMasterVolume(block.data(), 3, 0.5f);
    EXPECT_EQ(block, (std::vector<float>{0.5f, -0.25f, 0.125f}));
    ApplyMasterVolume(block.data(), 3, 1.0f);
    EXPECT_EQ(block, (std::vector<float>{0.5f, -0.25f, 0.125f}));
    ApplyMasterVolume(block.data(), 3, 0.0f);
    // Negative zero compares equal to zero, so the sign does not matter here.
    EXPECT_EQ(block, (std::vector<float>{0.0f, -0.0f, 0.0f}));
}

TEST(OutputMixerTest, AddSamplesAddsOnlyTheGivenCount) {
    std::vector<float> out = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> in = {0.5f, 0.5f, 0.5f, 0.5f};
    // A count of 2 covers one stereo frame; the second frame stays at 1.
    AddSamples(out.data(), in.data(), 2);
    EXPECT_EQ(out, (std::vector<float>{1.5f, 1.5f, 1.0f, 1.0f}));
}

} // namespace
} // namespace tw
