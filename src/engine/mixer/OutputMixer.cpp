/*
 * Sums the blocks of several sources into one interleaved stereo block, in full or folded onto one
 * side, and then scales that block in place for pan and volume. Nothing here clamps, so a sum may
 * leave −1 … 1.
 */
#include "engine/mixer/OutputMixer.h"

#include <cstring>

namespace tw {

void CombineSamplesAll(float* out, const float* const* blocks, unsigned count, unsigned numBlocks) {
    if (numBlocks == 0) {
        std::memset(out, 0, sizeof(float) * count);
        return;
    }
    // The copy overwrites whatever out held, and out must not overlap this block.
    std::memcpy(out, blocks[0], sizeof(float) * count);
    for (unsigned j = 1; j < numBlocks; ++j) {
        const float* block = blocks[j];
        for (unsigned i = 0; i < count; ++i) {
            out[i] += block[i];
        }
    }
}

namespace {

void combineToOneSide(float* out, const float* const* blocks, unsigned count, unsigned numBlocks,
                      unsigned side) {
    // With an odd count the last float has no partner and is left alone.
    for (unsigned i = 0; i + 1 < count; i += 2) {
        float sum = 0.0f;
        for (unsigned j = 0; j < numBlocks; ++j) {
            sum += blocks[j][i] + blocks[j][i + 1];
        }
        // One block with left 0.2 and right 0.6 gives 0.4; with no blocks this side becomes 0.
        out[i + side] = 0.5f * sum;
    }
}

} // namespace

void CombineSamplesAllToLeft(float* out, const float* const* blocks, unsigned count, unsigned numBlocks) {
    combineToOneSide(out, blocks, count, numBlocks, 0);
}

void CombineSamplesAllToRight(float* out, const float* const* blocks, unsigned count, unsigned numBlocks) {
    combineToOneSide(out, blocks, count, numBlocks, 1);
}

void AddSamples(float* out, const float* in, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        out[i] += in[i];
    }
}

void ApplyMasterPan(float* samples, unsigned count, float pan) {
    if (pan < 0.0f) {
        // A pan of −0.25 keeps 0.75 of the right channel.
        const float right = 1.0f + pan;
        for (unsigned i = 1; i < count; i += 2) {
            samples[i] *= right;
        }
    } else if (pan > 0.0f) {
        const float left = 1.0f - pan;
        for (unsigned i = 0; i < count; i += 2) {
            samples[i] *= left;
        }
    }
}

void ApplyMasterVolume(float* samples, unsigned count, float volume) {
    if (volume == 1.0f) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        samples[i] *= volume;
    }
}

} // namespace tw
