/*
 * Changes the speed of interleaved stereo by weighting frames by their overlap, moves samples in
 * and out of ring buffers, and converts raw samples to stereo floats. SpeedAdjustNatural picks the
 * averaging or the spreading loop, gathers the result in the caller's work buffer and copies it
 * back over the input. ReSample reaches a new sample rate through that same path, using the ratio
 * of frame counts as the speed. Sample counts and ring positions are in floats, two to a frame,
 * unless a name says frames or bytes.
 */
#include "engine/util/SampleUtils.h"

#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tw {
namespace {

constexpr unsigned kFloatsPerFrame = 2;
// Output counts beyond this are refused rather than wrapped (a near-zero speed).
constexpr float kMaxSpeedAdjustFloats = 2147483646.0f;
// Frame counts closer than this ratio are copied instead of resampled.
constexpr double kReSampleTolerance = 0.001;

float limitToUnit(float value) {
    return std::clamp(value, -1.0f, 1.0f);
}

// Faster than normal (a > 1): each output frame averages a input frames.
void speedUp(const float* in, unsigned inFrames, float a, unsigned firstOutFrame, float e, float* out,
             unsigned outFrames) {
    // Each weight is a share of an input frame times r, so a full output frame's weights add up to
    // 1. With a = 1.5 and e = 1, output 0 takes frame 0 and half of frame 1; e becomes 0.5, and
    // output 1 takes the other half of frame 1 and all of frame 2.
    const float r = 1.0f / a;
    unsigned i = 0;
    for (unsigned o = firstOutFrame; o < outFrames && i < inFrames; ++o) {
        float left = out[kFloatsPerFrame * o];
        float right = out[kFloatsPerFrame * o + 1];
        left += in[kFloatsPerFrame * i] * e * r;
        right += in[kFloatsPerFrame * i + 1] * e * r;
        ++i;
        float rem = a - e;
        while (rem > 1.0f && i < inFrames) {
            left += in[kFloatsPerFrame * i] * r;
            right += in[kFloatsPerFrame * i + 1] * r;
            ++i;
            rem -= 1.0f;
        }
        // When the input ends inside an output frame, that frame is written with what it has
        // gathered so far, and in[i] must not be read again.
        const bool ranOut = i >= inFrames;
        if (!ranOut) {
            // The rest of this input frame opens the next output frame.
            left += in[kFloatsPerFrame * i] * rem * r;
            right += in[kFloatsPerFrame * i + 1] * rem * r;
        }
        out[kFloatsPerFrame * o] = limitToUnit(left);
        out[kFloatsPerFrame * o + 1] = limitToUnit(right);
        if (ranOut) {
            return;
        }
        // The unused share of input frame i; i has not moved on, so the next output frame starts
        // with it.
        e = 1.0f - rem;
    }
}

// Slower than normal (a < 1): each input frame spreads over 1/a output frames
// (the first over its share e of that: a phase between two frames starts
// part of the way into it); a boundary frame mixes its two neighbours in
// proportion.
void slowDown(const float* in, unsigned inFrames, float a, unsigned firstInFrame, float e, float* out,
              unsigned outFrames) {
    // Float steps leave residues this small where a frame is exactly filled.
    constexpr float kResidue = 1e-6f;
    // With a = 0.8 each input frame covers 1.25 output frames: frame 0 fills output 0 and a
    // quarter of output 1, then frame 1 fills the other three quarters and half of output 2.
    const float r = 1.0f / a;
    unsigned o = 0;
    float room = 1.0f; // of output frame o, still to be filled
    for (unsigned i = firstInFrame; i < inFrames; ++i) {
        const float left = in[kFloatsPerFrame * i];
        const float right = in[kFloatsPerFrame * i + 1];
        float cover = (i == firstInFrame ? e : 1.0f) * r;
        while (cover > kResidue) {
            if (o >= outFrames) {
                return;
            }
            const float take = std::min(cover, room);
            out[kFloatsPerFrame * o] += left * take;
            out[kFloatsPerFrame * o + 1] += right * take;
            cover -= take;
            room -= take;
            if (room <= kResidue) {
                ++o;
                room = 1.0f;
            }
        }
    }
}

} // namespace

unsigned SpeedAdjustOutputCount(unsigned count, float speed) {
    const float a = std::fabs(speed);
    if (a == 1.0f) {
        return count;
    }
    // Negated so that NaN, which fails every comparison, ends here as well as zero.
    if (!(a > 0.0f)) {
        return 0;
    }
    // The cap is applied while the value is still a float, since converting one beyond the range
    // of unsigned is undefined.
    float quotient = std::min(float(count) / a, kMaxSpeedAdjustFloats);
    unsigned m = unsigned(quotient);
    // Rounds up to a whole stereo frame: 1000 floats at speed 3 give 333, which becomes 334.
    return m + (m & 1u);
}

unsigned SpeedAdjustWorkFloats(unsigned count, float speed) {
    return SpeedAdjustOutputCount(count, speed) + kSpeedAdjustWorkSlackFloats;
}

// Returns the number of floats now in data, or -1 with data unchanged when the speed is zero or
// not finite or the work buffer is too small. The sign of speed is ignored. Slowing down yields
// more floats than it reads, so data needs room for SpeedAdjustOutputCount floats and not just for
// count.
int SpeedAdjustNatural(float* data, unsigned count, float speed, float phase, std::span<float> work) {
    const float a = std::fabs(speed);
    if (a == 1.0f) {
        return int(count);
    }
    if (!(a > 0.0f) || !std::isfinite(a)) {
        return -1;
    }
    const unsigned m = SpeedAdjustOutputCount(count, speed);
    const std::size_t workFloats = std::size_t(m) + kSpeedAdjustWorkSlackFloats;
    if (work.size() < workFloats) {
        return -1;
    }
    float* out = work.data();
    // Both loops add to what the output holds, so leftovers from an earlier use of the buffer
    // would be mixed into the sound.
    std::fill_n(out, workFloats, 0.0f);

    // The phase skips k floats (made even) and weights the first frame by e.
    unsigned k = 0;
    float e = 1.0f;
    if (phase > 0.0f) {
        // A phase of 3 gives k = 2 and e = 0.5: one whole frame, then half the weight of the first
        // frame used.
        k = unsigned(phase) & ~1u;
        e = 1.0f - 0.5f * (phase - float(k));
    }
    const unsigned inFrames = count / kFloatsPerFrame;
    if (a > 1.0f) {
        speedUp(data, inFrames, a, k / kFloatsPerFrame, e, out, m / kFloatsPerFrame);
    } else {
        // slowDown may run on into the slack, while speedUp stops at m; in both cases only the
        // first m floats are copied back.
        slowDown(data, inFrames, a, k / kFloatsPerFrame, e, out, unsigned(workFloats / kFloatsPerFrame));
    }
    std::copy_n(out, m, data);
    return int(m);
}

void CopyFromPlainToLooping(const float* src, unsigned srcIndex, unsigned srcSize, float* ring,
                            unsigned ringIndex, unsigned ringSize, unsigned count) {
    if (ringSize == 0 || srcIndex >= srcSize) {
        return;
    }
    // The check above makes the subtraction safe, and it avoids the overflow that srcIndex + count
    // could cause.
    count = std::min(count, srcSize - srcIndex);
    unsigned at = ringIndex % ringSize;
    const float* from = src + srcIndex;
    while (count > 0) {
        // Each pass stops at the ring's end. With a ring of 8, index 6 and count 5, it copies 2
        // floats to position 6, then 3 to position 0. A count above the ring size overwrites what
        // earlier passes wrote.
        const unsigned n = std::min(count, ringSize - at);
        std::copy_n(from, n, ring + at);
        from += n;
        count -= n;
        at = (at + n) % ringSize;
    }
}

void CopyFromLoopingToPlain(const float* ring, unsigned ringIndex, unsigned ringSize, float* dst,
                            unsigned dstIndex, unsigned dstSize, unsigned count) {
    if (ringSize == 0 || dstIndex >= dstSize) {
        return;
    }
    count = std::min(count, dstSize - dstIndex);
    unsigned at = ringIndex % ringSize;
    float* to = dst + dstIndex;
    // The same walk in the other direction; a count above the ring size repeats the ring's content
    // in dst.
    while (count > 0) {
        const unsigned n = std::min(count, ringSize - at);
        std::copy_n(ring + at, n, to);
        to += n;
        count -= n;
        at = (at + n) % ringSize;
    }
}

void ZeroFillLooping(float* ring, unsigned first, unsigned ringSize, unsigned count) {
    if (ringSize == 0) {
        return;
    }
    // Without this branch the second fill below could run past the end of the ring.
    if (count > ringSize) {
        std::fill_n(ring, ringSize, 0.0f);
        return;
    }
    // A first index of exactly the ring size is the ring's start.
    first %= ringSize;
    const unsigned head = std::min(count, ringSize - first);
    std::fill_n(ring + first, head, 0.0f);
    std::fill_n(ring, count - head, 0.0f);
}

void ZeroBuffer(float* data, unsigned count) {
    std::fill_n(data, count, 0.0f);
}

long GetFileSize(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        return -1;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        // ftell reports failure as -1, which is also this function's error value.
        size = std::ftell(file);
    }
    std::fclose(file);
    return size;
}

unsigned DebugCheckValue(const float* values, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const float value = values[i];
        // NaN needs its own test because both range comparisons are false for it; infinities fall
        // into the range branch.
        if (std::isnan(value)) {
            engineLog("Value bad, %.2f", double(value));
        } else if (value < -10.0f || value > 10.0f) {
            engineLog("Value too large, %.2f", double(value));
        }
    }
    return count;
}

// Returns 0, or -1 with dst unchanged when a format is refused. The caller sets dst's sample rate,
// 4 bytes per sample and a channel count other than 1; the length and the buffer are filled in
// here.
long ReSample(const ReSampleData& src, ReSampleData& dst) {
    const int bytesPerSample = src.bytesPerSample;
    if ((bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) || src.sampleRate <= 0 ||
        dst.sampleRate <= 0 || dst.channels == 1 || dst.bytesPerSample != 4 ||
        (src.lengthBytes > 0 && !src.data)) {
        engineLog("ReSample: unsupported sample format");
        return -1;
    }
    const unsigned srcChannels = src.channels == 1 ? 1 : 2;
    // The division drops an incomplete frame at the end of the source.
    const unsigned srcFrames = src.lengthBytes / (srcChannels * unsigned(bytesPerSample));

    // One second of mono 16-bit sound at 22050 Hz is 44100 bytes; for 44100 Hz this gives 44100 *
    // 352800 / 44100 = 352800 bytes, or 44100 stereo float frames.
    std::uint64_t dstLength =
        std::uint64_t(src.lengthBytes) * (kFloatsPerFrame * unsigned(dst.sampleRate) * 4) /
        (std::uint64_t(srcChannels) * unsigned(src.sampleRate) * unsigned(bytesPerSample));
    dstLength -= dstLength % (kFloatsPerFrame * sizeof(float));
    // The cap is a multiple of 8, so the length remains a whole number of stereo float frames.
    dstLength = std::min<std::uint64_t>(dstLength, 0x7FFFFFF8u);
    const unsigned dstFrames = unsigned(dstLength / (kFloatsPerFrame * sizeof(float)));
    dst.channels = 2;
    dst.lengthBytes = unsigned(dstLength);
    // make_unique zeroes the array, so frames that are not written below stay silent. dst.data
    // only points into it and is valid as long as owned keeps it.
    dst.owned = std::make_unique<float[]>(std::size_t(dstFrames) * kFloatsPerFrame);
    dst.data = dst.owned.get();

    // The source as interleaved stereo floats.
    std::vector<float> stereo(std::size_t(srcFrames) * kFloatsPerFrame);
    for (unsigned f = 0; f < srcFrames; ++f) {
        for (unsigned c = 0; c < kFloatsPerFrame; ++c) {
            // For a mono source the min picks channel 0 both times, which puts the same sample on
            // left and right.
            const std::size_t index = std::size_t(f) * srcChannels + std::min(c, srcChannels - 1);
            float value = 0.0f;
            if (bytesPerSample == 1) {
                value = float(static_cast<const std::int8_t*>(src.data)[index]) / 128.0f;
            } else if (bytesPerSample == 2) {
                std::int16_t sample;
                // memcpy reads the sample without requiring the source bytes to be aligned.
                std::memcpy(&sample, static_cast<const char*>(src.data) + index * 2, sizeof sample);
                value = float(sample) / 32768.0f;
            } else {
                std::memcpy(&value, static_cast<const char*>(src.data) + index * 4, sizeof value);
            }
            stereo[std::size_t(f) * kFloatsPerFrame + c] = value;
        }
    }

    unsigned written = 0;
    if (srcFrames > 0 && dstFrames > 0) {
        const double difference = std::fabs(double(srcFrames) - double(dstFrames)) / double(dstFrames);
        unsigned available = srcFrames * kFloatsPerFrame;
        if (difference >= kReSampleTolerance) {
            const float speed = float(srcFrames) / float(dstFrames);
            const unsigned m = SpeedAdjustOutputCount(available, speed);
            // The result is written back over the input, so stereo must grow when the output is
            // longer: doubling the rate gives a speed of 0.5 and twice as many floats.
            stereo.resize(std::max<std::size_t>(stereo.size(), m));
            std::vector<float> work(std::size_t(m) + kSpeedAdjustWorkSlackFloats);
            const int produced = SpeedAdjustNatural(stereo.data(), available, speed, 0.0f, work);
            available = produced > 0 ? unsigned(produced) : 0;
        }
        // Either side can be the shorter one: surplus source frames are dropped, and missing ones
        // remain zero.
        written = std::min(available, dstFrames * kFloatsPerFrame);
        std::copy_n(stereo.data(), written, dst.owned.get());
    }
    engineDebugLog("Finished writing %u / %u", unsigned(written * sizeof(float)), dst.lengthBytes);
    return 0;
}

} // namespace tw
