/*
 * Runs two detectors over one track and fits a steady grid once it has all been fed. Process hands
 * the same samples to both; the envelopes pass their group means back through AddGroupMeans to the
 * onset chain. Finalize then goes strictly in order: finish the envelopes, settle the chain's
 * period, fit the grid to that period. A negative level makes both calls return at once, so the
 * grid stays empty.
 */
#include "engine/analysis/TrackBeatAnalysis.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/BpmEstimator.h"
#include "engine/util/DJPrefs.h"

#include <algorithm>

namespace tw {

TrackBeatAnalysis::TrackBeatAnalysis(int level)
    : chain_(level, BeatDetect::TempoEstimate::Given, BeatDetect::GroupSums::FromMeans) {
    // The sink is this object itself, so its address must not change; the deleted copy operations
    // see to that.
    envelopes_.SetGroupMeanSink(this);
}

void TrackBeatAnalysis::AddGroupMeans(const float* means, std::size_t count) {
    chain_.AddGroupMeans(means, count);
}

TrackBeatAnalysis::TrackBeatAnalysis() : TrackBeatAnalysis(DJPrefs_BeatDetectLevel()) {
}

float TempoOfEnvelopes(const BandEnvelopes& envelopes, std::uint64_t frames) {
    constexpr std::size_t kFramesPerHop = BpmEstimator::kHopFrames / BandEnvelopes::kFrameSamples;
    static_assert(kFramesPerHop * BandEnvelopes::kFrameSamples == BpmEstimator::kHopFrames);
    const std::vector<float>& whole = envelopes.WholeEnergies();
    const std::vector<float>& lows = envelopes.Energies(0);
    // Only whole hops count, and the shorter of the two lengths decides, so the loop never reads
    // past the end of the whole-mix energies.
    const std::size_t hops = std::min<std::size_t>(frames / BpmEstimator::kHopFrames, whole.size() / kFramesPerHop);
    WorkBuffer<float> levelsBuffer(hops);
    WorkBuffer<float> lowLevelsBuffer(hops);
    std::vector<float>& levels = *levelsBuffer;
    std::vector<float>& lowLevels = *lowLevelsBuffer;
    for (std::size_t h = 0; h < hops; ++h) {
        float sum = 0.0f;
        float lowSum = 0.0f;
        for (std::size_t k = 0; k < kFramesPerHop; ++k) {
            sum += whole[h * kFramesPerHop + k];
            lowSum += lows[h * kFramesPerHop + k];
        }
        levels[h] = sum / float(BpmEstimator::kHopFrames);
        lowLevels[h] = lowSum / float(BpmEstimator::kHopFrames);
    }
    return BpmOfLevels(levels, lowLevels, hops);
}

void TrackBeatAnalysis::Process(const float* interleaved, unsigned frames) {
    if (chain_.GetLevel() < 0) {
        return;
    }
    // The chain counts single samples, the envelopes frames, hence the factor for the channels
    // here alone.
    chain_.Process(interleaved, 0, frames * BeatDetect::kChannels);
    envelopes_.Process(interleaved, frames);
}

void TrackBeatAnalysis::Finalize() {
    if (chain_.GetLevel() < 0) {
        return;
    }
    envelopes_.Finish();
    // The grid fit reads the onset detector's period alone.
    chain_.FinalizePeriod(chain_.GetLevel() > 1 ? TempoOfEnvelopes(envelopes_, chain_.AnalysedFrames()) : 0.0f);
    grid_ = FindSteadyGrid(envelopes_, chain_.GetSPB());
}

} // namespace tw
