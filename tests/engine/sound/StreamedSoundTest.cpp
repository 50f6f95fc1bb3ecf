// A streamed sound played through the playback manager with its real producer
// and loader threads: whatever the threads' timing, every audible block is the
// track exactly at the position the sound reports, and the sound gets going.

#include "../PlaybackTestSupport.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>

namespace tw::test {
namespace {

class StreamedSoundTest : public PlaybackTest {};

TEST_F(StreamedSoundTest, EveryAudibleBlockIsTheTrackAtTheReportedPosition) {
    start();
    DJSound* sound = mgr_->CreateSound(RampFiles::get().tenSeconds().c_str(), true, true, -1.0f, true);
    ASSERT_TRUE(sound->IsThreaded());
    sound->SetTrackTimePos(2.0f);
    sound->Play();

    constexpr unsigned long kFrames = 512;
    int audible = 0;
    int mismatched = 0;
    // Pulls a block between checks, the producer thread filling meanwhile.
    const auto pullAndCompare = [&] {
        const double before = sound->GetExactPosition();
        const std::vector<float> out = pullPrimary(kFrames);
        const bool quiet = std::all_of(out.begin(), out.end(), [](float f) { return f == 0.0f; });
        if (!quiet) {
            ++audible;
            const auto first = std::int64_t(before) / 2;
            for (unsigned long f = 0; f < kFrames; ++f) {
                mismatched += out[2 * f] != rampLeft(first + std::int64_t(f));
            }
        }
    };
    EXPECT_TRUE(waitUntil([&] { return audible >= 100; }, kWaitDeadline, pullAndCompare));
    EXPECT_EQ(audible, 100);
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(sound->GetTrackTimePos(), 2.0f);
}

} // namespace
} // namespace tw::test
