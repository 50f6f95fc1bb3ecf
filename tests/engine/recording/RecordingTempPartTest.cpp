// The pure pieces of a recording: the temporary part's 44-byte header, the
// float-to-integer sample conversion, the byte limit for a length in
// seconds, and the file names (temporary parts, split files, the extension
// that picks the format).

#include "engine/recording/RecordingTempPart.h"
#include "engine/recording/RecordingEncoder.h"
#include "engine/recording/RecordingNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tw::test {
namespace {

// The sizes are little-endian: 10584000 is 0x00A17FC0, stored as C0 7F A1 00. The RIFF size covers
// what follows its own field, which is the data plus 36 of the 44 header bytes, hence 10584036.
TEST(RecordingTempPartTest, HeaderHasTheExactBytesOfA30SecondPart) {
    const auto h = MakeTempPartHeader(kTempPartDataBytes);
    const std::uint8_t expected[44] = {
        'R',  'I',  'F',  'F',  0xE4, 0x7F, 0xA1, 0x00,              // 10584036
        'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  16, 0, 0, 0, // fmt chunk size
        1,    0,                                                     // PCM
        2,    0,                                                     // channels
        0x44, 0xAC, 0x00, 0x00,                                      // 44100
        0x20, 0x62, 0x05, 0x00,                                      // 352800 bytes per second
        8,    0,                                                     // bytes per frame
        32,   0,                                                     // bits per sample
        'd',  'a',  't',  'a',  0xC0, 0x7F, 0xA1, 0x00,              // 10584000
    };
    // The table holds for this one size only: 30 s * 44100 frames * 8 bytes. If the constant
    // changes, this stops the test before the byte comparison can mislead.
    ASSERT_EQ(kTempPartDataBytes, 10584000u);
    EXPECT_EQ(std::memcmp(h.data(), expected, sizeof expected), 0);
}

TEST(RecordingTempPartTest, HeaderSizesFollowTheDataSize) {
    // One second of audio, 44100 * 8 = 352800 bytes, shows that both size fields are computed from
    // the argument. Copying them straight into integers gives the right values only on a
    // little-endian host.
    const auto h = MakeTempPartHeader(352800);
    std::uint32_t riff = 0;
    std::uint32_t data = 0;
    std::memcpy(&riff, &h[4], 4);
    std::memcpy(&data, &h[40], 4);
    EXPECT_EQ(riff, 352836u);
    EXPECT_EQ(data, 352800u);
}

// Full scale is 2^30 = 1073741824, so 0.5 gives 536870912, and 1.5 or infinity gives the same as
// 1.0. Truncation goes toward zero on both sides: 2.5e-9 * 2^30 is about 2.68 and becomes 2, while
// -2.5e-9 becomes -2. NaN must be caught before the cast, since converting it to an integer is
// undefined in C++; it becomes silence.
TEST(RecordingTempPartTest, SamplesAreClampedScaledBy2To30AndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int32_t out;
    } cases[] = {
        {0.5f, 536870912}, {1.5f, 1073741824}, {-1.0f, -1073741824}, {nan, 0},          {-nan, 0},
        {0.0f, 0},         {1.0f, 1073741824}, {-1.5f, -1073741824}, {inf, 1073741824}, {-inf, -1073741824},
        {1e-9f, 1},        {-1e-9f, -1},       {2.5e-9f, 2},         {-2.5e-9f, -2},    {0.25f, 268435456},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingSampleFromFloat(c.in), c.out) << c.in;
    }
}

TEST(RecordingTempPartTest, ConversionCountsTheValuesThatAreNotNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {0.5f, nan, 1.5f, nan, -1.0f};
    // The sevens show that a NaN's slot is written with 0 rather than skipped, so the samples
    // after it keep their places. The 1.5 is clamped but not counted.
    std::int32_t out[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(ConvertRecordingSamples(in, out, 5), 2u);
    const std::int32_t expected[] = {536870912, 0, 1073741824, 0, -1073741824};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

// Seconds are multiplied by 352800 bytes, truncated and lowered to a multiple of 8, the size of a
// stereo frame: 60 s gives 21168000. Zero, negative and NaN lengths give 0, while a positive
// length never falls below one frame.
TEST(RecordingTempPartTest, LimitIsWholeFramesOfTheGivenSeconds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float seconds;
        std::uint64_t bytes;
    } cases[] = {
        {0.0f, 0},
        {-5.0f, 0},
        {nan, 0},
        {60.0f, 21168000},
        {1.0f, 352800},
        // 0.0001 s is 35.28 bytes: truncated to 35, then down to whole frames.
        {0.0001f, 32},
        // 2.5e-5 s is 8.82 bytes: one frame.
        {2.5e-5f, 8},
        // Less than a frame still limits to one frame rather than to nothing.
        {1e-9f, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingLimitBytes(c.seconds), c.bytes) << c.seconds;
        EXPECT_EQ(RecordingLimitBytes(c.seconds) % 8, 0u);
    }
    // For infinity only the whole-frame rule is fixed, not the number.
    EXPECT_EQ(RecordingLimitBytes(std::numeric_limits<float>::infinity()) % 8, 0u);
    // A huge length must end as a huge limit; a product that overflowed and wrapped could come out
    // small and end a recording early.
    EXPECT_GT(RecordingLimitBytes(std::numeric_limits<float>::max()), std::uint64_t(1) << 60);
}

// The name is built from the path without its last extension, a fixed marker, the part number
// padded to at least four digits, a dash with the take, and `.wav`. Part 12 becomes 0012, while
// 12345 keeps its five digits. Each name is then parsed back, so building and parsing must change
// together.
TEST(RecordingNamesTest, TempPartsReplaceTheExtensionOfTheFileNameOnlyAndCarryTheTake) {
    const struct {
        const char* finalPath;
        const char* take;
        unsigned part;
        const char* temp;
    } cases[] = {
        {"/music/Mix.m4a", "0c1d2e3f", 1, "/music/Mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"},
        {"/music/Mix.m4a", "0c1d2e3f", 12, "/music/Mix.com.quillory.tarnwave.temp0012-0c1d2e3f.wav"},
        {"/music/Mix.m4a", "00000000", 12345, "/music/Mix.com.quillory.tarnwave.temp12345-00000000.wav"},
        {"/music/Mix.live.WAV", "abcdef01", 2, "/music/Mix.live.com.quillory.tarnwave.temp0002-abcdef01.wav"},
        // No extension: appended instead of cutting the path at its root.
        {"/music/Mix", "0c1d2e3f", 1, "/music/Mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"},
        // A dot in a folder name is not an extension.
        {"/music/x.y/mix", "0c1d2e3f", 3, "/music/x.y/mix.com.quillory.tarnwave.temp0003-0c1d2e3f.wav"},
        {"x.y/mix", "0c1d2e3f", 1, "x.y/mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"},
        // A leading dot marks a hidden file, not an extension.
        {"/music/.mix", "0c1d2e3f", 1, "/music/.mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"},
        // Parts of earlier versions carry no take.
        {"Mix.amr", "", 1, "Mix.com.quillory.tarnwave.temp0001.wav"},
    };
    for (const auto& c : cases) {
        const std::string temp = RecordingTempPartPath(c.finalPath, c.take, c.part);
        EXPECT_EQ(temp, c.temp) << c.finalPath;
        const auto parsed = ParseRecordingTempPartPath(temp);
        ASSERT_TRUE(parsed) << temp;
        EXPECT_EQ(parsed->take, c.take) << temp;
        EXPECT_EQ(parsed->number, c.part) << temp;
        // Parsing returns the path only up to the extension: `/music/Mix.m4a` comes back as
        // `/music/Mix`. The temporary name does not carry the final extension, so it cannot be
        // recovered from there.
        EXPECT_EQ(parsed->base + ".x", std::string(c.finalPath).substr(0, RecordingExtensionDot(c.finalPath)) + ".x");
    }
    // Near misses that must not pass for parts: no marker, a take that is not eight hex digits, a
    // number with fewer than four digits, part number zero, and the name of an unfinished final
    // file.
    for (const char* notAPart : {"/m/Mix.wav", "/m/Mix.com.quillory.tarnwave.temp0001-XYZ.wav",
                                 "/m/Mix.com.quillory.tarnwave.temp01-0c1d2e3f.wav",
                                 "/m/Mix.com.quillory.tarnwave.temp0000.wav",
                                 "/m/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f.m4a"}) {
        EXPECT_FALSE(ParseRecordingTempPartPath(notAPart)) << notAPart;
    }
}

TEST(RecordingNamesTest, UnfinishedFinalFilesAndTakenNamesAreNamedApart) {
    // Unlike a temporary part, which ends in `.wav` whatever the final format, an unfinished file
    // keeps the final extension at its end, or has none if the final name has none.
    EXPECT_EQ(RecordingUnfinishedPath("/m/Mix.m4a", "0c1d2e3f"), "/m/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f.m4a");
    EXPECT_EQ(RecordingUnfinishedPath("/m/Mix - 2.wav", "0c1d2e3f"),
              "/m/Mix - 2.com.quillory.tarnwave.unfinished-0c1d2e3f.wav");
    EXPECT_EQ(RecordingUnfinishedPath("/m/x.y/Mix", "0c1d2e3f"), "/m/x.y/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f");
    EXPECT_EQ(ParseRecordingUnfinishedTake("/m/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f.m4a"), "0c1d2e3f");
    EXPECT_EQ(ParseRecordingUnfinishedTake("/m/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f"), "0c1d2e3f");
    EXPECT_FALSE(ParseRecordingUnfinishedTake("/m/Mix.m4a"));
    // The two parsers exclude each other: a temporary part is no unfinished file, just as the test
    // above rejects an unfinished file as a part.
    EXPECT_FALSE(ParseRecordingUnfinishedTake("/m/Mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"));
    // The extra `g` makes the take nine characters long, so a valid start is not enough; the whole
    // take must match.
    EXPECT_FALSE(ParseRecordingUnfinishedTake("/m/Mix.com.quillory.tarnwave.unfinished-0c1d2e3fg.m4a"));
    EXPECT_EQ(RecordingNumberedPath("/m/Mix.m4a", 1), "/m/Mix 1.m4a");
    EXPECT_EQ(RecordingNumberedPath("/m/x.y/Mix", 2), "/m/x.y/Mix 2");
    const std::string a = NewRecordingTakeId();
    EXPECT_EQ(a.size(), kRecordingTakeIdChars);
    EXPECT_NE(a, NewRecordingTakeId()) << "each take draws its own";
}

// `digits` is a minimum width filled with zeros: part 3 at width 2 gives `03`, part 12 at width 5
// gives `00012`. Only the last extension counts, so `Mix.live.wav` gets its number after `live`.
TEST(RecordingNamesTest, SplitFilesGetTheirNumberBeforeTheExtension) {
    const struct {
        const char* finalPath;
        unsigned part;
        unsigned digits;
        const char* split;
    } cases[] = {
        {"/music/Mix.m4a", 1, 1, "/music/Mix - 1.m4a"},
        {"/music/Mix.m4a", 3, 2, "/music/Mix - 03.m4a"},
        {"/music/Mix.m4a", 12, 5, "/music/Mix - 00012.m4a"},
        {"/music/Mix.live.wav", 2, 1, "/music/Mix.live - 2.wav"},
        {"/music/Mix", 2, 1, "/music/Mix - 2"},
        {"/music/x.y/mix", 1, 1, "/music/x.y/mix - 1"},
        {"/music/.mix", 1, 1, "/music/.mix - 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingSplitPartPath(c.finalPath, c.part, c.digits), c.split) << c.finalPath;
    }
}

// The result is the count of decimal digits, and the cases sit on both sides of each power of ten:
// 99 needs 2, 100 needs 3. Zero parts still give 1, so a width is never zero. Equal widths keep
// split files in order when sorted by name.
TEST(RecordingNamesTest, SplitDigitsGrowWithTheNumberOfTemporaryParts) {
    const struct {
        std::uint64_t parts;
        unsigned digits;
    } cases[] = {{0, 1},   {1, 1},   {9, 1},    {10, 2},   {99, 2},
                 {100, 3}, {999, 3}, {1000, 4}, {9999, 4}, {10000, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingSplitDigits(c.parts), c.digits) << c.parts;
    }
}

// Case is ignored and only the last extension of the file name itself counts, so `x.wav/Mix`, the
// hidden file `.wav` and `Mix.wav.m4a` are not WAV. Aac is the fallback for an unknown or absent
// extension, which is why `.aiff` lands there.
TEST(RecordingNamesTest, TheFileNamesExtensionPicksTheFormat) {
    const struct {
        const char* path;
        RecordingFormat format;
    } cases[] = {
        {"/m/Mix.wav", RecordingFormat::Wav},     {"/m/Mix.WaV", RecordingFormat::Wav},
        {"/m/Mix.amr", RecordingFormat::Amr},     {"/m/Mix.AMR", RecordingFormat::Amr},
        {"/m/Mix.m4a", RecordingFormat::Aac},     {"/m/Mix.aac", RecordingFormat::Aac},
        {"/m/Mix.aiff", RecordingFormat::Aac},    {"/m/Mix", RecordingFormat::Aac},
        {"/m/x.wav/Mix", RecordingFormat::Aac},   {"/m/.wav", RecordingFormat::Aac},
        {"/m/Mix.wav.m4a", RecordingFormat::Aac},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingFormatForPath(c.path), c.format) << c.path;
    }
}

} // namespace
} // namespace tw::test
