// Rendering one ring chunk: plain resampling forward and in reverse, the
// stretcher path with its restart, pre-roll and crossfade, the sliced read
// above the stretcher's top tempo, and the track's ends. The stretcher is the
// fake (output frame k is input frame floor(k x tempo)), so every float can be
// traced back to the ramp frame it came from.

#include "engine/longbuffer/ChunkRenderer.h"
#include "support/AudioFixtures.h"
#include "support/FakeStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tw::test {
namespace {

class ChunkRenderTest : public ::testing::Test {
protected:
    // A decoded ramp of `frames` frames, every chunk published.
    void makeTrack(std::int64_t frames) {
        table_ = std::make_unique<DecodedChunkTable>(std::uint64_t(2 * frames));
        for (std::uint32_t c = 0; c < table_->NumChunks(); ++c) {
            auto data = std::make_unique<float[]>(DecodedChunkTable::kChunkFloats);
            for (std::uint32_t i = 0; i < DecodedChunkTable::kChunkFloats / 2; ++i) {
                const std::int64_t frame = std::int64_t(c) * DecodedChunkTable::kChunkFloats / 2 + i;
                data[2 * i] = frame < frames ? rampLeft(frame) : 0.0f;
                data[2 * i + 1] = frame < frames ? rampRight(frame) : 0.0f;
            }
            table_->Publish(c, std::move(data));
        }
        renderer_ = std::make_unique<ChunkRenderer>(*table_, std::make_unique<FakeStretcher>(record_));
        ring_.Allocate(8);
    }
    void SetUp() override { makeTrack(10 * 44100); }

    static LongBufferInfo info(float speed, bool pitchLocked = false) {
        LongBufferInfo i;
        i.speed = speed;
        i.pitchLocked = pitchLocked;
        return i;
    }
    // The ramp frame at ring float `offset` (-1 when not a ramp value).
    std::int64_t ringFrame(std::uint32_t offset) const {
        return rampFrameIndex(ring_.data[offset], ring_.data[offset + 1]);
    }
    std::uint32_t chunkStart(std::uint32_t chunk) const { return chunk * kRingChunkFloats; }

    std::shared_ptr<FakeStretcher::Record> record_ = std::make_shared<FakeStretcher::Record>();
    std::unique_ptr<DecodedChunkTable> table_;
    std::unique_ptr<ChunkRenderer> renderer_;
    LongBufferRing ring_;
};

TEST_F(ChunkRenderTest, ResampledChunkAtSpeedOneIsTheTrack) {
    renderer_->ProcessNaturalStretch(ring_, 2, 10000, false, info(1.0f));
    for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
        ASSERT_EQ(ringFrame(chunkStart(2) + 2 * f), 5000 + std::int64_t(f)) << "frame " << f;
    }
}

TEST_F(ChunkRenderTest, ReverseChunksEndAtTheSourcePosition) {
    // Speed -1 from 44100: the floats 22050 ... 44100 in reverse frame order.
    renderer_->ProcessNaturalStretch(ring_, 0, 44100, true, info(-1.0f));
    for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
        ASSERT_EQ(ringFrame(2 * f), 22049 - std::int64_t(f)) << "frame " << f;
    }
    // Speed -2: 0 ... 44100 reversed, two frames averaged into one.
    renderer_->ProcessNaturalStretch(ring_, 1, 44100, true, info(-2.0f));
    for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
        const std::int64_t a = 22049 - 2 * std::int64_t(f);
        ASSERT_FLOAT_EQ(ring_.data[chunkStart(1) + 2 * f], 0.5f * (rampLeft(a) + rampLeft(a - 1)))
            << "frame " << f;
    }
}

TEST_F(ChunkRenderTest, ResampledChunkAtTheTracksEndsIsFollowedBySilence) {
    makeTrack(3 * 44100);
    const std::uint32_t length = 2 * 3 * 44100;
    const struct {
        const char* what;
        std::uint32_t src;
        float speed;
        std::int64_t firstFrame;
        int step;
    } cases[] = {
        {"forward to the end", length - 10000, 1.0f, (length - 10000) / 2, 1},
        {"backward to the start", 10000, -1.0f, 4999, -1},
    };
    for (const auto& c : cases) {
        renderer_->ProcessNaturalStretch(ring_, 0, c.src, c.speed < 0, info(c.speed));
        for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
            const std::int64_t expected = f < 5000 ? c.firstFrame + c.step * std::int64_t(f) : 0;
            ASSERT_EQ(ringFrame(2 * f), expected) << c.what << ", frame " << f;
        }
    }
}

TEST_F(ChunkRenderTest, StretcherRestartPreRollsHalfASecond) {
    const struct {
        double pos;
        std::int64_t preRollStartFrame;
    } cases[] = {{20000, 0}, {200000, (200000 - 44100) / 2}};
    for (const auto& c : cases) {
        record_->putFirstLeft.clear();
        renderer_->nolock_setTDStretchSpeed(ring_, 1.0f, c.pos);
        EXPECT_EQ(ring_.base, c.pos);
        renderer_->ProcessTDStretch(ring_, 0, false, info(1.0f, true));
        ASSERT_FALSE(record_->putFirstLeft.empty());
        EXPECT_EQ(record_->putFirstLeft.front(), rampLeft(c.preRollStartFrame)) << "pos " << c.pos;
        // The start-up is spent: the chunk starts exactly at the position.
        for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
            ASSERT_EQ(ringFrame(2 * f), std::int64_t(c.pos) / 2 + f) << "pos " << c.pos << ", frame " << f;
        }
        EXPECT_EQ(renderer_->ProcessingPosition(), c.pos + kRingChunkFloats);
    }
}

TEST_F(ChunkRenderTest, StretchedChunkAtTheTrackEndHoldsTheRestThenSilence) {
    makeTrack(3 * 44100);
    const double length = 2 * 3 * 44100;
    renderer_->nolock_setTDStretchSpeed(ring_, 1.0f, length - 10000);
    renderer_->ProcessTDStretch(ring_, 0, false, info(1.0f, true));
    for (std::uint32_t f = 0; f < kRingChunkFloats / 2; ++f) {
        const std::int64_t expected = f < 5000 ? std::int64_t(length - 10000) / 2 + f : 0;
        ASSERT_EQ(ringFrame(2 * f), expected) << "frame " << f;
    }
    EXPECT_EQ(renderer_->ProcessingPosition(), length);
}

TEST_F(ChunkRenderTest, AboveTheTopTempoTheTrackIsReadInSlices) {
    // Speed 6 with pitch lock: tempo 3; each fed block of 22050 floats comes
    // from 44100 track floats in 8820-float slices every 8820 x 6 / 3 floats,
    // and the chunk covers 6 x 22050 track floats.
    renderer_->nolock_setTDStretchSpeed(ring_, 6.0f, 300000);
    renderer_->ProcessTDStretch(ring_, 0, false, info(6.0f, true));
    EXPECT_EQ(record_->tempos.back(), 3.0f);
    EXPECT_EQ(record_->putFrames.back(), kRingChunkFloats / 2);
    EXPECT_NEAR(renderer_->ProcessingPosition(), 300000 + 6.0 * kRingChunkFloats, 1.0);

    const std::uint32_t written = renderer_->nolock_copyDataWithSkips(300000, 44100, 6.0f, kRingChunkFloats);
    EXPECT_EQ(written, kRingChunkFloats);
    const float* out = renderer_->RenderBuffer();
    std::vector<std::int64_t> sliceStarts{rampFrameIndex(out[0], out[1])};
    std::vector<std::uint32_t> sliceFloats{2};
    for (std::uint32_t i = 2; i < written; i += 2) {
        const std::int64_t frame = rampFrameIndex(out[i], out[i + 1]);
        if (frame == rampFrameIndex(out[i - 2], out[i - 1]) + 1) {
            sliceFloats.back() += 2;
        } else {
            sliceStarts.push_back(frame);
            sliceFloats.push_back(2);
        }
    }
    ASSERT_GE(sliceStarts.size(), 3u);
    EXPECT_EQ(sliceStarts[0], 150000);
    // The slices follow a grid of one period, counted from the period that holds the start.
    const double period = 8820 * 6 * 0.33333;
    const double firstGridPoint = 300000 - double((300000 % std::int64_t(period)) & ~1);
    for (std::size_t s = 1; s < sliceStarts.size(); ++s) {
        EXPECT_NEAR(double(2 * sliceStarts[s]), firstGridPoint + double(s) * period, 2.0) << "slice " << s;
        EXPECT_LE(sliceFloats[s], ChunkRenderer::kSkipSliceFloats);
    }
    EXPECT_EQ(sliceFloats[1], ChunkRenderer::kSkipSliceFloats);
}

TEST_F(ChunkRenderTest, RestartCrossfadesFromTheAudioAboutToBeHeard) {
    // Two held chunks of the ramp from 0, at speed 1.
    renderer_->ProcessNaturalStretch(ring_, 0, 0, false, info(1.0f));
    renderer_->ProcessNaturalStretch(ring_, 1, kRingChunkFloats, false, info(1.0f));
    ring_.Empty(0.0, 1.0f);
    ring_.filled = 2;
    ring_.writeChunk = 2;

    const struct {
        const char* what;
        double pos;
        std::uint32_t length;
    } cases[] = {
        {"inside the held chunks", 10000, ChunkRenderer::kCrossfadeFloats},
        {"near the end of the last held chunk", 2 * kRingChunkFloats - 1000, 1000},
        {"not held", 3 * kRingChunkFloats, 0},
    };
    for (const auto& c : cases) {
        ring_.base = 0.0;
        renderer_->nolock_setTDStretchSpeed(ring_, 1.0f, c.pos);
        EXPECT_EQ(renderer_->CrossfadeLength(), c.length) << c.what;
        if (c.length > 0) {
            std::vector<float> out(kOutputBufferFloats, 0.0f);
            renderer_->ApplyCrossfade(out.data(), kOutputBufferFloats);
            EXPECT_EQ(out[0], rampLeft(std::int64_t(c.pos) / 2)) << c.what << ": the old audio at full level";
            EXPECT_EQ(out[c.length], 0.0f) << c.what << ": and gone after the fade";
            EXPECT_LT(std::fabs(out[c.length - 2]), std::fabs(out[0])) << c.what;
        }
    }
}

TEST_F(ChunkRenderTest, RefillStartingInsideARemixedBeatStaysOnTheTrackAfterIt) {
    // The ramp from 0 s to 2 s in the ring. Beats at 0.5, 1.0 and 1.25 s:
    // 0 ... 1.0 s is remixed in quarters of 0.125 s (11025 floats, so a quarter
    // ends between the floats of a frame), every quarter playing its beat's
    // first; from 1.0 s the track plays straight. Wherever in the remixed
    // stretch a refill starts, the buffer keeps to the track once the remix ends.
    for (std::uint32_t chunk = 0; chunk < ring_.chunks; ++chunk) {
        renderer_->ProcessNaturalStretch(ring_, chunk, chunk * kRingChunkFloats, false, info(1.0f));
    }
    LongBufferInfo remix = info(1.0f);
    remix.beats = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 1.0f, 1.25f});
    remix.remixEnabled = true;
    remix.remixSize = 4;
    for (int& piece : remix.RemixTable(4)) {
        piece = 0;
    }
    constexpr std::uint32_t kRemixEnd = 88200;
    for (const std::uint32_t readIndex : {66152u, 70000u, 77174u, 80002u, 88000u}) {
        RefillStart from;
        from.startOffset = 0;
        from.readIndex = readIndex;
        std::vector<float> out(kOutputBufferFloats, 0.0f);
        OutputBlockMeta meta;
        ring_.Empty(0.0, 1.0f); // a fill may drop chunks behind the play point
        ring_.filled = ring_.chunks;
        ASSERT_TRUE(FillOutputBuffer(ring_, remix, from, 20 * 44100, out.data(), meta));
        ASSERT_EQ(meta.start, double(readIndex));
        int checked = 0;
        for (std::uint32_t k = 0; k < kOutputBufferFloats; k += 2) {
            const double position = meta.start + k;
            if (position >= kRemixEnd) {
                ASSERT_EQ(rampFrameIndex(out[k], out[k + 1]), std::int64_t(position) / 2)
                    << "refill from " << readIndex << ", float " << k;
                ++checked;
            }
        }
        EXPECT_GT(checked, 0) << readIndex;
    }
}

} // namespace
} // namespace tw::test
