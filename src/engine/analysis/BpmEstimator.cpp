#include "engine/analysis/BpmEstimator.h"

#include <algorithm>
#include <cmath>
#include <soundtouch/BPMDetect.h>
#include <vector>

namespace tw {
namespace {

constexpr int kChannels = 2;
constexpr int kSampleRateHz = 44100;

} // namespace

float CorrectThirdTempo(float bpm, const float* beatSeconds, int count) {
    if (!(bpm > 0.0f) || beatSeconds == nullptr || count < kThirdTempoMinBeats) {
        return bpm;
    }
    std::vector<float> spacing;
    spacing.reserve(std::size_t(count - 1));
    for (int i = 1; i < count; ++i) {
        spacing.push_back(beatSeconds[i] - beatSeconds[i - 1]);
    }
    std::nth_element(spacing.begin(), spacing.begin() + std::ptrdiff_t(spacing.size() / 2), spacing.end());
    const float median = spacing[spacing.size() / 2];
    if (!(median > 0.0f)) {
        return bpm;
    }
    const float tripled = 3.0f * bpm;
    return std::fabs(60.0f / median - tripled) < kThirdTempoTolerance * tripled ? tripled : bpm;
}

BpmEstimator::BpmEstimator() : detect_(std::make_unique<soundtouch::BPMDetect>(kChannels, kSampleRateHz)) {
}

BpmEstimator::~BpmEstimator() = default;

void BpmEstimator::inputSamples(const float* samples, unsigned frames) {
    detect_->inputSamples(samples, int(frames));
}

float BpmEstimator::getBpm() {
    const float bpm = detect_->getBpm();
    if (!(bpm > 0.0f)) {
        return bpm;
    }
    const int count = detect_->getBeats(nullptr, nullptr, 0);
    if (count < kThirdTempoMinBeats) {
        return bpm;
    }
    std::vector<float> positions(static_cast<std::size_t>(count));
    std::vector<float> strengths(static_cast<std::size_t>(count));
    const int got = detect_->getBeats(positions.data(), strengths.data(), count);
    return CorrectThirdTempo(bpm, positions.data(), std::min(got, count));
}

} // namespace tw
