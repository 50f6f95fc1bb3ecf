#pragma once

// The steps of the output mix that work on a block of interleaved stereo
// floats (even index left, odd index right), as pure functions. Called by the
// playback manager's output callbacks: no allocation, no lock.

namespace tw {

// out[i] := the sum of blocks[j][i] over the numBlocks blocks (0 with none),
// for i below count. No per-block scaling.
void CombineSamplesAll(float* out, const float* const* blocks, unsigned count, unsigned numBlocks);

// For each frame, the left (respectively right) float of out := 0.5 × the sum
// over the blocks of that frame's left + right; the other float is left alone.
void CombineSamplesAllToLeft(float* out, const float* const* blocks, unsigned count, unsigned numBlocks);
void CombineSamplesAllToRight(float* out, const float* const* blocks, unsigned count, unsigned numBlocks);

// out[i] += in[i] for i below count.
void AddSamples(float* out, const float* in, unsigned count);

// Master pan p in −1 … 1: p < 0 scales the right channel by 1 + p, p > 0 the
// left by 1 − p; the louder side is never raised.
void ApplyMasterPan(float* samples, unsigned count, float pan);

// Multiplies every float by the volume; a volume of exactly 1 touches nothing.
void ApplyMasterVolume(float* samples, unsigned count, float volume);

} // namespace tw
