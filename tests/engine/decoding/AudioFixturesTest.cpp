// Checks the generated audio fixtures themselves, with tools other than our
// decoder, so that a decoder test failing points at the decoder.

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

std::vector<float> soxToFloats(const fs::path& file, const fs::path& rawOut) {
    // Asks sox for headerless 32-bit little-endian floats, so the output can be copied byte for
    // byte into a float vector. An existing rawOut is replaced, which lets callers reuse one name.
    runTool({"sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", rawOut.string()});
    std::ifstream in(rawOut, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

TEST(AudioFixturesTest, RampIndexRoundTripsThroughTheFloatPair) {
    // Covers the ends of the range and both sides of the carry: 32767 is the last index before it
    // and 32768 the first after. The larger index is ten minutes and 17 frames in.
    for (std::int64_t index : {std::int64_t(0), std::int64_t(1), std::int64_t(32767), std::int64_t(32768),
                               std::int64_t(44100 * 600 + 17), kRampMaxFrames - 1}) {
        EXPECT_EQ(rampFrameIndex(rampLeft(index), rampRight(index)), index);
    }
    EXPECT_EQ(rampFrameIndex(0.5f / 32768.0f, 0.0f), -1);
    // A value between two steps or below zero gives -1 and not the nearest index. The decoder
    // tests rely on this, as rounding would hide small errors.
    EXPECT_EQ(rampFrameIndex(-1.0f / 32768.0f, 0.0f), -1);
}

TEST(AudioFixturesTest, RampFilesDecodeBackToTheirFrameIndicesWithSox) {
    TempDir dir;
    constexpr std::int64_t kFrames = 100000; // crosses the 32768 carry three times
    for (const fs::path& file : {makeRampWav(dir.path(), kFrames), makeRampFlac(dir.path(), kFrames)}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(soxFrameCount(file), kFrames);
        const auto floats = soxToFloats(file, dir / "ramp.f32");
        // Must stop the test on a wrong size, because the loop below indexes the vector up to
        // kFrames * 2.
        ASSERT_EQ(floats.size(), std::size_t(kFrames) * 2);
        std::int64_t wrong = 0;
        for (std::int64_t i = 0; i < kFrames; ++i) {
            wrong += rampFrameIndex(floats[std::size_t(i) * 2], floats[std::size_t(i) * 2 + 1]) != i;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The defaults stand for no audio stream: ffprobe then prints no lines, and the codec stays empty.
struct Probe {
    std::string codec;
    int sampleRateHz = 0;
    int channels = 0;
};

Probe probeAudio(const fs::path& file) {
    // nw=1 drops the section headers, leaving lines such as codec_name=mp3 for the loop to split
    // at the equals sign.
    std::istringstream out(
        runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=codec_name,sample_rate,channels", "-of", "default=nw=1", file.string()}));
    Probe probe;
    std::string line;
    while (std::getline(out, line)) {
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_name") {
            probe.codec = value;
        } else if (key == "sample_rate") {
            probe.sampleRateHz = std::stoi(value);
        } else if (key == "channels") {
            probe.channels = std::stoi(value);
        }
    }
    return probe;
}

TEST(AudioFixturesTest, TonesCarryTheAskedFormatRateAndChannels) {
    TempDir dir;
    // M4a and Aac share a codec and differ only in the container, so the codec alone cannot tell
    // them apart; the extension is checked as well. A format without an entry makes at() throw.
    const std::map<AudioFormat, std::string> codecs = {
        {AudioFormat::Wav, "pcm_s16le"}, {AudioFormat::Mp3, "mp3"},   {AudioFormat::M4a, "aac"},
        {AudioFormat::Aac, "aac"},       {AudioFormat::Flac, "flac"}, {AudioFormat::Ogg, "vorbis"},
        {AudioFormat::Wma, "wmav2"}};
    // Every format once; rates and channel counts rotate through the formats so
    // that each rate and each count is met (the decoder tests make the rest).
    constexpr int kRates[] = {44100, 48000, 22050};
    constexpr int kChannelCounts[] = {2, 1, 6, 2};
    int turn = 0;
    for (AudioFormat format : allAudioFormats()) {
        // The two cycles have lengths 3 and 4, so the pairs shift against each other: 44100 with 2
        // channels, 48000 with 1, 22050 with 6, then 44100 with 2 again and 48000 with 2.
        const int rate = kRates[turn % 3];
        int channels = kChannelCounts[turn % 4];
        ++turn;
        // Falls back to mono where the format cannot hold the count whose turn it is, so the probe
        // below must compare with the adjusted value.
        if (!formatSupportsChannels(format, channels)) {
            channels = 1;
        }
        ToneSpec tone;
        tone.seconds = 0.5;
        tone.sampleRateHz = rate;
        tone.channels = channels;
        const fs::path file = makeTone(dir.path(), format, tone);
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(file.extension().string().substr(1), extensionOf(format));
        const Probe probe = probeAudio(file);
        EXPECT_EQ(probe.codec, codecs.at(format));
        EXPECT_EQ(probe.sampleRateHz, rate);
        EXPECT_EQ(probe.channels, channels);
    }
}

TEST(AudioFixturesTest, SineWavHasTheExactLengthAndFormatAsked) {
    TempDir dir;
    for (int rate : {44100, 48000, 22050}) {
        ToneSpec tone;
        tone.seconds = 1.25;
        tone.sampleRateHz = rate;
        tone.channels = 6;
        const fs::path file = makeSineWav(dir.path(), tone);
        SCOPED_TRACE(rate);
        // At 22050 Hz, 1.25 s is 27562.5 frames, which llround takes up to 27563. The generator
        // has to round in the same way.
        EXPECT_EQ(soxFrameCount(file), std::llround(rate * tone.seconds));
        const Probe probe = probeAudio(file);
        EXPECT_EQ(probe.sampleRateHz, rate);
        EXPECT_EQ(probe.channels, 6);
    }
}

TEST(AudioFixturesTest, BadInputFilesAreWhatTheyClaimToBe) {
    TempDir dir;
    EXPECT_EQ(fs::file_size(makeEmptyFile(dir.path())), 0u);
    EXPECT_EQ(fs::file_size(makeRandomBytes(dir.path(), "noise.wav", 1000)), 1000u);
    EXPECT_GT(fs::file_size(makeTextFile(dir.path())), 0u);

    ToneSpec tone;
    tone.seconds = 4.0;
    const auto whole = fs::file_size(makeTone(dir.path(), AudioFormat::Mp3, tone));
    const auto cut = fs::file_size(makeTruncatedMp3(dir.path(), 4.0, 0.5));
    EXPECT_LT(cut, whole);
    // Half the tone is asked for, so the size must fall between a third and the whole. That leaves
    // room for headers and for where the cut lands.
    EXPECT_GT(cut, whole / 3);

    const fs::path videoOnly = makeNoAudioStream(dir.path());
    // No audio stream leaves the codec empty. That alone would also hold for a broken file, so the
    // second probe shows that a video stream is there.
    EXPECT_EQ(probeAudio(videoOnly).codec, "");
    EXPECT_NE(runTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1",
                       videoOnly.string()})
                  .find("codec_type=video"),
              std::string::npos);
}

TEST(AudioFixturesTest, AFailingToolFailsTheTestWithItsOutput) {
    // Passes only if the statement raises exactly one non-fatal failure whose text contains the
    // input path. runTool also throws after a failure, and the exception is caught inside so that
    // it does not leave the macro.
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                runTool({"sox", "/nonexistent/input.wav", "/nonexistent/output.wav"});
            } catch (const FixtureError&) {
            }
        },
        "/nonexistent/input.wav");
}

} // namespace
} // namespace tw::test
