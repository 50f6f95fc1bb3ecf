#pragma once

// The temporary parts of a recording: uncompressed WAVE files of 32-bit
// stereo integers at 44100 Hz, each holding the same number of data bytes
// (30 seconds unless a test asks for less) but the last, which holds what was
// recorded into it and no more. Pure functions: the 44-byte header, the sample conversion and the
// byte counts derived from a length in seconds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw {

inline constexpr unsigned kRecordingSampleRateHz = 44100;
inline constexpr unsigned kRecordingChannels = 2;
inline constexpr unsigned kRecordingBytesPerFrame = 8;
inline constexpr unsigned kRecordingBytesPerSecond = kRecordingSampleRateHz * kRecordingBytesPerFrame;
// 30 seconds of frames.
inline constexpr std::uint32_t kTempPartDataBytes = 30 * kRecordingBytesPerSecond;
inline constexpr std::size_t kTempPartHeaderBytes = 44;
// The most sample bytes one part's header can state: whole frames whose
// RIFF size (data + 36) still fits in 32 bits.
inline constexpr std::uint32_t kMaxTempPartDataBytes = (0xFFFFFFFFu - 36) / kRecordingBytesPerFrame * kRecordingBytesPerFrame;
// Full scale of an engine float maps to half of the 32-bit range, which
// keeps one bit of headroom in the stored integers.
inline constexpr double kRecordingSampleScale = 1073741824.0;

// The header of a part holding `dataBytes` sample bytes: "RIFF", dataBytes +
// 36, "WAVE", a 16-byte PCM "fmt " chunk (2 channels, 44100 Hz, 352800 bytes
// per second, 8 bytes per frame, 32 bits), "data", dataBytes; little-endian.
std::array<std::uint8_t, kTempPartHeaderBytes> MakeTempPartHeader(std::uint32_t dataBytes);

// Where the two size fields lie in the header: the RIFF size (data bytes +
// 36) and the data chunk's size.
inline constexpr std::size_t kTempPartRiffSizeOffset = 4;
inline constexpr std::size_t kTempPartDataSizeOffset = 40;

// Brings the header of the part open as `fd` up to date for `dataBytes`
// sample bytes (both size fields, written in place: no new space is needed
// on the disk). False with errno set when the writes fail.
bool WriteTempPartSizes(int fd, std::uint32_t dataBytes);

// A part left behind (after a crash, or a failure that could not finish it):
// its header is made to state the whole frames the file holds, and bytes of
// a torn last frame are cut off. Answers the sample bytes it now holds, or
// -1 (errno set) when it is no part of ours or cannot be written.
std::int64_t RepairTempPart(const char* path);
// The same for a part open for reading and writing as `fd` (left open).
std::int64_t RepairTempPartFd(int fd);

// Renames `from` to `to` unless `to` exists (never replacing a file); false
// with errno set (EEXIST when the name is taken) otherwise.
bool RenameNoReplace(const std::string& from, const std::string& to);

// One engine float as stored: clamped to -1 … 1, times 2^30, truncated
// toward zero. A value that is not a number is stored as 0.
std::int32_t RecordingSampleFromFloat(float value);

// Converts `count` floats; answers how many were not numbers.
std::size_t ConvertRecordingSamples(const float* in, std::int32_t* out, std::size_t count);

// The byte limit of a recording for a longest length of `seconds`: none (0)
// at or below 0 or when not a number, otherwise seconds × 352800 truncated
// and rounded down to whole frames (at least one frame; absurdly large
// lengths saturate).
std::uint64_t RecordingLimitBytes(float seconds);

// A part size as given by a caller, rounded down to whole frames (at least one).
std::uint32_t WholeFrameBytes(std::uint32_t bytes);

} // namespace tw
