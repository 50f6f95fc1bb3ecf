#pragma once

// Routines on blocks of engine samples: interleaved stereo 32-bit floats;
// every count and index is in floats, not frames. All functions are
// re-entrant; callers own the buffers they pass. The ring routines trust their
// arguments: indices and counts must lie within the buffers given.
//
// The key-frequency table and the float sorts live in their own headers,
// included here so that one include brings the engine's sample helpers.

#include "engine/util/FloatSort.h"
#include "platform/KeyFrequency.h"

#include <cstddef>
#include <memory>
#include <span>

namespace tw {

// SpeedAdjustNatural builds its result in a work area this much larger than the result.
inline constexpr unsigned kSpeedAdjustWorkSlackFloats = 8;

// m: the number of floats SpeedAdjustNatural writes for `count` floats at
// `speed` (count / |speed| truncated, raised to even); `count` at |speed| 1.
unsigned SpeedAdjustOutputCount(unsigned count, float speed);
// The work area SpeedAdjustNatural needs: m + kSpeedAdjustWorkSlackFloats floats.
unsigned SpeedAdjustWorkFloats(unsigned count, float speed);

// Resamples the `count` floats of `data` in place so that they play |speed|
// times as fast, the pitch following the speed (area weighting; faster output
// frames are limited to -1 ... 1). Writes m floats back into `data`, which
// must have room for them. `phase` (floats, 0 for none) shifts where the work
// begins. Speed 1 (or -1) leaves the data untouched and ignores the phase;
// negative speeds are treated as positive (reversing is the caller's job).
//
// `work` is caller-owned scratch of at least SpeedAdjustWorkFloats floats,
// sized once before the audio thread starts (the output callback must not
// allocate). Returns m, or -1 (data untouched) for speed 0 or a work area too small.
int SpeedAdjustNatural(float* data, unsigned count, float speed, float phase, std::span<float> work);

// Copies min(count, srcSize - srcIndex) floats from src + srcIndex into the
// ring from ringIndex on, wrapping at the ring's end (a copy that ends exactly
// at the end does not wrap).
void CopyFromPlainToLooping(const float* src, unsigned srcIndex, unsigned srcSize, float* ring,
                            unsigned ringIndex, unsigned ringSize, unsigned count);
// Copies min(count, dstSize - dstIndex) floats from the ring, starting at
// ringIndex and wrapping at its end, to dst + dstIndex.
void CopyFromLoopingToPlain(const float* ring, unsigned ringIndex, unsigned ringSize, float* dst,
                            unsigned dstIndex, unsigned dstSize, unsigned count);
// Zeroes `count` floats of the ring from `first` (reduced by whole ring sizes)
// on, wrapping; a count larger than the ring zeroes the whole ring.
void ZeroFillLooping(float* ring, unsigned first, unsigned ringSize, unsigned count);
void ZeroBuffer(float* data, unsigned count);

// Size in bytes of an existing file; -1 when it cannot be opened.
long GetFileSize(const char* path);

// Prints "Value too large, %.2f" for each value outside -10 ... 10 and
// "Value bad, %.2f" for each value that is not a number; returns `count`.
unsigned DebugCheckValue(const float* values, unsigned count);

// A block of PCM samples for ReSample. channels: 1 mono, anything else
// stereo; bytesPerSample: 1 (signed 8-bit), 2 (signed 16-bit) or 4 (float).
struct ReSampleData {
    int channels = 2;
    int sampleRate = 44100;
    int bytesPerSample = 4;
    unsigned lengthBytes = 0;
    // Source: the caller's samples. Destination: set by ReSample.
    const void* data = nullptr;
    std::unique_ptr<float[]> owned;
};

// Converts `src` into a new, zeroed, owned buffer of interleaved stereo floats
// in `dst` (dst describes stereo 4-byte floats at its sample rate); its length
// is src's length scaled by the ratio of channels x rate x bytes per sample,
// rounded down to whole stereo frames. Resamples by area weighting when the
// frame counts differ by 0.1 % or more. Returns 0, or -1 for an unusable
// description (after printing a line).
long ReSample(const ReSampleData& src, ReSampleData& dst);

} // namespace tw
