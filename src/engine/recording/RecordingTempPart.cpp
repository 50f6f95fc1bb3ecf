/*
 * Builds and repairs the 44-byte WAVE headers of a recording's parts, and turns engine floats and
 * lengths in seconds into stored integers and whole-frame byte counts. MakeTempPartHeader is the
 * one template: RepairTempPartFd compares a found file with it, cuts off a torn tail and then lets
 * WriteTempPartSizes state what is left. No state is kept between calls, and a failed system call
 * is explained through errno.
 */
#include "engine/recording/RecordingTempPart.h"

#include "engine/recording/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

constexpr std::uint16_t kWavePcmFormat = 1;
constexpr std::uint32_t kPcmFmtChunkBytes = 16;
constexpr std::uint16_t kBitsPerSample = 32;
// RIFF size = the bytes after the size field: "WAVE" + the fmt chunk + the data chunk header.
constexpr std::uint32_t kRiffOverheadBytes = 4 + (8 + kPcmFmtChunkBytes) + 8;
// The largest part, 4294967256 bytes, plus the 36 of overhead gives 4294967292, which still fits
// the 32-bit RIFF size.
static_assert(kMaxTempPartDataBytes + kRiffOverheadBytes <= 0xFFFFFFFFu);

} // namespace

std::array<std::uint8_t, kTempPartHeaderBytes> MakeTempPartHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, kTempPartHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    StoreLE32(&h[4], dataBytes + kRiffOverheadBytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    StoreLE32(&h[16], kPcmFmtChunkBytes);
    StoreLE16(&h[20], kWavePcmFormat);
    StoreLE16(&h[22], kRecordingChannels);
    StoreLE32(&h[24], kRecordingSampleRateHz);
    StoreLE32(&h[28], kRecordingBytesPerSecond);
    StoreLE16(&h[32], kRecordingBytesPerFrame);
    StoreLE16(&h[34], kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    StoreLE32(&h[40], dataBytes);
    return h;
}

// pwrite leaves the descriptor's own offset where it is, so appending can go on afterwards. A
// short write counts as a failure; the RIFF size may then be new while the data size is still old.
bool WriteTempPartSizes(int fd, std::uint32_t dataBytes) {
    std::uint8_t riff[4];
    std::uint8_t data[4];
    StoreLE32(riff, dataBytes + kRiffOverheadBytes);
    StoreLE32(data, dataBytes);
    return ::pwrite(fd, riff, 4, off_t(kTempPartRiffSizeOffset)) == 4 &&
           ::pwrite(fd, data, 4, off_t(kTempPartDataSizeOffset)) == 4;
}

std::int64_t RepairTempPart(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const std::int64_t result = RepairTempPartFd(fd);
    // close may overwrite errno, from which the caller reads why the repair failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

std::int64_t RepairTempPartFd(int fd) {
    struct stat info {};
    std::array<std::uint8_t, kTempPartHeaderBytes> header{};
    const auto expected = MakeTempPartHeader(0);
    // Everything but the two size fields must be ours.
    const auto sameExceptSizes = [&] {
        for (std::size_t i = 0; i < kTempPartHeaderBytes; ++i) {
            // The data size is the last field of the header (bytes 40 to 43), so its test needs no
            // upper bound.
            const bool sizeField = (i >= kTempPartRiffSizeOffset && i < kTempPartRiffSizeOffset + 4) ||
                                   i >= kTempPartDataSizeOffset;
            if (!sizeField && header[i] != expected[i]) {
                return false;
            }
        }
        return true;
    };
    if (::fstat(fd, &info) != 0) {
        return -1;
    }
    // A refusal here, a failed read included, gives EINVAL, and the file has not been changed yet.
    if (info.st_size < off_t(kTempPartHeaderBytes) ||
        ::pread(fd, header.data(), header.size(), 0) != ssize_t(header.size()) || !sameExceptSizes()) {
        errno = EINVAL;
        return -1;
    }
    const std::uint64_t held = std::uint64_t(info.st_size) - kTempPartHeaderBytes;
    // With 1003 bytes after the header, 125 whole frames make 1000 and 3 bytes are cut. 0 is a
    // valid result: a part without audio.
    const std::uint64_t whole =
        std::min<std::uint64_t>(held / kRecordingBytesPerFrame * kRecordingBytesPerFrame, kMaxTempPartDataBytes);
    // The cut comes first, so when it fails the header stays as it was.
    if ((whole == held || ::ftruncate(fd, off_t(kTempPartHeaderBytes + whole)) == 0) &&
        WriteTempPartSizes(fd, std::uint32_t(whole))) {
        return std::int64_t(whole);
    }
    return -1;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these two errors lead to the fallback; any other, EEXIST among them, is the caller's
    // answer.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::int32_t RecordingSampleFromFloat(float value) {
    // Tested first: NaN passes both comparisons of the clamp, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    const double clamped = value < -1.0f ? -1.0 : (value > 1.0f ? 1.0 : double(value));
    // 1.0 becomes 1073741824 and 0.5 becomes 536870912, so the cast cannot overflow.
    return std::int32_t(clamped * kRecordingSampleScale);
}

std::size_t ConvertRecordingSamples(const float* in, std::int32_t* out, std::size_t count) {
    std::size_t notNumbers = 0;
    for (std::size_t i = 0; i < count; ++i) {
        notNumbers += std::isnan(in[i]) ? 1 : 0;
        out[i] = RecordingSampleFromFloat(in[i]);
    }
    return notNumbers;
}

std::uint64_t RecordingLimitBytes(float seconds) {
    if (!(seconds > 0.0f)) {
        return 0;
    }
    // Half the 64-bit range: as a double the full maximum would round up to 2^64, which the cast
    // below cannot take.
    constexpr double kLargest = double(std::numeric_limits<std::uint64_t>::max() / 2);
    const double bytes = std::min(double(seconds) * kRecordingBytesPerSecond, kLargest);
    // 0.0001 s is 35.28 bytes, cut to 35 and then to 32 (4 frames). A length under one frame is
    // raised to 8 below, because 0 would mean no limit.
    const auto whole = std::uint64_t(bytes) / kRecordingBytesPerFrame * kRecordingBytesPerFrame;
    return std::max<std::uint64_t>(whole, kRecordingBytesPerFrame);
}

std::uint32_t WholeFrameBytes(std::uint32_t bytes) {
    return std::max<std::uint32_t>(bytes / kRecordingBytesPerFrame * kRecordingBytesPerFrame,
                                   kRecordingBytesPerFrame);
}

} // namespace tw
