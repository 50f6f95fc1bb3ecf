// The microphone ring between the input callback and the primary output
// callback: wrapping, up- and down-mixing to stereo, clearing, a reader that
// was lapped, and one writer and one reader running at once.

#include "engine/devices/InputRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tw {
namespace {

constexpr unsigned kRingFrames = InputRing::kRingFrames;

// Stereo input whose left sample spells its frame index and whose right is its negative.
std::vector<float> indexedStereo(unsigned firstFrame, unsigned frames) {
    std::vector<float> block;
    for (unsigned i = 0; i < frames; ++i) {
        block.push_back(float(firstFrame + i));
        block.push_back(-float(firstFrame + i));
    }
    return block;
}

// Reads `frames` frames and answers the left samples, checking each right one.
std::vector<float> readLefts(InputRing& ring, unsigned frames) {
    std::vector<float> out(2 * std::size_t(frames), 12345.0f);
    const unsigned got = ring.Read(out.data(), frames);
    EXPECT_EQ(got % 2, 0u);
    std::vector<float> lefts;
    for (unsigned i = 0; i < got; i += 2) {
        EXPECT_EQ(out[i + 1], -out[i]) << "frame " << i / 2;
        lefts.push_back(out[i]);
    }
    return lefts;
}

std::vector<float> counting(unsigned first, unsigned count) {
    std::vector<float> v;
    for (unsigned i = 0; i < count; ++i) {
        v.push_back(float(first + i));
    }
    return v;
}

TEST(InputRingTest, FramesComeOutInOrderAcrossTheRingsEnd) {
    auto ring = std::make_unique<InputRing>();
    const unsigned before = kRingFrames - 100;
    auto first = indexedStereo(0, before);
    ring->Write(first.data(), before, 2, 1.0f);
    EXPECT_EQ(readLefts(*ring, before), counting(0, before));

    // 300 more frames: 100 fill the ring's end, 200 continue at its start.
    auto second = indexedStereo(before, 300);
    ring->Write(second.data(), 300, 2, 1.0f);
    EXPECT_EQ(ring->Available(), 600u);
    EXPECT_EQ(readLefts(*ring, 120), counting(before, 120)) << "a read ending just past the wrap";
    EXPECT_EQ(readLefts(*ring, 1000), counting(before + 120, 180)) << "only what waits is copied";
    EXPECT_TRUE(readLefts(*ring, 64).empty());
}

TEST(InputRingTest, AnEmptyRingCopiesNothingAndLeavesTheBufferAlone) {
    auto ring = std::make_unique<InputRing>();
    std::vector<float> out(128, 7.0f);
    EXPECT_EQ(ring->Read(out.data(), 64), 0u);
    EXPECT_EQ(out, std::vector<float>(128, 7.0f));
}

TEST(InputRingTest, DevicesOfAnyChannelCountBecomeStereoTimesTheVolume) {
    const struct {
        int channels;
        std::vector<float> frame; // one input frame
        float volume;
        float left;
        float right;
    } cases[] = {
        {1, {0.5f}, 0.5f, 0.25f, 0.25f},                 // mono feeds both sides
        {2, {0.5f, -0.25f}, 1.0f, 0.5f, -0.25f},         // stereo as it is
        {4, {0.1f, 0.2f, 0.3f, 0.4f}, 2.0f, 0.2f, 0.4f}, // the first two channels
        {6, {1.0f, -1.0f, 9.0f, 9.0f, 9.0f, 9.0f}, -1.0f, -1.0f, 1.0f},
        {2, {0.5f, 0.5f}, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        auto ring = std::make_unique<InputRing>();
        std::vector<float> input;
        for (int f = 0; f < 3; ++f) {
            input.insert(input.end(), c.frame.begin(), c.frame.end());
        }
        ring->Write(input.data(), 3, c.channels, c.volume);
        std::vector<float> out(6, 99.0f);
        ASSERT_EQ(ring->Read(out.data(), 3), 6u) << c.channels << " channels";
        for (int f = 0; f < 3; ++f) {
            EXPECT_FLOAT_EQ(out[2 * f], c.left) << c.channels << " channels, frame " << f;
            EXPECT_FLOAT_EQ(out[2 * f + 1], c.right) << c.channels << " channels, frame " << f;
        }
    }
}

TEST(InputRingTest, NoChannelsOrNoInputWritesNothing) {
    auto ring = std::make_unique<InputRing>();
    const float frame[2] = {1.0f, 1.0f};
    ring->Write(frame, 1, 0, 1.0f);
    ring->Write(nullptr, 1, 2, 1.0f);
    EXPECT_EQ(ring->Available(), 0u);
}

TEST(InputRingTest, ClearDropsWhatWaitsAndLaterInputStillArrives) {
    auto ring = std::make_unique<InputRing>();
    auto block = indexedStereo(0, 500);
    ring->Write(block.data(), 500, 2, 1.0f);
    EXPECT_EQ(readLefts(*ring, 100), counting(0, 100));
    ring->Clear();
    EXPECT_EQ(ring->Available(), 0u);
    EXPECT_TRUE(readLefts(*ring, 100).empty());

    auto next = indexedStereo(1000, 50);
    ring->Write(next.data(), 50, 2, 1.0f);
    EXPECT_EQ(readLefts(*ring, 100), counting(1000, 50));
}

TEST(InputRingTest, ALappedReaderGoesOnWithTheNewestHalfRing) {
    auto ring = std::make_unique<InputRing>();
    const unsigned written = kRingFrames + 1000;
    auto block = indexedStereo(0, written);
    ring->Write(block.data(), written, 2, 1.0f);
    EXPECT_EQ(ring->Available(), InputRing::kRingFloats);

    const unsigned resumeFrames = InputRing::kLapResumeFloats / 2;
    EXPECT_EQ(readLefts(*ring, kRingFrames), counting(written - resumeFrames, resumeFrames));
    EXPECT_EQ(ring->Available(), 0u);
}

// One writer in 64-frame blocks, one reader in blocks of another size, at
// the same time: every frame arrives once, whole and in order. The writer
// holds back while half a ring waits, so the reader is never lapped.
TEST(InputRingTest, OneWriterAndOneReaderAtOnceLoseNothing) {
    auto ring = std::make_unique<InputRing>();
    constexpr unsigned kFrames = 200000;
    constexpr unsigned kBlock = 64;
    std::atomic<bool> failed{false};

    std::thread writer([&] {
        std::vector<float> block;
        for (unsigned first = 0; first < kFrames; first += kBlock) {
            while (ring->Available() > InputRing::kRingFloats / 2) {
                std::this_thread::yield();
            }
            block = indexedStereo(first, kBlock);
            ring->Write(block.data(), kBlock, 2, 1.0f);
        }
    });

    unsigned expected = 0;
    std::vector<float> out(2 * 100);
    while (expected < kFrames && !failed) {
        const unsigned got = ring->Read(out.data(), 100);
        for (unsigned i = 0; i < got; i += 2) {
            if (out[i] != float(expected) || out[i + 1] != -float(expected)) {
                failed = true;
                break;
            }
            ++expected;
        }
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_FALSE(failed) << "frame " << expected << " arrived wrong";
    EXPECT_EQ(expected, kFrames);
}

} // namespace
} // namespace tw
