// Band envelopes: the frame energies do not depend on how the audio is cut
// into pieces when it is fed (pieces that do not fill a filter group leave
// part of one waiting).

#include "engine/analysis/BandEnvelopes.h"
#include "engine/decoding/AudioDecoder.h"
#include "support/KickTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tw::test {
namespace {

TEST(BandEnvelopesTest, PiecesOfAnySizeGiveTheSameFramesAsOneWhole) {
    TempDir dir;
    KickTrackSpec spec;
    spec.seconds = 5.0;
    spec.offbeatNoiseAmplitude = 0.3;
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(makeKickTrackWav(dir.path(), spec).string()), AudioDecodeStatus::Ok);
    std::vector<float> audio;
    std::vector<float> buffer(2048);
    for (std::int64_t got; (got = decoder->read(buffer.data(), 1024)) > 0;) {
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + got * 2);
    }
    const std::size_t frames = audio.size() / 2;
    BandEnvelopes whole;
    whole.Process(audio.data(), frames);
    whole.Finish();
    ASSERT_EQ(whole.FrameCount(), frames / BandEnvelopes::kFrameSamples);

    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(63), std::size_t(1024), std::size_t(4097)}) {
        BandEnvelopes cut;
        for (std::size_t at = 0; at < frames; at += piece) {
            cut.Process(audio.data() + 2 * at, std::min(piece, frames - at));
        }
        cut.Finish();
        ASSERT_EQ(cut.FrameCount(), whole.FrameCount()) << "pieces of " << piece;
        for (int band = 0; band < BandEnvelopes::kBands; ++band) {
            EXPECT_EQ(cut.Energies(band), whole.Energies(band)) << "band " << band << ", pieces of " << piece;
        }
    }
}

} // namespace
} // namespace tw::test
