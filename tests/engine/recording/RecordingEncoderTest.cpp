// The final-file encoders on their own, read back with the ffprobe and
// ffmpeg tools: codec, channel count, length within one codec frame and the
// level of a known sine; WAV sample for sample, RF64 past the RIFF limit;
// a file that cannot be created.

#include "../RecorderTestSupport.h"

#include "engine/recording/RecordingEncoder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

constexpr double kAacFrameSeconds = 1024.0 / 44100.0;
constexpr double kAmrFrameSeconds = 0.020;

// `frames` stereo frames of a 441 Hz sine at half of the engine's full scale,
// as the temporary parts store them.
std::vector<std::int32_t> storedSine(std::size_t frames) {
    std::vector<std::int32_t> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = RecordingSampleFromFloat(sineSample(i));
    }
    return samples;
}

// Encodes `samples` into `path` in pieces of `piece` frames (the writer's
// pieces need not match the codec's frames).
void encode(RecordingEncoder& encoder, const std::filesystem::path& path,
            const std::vector<std::int32_t>& samples, std::size_t piece = 16384 + 7) {
    ASSERT_EQ(encoder.Open(path.string()), RecordingEncoder::OpenResult::Ok) << encoder.ErrorText();
    const std::size_t frames = samples.size() / 2;
    for (std::size_t done = 0; done < frames; done += piece) {
        ASSERT_TRUE(encoder.Write(samples.data() + 2 * done, std::min(piece, frames - done)));
    }
    ASSERT_TRUE(encoder.Close()) << encoder.ErrorText();
}

struct FormatCase {
    const char* name;
    const char* codec;
    int channels;
    int rateHz;
    double frameSeconds;
};

class RecordingEncoderFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordingEncoderFormatTest, WritesAFileOfTheRightCodecChannelsLengthAndLevel) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const auto path = dir / c.name;
    constexpr double kSeconds = 2.5;
    const auto samples = storedSine(std::size_t(kSeconds * 44100));
    auto encoder = CreateRecordingEncoder(RecordingFormatForPath(path.string()));
    encode(*encoder, path, samples);

    const ProbeResult p = probe(path);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.sampleRateHz, c.rateHz);
    // AMR's container states no length: count its 20 ms frames instead.
    const double seconds =
        std::string(c.codec) == "amr_nb" ? packetCount(path) * kAmrFrameSeconds : p.durationSeconds;
    EXPECT_NEAR(seconds, kSeconds, c.frameSeconds);
    EXPECT_GE(seconds, kSeconds - 1e-6) << "nothing recorded may be missing";

    expectSineLevel(path, c.codec);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingEncoderFormatTest,
                         ::testing::Values(FormatCase{"mix.wav", "pcm_s32le", 2, 44100, 1.0 / 44100},
                                           FormatCase{"mix.m4a", "aac", 2, 44100, kAacFrameSeconds},
                                           FormatCase{"mix.aiff", "aac", 2, 44100, kAacFrameSeconds},
                                           FormatCase{"mix", "aac", 2, 44100, kAacFrameSeconds},
                                           FormatCase{"mix.amr", "amr_nb", 1, 8000, kAmrFrameSeconds}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(RecordingEncoderTest, WavHoldsTheSamplesAsTheyAre) {
    TempDir dir;
    const auto path = dir / "mix.wav";
    std::vector<std::int32_t> samples(2 * 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = storedMixSample(i);
    }
    auto encoder = CreateWavRecordingEncoder();
    encode(*encoder, path, samples, 333);

    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 80u + samples.size() * 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 72, bytes.begin() + 76), "data");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(int32At(bytes, 80 + 4 * i), samples[i]) << i;
    }
}

TEST(RecordingEncoderTest, WavBecomesRf64PastTheRiffLimitAndStaysReadable) {
    TempDir dir;
    const auto path = dir / "long.wav";
    const auto samples = storedSine(44100);
    // A RIFF limit of a quarter second stands in for 4 GiB.
    auto encoder = CreateWavRecordingEncoder(72 + 44100 * 2);
    encode(*encoder, path, samples);

    const auto bytes = readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    const ProbeResult p = probe(path);
    EXPECT_EQ(p.codec, "pcm_s32le");
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(p.durationSeconds, 1.0, 1.0 / 44100);
    EXPECT_EQ(decodeFloats(path).size(), 2u * 44100u);
}

TEST(RecordingEncoderTest, AFileThatCannotBeCreatedIsReportedAsSuch) {
    TempDir dir;
    const auto blocker = dir / "not-a-folder";
    std::ofstream(blocker) << "x";
    for (RecordingFormat format : {RecordingFormat::Wav, RecordingFormat::Aac, RecordingFormat::Amr}) {
        auto encoder = CreateRecordingEncoder(format);
        EXPECT_EQ(encoder->Open((blocker / "mix").string()), RecordingEncoder::OpenResult::CannotCreateFile);
        EXPECT_NE(encoder->ErrorCode(), 0);
        EXPECT_FALSE(encoder->ErrorText().empty());
        EXPECT_TRUE(encoder->Close()) << "nothing stays open";
    }
}

TEST(RecordingEncoderTest, OpeningErasesAFileAlreadyThere) {
    TempDir dir;
    const auto path = dir / "mix.wav";
    std::ofstream(path) << std::string(100000, 'x');
    auto encoder = CreateWavRecordingEncoder();
    encode(*encoder, path, storedSine(100));
    EXPECT_EQ(std::filesystem::file_size(path), 80u + 800u);
}

} // namespace
} // namespace tw::test
