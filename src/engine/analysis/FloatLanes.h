#pragma once

// FloatLanes: four floats in the lanes of one vector register (the compiler's
// vector extension, SSE on x86-64), and the lane moves the analysis's inner
// loops share: loads and stores at any alignment, splitting eight
// interleaved values into their even and odd ones (a stereo block's left and
// right samples), their mono mix, and turning four rows of lanes into four
// columns.
//
// Pure functions; any thread.

#include <array>
#include <cstring>

namespace tw {

using FloatLanes = float __attribute__((vector_size(16)));

inline FloatLanes LoadLanes(const float* from) {
    FloatLanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

inline void StoreLanes(float* to, FloatLanes lanes) {
    std::memcpy(to, &lanes, sizeof lanes);
}

struct EvenOddLanes {
    FloatLanes even; // values 0, 2, 4, 6: the left samples of four stereo frames
    FloatLanes odd;  // values 1, 3, 5, 7: the right samples
};

// The eight values at `from`, split into their even and odd ones.
inline EvenOddLanes SplitEvenOdd(const float* from) {
    const FloatLanes a = LoadLanes(from);
    const FloatLanes b = LoadLanes(from + 4);
    return {__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7)};
}

// The mono mix (left + right) / 2 of the four interleaved stereo frames at
// `frames`, frame k in lane k.
inline FloatLanes MonoOfFourFrames(const float* frames) {
    const EvenOddLanes split = SplitEvenOdd(frames);
    return 0.5f * (split.even + split.odd);
}

// Rows to columns: column k holds lane k of every row, row r in lane r.
inline std::array<FloatLanes, 4> Transposed(const std::array<FloatLanes, 4>& rows) {
    const FloatLanes lo01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const FloatLanes hi01 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const FloatLanes lo23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const FloatLanes hi23 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
            __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
}

} // namespace tw
