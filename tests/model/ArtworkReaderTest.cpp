/*
 * Feeds artwork files to the loader and checks the pictures and console lines that come back. The
 * loader tests build a file in memory from a header and records, cut it short where needed, write
 * it to a temporary folder and load it from there. Raw records become a list of bitmaps, whereas
 * an encoded record is passed on as its untouched bytes. The platform log is caught during each
 * fixture test, so a refusal can be compared with its exact message. The last tests call the
 * stream helpers directly.
 */
#include "model/ITCLoader.h"

#include "platform/Log.h"

#include "ArtworkTestSupport.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ITCFile;

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take each byte as it is; formatted reading would skip bytes that
    // look like whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    // Replaces an existing file, so read() can use one name repeatedly. The stream closes on
    // return, before the loader opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Real pictures made with ffmpeg, and the platform log captured.
class ArtworkReaderTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so all tests share the two pictures.
    static void SetUpTestSuite() {
        pictures_ = new test::TempDir("tarnwave-art");
        for (const char* name : {"red.png", "red.jpg"}) {
            // The colour source has no end of its own, so the limit of one frame is what lets
            // ffmpeg finish. The file extension picks the picture format.
            test::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x6",
                           "-frames:v", "1", (pictures_->path() / name).string()});
        }
    }
    static void TearDownTestSuite() {
        delete pictures_;
        pictures_ = nullptr;
    }
    void SetUp() override {
        // The sink keeps a pointer to this fixture, so TearDown has to remove it before the
        // fixture goes away.
        setPlatformLogSink([this](LogLevel, std::string_view line) {
            std::lock_guard lock(mutex_);
            log_.emplace_back(line);
        });
    }
    void TearDown() override { setPlatformLogSink(nullptr); }

    static Bytes png() { return readBytes(pictures_->path() / "red.png"); }
    static Bytes jpeg() { return readBytes(pictures_->path() / "red.jpg"); }

    std::shared_ptr<const ArtworkImage> read(const ITCFile& file) {
        const fs::path path = tmp_ / "art.itc";
        writeBytes(path, file.bytes());
        return ITCLoader::imageFromFile(path);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    static test::TempDir* pictures_;
    test::TempDir tmp_{"tarnwave-itc"};
    std::mutex mutex_;
    std::vector<std::string> log_;
};

test::TempDir* ArtworkReaderTest::pictures_ = nullptr;

TEST_F(ArtworkReaderTest, RawRecordsBecomeBitmapsInFileOrder) {
    const auto image = read(ITCFile().argb(128, 128, 0x91).argb(32, 32, 0x33));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isEncoded());
    ASSERT_EQ(image->bitmaps.size(), 2u);
    EXPECT_EQ(image->bitmaps[0].width, 128u);
    EXPECT_EQ(image->bitmaps[0].height, 128u);
    EXPECT_EQ(image->bitmaps[0].argbPremultiplied.size(), 128u * 128u * 4u);
    // The fill bytes 0x91 and 0x33 tell the two records apart, so a swapped order would show.
    EXPECT_EQ(image->bitmaps[0].argbPremultiplied[0], 0x91);
    EXPECT_EQ(image->bitmaps[1].width, 32u);
    EXPECT_EQ(image->bitmaps[1].argbPremultiplied[0], 0x33);
    EXPECT_TRUE(log().empty());
}

TEST_F(ArtworkReaderTest, LowerCaseTagAndATinyRecord) {
    const Bytes pixels = {0xAA, 1, 2, 3, 0xBB, 4, 5, 6};
    const auto image = read(ITCFile().record("argb", 2, 1, pixels));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->bitmaps.size(), 1u);
    EXPECT_EQ(image->bitmaps[0].width, 2u);
    EXPECT_EQ(image->bitmaps[0].height, 1u);
    // Byte for byte the same: no channel is reordered or scaled on the way.
    EXPECT_EQ(image->bitmaps[0].argbPremultiplied, pixels);
    EXPECT_EQ(image->bitmaps[0].argbPremultiplied[0], 0xAA); // alpha comes first
}

TEST_F(ArtworkReaderTest, EncodedPicturesAreHandedOverWhole) {
    for (const char* tag : {"PNGF", "pngf", "JFIF"}) {
        // string_view compares the text, where == on two char pointers would compare addresses.
        const Bytes picture = std::string_view(tag) == "JFIF" ? jpeg() : png();
        const auto image = read(ITCFile().record(tag, 8, 6, picture));
        ASSERT_TRUE(image) << tag;
        EXPECT_TRUE(image->isEncoded());
        EXPECT_EQ(image->encoded, picture);
        EXPECT_TRUE(image->bitmaps.empty());
    }
    // Raw records before an encoded one are dropped.
    const auto image = read(ITCFile().argb(4, 4).record("PNGF", 8, 6, png()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->encoded, png());
    EXPECT_TRUE(image->bitmaps.empty());
}

// Every refusal answers no image and says why in one console line.
TEST_F(ArtworkReaderTest, BadFilesAreRefusedWithAReason) {
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    // The file header takes 284 bytes and a record header 208, so a cut at 284 + 208 + 3 leaves 3
    // of the 16 bytes a 2 by 2 picture needs. The explicit length 4 keeps the zero byte in the
    // unprintable tag, where a plain literal would end after A. In 32-bit arithmetic the huge
    // dimensions would wrap: 0xFFFFFFFF squared gives 1, times 4 is 4 bytes, which would seem to
    // fit into the 64 present.
    const struct {
        const char* what;
        ITCFile file;
        const char* line;
    } cases[] = {
        {"shorter than the header", ITCFile().cutTo(100), "Bad file"},
        {"empty", ITCFile().cutTo(0), "Bad file"},
        {"header only", ITCFile(), "No image reps read!"},
        {"unknown tag", ITCFile().record("WXYZ", 1, 1, Bytes(4)), "Unknown file format WXYZ"},
        {"unprintable tag", ITCFile().record(std::string_view("A\0\nB", 4), 1, 1, Bytes(4)),
         "Unknown file format A??B"},
        {"encoded data that is no picture", ITCFile().record("PNGF", 1, 1, garbage),
         "Failed to read image dat"},
        {"encoded record without data", ITCFile().record("JFIF", 1, 1, {}), "Failed to read image dat"},
        {"raw record of no pixels", ITCFile().record("ARGB", 0, 5, {}), "Failed to get the image data"},
        {"cut inside the first record's header", ITCFile().argb(2, 2).cutTo(284 + 100),
         "No image reps read!"},
        {"cut inside the first record's pixels", ITCFile().argb(2, 2).cutTo(284 + 208 + 3),
         "No image reps read!"},
        // Dimensions far beyond the file: nothing is allocated for them.
        {"huge dimensions", ITCFile().record("ARGB", 0xFFFFFFFF, 0xFFFFFFFF, Bytes(64)),
         "No image reps read!"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, since the comparison below expects exactly one line.
        log_.clear();
        EXPECT_FALSE(read(c.file)) << c.what;
        EXPECT_EQ(log(), std::vector<std::string>{c.line}) << c.what;
    }
}

TEST_F(ArtworkReaderTest, AFileCutShortKeepsTheRecordsBeforeIt) {
    // The length of a file with one record is also where a second record begins, so whole + 50
    // falls inside that record's 208-byte header.
    const std::size_t whole = ITCFile().argb(4, 4).bytes().size();
    const struct {
        const char* what;
        ITCFile file;
    } cases[] = {
        {"second record cut in its header", ITCFile().argb(4, 4).argb(2, 2).cutTo(whole + 50)},
        {"second record cut in its pixels", ITCFile().argb(4, 4).argb(2, 2).cutTo(whole + 208 + 5)},
        {"second record far larger than the file",
         ITCFile().argb(4, 4).record("ARGB", 60000, 60000, Bytes(10))},
    };
    // A bad later record ends the reading but does not spoil the bitmap already made. In the last
    // case 60000 * 60000 * 4 is 14.4 billion bytes, more than 32 bits can count, against the 10
    // present.
    for (const auto& c : cases) {
        const auto image = read(c.file);
        ASSERT_TRUE(image) << c.what;
        ASSERT_EQ(image->bitmaps.size(), 1u) << c.what;
        EXPECT_EQ(image->bitmaps[0].width, 4u);
    }
}

TEST_F(ArtworkReaderTest, MissingOrEmptyPaths) {
    // An empty path gives no image and no message, unlike a path that cannot be read.
    EXPECT_FALSE(ITCLoader::imageFromFile({}));
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(ITCLoader::imageFromFile(tmp_ / "missing.itc"));
    EXPECT_EQ(log(), std::vector<std::string>{"Cannot read file"});
    log_.clear();
    // On Linux a folder may open as a stream and fail only at the first read, so a successful open
    // alone proves nothing.
    EXPECT_FALSE(ITCLoader::imageFromFile(tmp_.path())); // a folder
    EXPECT_EQ(log(), std::vector<std::string>{"Cannot read file"});
}

TEST(ITCStreamFunctionsTest, FormatTags) {
    const struct {
        const char* tag;
        int format;
    } cases[] = {
        {"PNGF", kITCFormatEncoded}, {"JFIF", kITCFormatEncoded},     {"jfif", kITCFormatEncoded},
        {"ARGB", kITCFormatARGB},    {"aRgB", kITCFormatARGB},        {"ARGC", kITCFormatUnknown},
        {"PNG ", kITCFormatUnknown}, {"\0\0\0\0", kITCFormatUnknown},
    };
    // Letter case does not matter, but all four characters must match: ARGC and PNG followed by a
    // space are unknown.
    for (const auto& c : cases) {
        EXPECT_EQ(ITCGetFileFmt(reinterpret_cast<const std::uint8_t*>(c.tag)), c.format) << c.tag;
    }
}

TEST(ITCStreamFunctionsTest, BigEndianNumbers) {
    // The fifth byte shows that no more than four are read.
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
    EXPECT_EQ(ITCToUInt32(bytes), 0x01020304u);
    // With the top bit set the result must stay unsigned; as a signed 32-bit number it would be
    // -2.
    const std::uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(ITCToUInt32(high), 0xFFFFFFFEu);
}

TEST(ITCStreamFunctionsTest, ReadBytesGrowsTheBufferAndReportsTheEnd) {
    std::istringstream stream(std::string(300, 'x'));
    std::vector<std::uint8_t> buffer(128);
    EXPECT_EQ(ITCLoader_ReadBytes(stream, buffer, 200), 1);
    // A buffer that is too small grows to the request plus 1024, here from 128 to 1224.
    EXPECT_EQ(buffer.size(), 200u + 1024u);
    EXPECT_EQ(ITCLoader_ReadBytes(stream, buffer, 50), 1);
    // 200 + 50 of the 300 bytes are used up, and a partial read counts as the end.
    EXPECT_EQ(ITCLoader_ReadBytes(stream, buffer, 100), 0); // only 50 left
}

TEST(ITCStreamFunctionsTest, ReadToEndGathersEveryRemainingByte) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        // With a running alphabet a lost or repeated piece puts the letters after it out of step,
        // unless its length is a multiple of 26.
        text += char('a' + i % 26);
    }
    std::istringstream stream(text);
    std::vector<std::uint8_t> buffer(16);
    // Starts inside the stream: only what follows is gathered, 5000 - 7 = 4993 bytes.
    stream.ignore(7);
    const Bytes rest = ITCReadToEndOfFile(stream, buffer);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), text.substr(7));
    EXPECT_GE(buffer.size(), 2048u);
    // At the end of the stream the result is empty, even though the buffer still holds bytes from
    // the first call.
    EXPECT_TRUE(ITCReadToEndOfFile(stream, buffer).empty());
}

} // namespace
} // namespace tw
