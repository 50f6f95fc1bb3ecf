// The FFmpeg decoder against files made by ffmpeg and sox: sample-exact reads
// and seeks, every format at several rates and channel counts, lengths, and
// every kind of bad input.

#include "engine/decoding/AudioDecoder.h"
#include "support/AudioFixtures.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::AudioFormat;

// Converts between output frames and seconds in the checks below: a length is divided by it, and a
// seek target such as 3 * kOut is the frame at three seconds.
constexpr int kOut = AudioDecoder::kOutputRateHz;

// Files are made once per test program and shared by the tests that need them.
test::TempDir& fixtureDir() {
    // Built on the first call and kept until the program ends, so the paths cached by rampFile and
    // toneFile keep pointing into the same directory from test to test.
    static test::TempDir dir("tw-decoder");
    return dir;
}

const fs::path& rampFile(AudioFormat format, std::int64_t frames) {
    static std::map<std::pair<AudioFormat, std::int64_t>, fs::path> made;
    // An entry that is new in the map holds an empty path, and empty means not made yet. If making
    // the file throws, the entry stays empty and the next caller tries again. A std::map never
    // moves its entries, so references returned earlier survive later insertions. Nothing here is
    // locked: call it before starting threads.
    auto& path = made[{format, frames}];
    if (path.empty()) {
        // The frame count is part of the name, so ramps of different lengths live side by side:
        // 200003 frames of FLAC and 600000 frames of FLAC are two files.
        const std::string name =
            "ramp-" + std::to_string(frames) + "." + std::string(test::extensionOf(format));
        // Formats other than Flac take the WAV branch, so pass only Wav or Flac. The ramp needs a
        // lossless format, as its sample values are the frame numbers.
        path = format == AudioFormat::Flac ? test::makeRampFlac(fixtureDir().path(), frames, name)
                                           : test::makeRampWav(fixtureDir().path(), frames, name);
    }
    return path;
}

// Gives 132300 frames at the output rate. The seek test needs more than one second of audio, so a
// much shorter tone would stop it at its own precondition.
constexpr double kToneSeconds = 3.0;

const fs::path& toneFile(AudioFormat format, int rate, int channels) {
    static std::map<std::tuple<AudioFormat, int, int>, fs::path> made;
    // Works like the cache in rampFile, with rate and channel count in the key, so a tone that
    // several tests ask for is encoded once.
    auto& path = made[{format, rate, channels}];
    if (path.empty()) {
        test::ToneSpec tone;
        tone.seconds = kToneSeconds;
        tone.sampleRateHz = rate;
        tone.channels = channels;
        path = test::makeTone(fixtureDir().path(), format, tone);
    }
    return path;
}

// Reads on from the decoder's current position, so it gives the whole file only on a decoder that
// has just been opened. The loop ends on 0 without knowing why: a clean end and a cut file look
// alike here, and callers check status() afterwards.
std::vector<float> decodeAll(AudioDecoder& decoder) {
    std::vector<float> all;
    std::vector<float> block(4096 * 2);
    std::int64_t n;
    while ((n = decoder.read(block.data(), 4096)) > 0) {
        // read() counts frames while the vector counts floats, two per frame. Only the part just
        // filled is appended, as a short read leaves old samples in the rest of the block.
        all.insert(all.end(), block.begin(), block.begin() + n * 2);
    }
    return all;
}

// Frames of `samples` (from frame `first`) whose ramp value differs from their index.
std::int64_t rampMismatches(const float* samples, std::int64_t frames, std::int64_t first) {
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        // The comparison adds 1 for a frame that differs. With first = 500, the pair at i = 2 has
        // to decode to 502. A pair that is no ramp value decodes to -1 and so counts as wrong too.
        wrong += test::rampFrameIndex(samples[i * 2], samples[i * 2 + 1]) != first + i;
    }
    return wrong;
}

// --- Sample-exact reads and seeks on the ramp --------------------------------

class RampDecodeTest : public ::testing::TestWithParam<AudioFormat> {};

TEST_P(RampDecodeTest, ReadsFromTheStartGiveEveryFrameIndexInOrder) {
    // Not a multiple of the 4096 frames decodeAll asks for (48 blocks and 3395 frames), so the
    // read loop has to cope with a short block at the end.
    constexpr std::int64_t kFrames = 200003;
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(rampFile(GetParam(), kFrames).string()), AudioDecodeStatus::Ok)
        << decoder->message();
    EXPECT_EQ(decoder->lengthFrames(), kFrames);
    EXPECT_EQ(decoder->lengthSource(), AudioLengthSource::Exact);
    EXPECT_FALSE(decoder->lengthIsEstimated());
    const auto all = decodeAll(*decoder);
    // Has to be an ASSERT: rampMismatches walks kFrames * 2 floats and would run past the end of a
    // shorter vector.
    ASSERT_EQ(std::int64_t(all.size()), kFrames * 2);
    EXPECT_EQ(rampMismatches(all.data(), kFrames, 0), 0);
    // Reaching the end of an intact file is no error, so the status is still Ok after the read
    // that returned 0, and the position rests on the length.
    EXPECT_EQ(decoder->status(), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_EQ(decoder->tell(), kFrames);
}

TEST_P(RampDecodeTest, SeeksLandOnTheExactFrameWhereverTheyGo) {
    constexpr std::int64_t kFrames = 600000;
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(rampFile(GetParam(), kFrames).string()), AudioDecodeStatus::Ok)
        << decoder->message();
    // The fixed seed gives the same targets on each run, so a failure can be repeated. The
    // generator's raw output is used because the standard fixes it, unlike that of the
    // distributions.
    std::mt19937 random(7);
    // Neighbouring frames such as 32767 and 32768 catch a seek that is one frame off; the second
    // pair also straddles the point where the ramp carries into its other channel. The targets
    // near kFrames force short reads, and 123 then jumps from the last frame back almost to the
    // start.
    std::vector<std::int64_t> targets = {0,     1,     4607,           4608,        32767,
                                         32768, 44100, kFrames - 1000, kFrames - 1, 123};
    for (int i = 0; i < 60; ++i) {
        targets.push_back(std::int64_t(random() % kFrames));
    }
    // Short hops forward decode through rather than seek; they must be exact too.
    targets.push_back(targets.back() + 10);
    // Both hops build on the last random target, which must therefore lie at least 40010 frames
    // before the end. Check that again after changing the seed or the number of draws: beyond
    // kFrames, want would turn negative.
    targets.push_back(targets.back() + 40000);
    std::vector<float> block(3000 * 2);
    for (std::int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(decoder->seek(target), AudioDecodeStatus::Ok) << decoder->message();
        EXPECT_EQ(decoder->tell(), target);
        // Near the end fewer than 3000 frames remain: kFrames - 1000 leaves 1000, and kFrames - 1
        // leaves a single one.
        const std::int64_t want = std::min<std::int64_t>(3000, kFrames - target);
        ASSERT_EQ(decoder->read(block.data(), 3000), want);
        EXPECT_EQ(rampMismatches(block.data(), want, target), 0);
    }
}

// The generator names each instance by its file extension. gtest accepts only letters, digits and
// underscores there, which works because extensionOf gives the extension without its dot.
INSTANTIATE_TEST_SUITE_P(LosslessFormats, RampDecodeTest,
                         ::testing::Values(AudioFormat::Wav, AudioFormat::Flac),
                         [](const auto& info) { return std::string(test::extensionOf(info.param)); });

TEST(AudioDecoderTest, SeekingPastTheEndLeavesNothingToRead) {
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(rampFile(AudioFormat::Flac, 100000).string()), AudioDecodeStatus::Ok);
    // The file has 100000 frames. The result of this seek is left open; what the test fixes is
    // that the next read gives nothing, and that a later seek to the last frame, 99999, works
    // again.
    decoder->seek(250000);
    float frame[2];
    EXPECT_EQ(decoder->read(frame, 1), 0);
    ASSERT_EQ(decoder->seek(99999), AudioDecodeStatus::Ok);
    ASSERT_EQ(decoder->read(frame, 1), 1);
    EXPECT_EQ(test::rampFrameIndex(frame[0], frame[1]), 99999);
}

// --- Every format at every rate ---------------------------------------------

struct FormatCase {
    AudioFormat format;
    int rate;
};

class FormatDecodeTest : public ::testing::TestWithParam<std::tuple<AudioFormat, int>> {
protected:
    AudioFormat format() const { return std::get<0>(GetParam()); }
    int rate() const { return std::get<1>(GetParam()); }
};

// How far a format's first-known length and its decoded length may stray from
// the source's, in seconds: lossless and Ogg to the frame; MP4 within the
// priming/padding rounding of the muxer; MP3/WMA/raw AAC within their frames,
// raw AAC's bit-rate estimate within a few per cent.
struct Tolerance {
    double lengthSeconds;
    double decodedSeconds;
    // Also decides the expected lengthIsEstimated(): Stated and Estimated both count as estimated
    // there, only Exact does not.
    AudioLengthSource source;
};

Tolerance toleranceFor(AudioFormat format) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a format is added. Until it has a case, the return at the end gives it zero tolerances.
    switch (format) {
    case AudioFormat::Wav:
    case AudioFormat::Flac:
    case AudioFormat::Ogg:
        // 0.0001 s is 4.41 frames at 44100 Hz, so a length may be at most four frames out.
        return {0.0001, 0.0001, AudioLengthSource::Exact};
    case AudioFormat::M4a:
        return {0.01, 0.05, AudioLengthSource::Exact};
    case AudioFormat::Mp3:
        return {0.05, 0.001, AudioLengthSource::Stated};
    case AudioFormat::Wma:
        return {0.1, 0.1, AudioLengthSource::Stated};
    case AudioFormat::Aac:
        return {0.3, 0.1, AudioLengthSource::Estimated};
    }
    return {};
}

TEST_P(FormatDecodeTest, DecodesToStereo44100WithTheSourceLength) {
    const fs::path& file = toneFile(format(), rate(), 2);
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    const AudioSourceInfo info = decoder->sourceInfo();
    EXPECT_EQ(info.sampleRateHz, rate());
    EXPECT_EQ(info.channels, 2);
    const Tolerance tolerance = toleranceFor(format());
    EXPECT_EQ(decoder->lengthSource(), tolerance.source);
    EXPECT_EQ(decoder->lengthIsEstimated(), tolerance.source != AudioLengthSource::Exact);
    // Asked before the first read, so this is the length known from opening alone. The number of
    // frames really decoded is checked separately below.
    EXPECT_NEAR(double(decoder->lengthFrames()) / kOut, kToneSeconds, tolerance.lengthSeconds);

    const auto all = decodeAll(*decoder);
    EXPECT_EQ(decoder->status(), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_NEAR(double(all.size() / 2) / kOut, kToneSeconds, tolerance.decodedSeconds);

    // A 440 Hz sine at half scale in both channels: RMS 0.354 after any
    // resampling, and the same on both sides.
    double left = 0;
    double right = 0;
    // Only the middle half is measured, which keeps encoder delay and padding at the ends out of
    // the level. Clearing the lowest bit makes the index even, so it starts on a left sample:
    // 264604 floats give 66151, rounded to 66150.
    const std::size_t from = all.size() / 4 & ~std::size_t(1);
    const std::size_t to = all.size() * 3 / 4 & ~std::size_t(1);
    for (std::size_t i = from; i < to; i += 2) {
        left += double(all[i]) * all[i];
        right += double(all[i + 1]) * all[i + 1];
    }
    // If nothing was decoded this is 0, the division below gives NaN, and EXPECT_NEAR fails on
    // NaN, so silence from an empty decode cannot pass.
    const double frames = double(to - from) / 2;
    EXPECT_NEAR(std::sqrt(left / frames), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(std::sqrt(right / frames), 0.5 / std::sqrt(2.0), 0.02);
}

// Reading after a seek gives exactly what reading from the start gives at that
// frame, also through the resampler and for codecs whose frames depend on the
// ones before.
TEST_P(FormatDecodeTest, SeekedReadsMatchReadsFromTheStart) {
    const fs::path& file = toneFile(format(), rate(), 2);
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    const auto all = decodeAll(*decoder);
    // Counted from the decode, not taken from lengthFrames(), because that is only an estimate for
    // some formats and the targets must lie inside the real audio.
    const auto total = std::int64_t(all.size() / 2);
    // Guards the lines below: total - 500 must not be negative, and the remainder by total must
    // not divide by zero.
    ASSERT_GT(total, kOut);

    std::mt19937 random(11);
    std::vector<float> block(2048 * 2);
    // The decoder stands at the end after decodeAll, so the first target also tests going back to
    // the start. The last leaves 500 frames and checks that the audio ends at the same frame after
    // a seek.
    std::vector<std::int64_t> targets = {0, total / 2, 100, total - 500};
    for (int i = 0; i < 25; ++i) {
        targets.push_back(std::int64_t(random() % std::uint64_t(total)));
    }
    for (std::int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(decoder->seek(target), AudioDecodeStatus::Ok) << decoder->message();
        const std::int64_t want = std::min<std::int64_t>(2048, total - target);
        // The exact count matters beyond the check itself, as the comparison below indexes both
        // buffers up to want * 2.
        ASSERT_EQ(decoder->read(block.data(), 2048), want);
        float worst = 0;
        for (std::int64_t i = 0; i < want * 2; ++i) {
            // The largest difference is kept, not an average. 2048 frames hold about 20 periods of
            // the tone, so they include its steep parts, where being one frame off shows most.
            worst = std::max(worst, std::abs(block[std::size_t(i)] - all[std::size_t(target * 2 + i)]));
        }
        // Lossless decodes match to rounding. Lossy ones may differ a little
        // (AAC fills some bands with noise from a generator that a seek does not
        // reset), far less than a sine at half scale moves in one frame (0.03).
        EXPECT_LT(worst, test::isLossless(format()) ? 1e-5f : 3e-3f);
    }
}

// Pairs each format with each of the three rates, under names such as mp3_48000. At 44100 the
// source already has the output rate; the other two go through the resampler.
INSTANTIATE_TEST_SUITE_P(AllFormats, FormatDecodeTest,
                         ::testing::Combine(::testing::ValuesIn(test::allAudioFormats()),
                                            ::testing::Values(44100, 48000, 22050)),
                         [](const auto& info) {
                             return std::string(test::extensionOf(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// --- Channel counts -----------------------------------------------------------

// The decode tool's output: a read from start to end gives exactly what the
// ffmpeg tool decodes, in length too. MP3 ends where the LAME tag's padding
// begins, and formats whose length is only stated or estimated (ADTS AAC,
// WMA) end where their audio ends, not at the length the file states.
TEST(AudioDecoderTest, ReadToTheEndEqualsTheFfmpegToolInLengthAndSamples) {
    for (const AudioFormat format : {AudioFormat::Mp3, AudioFormat::Aac, AudioFormat::Wma}) {
        SCOPED_TRACE(std::string(test::extensionOf(format)));
        // The tone already has the output rate and two channels, so neither side has to resample
        // or mix, and the samples can be compared for equality.
        const fs::path& file = toneFile(format, kOut, 2);
        const fs::path raw = file.string() + ".f32";
        // f32le is raw little-endian float without a header, so the file's size alone gives the
        // sample count and its bytes can be copied straight into floats on a little-endian
        // machine.
        test::runTool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-f", "f32le", "-ac", "2", "-ar",
                       std::to_string(kOut), raw.string()});
        const std::string bytes = test::readFileBytes(raw);
        std::vector<float> expected(bytes.size() / sizeof(float));
        std::memcpy(expected.data(), bytes.data(), expected.size() * sizeof(float));

        auto decoder = AudioDecoder::create();
        ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
        const auto all = decodeAll(*decoder);
        EXPECT_EQ(decoder->status(), AudioDecodeStatus::Ok) << decoder->message();
        ASSERT_EQ(all.size() / 2, expected.size() / 2) << "stated length " << decoder->lengthFrames();
        // Allows no tolerance, unlike the other lossy checks: both sides decode from the start, so
        // no seek can have changed the decoder's state.
        EXPECT_TRUE(all == expected);
    }
}

TEST(AudioDecoderTest, MonoPlaysAtFullLevelOnBothSides) {
    for (AudioFormat format : {AudioFormat::Wav, AudioFormat::Mp3, AudioFormat::Ogg}) {
        SCOPED_TRACE(test::extensionOf(format));
        auto decoder = AudioDecoder::create();
        ASSERT_EQ(decoder->open(toneFile(format, 44100, 1).string()), AudioDecodeStatus::Ok)
            << decoder->message();
        EXPECT_EQ(decoder->sourceInfo().channels, 1);
        const auto all = decodeAll(*decoder);
        float peak = 0;
        float sideDifference = 0;
        for (std::size_t i = 0; i < all.size(); i += 2) {
            peak = std::max(peak, std::abs(all[i]));
            sideDifference = std::max(sideDifference, std::abs(all[i] - all[i + 1]));
        }
        EXPECT_EQ(sideDifference, 0.0f);
        // Full level means the source's peak of 0.5. A mix that spread the power over two sides
        // would scale by 0.707 and give 0.354, well outside the margin. Looking at the left side
        // is enough, since the sides were just found equal.
        EXPECT_NEAR(peak, 0.5f, 0.03f);
    }
}

TEST(AudioDecoderTest, SixChannelsMixDownToStereoWithoutClipping) {
    for (AudioFormat format : {AudioFormat::Wav, AudioFormat::Flac, AudioFormat::M4a, AudioFormat::Ogg}) {
        SCOPED_TRACE(test::extensionOf(format));
        auto decoder = AudioDecoder::create();
        ASSERT_EQ(decoder->open(toneFile(format, 48000, 6).string()), AudioDecodeStatus::Ok)
            << decoder->message();
        EXPECT_EQ(decoder->sourceInfo().channels, 6);
        const auto all = decodeAll(*decoder);
        EXPECT_NEAR(double(all.size() / 2) / kOut, kToneSeconds, 0.05);
        float left = 0;
        float right = 0;
        for (std::size_t i = 0; i < all.size(); i += 2) {
            left = std::max(left, std::abs(all[i]));
            right = std::max(right, std::abs(all[i + 1]));
        }
        // The same tone in every channel: both sides carry it, no louder than full scale.
        EXPECT_GT(left, 0.2f);
        // With the usual weights of 1 for front and 0.707 each for centre and surround, an
        // unscaled sum would peak at 0.5 * 2.414 = 1.21. Staying within 1.0 shows that the mix is
        // scaled down.
        EXPECT_LE(left, 1.0f);
        EXPECT_NEAR(left, right, 0.01f);
    }
}

// --- Bad input -------------------------------------------------------------------

struct BadInputCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each gets the
    // test's directory and returns the path to open, whether or not something exists there.
    fs::path (*make)(const fs::path& dir);
    AudioDecodeStatus expected;
};

const BadInputCase kBadInputs[] = {
    {"missing", [](const fs::path& dir) { return dir / "missing.mp3"; }, AudioDecodeStatus::FileNotFound},
    {"missing folder", [](const fs::path& dir) { return dir / "nowhere" / "track.flac"; },
     AudioDecodeStatus::FileNotFound},
    {"folder",
     [](const fs::path& dir) {
         fs::create_directories(dir / "folder.mp3");
         return dir / "folder.mp3";
     },
     AudioDecodeStatus::FileUnreadable},
    {"empty", [](const fs::path& dir) { return test::makeEmptyFile(dir, "empty.mp3"); },
     AudioDecodeStatus::EmptyFile},
    {"text named mp3", [](const fs::path& dir) { return test::makeTextFile(dir, "notes.mp3"); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named mp3", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.mp3"); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named wav", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.wav", 50000, 2); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named flac",
     [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.flac", 50000, 3); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named aac", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.aac", 50000, 4); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named m4a", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.m4a", 50000, 5); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named ogg", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.ogg", 50000, 6); },
     AudioDecodeStatus::NotAnAudioFile},
    {"noise named wma", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.wma", 50000, 7); },
     AudioDecodeStatus::NotAnAudioFile},
    {"video only", [](const fs::path& dir) { return test::makeNoAudioStream(dir, "video-only.m4a"); },
     AudioDecodeStatus::NoAudioStream},
};

TEST(AudioDecoderTest, BadInputFailsToOpenWithItsOwnCodeAndMessage) {
    test::TempDir dir;
    for (const BadInputCase& c : kBadInputs) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make(dir.path());
        auto decoder = AudioDecoder::create();
        EXPECT_EQ(decoder->open(file.string()), c.expected) << decoder->message();
        EXPECT_EQ(decoder->status(), c.expected);
        EXPECT_FALSE(decoder->isOpen());
        // The message must name the file as well as carry the text for its status code, so that a
        // failure can be traced to one file.
        EXPECT_NE(decoder->message().find(file.filename().string()), std::string::npos) << decoder->message();
        EXPECT_NE(decoder->message().find(describeAudioDecodeStatus(c.expected)), std::string::npos);
        // A closed decoder answers safely.
        float frame[2];
        EXPECT_EQ(decoder->read(frame, 1), 0);
        // After a failed open, seek answers NotOpen, not the code of the failure. The checks of
        // status() and message() come first for that reason.
        EXPECT_EQ(decoder->seek(100), AudioDecodeStatus::NotOpen);
        EXPECT_EQ(decoder->lengthFrames(), 0);
    }
}

TEST(AudioDecoderTest, ManyNoiseFilesAreAllRejected) {
    test::TempDir dir;
    int accepted = 0;
    // These 30 seeds differ from the small ones in the table above. Many files are tried because
    // random bytes may by chance resemble the start of a frame, which a single file would seldom
    // show.
    for (std::uint32_t seed = 10; seed < 40; ++seed) {
        for (AudioFormat format : test::allAudioFormats()) {
            const fs::path file = test::makeRandomBytes(
                dir.path(), "noise-" + std::to_string(seed) + "." + std::string(test::extensionOf(format)),
                20000, seed);
            auto decoder = AudioDecoder::create();
            accepted += decoder->open(file.string()) == AudioDecodeStatus::Ok;
        }
    }
    EXPECT_EQ(accepted, 0);
}

TEST(AudioDecoderTest, TruncatedMp3PlaysWhatIsThereThenReportsTheCut) {
    test::TempDir dir;
    // Makes a four-second tone and keeps half of it, so about 2 s should decode. The cut need not
    // fall on a frame border, hence the wider margin on the decoded length.
    const fs::path file = test::makeTruncatedMp3(dir.path(), 4.0, 0.5);
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok) << decoder->message();
    EXPECT_NEAR(double(decoder->lengthFrames()) / kOut, 4.0, 0.05); // what the header claims
    const auto all = decodeAll(*decoder);
    EXPECT_NEAR(double(all.size() / 2) / kOut, 2.0, 0.2);
    // The cut shows only once reading has reached it: open returned Ok above, and the length still
    // came from the header.
    EXPECT_EQ(decoder->status(), AudioDecodeStatus::Truncated);
    EXPECT_NE(decoder->message().find("truncated.mp3"), std::string::npos);
    // Seeking into the missing part ends at once, and the start still plays.
    decoder->seek(3 * kOut);
    float frame[2];
    EXPECT_EQ(decoder->read(frame, 1), 0);
    ASSERT_EQ(decoder->seek(kOut / 2), AudioDecodeStatus::Ok);
    EXPECT_EQ(decoder->read(frame, 1), 1);
}

// The analysis pass and a sound's store decode the same file at once, each
// through its own decoder, on their own threads.
TEST(AudioDecoderTest, DecodersOnSeveralThreadsStayExact) {
    // Made before the threads start, because the cache in rampFile has no lock.
    const fs::path& file = rampFile(AudioFormat::Flac, 300000);
    // A thread that cannot open the file leaves its -1 in place, so it fails the final comparison
    // just as mismatches do. Each thread writes only its own element and the vector is never
    // resized, so no lock is needed.
    std::vector<std::int64_t> wrong(4, -1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        // t is captured by value because the loop goes on changing it. The rest is taken by
        // reference, which holds because the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            auto decoder = AudioDecoder::create();
            if (decoder->open(file.string()) != AudioDecodeStatus::Ok) {
                return;
            }
            std::mt19937 random{std::uint32_t(t)};
            std::vector<float> block(4000 * 2);
            std::int64_t mismatches = 0;
            for (int i = 0; i < 40; ++i) {
                // The highest target is 295999, and 4000 more frames still end inside the 300000,
                // so a full read is expected each time and a short one counts as a mismatch.
                const std::int64_t target = std::int64_t(random() % 296000);
                decoder->seek(target);
                const std::int64_t n = decoder->read(block.data(), 4000);
                mismatches += n == 4000 ? rampMismatches(block.data(), n, target) : 1;
            }
            wrong[t] = mismatches;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<std::int64_t>(4, 0));
}

TEST(AudioDecoderTest, ReopeningSwitchesToTheNewFile) {
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(rampFile(AudioFormat::Wav, 50000).string()), AudioDecodeStatus::Ok);
    float frame[2];
    // Moves the position off 0, so that tell() giving 0 after the second open shows a real reset.
    decoder->read(frame, 1);
    ASSERT_EQ(decoder->open(rampFile(AudioFormat::Flac, 70000).string()), AudioDecodeStatus::Ok);
    EXPECT_EQ(decoder->lengthFrames(), 70000);
    EXPECT_EQ(decoder->tell(), 0);
    ASSERT_EQ(decoder->read(frame, 1), 1);
    EXPECT_EQ(test::rampFrameIndex(frame[0], frame[1]), 0);
    // A failed open also lets go of the file that was open before; the decoder does not fall back
    // to it.
    EXPECT_EQ(decoder->open("/nonexistent/track.mp3"), AudioDecodeStatus::FileNotFound);
    EXPECT_FALSE(decoder->isOpen());
}

} // namespace
} // namespace tw
