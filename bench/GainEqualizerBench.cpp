// One 512-frame block (about 11.6 ms of audio) through each of the gain-like
// effects, the equaliser with all ten bands active and the double bass, as
// the output callback applies them to a playing sound.

#include "engine/CrossFadeEffect.h"
#include "engine/DoubleBassEffect.h"
#include "engine/EqualizerEffect.h"
#include "engine/GainEffect.h"
#include "engine/PanEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr unsigned kBlockFloats = 2 * 512;

std::vector<float> music() {
    std::vector<float> block(kBlockFloats);
    for (unsigned i = 0; i < kBlockFloats; ++i) {
        block[i] = 0.3f * std::sin(0.013f * float(i)) + 0.2f * std::sin(0.41f * float(i));
    }
    return block;
}

// Applies `effect` to a fresh copy of the same block every iteration.
void applyBlocks(benchmark::State& state, tw::Effect& effect) {
    const std::vector<float> source = music();
    std::vector<float> block(kBlockFloats);
    for (auto _ : state) {
        block = source;
        effect.Apply(block.data(), kBlockFloats, 0, 0);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (kBlockFloats / 2));
}

void BM_PanBlock(benchmark::State& state) {
    tw::PanEffect pan(false);
    pan.SetPan(-0.3f);
    applyBlocks(state, pan);
}
BENCHMARK(BM_PanBlock);

void BM_GainBlock(benchmark::State& state) {
    tw::GainEffect gain(false);
    gain.SetGain(0.6f);
    applyBlocks(state, gain);
}
BENCHMARK(BM_GainBlock);

void BM_CrossFadeBlock(benchmark::State& state) {
    tw::CrossFadeEffect fade(false);
    fade.SetGain(0.8f);
    applyBlocks(state, fade);
}
BENCHMARK(BM_CrossFadeBlock);

// Every band away from flat, as when the three knobs of a deck are all turned.
void BM_EqualizerTenBandsBlock(benchmark::State& state) {
    tw::EqualizerEffect eq(false);
    for (int k = 0; k < tw::kEqualizerBandCount; ++k) {
        eq.SetFrequencyIdx(k, k < 4 ? 0.8f : k < 7 ? 0.4f : 0.65f);
    }
    applyBlocks(state, eq);
}
BENCHMARK(BM_EqualizerTenBandsBlock);

void BM_DoubleBassBlock(benchmark::State& state) {
    tw::DoubleBassEffect bass(false);
    applyBlocks(state, bass);
}
BENCHMARK(BM_DoubleBassBlock);

} // namespace
