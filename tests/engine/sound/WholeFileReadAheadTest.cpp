// A whole-file sound plays without a gap while its chunk loader lags behind.
// The output callback never decodes: it reads the chunks the loader thread
// has decoded, so the loader keeps a margin decoded ahead of the play point
// in the direction of play. Here the output is pulled as fast as it goes in
// bursts of two seconds, and only between bursts is the loader sure to have
// caught up (two passes that began after the burst, or a rest waiting for
// work with every wake taken up): a loader two seconds late.
// Every frame must then be the ramp's next, across every one-second chunk
// boundary, with nothing read as silence.

#include "../FacadeTestSupport.h"

#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/sound/DJSound.h"
#include "support/MemoryAudioDecoder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace tw::test {
namespace {

constexpr double kBurstSeconds = 2.0;
constexpr unsigned kBlockFrames = 512;

// Waits until the loader has seen where the listener is now: it ran two
// passes that began after this call, or it waits for work with every wake
// taken up (the listener entering a chunk wakes it). A progress condition,
// not a timing one: the bound only keeps a starved machine from hanging the test.
void letTheLoaderCatchUp(const LongBufferProcessor& proc) {
    const std::uint64_t target = proc.GetLoaderPasses() + 2;
    auto caughtUp = [&] {
        return proc.GetLoaderPasses() >= target || proc.IsLoaderWaitingForWork();
    };
    ASSERT_TRUE(waitUntil(caughtUp)) << "the loader never ran";
}

// Follows the ramp frame by frame: each frame must be the one after the last
// (or before it, playing backwards).
class RampFollower {
public:
    explicit RampFollower(int step) : step_(step) {}

    ::testing::AssertionResult take(const float* floats, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int64_t frame = rampFrameIndex(floats[2 * i], floats[2 * i + 1]);
            if (next_ >= 0 && frame != next_) {
                return ::testing::AssertionFailure()
                       << "frame " << taken_ + i << " is " << frame << ", expected " << next_
                       << (frame == 0 ? " (silence)" : "");
            }
            next_ = frame + step_;
        }
        taken_ += frames;
        return ::testing::AssertionSuccess();
    }

private:
    const int step_;
    std::int64_t next_ = -1;
    std::uint64_t taken_ = 0;
};

struct ReadAheadCase {
    const char* name;
    float speed;
    double startSeconds; // reached by a seek the way a deck seeks, unless 0
};

void PrintTo(const ReadAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeFileReadAheadTest : public ::testing::TestWithParam<ReadAheadCase> {
protected:
    void TearDown() override { DJAudioFile::SetDecoderFactory(nullptr); }
};

// The processor with its real loader thread, read as the callback reads it.
TEST_P(WholeFileReadAheadTest, ALoaderTwoSecondsLateLeavesNoGap) {
    const ReadAheadCase& c = GetParam();
    constexpr std::int64_t kFrames = 12 * 44100;
    auto samples = MemoryAudioDecoder::ramp(kFrames);
    DJAudioFile::SetDecoderFactory([samples] { return MemoryAudioDecoder::make(samples); });
    LongBufferProcessor proc;
    proc.SetFilePath("ramp-in-memory", false);
    DJAudioFile::SetDecoderFactory(nullptr);
    proc.SetSpeed(c.speed);
    if (c.startSeconds > 0.0) {
        const auto start = unsigned(c.startSeconds * 44100) * 2;
        proc.PrepareToRead(start);
        proc.TrackPosSkipped(start);
    }

    RampFollower ramp(c.speed > 0.0f ? 1 : -1);
    std::vector<float> block(2 * kBlockFrames);
    const auto blocksPerBurst = unsigned(kBurstSeconds * 44100.0 / kBlockFrames);
    for (int burst = 0; burst < 4; ++burst) {
        letTheLoaderCatchUp(proc);
        for (unsigned b = 0; b < blocksPerBurst; ++b) {
            proc.GetData(block.data(), unsigned(block.size()));
            ASSERT_TRUE(ramp.take(block.data(), kBlockFrames)) << "burst " << burst << " block " << b;
        }
    }
    EXPECT_EQ(proc.GetNotReadyFloats(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Plays, WholeFileReadAheadTest,
                         ::testing::Values(ReadAheadCase{"FromTheStart", 1.0f, 0.0},
                                           ReadAheadCase{"AfterASeek", 1.0f, 3.5},
                                           ReadAheadCase{"BackwardsAfterASeek", -1.0f, 11.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same through the engine: a whole-file track handle on the ramp file,
// played by the playback manager and pulled from the output by hand.
class WholeFileDeckReadAheadTest : public FacadeTest {};

TEST_F(WholeFileDeckReadAheadTest, APlayingTrackHasNoSilenceAtAnyChunkBoundary) {
    startEngine();
    auto handle = rampHandle();
    ASSERT_NE(handle->soundRef(), nullptr);
    const LongBufferProcessor* proc = handle->soundRef()->GetRenderer();
    ASSERT_NE(proc, nullptr);
    handle->play();

    RampFollower ramp(1);
    const auto blocksPerBurst = unsigned(kBurstSeconds * 44100.0 / kBlockFrames);
    for (int burst = 0; burst < 4; ++burst) {
        letTheLoaderCatchUp(*proc);
        for (unsigned b = 0; b < blocksPerBurst; ++b) {
            const std::vector<float> out = pullPrimary(kBlockFrames);
            ASSERT_TRUE(ramp.take(out.data(), kBlockFrames)) << "burst " << burst << " block " << b;
        }
    }
    EXPECT_EQ(proc->GetNotReadyFloats(), 0u);
    handle.reset();
}

} // namespace
} // namespace tw::test
