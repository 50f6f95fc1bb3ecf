#pragma once

// The pending-change record of a long-buffer processor
// (LongBufferProcessor::InfoStruct) and the units it is counted in.
//
// Positions count floats of the engine format (interleaved stereo, 88200 per
// second, kept even); speeds are signed factors (1.0 normal, negative
// backwards); beat times are seconds.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tw {

inline constexpr double kLongBufferFloatsPerSecond = 88200.0;
// One ring chunk, and the output buffer: 0.25 s of output.
inline constexpr std::uint32_t kRingChunkFloats = 22050;
inline constexpr std::uint32_t kOutputBufferFloats = 22050;
// The output buffer is refilled once this much of it was handed out.
inline constexpr std::uint32_t kRefillAfterFloats = kOutputBufferFloats / 2;
inline constexpr std::uint32_t kMaxRingChunks = 240;
// Tracks this long (60 s) or longer get the largest ring.
inline constexpr std::uint64_t kFullRingTrackFloats = 5292000;
// Speeds closer to 0 than this are silence; below kMinUsableSpeed they are raised to it.
inline constexpr float kSilentSpeedBelow = 0.05f;
inline constexpr float kMinUsableSpeed = 0.1f;
// No caller asks for more; the cap only keeps the producer's buffers bounded
// when a wild value arrives.
inline constexpr float kMaxRenderSpeed = 32.0f;
inline constexpr int kDefaultRemixSize = 8;

// The speed small speeds are clamped to: |speed| below kSilentSpeedBelow
// gives 0, below kMinUsableSpeed gives ±kMinUsableSpeed; no upper bound below
// kMaxRenderSpeed. A value that is not a number gives 0.
float ClampSpeed(float speed);

// `floats` truncated and made even (down); negative and not-a-number give 0.
std::uint32_t EvenFloats(double floats);
// `floats` rounded up to the next whole even number (at most 4294967292);
// negative and not-a-number give 0.
std::uint32_t EvenFloatsUp(double floats);

struct LongBufferInfo {
    using Beats = std::shared_ptr<const std::vector<float>>;

    bool changed = false;
    bool speedChanged = false;
    bool pitchLocked = false;
    float speed = 1.0f;
    bool positionChanged = false;
    std::uint32_t newPosition = 0;
    // The position change ends a scratch: always a jump that discards the old audio.
    bool positionFromScratch = false;
    // Counts the position requests; the one of newPosition.
    std::uint32_t positionSequence = 0;
    bool beatsChanged = false;
    Beats pendingBeats;
    Beats beats; // in use, ascending seconds
    bool remixChanged = false;
    bool remixEnabled = false;
    int remixSize = kDefaultRemixSize;
    // The order tables of sizes 2, 4, 8 and 16, back to back; each starts 0, 1, 2, ...
    std::array<int, 30> remixTables = MakeIdentityTables();
    bool loopChanged = false;
    bool loopOn = false;
    std::uint32_t loopStart = 0;
    std::uint32_t loopLength = 0;

    // The order table of `size` (2, 4, 8 or 16); empty for any other size.
    std::span<int> RemixTable(int size);
    std::span<const int> RemixTable(int size) const;
    // The table of the current size.
    std::span<const int> RemixOrder() const { return RemixTable(remixSize); }
    std::uint32_t LoopEnd() const { return loopStart + loopLength; }

private:
    static std::array<int, 30> MakeIdentityTables();
};

} // namespace tw
