// One 512-frame block (about 11.6 ms of audio) through each of the gain-like
// effects, the equaliser with all ten bands active and the double bass, as
// the output callback applies them to a playing sound.

#include "engine/effects/CrossFadeEffect.h"
#include "engine/effects/DoubleBassEffect.h"
#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/PanEffect.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

using tw::bench::applyEffectBlocks;

void BM_PanBlock(benchmark::State& state) {
    tw::PanEffect pan(false);
    pan.SetPan(-0.3f);
    applyEffectBlocks(state, pan);
}
BENCHMARK(BM_PanBlock);

void BM_GainBlock(benchmark::State& state) {
    tw::GainEffect gain(false);
    gain.SetGain(0.6f);
    applyEffectBlocks(state, gain);
}
BENCHMARK(BM_GainBlock);

void BM_CrossFadeBlock(benchmark::State& state) {
    tw::CrossFadeEffect fade(false);
    fade.SetGain(0.8f);
    applyEffectBlocks(state, fade);
}
BENCHMARK(BM_CrossFadeBlock);

// Every band away from flat, as when the three knobs of a deck are all turned.
void BM_EqualizerTenBandsBlock(benchmark::State& state) {
    tw::EqualizerEffect eq(false);
    for (int k = 0; k < tw::kEqualizerBandCount; ++k) {
        eq.SetFrequencyIdx(k, k < 4 ? 0.8f : k < 7 ? 0.4f : 0.65f);
    }
    applyEffectBlocks(state, eq);
}
BENCHMARK(BM_EqualizerTenBandsBlock);

void BM_DoubleBassBlock(benchmark::State& state) {
    tw::DoubleBassEffect bass(false);
    applyEffectBlocks(state, bass);
}
BENCHMARK(BM_DoubleBassBlock);

} // namespace
