// One 512-frame block (about 11.6 ms of audio) through each of the
// time-based and filter effects (flanger, chorus, reverb, wah-wah,
// bit-crusher, the reverb's low-pass as a generic filter) at the settings a
// deck's effect pad gives them, as the output callback applies them to a
// playing sound. The effects keep their history from block to block.

#include "engine/effects/BitcrusherEffect.h"
#include "engine/effects/ChorusEffect.h"
#include "engine/effects/FlangerEffect.h"
#include "engine/effects/GenericFilterEffect.h"
#include "engine/effects/ReverbEffect.h"
#include "engine/effects/WahWahEffect.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

using tw::bench::applyEffectBlocks;

void BM_FlangerBlock(benchmark::State& state) {
    tw::FlangerEffect flanger(false);
    flanger.setOn(true);
    flanger.setLFO(500000);
    applyEffectBlocks(state, flanger);
}
BENCHMARK(BM_FlangerBlock);

void BM_ChorusBlock(benchmark::State& state) {
    tw::ChorusEffect chorus(false);
    chorus.SetDisparity(0.5f);
    chorus.SetThickness(0.7f);
    applyEffectBlocks(state, chorus);
}
BENCHMARK(BM_ChorusBlock);

void BM_ReverbBlock(benchmark::State& state) {
    tw::ReverbEffect reverb(false);
    reverb.SetDecay(0.5f);
    reverb.SetWetness(0.6f);
    applyEffectBlocks(state, reverb);
}
BENCHMARK(BM_ReverbBlock);

void BM_ReverbOffBlock(benchmark::State& state) {
    tw::ReverbEffect reverb(false);
    applyEffectBlocks(state, reverb);
}
BENCHMARK(BM_ReverbOffBlock);

void BM_WahWahBlock(benchmark::State& state) {
    tw::WahWahEffect wah(false);
    wah.SetStrength(0.8f);
    wah.SetFrequency(0.5f);
    applyEffectBlocks(state, wah);
}
BENCHMARK(BM_WahWahBlock);

void BM_BitcrusherBlock(benchmark::State& state) {
    tw::BitcrusherEffect crusher(false);
    crusher.SetBitLevel(0.6f);
    crusher.SetWetnessLevel(0.5f);
    applyEffectBlocks(state, crusher);
}
BENCHMARK(BM_BitcrusherBlock);

void BM_GenericFilterLowpassBlock(benchmark::State& state) {
    auto lowpass = tw::ReverbEffect::CreateLowpassFilter();
    applyEffectBlocks(state, *lowpass);
}
BENCHMARK(BM_GenericFilterLowpassBlock);

} // namespace
