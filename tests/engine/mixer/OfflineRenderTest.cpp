// An offline render plays what real time plays. Two decks (one whole-file,
// one streamed) are rendered through the manual backend twice: once paced at
// real time, once as fast as it goes, waiting between blocks (never in the
// callback) until each deck's producer and chunk loader have what the next
// block needs. The two renders must be the same audio, with no block the
// callback found not ready.

#include "../FacadeTestSupport.h"

#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kBlockFrames = 512;
constexpr double kRenderSeconds = 3.0;

class OfflineRenderTest : public FacadeTest {
protected:
    struct Render {
        std::vector<float> samples;
        int notReadyBlocks = 0;
    };

    // Waits until every deck can play its next block; false when the
    // deadline passed (a starved machine, not a timing condition).
    bool waitUntilReady(const std::vector<std::shared_ptr<DJAudioRef>>& decks) {
        return waitUntil([&] {
            return std::all_of(decks.begin(), decks.end(), [](const auto& deck) {
                return deck->soundRef()->IsReadyForNextBlock(2 * kBlockFrames);
            });
        });
    }

    static std::uint64_t notReadyTally(const std::vector<std::shared_ptr<DJAudioRef>>& decks) {
        std::uint64_t tally = 0;
        for (const auto& deck : decks) {
            const LongBufferProcessor* renderer = deck->soundRef()->GetRenderer();
            tally += renderer->GetUnderrunCount() + renderer->GetNotReadyFloats() +
                     deck->soundRef()->GetHeldUpBlocks();
        }
        return tally;
    }

    // The scene: the ramp on a whole-file deck and on a streamed deck at
    // 1.25 × from two seconds in, both playing from the first block on (each
    // deck ready before it starts, as a loaded deck is).
    Render render(bool offline) {
        startEngine();
        // Offline, a pull waits for a sound's lock rather than give its block up.
        DJPlaybackMgr::Instance()->SetPullsWaitForLocks(offline);
        std::vector<std::shared_ptr<DJAudioRef>> decks{
            DJAudioRef::initWithFile(RampFiles::get().tenSeconds().string(), false),
            DJAudioRef::initWithFile(RampFiles::get().tenSeconds().string(), true)};
        decks[1]->setSpeed(1.25f);
        decks[1]->setTrackTimePosition(2.0f);
        for (const auto& deck : decks) {
            deck->play();
        }
        Render out;
        EXPECT_TRUE(waitUntilReady(decks));
        const auto blocks = long(kRenderSeconds * 44100.0 / kBlockFrames);
        const auto began = Clock::now();
        for (long i = 0; i < blocks; ++i) {
            if (offline) {
                EXPECT_TRUE(waitUntilReady(decks)) << "block " << i;
            } else {
                std::this_thread::sleep_until(
                    began + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(i) * kBlockFrames / 44100.0)));
            }
            const std::uint64_t before = notReadyTally(decks);
            const std::vector<float> block = pullPrimary(kBlockFrames);
            out.notReadyBlocks += notReadyTally(decks) != before ? 1 : 0;
            out.samples.insert(out.samples.end(), block.begin(), block.end());
        }
        decks.clear();
        EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        return out;
    }
};

TEST_F(OfflineRenderTest, PlaysWhatRealTimePlays) {
    // A machine too busy to keep real time starves the real-time render (its
    // callback finds blocks not ready): that render is not what real time
    // plays, and it is made again, a few times at most.
    constexpr int kRealTimeAttempts = 3;
    Render realTime = render(false);
    for (int attempt = 1; attempt < kRealTimeAttempts && realTime.notReadyBlocks > 0; ++attempt) {
        realTime = render(false);
    }
    const Render offline = render(true);
    EXPECT_EQ(offline.notReadyBlocks, 0);
    ASSERT_EQ(offline.samples.size(), realTime.samples.size());
    std::size_t differing = 0;
    std::size_t first = offline.samples.size();
    for (std::size_t i = 0; i < offline.samples.size(); ++i) {
        if (offline.samples[i] != realTime.samples[i]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at frame " << first / 2 << "; real time had "
                             << realTime.notReadyBlocks << " blocks not ready";
}

} // namespace
} // namespace tw::test
