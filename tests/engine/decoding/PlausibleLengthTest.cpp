// Files whose headers claim far more audio than their bytes hold: the bound
// per codec, and the decoder and the chunk store against real files (made
// with ffmpeg, then their length fields changed): a claim beyond the bound is
// refused with its own code before anything is sized by it, a WAV's data size
// is held to what the file holds, and nothing of the store grows with the claim.

#include "engine/api/DJAudioRef.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/decoding/PlausibleLength.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(PlausibleLength, TheMostFramesAFileOfItsSizeCanHoldPerCodec) {
    struct Case {
        std::string_view decoder;
        std::int64_t bytes;
        int pcmBytesPerFrame;
        std::int64_t most;
    };
    const Case cases[] = {
        {"pcm_s16le", 176400, 4, 44100},
        {"pcm_s24le", 600, 6, 100},
        {"pcm_f32le", 7, 8, 0},
        {"pcm_s16le", 100, 0, 100},
        {"flac", 12000, 0, 12000 * kFlacMaxFramesPerByte},
        {"mp3float", 17000, 0, 17000 * kMpegAudioMaxFramesPerByte},
        {"mp2", 10, 0, 10 * kMpegAudioMaxFramesPerByte},
        {"aac", 1000, 0, 1000 * kOtherMaxFramesPerByte},
        {"vorbis", 0, 0, 0},
        {"opus", -5, 0, 0},
        {"wavpack", std::numeric_limits<std::int64_t>::max() / 2, 0, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decoder) + " " + std::to_string(c.bytes));
        EXPECT_EQ(MaxPlausibleSourceFrames(CodecFamilyOfDecoder(c.decoder), c.bytes, c.pcmBytesPerFrame), c.most);
    }
    // No real file comes near the bounds: a second of FLAC silence (about 5
    // frames of 4096 samples, ~15 bytes each) holds ~270 frames a byte.
    EXPECT_GT(kFlacMaxFramesPerByte, 1000);
    // MPEG audio at its lowest rate: 576 frames in 24 bytes.
    EXPECT_GE(kMpegAudioMaxFramesPerByte, 576 / 24);
}

class ClaimsTooMuchTest : public ::testing::Test {
protected:
    test::TempDir dir_{"tarnwave-claims"};
};

TEST_F(ClaimsTooMuchTest, AnAbsurdClaimIsRefusedBeforeTheStoreIsSizedByIt) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FLAC stating 2^36 samples",
         [](const fs::path& d) { return test::makeFlacClaimingSamples(d, (std::uint64_t(1) << 36) - 1); }},
        {"FLAC stating 30 days", [](const fs::path& d) { return test::makeFlacClaimingSamples(d, 44100ull * 86400 * 30); }},
        {"MP3 stating 2^31 frames", [](const fs::path& d) { return test::makeMp3ClaimingFrames(d, 0x7FFFFFFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make(dir_.path());
        ASSERT_LT(fs::file_size(file), 64u * 1024u);

        std::unique_ptr<AudioDecoder> decoder = AudioDecoder::create();
        EXPECT_EQ(decoder->open(file.string()), AudioDecodeStatus::ImplausibleLength);
        EXPECT_NE(decoder->message().find("it states"), std::string::npos) << decoder->message();
        EXPECT_FALSE(decoder->isOpen());

        for (const bool streamed : {true, false}) {
            auto store = DJAudioFile::CreateNew();
            if (streamed) {
                EXPECT_EQ(store->SetupFromFile(file.string().c_str()), int(AudioDecodeStatus::ImplausibleLength));
            } else {
                store->PreloadEntireFile(file.string().c_str());
            }
            EXPECT_EQ(store->GetNumChunks(), 0u) << "the chunk table was sized by the claim";
            EXPECT_EQ(store->GetTrackLength(), 0u);
            std::vector<float> block(4096, 1.0f);
            store->CopyData(block.data(), 0, std::uint32_t(block.size()));
            EXPECT_EQ(block, std::vector<float>(4096, 0.0f));
        }

        const int status = DJAudioRef::checkIfFileIsPlayable(file.string());
        EXPECT_EQ(status, int(AudioDecodeStatus::ImplausibleLength));
        EXPECT_EQ(DJAudioRef::describePlayableStatus(status), "the file claims far more audio than it can hold");
        EXPECT_FALSE(DJAudioRef::isProtectedStatus(status));
    }
}

TEST_F(ClaimsTooMuchTest, AWavStatingFourGigabytesPlaysWhatItHolds) {
    const fs::path file = test::makeWavClaimingDataBytes(dir_.path(), 0xFFFFFFF0u);
    std::unique_ptr<AudioDecoder> decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_EQ(decoder->lengthFrames(), 44100);
    auto store = DJAudioFile::CreateNew();
    ASSERT_EQ(store->SetupFromFile(file.string().c_str()), 0);
    EXPECT_EQ(store->GetTrackLength(), 88200u);
    EXPECT_EQ(store->GetNumChunks(), 1u);
    EXPECT_EQ(DJAudioRef::checkIfFileIsPlayable(file.string()), 0);
}

TEST_F(ClaimsTooMuchTest, TrueLengthsOfTightlyCodedFilesAreKept) {
    // Ten minutes of digital silence code to a few bytes a frame in FLAC.
    const fs::path silence = dir_.path() / "silence.flac";
    test::runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "anullsrc=r=44100:cl=stereo", "-t", "600", "-c:a", "flac", silence.string()});
    std::unique_ptr<AudioDecoder> decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(silence.string()), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_EQ(decoder->lengthFrames(), 600 * 44100);
    // The real length stated in an untouched header stays as it is.
    const fs::path honest = test::makeFlacClaimingSamples(dir_.path(), 44100, "honest.flac");
    ASSERT_EQ(decoder->open(honest.string()), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_EQ(decoder->lengthFrames(), 44100);
}

} // namespace
} // namespace tw
