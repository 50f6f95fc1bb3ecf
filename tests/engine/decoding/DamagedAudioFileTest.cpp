// The decoder against files whose headers no encoder would write, each put
// together byte by byte: absurd sample rates are refused with their own code
// (at open, and when a later frame changes to one), low but real rates with
// huge frames decode whole, and very short resampled files keep their frames.
// The playability check, which is what dropping a file on a deck runs, gives
// the same answers.

#include "engine/api/DJAudioRef.h"
#include "engine/decoding/AudioDecoder.h"
#include "support/FileBytes.h"
#include "support/HandMadeAudioFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::HandMadeFlacFrame;
using test::handMadeFlac;
using test::handMadeWav;

// Each test writes a file assembled in memory into its own temporary directory, opens it through
// AudioDecoder and compares status, length and samples with values worked out from the input.
// decodeAll drains an open decoder in blocks of 4096 frames and takes a short block as the end,
// whether the audio ran out or decoding stopped on an error. Since it returns the samples alone, a
// caller must look at status() afterwards to tell the two apart.
std::vector<float> decodeAll(AudioDecoder& decoder) {
    std::vector<float> all;
    std::vector<float> block(4096 * AudioDecoder::kOutputChannels);
    for (;;) {
        const std::int64_t got = decoder.read(block.data(), 4096);
        all.insert(all.end(), block.begin(), block.begin() + got * AudioDecoder::kOutputChannels);
        if (got < 4096) {
            return all;
        }
    }
}

// The name serves both as the trace label and as the file name in the temporary directory, so it
// must be unique and carry the right extension.
struct RefusedRateCase {
    const char* name;
    std::string bytes;
};

const std::vector<RefusedRateCase>& refusedRateCases() {
    // The first three cases state the refused rate in the file's own header. The last states 44100
    // there and 1 only in its first frame, so a check of the header alone would let it through.
    // The list is built once, on the first call.
    static const std::vector<RefusedRateCase> cases = {
        {"flac-1hz-one-huge-block.flac", handMadeFlac(1, {HandMadeFlacFrame{65535, 0, 1000}})},
        {"wav-600000001hz.wav", handMadeWav(600000001, 8)},
        {"wav-1hz-8k.wav", handMadeWav(1, 2048)},
        {"flac-first-frame-says-1hz.flac", handMadeFlac(44100, {HandMadeFlacFrame{4096, 1, 1000}})},
    };
    return cases;
}

TEST(DamagedAudioFileTest, AbsurdSampleRatesAreRefusedAtOpenWithTheirOwnCode) {
    test::TempDir dir;
    for (const RefusedRateCase& c : refusedRateCases()) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        test::writeFileBytes(file, c.bytes);
        auto decoder = AudioDecoder::create();
        EXPECT_EQ(decoder->open(file.string()), AudioDecodeStatus::UnsupportedSampleRate) << decoder->message();
        EXPECT_FALSE(decoder->isOpen());
        EXPECT_NE(decoder->message().find(describeAudioDecodeStatus(AudioDecodeStatus::UnsupportedSampleRate)),
                  std::string::npos)
            << decoder->message();
        EXPECT_NE(decoder->message().find(" Hz"), std::string::npos) << "names the rate: " << decoder->message();
        EXPECT_EQ(DJAudioRef::checkIfFileIsPlayable(file.string()), int(AudioDecodeStatus::UnsupportedSampleRate));
    }
}

TEST(DamagedAudioFileTest, AFrameThatChangesToAnAbsurdRateEndsTheAudioWithThatCode) {
    test::TempDir dir;
    const fs::path file = dir / "second-frame-says-1hz.flac";
    // A second field of 0 leaves the frame at the stream's 44100, while the 1 in the next frame
    // overrides it.
    test::writeFileBytes(file, handMadeFlac(44100, {HandMadeFlacFrame{4096, 0, 1000}, HandMadeFlacFrame{4096, 1, 2000}}));
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    const std::vector<float> all = decodeAll(*decoder);
    // The first read fills a whole block of 4096, so decodeAll asks again, and that second read
    // must add no frames and leave the error in status().
    EXPECT_EQ(all.size(), std::size_t(4096 * AudioDecoder::kOutputChannels)) << "the first frame plays";
    EXPECT_EQ(decoder->status(), AudioDecodeStatus::UnsupportedSampleRate) << decoder->message();
}

TEST(DamagedAudioFileTest, ALowRateWithTheLargestBlockDecodesWhole) {
    test::TempDir dir;
    constexpr std::uint32_t kRate = 2000;
    constexpr std::uint32_t kSamples = 65535;
    constexpr std::int16_t kValue = 8192;
    const fs::path file = dir / "low-rate-huge-block.flac";
    test::writeFileBytes(file, handMadeFlac(kRate, {HandMadeFlacFrame{kSamples, 0, kValue}}));
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    // The product is taken in 64 bits because 65535 * 44100 = 2890093500 does not fit a signed
    // 32-bit integer. Divided by 2000 it gives 1445046.75, cut to 1445046 frames.
    const std::int64_t expected = std::int64_t(kSamples) * AudioDecoder::kOutputRateHz / kRate;
    EXPECT_EQ(decoder->lengthFrames(), expected);
    const std::vector<float> all = decodeAll(*decoder);
    EXPECT_EQ(decoder->status(), AudioDecodeStatus::Ok) << decoder->message();
    ASSERT_EQ(std::int64_t(all.size()), expected * AudioDecoder::kOutputChannels);
    // Away from the edges, where the resampler's filter rings, the level is the block's value.
    const float level = float(kValue) / 32768.0f;
    int off = 0;
    // Only the middle half is compared, against 8192 / 32768 = 0.25. Misses are counted so that a
    // wrong level gives one failure and not one for each sample.
    for (std::size_t i = all.size() / 4; i < 3 * all.size() / 4; ++i) {
        off += std::fabs(all[i] - level) > 1e-3f;
    }
    EXPECT_EQ(off, 0);
}

struct ShortFileCase {
    std::uint32_t rateHz;
    std::uint32_t frames;
};

TEST(DamagedAudioFileTest, VeryShortResampledFilesKeepTheirFrames) {
    const ShortFileCase cases[] = {{96000, 32}, {48000, 10}, {22050, 3}, {8000, 1}, {192000, 1000}};
    test::TempDir dir;
    for (const ShortFileCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rateHz) + " Hz");
        // The rate alone tells the files apart, so two cases with the same rate would write to the
        // same path.
        const fs::path file = dir / ("short-" + std::to_string(c.rateHz) + ".wav");
        test::writeFileBytes(file, handMadeWav(c.rateHz, c.frames));
        auto decoder = AudioDecoder::create();
        ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
        // The division rounds down: 32 frames at 96000 Hz are 14.7 and give 14, one frame at 8000
        // Hz is 5.5 and gives 5. With so few frames, losing even one at the start or the end of
        // resampling shows up here.
        const std::int64_t expected = std::int64_t(c.frames) * AudioDecoder::kOutputRateHz / c.rateHz;
        EXPECT_EQ(decoder->lengthFrames(), expected);
        const std::vector<float> all = decodeAll(*decoder);
        EXPECT_EQ(std::int64_t(all.size() / AudioDecoder::kOutputChannels), expected);
        EXPECT_EQ(decoder->status(), AudioDecodeStatus::Ok) << decoder->message();
    }
}

} // namespace
} // namespace tw
