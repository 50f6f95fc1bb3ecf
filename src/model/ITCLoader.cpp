/*
 * Walks an artwork file front to back: the file header, then record after record, with the tag
 * deciding how a record's data is read. ITCReader makes these reads into one reused buffer, so a
 * value must be taken out of the buffer before the next read overwrites it. Raw records add up to
 * a list of bitmaps, while an encoded record ends the walk and becomes the whole result. Data that
 * runs out keeps the complete bitmaps read before it; a stream error throws them away.
 */
#include "model/ITCLoader.h"

#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace tw {
namespace {

// Record fields read in turn after the tag: 4 skipped bytes, width, height,
// 140 and 4 skipped bytes (together with the first 52 bytes: 208).
constexpr std::size_t kRecordLeadBytes = 4;
constexpr std::size_t kRecordSkipBytes = 44;
constexpr std::size_t kTagBytes = 4;
constexpr std::size_t kBeforeSizeBytes = 4;
constexpr std::size_t kDimensionBytes = 4;
constexpr std::size_t kAfterSizeBytes = 140;
constexpr std::size_t kRecordTailBytes = 4;
// The sum is 4 + 44 + 4 + 4 + 2 * 4 + 140 + 4 = 208, so a changed skip length that breaks the
// record layout fails to compile.
static_assert(kRecordLeadBytes + kRecordSkipBytes + kTagBytes + kBeforeSizeBytes + 2 * kDimensionBytes +
                  kAfterSizeBytes + kRecordTailBytes ==
              kITCRecordHeaderBytes);
constexpr std::size_t kBytesPerPixel = 4;

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 3> kJpegStart = {0xFF, 0xD8, 0xFF};

void consoleLog(std::string_view line) {
    platformLog(LogLevel::Console, line);
}

template <std::size_t N>
bool startsWith(const std::vector<std::uint8_t>& data, const std::array<std::uint8_t, N>& prefix) {
    return data.size() >= N && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The views decode the picture; here it is enough that it is one they can.
bool looksLikePicture(const std::vector<std::uint8_t>& data) {
    return startsWith(data, kPngSignature) || startsWith(data, kJpegStart);
}

// peek() finds the end of the data before a read is tried, so a file that stops between two
// records ends the loop normally instead of as a short record.
bool hasBytesAvailable(std::istream& stream) {
    return stream.good() && stream.peek() != std::istream::traits_type::eof();
}

} // namespace

// The buffer grows but never shrinks: a read of 284 into 128 bytes makes it 1308. Only the first n
// bytes belong to this read; anything after them is left over. With n = 0 the answer is 1.
int ITCLoader_ReadBytes(std::istream& stream, std::vector<std::uint8_t>& buffer, std::size_t n) {
    if (buffer.size() < n) {
        buffer.resize(n + kITCBufferSlackBytes);
    }
    stream.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(n));
    if (stream.bad()) {
        return -1;
    }
    return std::size_t(stream.gcount()) == n ? 1 : 0;
}

int ITCGetFileFmt(const std::uint8_t* fourBytes) {
    std::array<char, kTagBytes> tag{};
    for (std::size_t i = 0; i < kTagBytes; ++i) {
        const std::uint8_t b = fourBytes[i];
        // Subtracting 32 turns 'f' (0x66) into 'F' (0x46), so "jfif" matches "JFIF". The range
        // runs a little past 'z', but those bytes become characters that no known tag contains.
        tag[i] = char(b >= 0x61 && b <= 0x7F ? b - 32 : b);
    }
    const std::string_view text(tag.data(), tag.size());
    if (text == "PNGF" || text == "JFIF") {
        return kITCFormatEncoded;
    }
    if (text == "ARGB") {
        return kITCFormatARGB;
    }
    return kITCFormatUnknown;
}

std::uint32_t ITCToUInt32(const std::uint8_t* b) {
    // Each byte is widened before the shift, since a promoted int shifted by 24 could run into its
    // sign bit. The bytes 00 00 01 00 give 256.
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

std::vector<std::uint8_t> ITCReadToEndOfFile(std::istream& stream, std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < kITCReadBlockBytes) {
        buffer.resize(kITCReadBlockBytes);
    }
    std::vector<std::uint8_t> data;
    while (hasBytesAvailable(stream)) {
        stream.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(kITCReadBlockBytes));
        if (stream.bad()) {
            break;
        }
        const auto got = std::size_t(stream.gcount());
        if (got == 0) {
            break;
        }
        // Only the bytes that came are added; the last block is usually short and the rest of the
        // buffer is stale.
        data.insert(data.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got));
    }
    return data;
}

namespace {

// The file as it is read: the last read's bytes in `buffer`, and the bytes
// consumed so far.
struct ITCReader {
    std::ifstream& stream;
    std::vector<std::uint8_t>& buffer;
    std::uint64_t consumed = 0;

    // 1 read, 0 end of data, -1 read error.
    int read(std::size_t n) {
        const int result = ITCLoader_ReadBytes(stream, buffer, n);
        if (result == 1) {
            // Counts complete reads only, which is enough because the walk stops at the first
            // incomplete one.
            consumed += n;
        }
        return result;
    }
};

// A record's lead and tag; `format` from the tag. Answers as ITCReader::read.
int readRecordHead(ITCReader& in, int& format) {
    // Each step runs only if the one before it answered 1, so the first failure is what the caller
    // gets, and format is then left as it was.
    int r = in.read(kRecordLeadBytes);
    if (r == 1) {
        r = in.read(kRecordSkipBytes);
    }
    if (r == 1) {
        r = in.read(kTagBytes);
    }
    if (r == 1) {
        format = ITCGetFileFmt(in.buffer.data());
    }
    return r;
}

void logUnknownFormat(const std::vector<std::uint8_t>& buffer) {
    std::string tag(reinterpret_cast<const char*>(buffer.data()), kTagBytes);
    for (char& c : tag) {
        c = c >= 0x20 && c < 0x7F ? c : '?'; // the log line stays printable text
    }
    consoleLog("Unknown file format " + tag);
}

// A record's picture size, up to its pixels. Answers as ITCReader::read.
int readRecordSize(ITCReader& in, std::uint32_t& width, std::uint32_t& height) {
    int r = in.read(kBeforeSizeBytes);
    if (r == 1 && (r = in.read(kDimensionBytes)) == 1) {
        // Must happen before the next read, which puts the height over the same four bytes.
        width = ITCToUInt32(in.buffer.data());
        r = in.read(kDimensionBytes);
    }
    if (r == 1) {
        height = ITCToUInt32(in.buffer.data());
        r = in.read(kAfterSizeBytes);
    }
    if (r == 1) {
        r = in.read(kRecordTailBytes);
    }
    return r;
}

// The rest of the file as an encoded picture (PNG, JPEG), or null.
std::shared_ptr<const ArtworkImage> encodedImage(std::ifstream& stream, std::vector<std::uint8_t>& buffer) {
    // Takes everything up to the end of the file, so no record after an encoded one is looked at.
    std::vector<std::uint8_t> data = ITCReadToEndOfFile(stream, buffer);
    if (!looksLikePicture(data)) {
        consoleLog("Failed to read image dat");
        return nullptr;
    }
    auto encoded = std::make_shared<ArtworkImage>();
    encoded->encoded = std::move(data);
    return encoded;
}

} // namespace

namespace ITCLoader {

std::shared_ptr<const ArtworkImage> imageFromFile(const std::filesystem::path& path) {
    if (path.empty()) {
        return nullptr;
    }
    std::ifstream stream(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, ec);
    if (!stream.is_open() || ec) {
        consoleLog("Cannot read file");
        return nullptr;
    }
    std::vector<std::uint8_t> buffer(kITCInitialBufferBytes);
    ITCReader in{stream, buffer};
    if (in.read(kITCFileHeaderBytes) != 1) {
        consoleLog("Bad file");
        return nullptr;
    }

    auto image = std::make_shared<ArtworkImage>();
    bool readError = false;
    while (hasBytesAvailable(stream)) {
        int format = kITCFormatUnknown;
        int r = readRecordHead(in, format);
        // Answer 0 leaves the loop with the bitmaps so far; -1 also sets readError, which discards
        // them below.
        if (r != 1) {
            readError = r < 0;
            break;
        }
        // Gives up even if earlier records were good: without a known format there is no way to
        // tell where this record ends.
        if (format == kITCFormatUnknown) {
            logUnknownFormat(buffer);
            return nullptr;
        }
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        r = readRecordSize(in, width, height);
        if (r != 1) {
            readError = r < 0;
            break;
        }
        if (format == kITCFormatEncoded) {
            return encodedImage(stream, buffer);
        }

        // Checked before anything is allocated, without overflow: more pixels
        // than the file still holds means the record is cut short.
        const std::uint64_t rowBytes = std::uint64_t(width) * kBytesPerPixel;
        // The min keeps the unsigned subtraction from wrapping if more was read than the size
        // taken at the start, for instance because the file grew.
        const std::uint64_t remaining = fileBytes - std::min<std::uint64_t>(in.consumed, fileBytes);
        // Dividing instead of multiplying avoids overflow. For 100 x 100 pixels rowBytes is 400;
        // with 39999 bytes left, 39999 / 100 is 399, so the record is cut short. Height 0 is
        // tested first to avoid dividing by it.
        if (height != 0 && rowBytes > remaining / height) {
            break;
        }
        const std::uint64_t pixelBytes = rowBytes * height;
        r = in.read(std::size_t(pixelBytes));
        if (r != 1) {
            readError = r < 0;
            break;
        }
        // A zero side makes pixelBytes 0, so the read above succeeds with nothing and the record
        // is refused here.
        if (width == 0 || height == 0) {
            consoleLog("Failed to get the image data");
            return nullptr;
        }
        ArtworkBitmap bitmap;
        bitmap.width = width;
        bitmap.height = height;
        // Copies exactly the pixels, as the buffer may be longer and hold older bytes.
        bitmap.argbPremultiplied.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(pixelBytes));
        image->bitmaps.push_back(std::move(bitmap));
    }
    if (readError) {
        consoleLog("Bad file");
        return nullptr;
    }
    // Reached with a header and no records, or when the first record was cut short.
    if (image->bitmaps.empty()) {
        consoleLog("No image reps read!");
        return nullptr;
    }
    return image;
}

} // namespace ITCLoader
} // namespace tw
