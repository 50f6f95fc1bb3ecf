// The beat remix heard in a render: a streamed deck plays a track of short
// kicks at 126 BPM through the engine and the manual backend, and the kicks'
// onsets in the output show which piece each slot of every beat plays. The
// remix works inside each beat (slot j of a beat plays piece order[j] of the
// same beat), so the beats keep their period whatever the order.

#include "../FacadeTestSupport.h"

#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "support/AnalysisWait.h"
#include "support/KickTrack.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

constexpr int kRateHz = 44100;
constexpr double kBpm = 126.0;
constexpr double kBeatSeconds = 60.0 / kBpm;
constexpr double kFirstKickSeconds = 0.25;
constexpr double kTrackSeconds = 40.0;
// A kick far shorter than the smallest piece used (an eighth of a beat, 60 ms).
constexpr double kKickSeconds = 0.03;
constexpr double kKickDecaySeconds = 0.006;
constexpr unsigned kBlockFrames = 512;
constexpr double kStartSeconds = 5.0;
constexpr double kRenderSeconds = 12.0;
// Onsets: the first sample above kLoud after at least kQuietSeconds under kQuiet.
constexpr float kLoud = 0.2f;
constexpr float kQuiet = 0.01f;
constexpr double kQuietSeconds = 0.02;
// An onset matches a place in the beat within this.
constexpr double kToleranceSeconds = 0.002;
constexpr double kMaxStartLagSeconds = 1.0;
// Kicks this close to the render's end are not counted.
constexpr double kEndMarginSeconds = 0.05;

std::filesystem::path makeShortKicks(const std::filesystem::path& dir) {
    std::vector<double> mono(std::size_t(kTrackSeconds * kRateHz), 0.0);
    for (double t0 = kFirstKickSeconds; t0 + kKickSeconds < kTrackSeconds; t0 += kBeatSeconds) {
        const auto start = std::size_t(std::llround(t0 * kRateHz));
        for (std::size_t i = 0; i < std::size_t(kKickSeconds * kRateHz); ++i) {
            const double dt = double(i) / kRateHz;
            mono[start + i] = 0.8 * std::exp(-dt / kKickDecaySeconds) * std::sin(2.0 * std::numbers::pi * 110.0 * dt);
        }
    }
    const auto path = dir / "short-kicks-126.wav";
    writeStereoWav16(path, mono);
    return path;
}

std::vector<double> onsetSeconds(const std::vector<float>& stereo) {
    const auto quietNeeded = std::size_t(kQuietSeconds * kRateHz);
    std::vector<double> onsets;
    std::size_t quietFrames = quietNeeded;
    bool armed = true;
    for (std::size_t frame = 0; frame * 2 < stereo.size(); ++frame) {
        const float level = std::fabs(stereo[frame * 2]);
        if (armed && level > kLoud) {
            onsets.push_back(double(frame) / kRateHz);
            armed = false;
        }
        quietFrames = level < kQuiet ? quietFrames + 1 : 0;
        armed = armed || quietFrames >= quietNeeded;
    }
    return onsets;
}

// The first few of `seconds`, for a failure's message.
std::string describe(const char* what, const std::vector<double>& seconds) {
    std::ostringstream text;
    text << "\n  " << what << ":";
    for (std::size_t i = 0; i < seconds.size() && i < 16; ++i) {
        text << " " << seconds[i];
    }
    return text.str();
}

class BeatRemixRenderTest : public FacadeTest {
protected:
    // Renders kRenderSeconds of the deck from kStartSeconds with the remix
    // (size, order) on; answers the output and the beats the sound remixes by.
    std::vector<float> render(int size, const std::vector<int>& order, std::vector<double>& beats,
                              const std::function<void(DJAudioRef&, long)>& duringBlock = {}) {
        startEngine();
        // An offline render: a pull waits for a sound's lock rather than give its block up.
        DJPlaybackMgr::Instance()->SetPullsWaitForLocks(true);
        const auto deck = DJAudioRef::initWithFile(makeShortKicks(dir_.path()).string(), true);
        EXPECT_TRUE(deck);
        if (!deck) {
            return {};
        }
        waitForAnalysis(*deck);
        int count = 0;
        const std::unique_ptr<float[]> found = deck->soundRef()->MakeBeatListCopy(count);
        beats.assign(found.get(), found.get() + count);
        // The analysis hands its beats to the producer after it ends; the
        // remix (and this measure) starts once the producer holds them.
        auto& renderer = producerControls(*deck);
        EXPECT_TRUE(waitUntil([&] {
            const auto held = renderer.PeekPending();
            return !held.beatsChanged && held.beats && held.beats->size() == beats.size();
        })) << "the producer never took the beats";
        deck->setBeatRemixSize(size);
        deck->setBeatRemixData(order.data(), size);
        deck->setBeatRemixEnabled(true);
        deck->setTrackTimePosition(float(kStartSeconds));
        deck->play();
        std::vector<float> out;
        const auto blocks = long(kRenderSeconds * kRateHz / kBlockFrames);
        for (long i = 0; i < blocks; ++i) {
            EXPECT_TRUE(waitUntilReady(*deck)) << "block " << i;
            if (duringBlock) {
                duringBlock(*deck, i);
            }
            const std::vector<float> block = pullPrimary(kBlockFrames);
            out.insert(out.end(), block.begin(), block.end());
        }
        underruns_ = deck->soundRef()->GetRenderer()->GetUnderrunCount();
        deck->stop();
        return out;
    }
    // PeekPending only reads, under the pending lock.
    static LongBufferProcessor& producerControls(DJAudioRef& deck) {
        return const_cast<LongBufferProcessor&>(*deck.soundRef()->GetRenderer());
    }
    static bool waitUntilReady(DJAudioRef& deck) {
        // The deadline only keeps a starved machine from hanging the test.
        return waitUntil([&] { return deck.soundRef()->IsReadyForNextBlock(2 * kBlockFrames); });
    }

    // The kicks of a render sound in the slots whose piece holds the kick,
    // every one in its place, and keep the track's beat period.
    static void expectKicksInTheirSlots(int size, const std::vector<int>& order, const std::vector<double>& beats,
                                        const std::vector<float>& out) {
        // Where the kicks must sound, in output seconds: slot j of every beat
        // interval whose piece order[j] is the one holding the kick (piece 0,
        // as the beats fall on the kicks).
        std::vector<double> expected;
        for (std::size_t i = 1; i + 1 < beats.size(); ++i) {
            const double b0 = beats[i - 1];
            const double length = double(beats[i]) - b0;
            for (int slot = 0; slot < size; ++slot) {
                const double at = b0 + slot * length / size - kStartSeconds;
                if (order[std::size_t(slot)] == 0 && at >= 0.0 && at < kRenderSeconds) {
                    expected.push_back(at);
                }
            }
        }
        const std::vector<double> onsets = onsetSeconds(out);
        if (expected.empty()) {
            EXPECT_TRUE(onsets.empty()) << "no slot plays the kick's piece";
            return;
        }
        // The deck's first sound may come a block or so after the place asked
        // for (the start is not what this measures): the kicks are matched at
        // the smallest lag that places every one of them, none missing and
        // none extra; from there on each keeps its place in its beat.
        const auto placedAt = [&](std::size_t first, double lag) {
            std::size_t k = 0;
            for (; k < expected.size() && expected[k] + lag < kRenderSeconds - kEndMarginSeconds; ++k) {
                if (first + k >= onsets.size() ||
                    std::fabs(onsets[first + k] - expected[k] - lag) > kToleranceSeconds) {
                    return false;
                }
            }
            // Nothing more before the render's last moments.
            return first + k == onsets.size() ||
                   onsets[first + k] >= kRenderSeconds - kEndMarginSeconds - kToleranceSeconds;
        };
        std::optional<double> lag;
        for (std::size_t first = 0; first < onsets.size() && first < 12 && !lag; ++first) {
            const double candidate = onsets[first] - expected[0];
            if (candidate >= -kToleranceSeconds && candidate < kMaxStartLagSeconds && placedAt(first, candidate)) {
                lag = candidate;
            }
        }
        EXPECT_TRUE(lag) << "the kicks are not where the order puts them: " << describe("onsets", onsets)
                         << describe("expected", expected) << describe("beats", beats);
        std::vector<double> lastKicks(onsets.end() - std::min<std::ptrdiff_t>(std::ptrdiff_t(onsets.size()), 40), onsets.end());
        if (lastKicks.size() > 8) {
            // No drift: the kicks of the last beats keep the track's beat period.
            const std::size_t perBeat = std::size_t(std::count(order.begin(), order.end(), 0));
            const double span = lastKicks.back() - lastKicks[lastKicks.size() - 1 - 4 * perBeat];
            EXPECT_NEAR(span, 4 * kBeatSeconds, kToleranceSeconds);
        }
    }

    TempDir dir_{"tarnwave-remix-render"};
    // How often the last render's callback found its output buffer used up.
    std::uint64_t underruns_ = 0;
};

TEST_F(BeatRemixRenderTest, EachSlotOfABeatPlaysItsPieceAndTheBeatKeepsItsPeriod) {
    struct Case {
        const char* what;
        int size;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"4x4 on the diagonal", 4, {0, 1, 2, 3}},
        {"4x4, every slot the first piece", 4, {0, 0, 0, 0}},
        {"4x4, every slot the second piece (silence)", 4, {1, 1, 1, 1}},
        {"4x4, the first piece in the last slot", 4, {1, 1, 1, 0}},
        {"4x4, the first piece in slots 1 and 3", 4, {3, 0, 2, 0}},
        {"8x8, the first piece half-way", 8, {7, 7, 7, 7, 0, 7, 7, 7}},
        {"2x2, the first piece in both slots", 2, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (DJAudioEngine::isEngineStarted()) {
            ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        std::vector<double> beats;
        const std::vector<float> out = render(c.size, c.order, beats);
        ASSERT_GE(beats.size(), 40u) << "the analysis found the kicks";

        expectKicksInTheirSlots(c.size, c.order, beats, out);
    }
}

TEST_F(BeatRemixRenderTest, PadsPressedWhileItPlaysNeverMoveTheBeat) {
    // A drag across the pads changes the order every few milliseconds; each
    // change makes the next output buffer afresh. The callback must never
    // find its buffer used up meanwhile (the gap would move the track against
    // the beat and the other deck), and the kicks stay in their slots: one
    // slot flips between two silent pieces, the others keep their pieces.
    struct Case {
        const char* what;
        std::vector<int> order;
        int flippedSlot;
    };
    const Case cases[] = {
        {"the diagonal, slot 1 flipping", {0, 1, 2, 3}, 1},
        {"the kick in the last slot, slot 0 flipping", {1, 1, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (DJAudioEngine::isEngineStarted()) {
            ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        std::vector<double> beats;
        const std::vector<float> out = render(4, c.order, beats, [&c](DJAudioRef& deck, long block) {
            // Pressed between the readiness check and the callback's read,
            // and taken by the producer before the read.
            deck.setBeatRemixPiece(c.flippedSlot, block % 2 == 0 ? 1 : 2);
            auto& renderer = producerControls(deck);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (renderer.PeekPending().changed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        });
        ASSERT_GE(beats.size(), 40u) << "the analysis found the kicks";
        EXPECT_EQ(underruns_, 0u) << "the callback ran out of buffer while a change was made";
        expectKicksInTheirSlots(4, c.order, beats, out);
    }
}

} // namespace
} // namespace tw::test
