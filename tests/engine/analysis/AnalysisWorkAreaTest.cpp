// The analysis's work area: buffers kept by a thread from one track to the
// next must never carry one track's values into another's analysis, and the
// area keeps no more than its limit.

#include "engine/analysis/AnalysisPass.h"
#include "engine/analysis/AnalysisWorkArea.h"
#include "support/BeatPatternTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

AnalysisOutcome analyse(const std::filesystem::path& file) {
    AnalysisPassOptions options;
    options.detectionLevel = 2;
    options.napBetweenReads = false;
    return RunAnalysisPass({file.string(), 1}, nullptr, options);
}

// Runs `work` on a thread of its own (a work area of its own, empty at first).
template <class Work>
void onFreshThread(Work work) {
    std::thread thread(work);
    thread.join();
}

void expectSameAnalysis(const AnalysisOutcome& got, const AnalysisOutcome& alone, const std::string& what) {
    EXPECT_EQ(got.beats, alone.beats) << what;
    EXPECT_EQ(got.secondsPerBeat, alone.secondsPerBeat) << what;
    EXPECT_EQ(got.gridConfidence, alone.gridConfidence) << what;
    EXPECT_EQ(got.meanCount, alone.meanCount) << what;
}

TEST(AnalysisWorkAreaTest, TracksAnalysedInTurnOnOneThreadGetWhatEachGetsAlone) {
    // Different styles, tempi and lengths: the shorter track's buffers come
    // out of the longer one's, the longer one's are grown from the shorter's.
    TempDir dir("tarnwave-workarea");
    BeatPatternSpec longSpec;
    longSpec.pattern = BeatPattern::Breakbeat;
    longSpec.bpm = 128.5;
    longSpec.seconds = 50.0;
    BeatPatternSpec shortSpec;
    shortSpec.pattern = BeatPattern::HipHop;
    shortSpec.bpm = 90.0;
    shortSpec.seconds = 30.0;
    BeatPatternSpec noBeatSpec;
    noBeatSpec.pattern = BeatPattern::NoBeat;
    noBeatSpec.seconds = 40.0;
    const std::vector<std::filesystem::path> tracks{makeBeatPatternWav(dir.path(), longSpec, "long.wav"),
                                                    makeBeatPatternWav(dir.path(), shortSpec, "short.wav"),
                                                    makeBeatPatternWav(dir.path(), noBeatSpec, "nobeat.wav")};

    std::vector<AnalysisOutcome> alone(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        onFreshThread([&] { alone[t] = analyse(tracks[t]); });
    }
    ASSERT_FALSE(alone[0].beats.empty());
    ASSERT_FALSE(alone[1].beats.empty());
    ASSERT_TRUE(alone[2].beats.empty());

    for (const std::vector<std::size_t>& order :
         {std::vector<std::size_t>{0, 1, 2, 0}, std::vector<std::size_t>{1, 0, 2, 1}, std::vector<std::size_t>{2, 1, 0}}) {
        onFreshThread([&] {
            for (std::size_t i = 0; i < order.size(); ++i) {
                const std::size_t t = order[i];
                expectSameAnalysis(analyse(tracks[t]), alone[t],
                                   tracks[t].filename().string() + " as track " + std::to_string(i + 1) +
                                       " of order starting with " + std::to_string(order[0]));
            }
            // The area held on to the tracks' buffers.
            EXPECT_GT(AnalysisWorkArea::ThisThread().KeptBytes(), std::size_t(0));
        });
    }
}

TEST(AnalysisWorkAreaTest, ATakenBufferHoldsOnlyWhatWasAskedFor) {
    onFreshThread([] {
        AnalysisWorkArea& area = AnalysisWorkArea::ThisThread();
        std::vector<float> used = area.Take<float>(1000);
        std::fill(used.begin(), used.end(), 7.0f);
        const float* memory = used.data();
        area.Give(std::move(used));
        EXPECT_EQ(area.KeptBytes(), 1000 * sizeof(float));

        const std::vector<float> again = area.Take<float>(600);
        EXPECT_EQ(again.data(), memory); // the same memory ...
        EXPECT_EQ(again, std::vector<float>(600, 0.0f)); // ... holding none of the old values
        EXPECT_EQ(area.KeptBytes(), std::size_t(0));
    });
}

TEST(AnalysisWorkAreaTest, TakesTheClosestFitAndKeepsWithinItsLimit) {
    onFreshThread([] {
        AnalysisWorkArea& area = AnalysisWorkArea::ThisThread();
        std::vector<double> small = area.Take<double>(100);
        std::vector<double> large = area.Take<double>(10000);
        const double* smallMemory = small.data();
        const double* largeMemory = large.data();
        area.Give(std::move(large));
        area.Give(std::move(small));
        EXPECT_EQ(area.KeptBuffers(), std::size_t(2));

        struct Case {
            std::size_t size;
            std::size_t capacity;
            const double* memory; // null: new memory
        };
        for (const Case& c : {Case{50, 0, smallMemory}, Case{0, 5000, largeMemory}, Case{20000, 0, largeMemory}}) {
            std::vector<double> taken = area.Take<double>(c.size, c.capacity);
            EXPECT_EQ(taken.size(), c.size);
            EXPECT_GE(taken.capacity(), std::max(c.size, c.capacity));
            if (c.size <= 10000) {
                EXPECT_EQ(taken.data(), c.memory) << c.size << " / " << c.capacity;
            }
            area.Give(std::move(taken));
        }
        // A buffer that would take the area over its limit is released.
        std::vector<float> huge = area.Take<float>(AnalysisWorkArea::kMostKeptBytes / sizeof(float));
        const std::size_t before = area.KeptBytes();
        area.Give(std::move(huge));
        EXPECT_EQ(area.KeptBytes(), before);
        EXPECT_LE(area.KeptBytes(), AnalysisWorkArea::kMostKeptBytes);
        area.Release();
        EXPECT_EQ(area.KeptBytes(), std::size_t(0));
        EXPECT_EQ(area.KeptBuffers(), std::size_t(0));
    });
}

} // namespace
} // namespace tw::test
