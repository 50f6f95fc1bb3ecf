// The dormant feedback detector: its energy windows, the volume cut and its
// notice, and its processing loop's start and stop.

#include "../PlaybackTestSupport.h"

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/DJFeedbackDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tw::test {
namespace {

// These tests feed a detector pairs of values and check when it reports feedback. Each value
// counts by its square, and nothing is reported until kWindow pairs have arrived. After that the
// mean energy of the first value must be high while that of the second stays low. Further tests
// cover the volume cut with its notice, and the start and stop of the processing loop.
constexpr std::size_t kWindow = DJFeedbackDetector::kEnergyWindowLength;

TEST(DJFeedbackDetectorTest, ReportsFeedbackOnlyWithFilledWindowsOfLoudInputAndQuietResidual) {
    const struct {
        const char* what;
        double d;
        double e;
        bool feedback;
    } cases[] = {
        {"loud input the output explains", 0.1, 0.001, true},   // 0.01 > 0.001, 1e-6 < 2e-5
        {"loud input with its own residual", 0.1, 0.01, false}, // 1e-4 ≥ 2e-5
        {"quiet input", 0.03, 0.0, false},                      // 9e-4 ≤ 0.001
        {"negative values count by their square", -0.1, -0.001, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        DJFeedbackDetector detector;
        // Feeds one pair fewer than the window holds, so the call after this loop is the one that
        // fills it and gives the first real verdict.
        for (std::size_t i = 0; i + 1 < kWindow; ++i) {
            EXPECT_FALSE(detector.DetectFeedback(c.d, c.e)) << c.what << ": windows not yet filled";
        }
        EXPECT_EQ(detector.DetectFeedback(c.d, c.e), c.feedback) << c.what;
        EXPECT_EQ(detector.DetectFeedback(c.d, c.e), c.feedback) << c.what << ", once more";
        EXPECT_EQ(log.contains("Feedback detected!"), c.feedback) << c.what;
    }
}

TEST(DJFeedbackDetectorTest, TheWindowsHoldTheLastThirtyValuesAndResetEmptiesThem) {
    LogCapture log;
    DJFeedbackDetector detector;
    detector.SetVerbose(false);
    for (std::size_t i = 0; i < kWindow; ++i) {
        detector.DetectFeedback(0.0, 0.0);
    }
    // Loud values replace the silent ones one by one; each 0.09 adds
    // 0.0081 / 30 to the mean, which passes 0.001 with the fourth.
    int loud = 0;
    // The call that ends the loop isn't counted, hence loud + 1 below. Three loud values give a
    // mean of 0.00081, the fourth 0.00108.
    while (!detector.DetectFeedback(0.09, 0.0)) {
        ++loud;
        // Ends the test if detection never comes, as the loop would otherwise run forever.
        ASSERT_LT(loud, int(kWindow));
    }
    EXPECT_EQ(loud + 1, 4);
    EXPECT_FALSE(log.contains("Feedback detected!")) << "quiet when not verbose";

    detector.ResetEnergyBuffers();
    // A mean over this single value would be 0.01, well past the threshold, so only the unfilled
    // window can make the answer false.
    EXPECT_FALSE(detector.DetectFeedback(0.1, 0.0)) << "not filled after a reset";
}

TEST(DJFeedbackDetectorTest, MitigationCutsTheInputVolumeStepByStepAndTellsTheApplication) {
    // A cut divides by 1.4, but a small result becomes zero: 0.2 gives about 0.143 and stays,
    // 0.125 would give about 0.089 and mutes.
    const struct {
        float was;
        float now;
    } cases[] = {
        {1.0f, 1.0f / 1.4f}, {0.2f, 0.2f / 1.4f}, {0.125f, 0.0f}, {0.05f, 0.0f}, {0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        AudioDeviceMgr inputs;
        inputs.SetInputVolume(c.was);
        EngineNotice drop;
        // The notice queue is shared, so it's emptied first; otherwise leftovers could upset the
        // count of exactly one below.
        while (EngineNoticeQueue::Shared().Take(drop)) {
        }
        DJFeedbackDetector detector;
        LogCapture log;
        detector.MitigateFeedback(inputs);
        EXPECT_FLOAT_EQ(inputs.GetInputVolume(), c.now) << "from " << c.was;
        EXPECT_EQ(takeNotices(DJFeedbackDetector::NOTIFICATION_CHANGED_INPUT_VOLUME, nullptr), 1);
        EXPECT_TRUE(log.contains("Volume was")) << "verbose by default";
    }
}

TEST(DJFeedbackDetectorTest, TheProcessingLoopStartsAndStops) {
    DJFeedbackDetector detector;
    EXPECT_FALSE(detector.IsProcessing()) << "never started by itself";
    detector.StartProcessing();
    EXPECT_TRUE(detector.IsProcessing());
    detector.StopProcessing();
    EXPECT_FALSE(detector.IsProcessing());
    detector.StartProcessing(); // the destructor stops it
}

TEST(DJFeedbackDetectorTest, AddDataKeepsNothing) {
    float block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DJFeedbackDetector::Instance().AddData(block, 8, block, 8);
    EXPECT_EQ(block[7], 8.0f);
}

} // namespace
} // namespace tw::test
