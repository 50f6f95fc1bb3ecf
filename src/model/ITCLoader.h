#pragma once

// ITCLoader: reads one album-artwork file of the music library's "Album
// Artwork" folder. The file holds a fixed header and one or more image
// records, each either an encoded picture (PNG or JPEG) or raw 32-bit pixels.
// The result is a neutral image that the views decode and draw.
//
// No shared state: every call opens its own stream and buffer, so calls on
// different threads are independent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <vector>

namespace tw {

// Raw pixels of one record: width x height, 4 bytes each in the order alpha,
// red, green, blue, colour premultiplied by alpha; rows top to bottom, each
// exactly width x 4 bytes.
struct ArtworkBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> argbPremultiplied;
};

// An artwork image: either one encoded picture, or one bitmap per raw record
// in file order (the same picture in several sizes).
struct ArtworkImage {
    std::vector<std::uint8_t> encoded; // PNG or JPEG bytes; empty for bitmaps
    std::vector<ArtworkBitmap> bitmaps;
    bool isEncoded() const { return !encoded.empty(); }
};

inline constexpr std::size_t kITCFileHeaderBytes = 284;
inline constexpr std::size_t kITCRecordHeaderBytes = 208;
// The reusable read buffer starts at this size and grows to a read's size plus kITCBufferSlackBytes.
inline constexpr std::size_t kITCInitialBufferBytes = 128;
inline constexpr std::size_t kITCBufferSlackBytes = 1024;
inline constexpr std::size_t kITCReadBlockBytes = 2048;

// Image format classes of a record's tag.
inline constexpr int kITCFormatEncoded = 0;
inline constexpr int kITCFormatARGB = 1;
inline constexpr int kITCFormatUnknown = 3;

namespace ITCLoader {

// The image in the file, or null: quietly for an empty path, with a console
// line for every failure (unreadable file, bad header, unknown record format,
// encoded data that is no PNG or JPEG picture, no complete record). A raw
// record larger than what is left of the file ends the reading like a file
// cut short (the records before it are kept); nothing is allocated for it.
std::shared_ptr<const ArtworkImage> imageFromFile(const std::filesystem::path& path);

} // namespace ITCLoader

// Reads exactly n bytes into the start of buffer (grown to n + 1024 when
// smaller). Returns 1 when all came, 0 when fewer came (end of data), -1 on a
// read error.
int ITCLoader_ReadBytes(std::istream& stream, std::vector<std::uint8_t>& buffer, std::size_t n);
// kITCFormatEncoded for "PNGF" or "JFIF", kITCFormatARGB for "ARGB",
// kITCFormatUnknown otherwise; lower-case letters compare as upper case.
int ITCGetFileFmt(const std::uint8_t* fourBytes);
// The first four bytes as a big-endian unsigned number.
std::uint32_t ITCToUInt32(const std::uint8_t* bytes);
// All the stream's remaining bytes, read in blocks of kITCReadBlockBytes.
std::vector<std::uint8_t> ITCReadToEndOfFile(std::istream& stream, std::vector<std::uint8_t>& buffer);

} // namespace tw
