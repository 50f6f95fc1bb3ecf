#include "engine/analysis/BandEnvelopes.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/FloatLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {
namespace {

// The quality factor of a Butterworth second-order section.
constexpr double kButterworthQ = 0.70710678118654752;
static_assert(BandEnvelopes::kFrameGroups % 4 == 0);
// Room for about four minutes before the first reallocation.
constexpr std::size_t kReservedFrames = std::size_t(240.0 * BandEnvelopes::kSampleRateHz) /
                                        BandEnvelopes::kFrameSamples;

} // namespace

LowPassBiquad::LowPassBiquad(double cutoffHz, double sampleRateHz) {
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRateHz;
    const double alpha = std::sin(w) / (2.0 * kButterworthQ);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 - c) * 0.5 / a0;
    b1 = (1.0 - c) / a0;
    b2 = b0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
}

BandEnvelopes::BandEnvelopes()
    : low_(kLowTopHz, kSampleRateHz / kFilterDecimation), mid_(kMidTopHz, kSampleRateHz / kFilterDecimation) {
    AnalysisWorkArea& area = AnalysisWorkArea::ThisThread();
    for (std::vector<float>& e : energies_) {
        e = area.Take<float>(0, kReservedFrames);
    }
    whole_ = area.Take<float>(0, kReservedFrames);
    groupMeans_ = area.Take<float>(kChunkGroups);
    groupSpreads_ = area.Take<float>(kChunkGroups);
    filtered_ = area.Take<float>(2 * kChunkGroups);
}

BandEnvelopes::~BandEnvelopes() {
    AnalysisWorkArea& area = AnalysisWorkArea::ThisThread();
    for (std::vector<float>& e : energies_) {
        area.Give(std::move(e));
    }
    area.Give(std::move(whole_));
    area.Give(std::move(groupMeans_));
    area.Give(std::move(groupSpreads_));
    area.Give(std::move(filtered_));
}

namespace {

using Floats = FloatLanes;

// Lanes 0 and 1 stored at `low`, lanes 2 and 3 at `high`.
inline void storeLaneHalves(float* low, float* high, Floats lanes) {
#if defined(__SSE2__)
    _mm_storel_pi(reinterpret_cast<__m64*>(low), lanes);
    _mm_storeh_pi(reinterpret_cast<__m64*>(high), lanes);
#else
    low[0] = lanes[0];
    low[1] = lanes[1];
    high[0] = lanes[2];
    high[1] = lanes[3];
#endif
}

// A pair of doubles rounded to floats and stored.
template <class Lanes>
void storeNarrowed(float* to, const Lanes& lanes) {
#if defined(__SSE2__)
    _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(lanes));
#else
    to[0] = float(lanes[0]);
    to[1] = float(lanes[1]);
#endif
}

// A group's mean and the sum of its samples' squared distances from it.
struct GroupSummary {
    float mean;
    float spread;
};

// The mono samples (left + right) / 2 of a group of four interleaved
// stereo frames, summarised in single precision: ample for levels summed
// over frames, and four groups fit a vector (summariseFour adds the same
// way).
GroupSummary summarise(const float* frames) {
    std::array<float, 4> x{};
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = 0.5f * (frames[2 * k] + frames[2 * k + 1]);
    }
    const float mean = 0.25f * ((x[0] + x[1]) + (x[2] + x[3]));
    std::array<float, 4> d{};
    for (std::size_t k = 0; k < d.size(); ++k) {
        d[k] = x[k] - mean;
    }
    return {mean, (d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3])};
}

// Four groups in a row summarised at once, group g in lane g.
void summariseFour(const float* frames, float* means, float* spreads) {
    // Row g: the mono samples of group g; column k: sample k of every group.
    const auto [c0, c1, c2, c3] = Transposed({MonoOfFourFrames(frames), MonoOfFourFrames(frames + 8),
                                              MonoOfFourFrames(frames + 16), MonoOfFourFrames(frames + 24)});
    const Floats quarter{0.25f, 0.25f, 0.25f, 0.25f};
    const Floats mean = quarter * ((c0 + c1) + (c2 + c3));
    const Floats d0 = c0 - mean, d1 = c1 - mean, d2 = c2 - mean, d3 = c3 - mean;
    const Floats spread = (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3);
    StoreLanes(means, mean);
    StoreLanes(spreads, spread);
}

} // namespace

void BandEnvelopes::Process(const float* interleaved, std::size_t frames) {
    if (interleaved == nullptr) {
        return;
    }
    static_assert(kGroupSamples == 4);
    std::size_t i = 0;
    while (partialCount_ > 0 && i < frames) {
        partialGroup_[2 * partialCount_] = interleaved[2 * i];
        partialGroup_[2 * partialCount_ + 1] = interleaved[2 * i + 1];
        ++i;
        if (++partialCount_ == kGroupSamples) {
            partialCount_ = 0;
            addGroup(partialGroup_.data());
        }
    }
    while (frames - i >= kGroupSamples) {
        const std::size_t take = std::min<std::size_t>(kChunkGroups - groupCount_, (frames - i) / kGroupSamples);
        const float* in = interleaved + 2 * i;
        float* means = groupMeans_.data() + groupCount_;
        float* spreads = groupSpreads_.data() + groupCount_;
        std::size_t k = 0;
        for (; k + 4 <= take; k += 4) {
            summariseFour(in + 2 * kGroupSamples * k, means + k, spreads + k);
        }
        for (; k < take; ++k) {
            const GroupSummary s = summarise(in + 2 * kGroupSamples * k);
            means[k] = s.mean;
            spreads[k] = s.spread;
        }
        if (sink_ != nullptr) {
            sink_->AddGroupMeans(means, take);
        }
        groupCount_ += take;
        i += kGroupSamples * take;
        if (groupCount_ == kChunkGroups) {
            RunChunk(kChunkGroups);
            groupCount_ = 0;
        }
    }
    for (; i < frames; ++i) {
        partialGroup_[2 * partialCount_] = interleaved[2 * i];
        partialGroup_[2 * partialCount_ + 1] = interleaved[2 * i + 1];
        ++partialCount_;
    }
}

void BandEnvelopes::addGroup(const float* frames) {
    const GroupSummary s = summarise(frames);
    groupMeans_[groupCount_] = s.mean;
    groupSpreads_[groupCount_] = s.spread;
    if (sink_ != nullptr) {
        sink_->AddGroupMeans(&groupMeans_[groupCount_], 1);
    }
    if (++groupCount_ == kChunkGroups) {
        RunChunk(kChunkGroups);
        groupCount_ = 0;
    }
}

void BandEnvelopes::Finish() {
    const std::size_t groups = groupCount_ / kFrameGroups * kFrameGroups;
    if (groups == 0) {
        return;
    }
    RunChunk(groups);
    const auto from = std::ptrdiff_t(groups);
    const auto to = std::ptrdiff_t(groupCount_);
    std::copy(groupMeans_.begin() + from, groupMeans_.begin() + to, groupMeans_.begin());
    std::copy(groupSpreads_.begin() + from, groupSpreads_.begin() + to, groupSpreads_.begin());
    groupCount_ -= groups;
}

void BandEnvelopes::runStretches() {
    // Stretch k covers groups [k × length − warm-up, (k + 1) × length), the
    // first [0, length + warm-up); where two overlap, the earlier stretch's
    // output, written last, stays. The stretches run both filters at once in
    // single precision, two stretches to a vector of four lanes (the lows
    // and the mids' top filter of one stretch, then of the next).
    constexpr std::size_t kLength = kChunkGroups / kSegments;
    static_assert(kSegments == 4);
    const float* means = groupMeans_.data();
    float* out = filtered_.data();
    const auto lanes = [](double low, double mid) {
        return Floats{float(low), float(mid), float(low), float(mid)};
    };
    const Floats b0 = lanes(low_.b0, mid_.b0), b1 = lanes(low_.b1, mid_.b1), b2 = lanes(low_.b2, mid_.b2);
    const Floats a1 = lanes(low_.a1, mid_.a1), a2 = lanes(low_.a2, mid_.a2);
    // Stretches 0 and 1 in the first vector, 2 and 3 in the second: the
    // first goes on from the filters' state, the others start at rest.
    std::array<Floats, 2> x1{}, x2{}, y1{}, y2{};
    x1[0] = Floats{float(low_.x1), float(mid_.x1), 0.0f, 0.0f};
    x2[0] = Floats{float(low_.x2), float(mid_.x2), 0.0f, 0.0f};
    y1[0] = Floats{float(low_.y1), float(mid_.y1), 0.0f, 0.0f};
    y2[0] = Floats{float(low_.y2), float(mid_.y2), 0.0f, 0.0f};
    std::array<std::size_t, kSegments> start{};
    for (std::size_t k = 1; k < kSegments; ++k) {
        start[k] = k * kLength - kWarmUpGroups;
    }
    for (std::size_t step = 0; step < kLength + kWarmUpGroups; ++step) {
        for (std::size_t v = 0; v < 2; ++v) {
            const std::size_t p = start[2 * v] + step;
            const std::size_t q = start[2 * v + 1] + step;
            const Floats x{means[p], means[p], means[q], means[q]};
            const Floats y = ((b0 * x + b1 * x1[v]) + (b2 * x2[v] - a2 * y2[v])) - a1 * y1[v];
            x2[v] = x1[v];
            x1[v] = x;
            y2[v] = y1[v];
            y1[v] = y;
            storeLaneHalves(out + 2 * p, out + 2 * q, y);
        }
    }
    // The last stretch ends at the chunk's end: its state goes on.
    low_.x1 = double(x1[1][2]);
    low_.x2 = double(x2[1][2]);
    low_.y1 = double(y1[1][2]);
    low_.y2 = double(y2[1][2]);
    mid_.x1 = double(x1[1][3]);
    mid_.x2 = double(x2[1][3]);
    mid_.y1 = double(y1[1][3]);
    mid_.y2 = double(y2[1][3]);
}

void BandEnvelopes::RunChunk(std::size_t groups) {
    // The filters run on groups of samples: both cut-offs lie well below the
    // group rate's Nyquist frequency, and a group's mean is a mild low-pass
    // of its own.
    const float* means = groupMeans_.data();
    const float* spreads = groupSpreads_.data();
    if (groups == kChunkGroups) {
        runStretches();
    } else {
        for (std::size_t p = 0; p < groups; ++p) {
            const auto mean = double(means[p]);
            storeNarrowed(filtered_.data() + 2 * p, FilterLanes{low_.Run(mean), mid_.Run(mean)});
        }
    }
    // Each frame's sums over its groups, four groups to a vector of lanes.
    // A group's squares add up to its size times the mean's square plus its
    // spread; the lows and mids stand for every sample of their group.
    const float* filtered = filtered_.data();
    constexpr float kSamples = kGroupSamples;
    const std::size_t firstFrame = whole_.size();
    const std::size_t frames = groups / kFrameGroups;
    for (std::vector<float>& e : energies_) {
        e.resize(firstFrame + frames);
    }
    whole_.resize(firstFrame + frames);
    std::array<float*, kBands> bandOut{};
    for (std::size_t b = 0; b < kBands; ++b) {
        bandOut[b] = energies_[b].data() + firstFrame;
    }
    float* wholeOut = whole_.data() + firstFrame;
    for (std::size_t first = 0; first < groups; first += kFrameGroups) {
        Floats low{}, mid{}, high{}, whole{};
        for (std::size_t q = first; q < first + kFrameGroups; q += 4) {
            const auto [l, t] = SplitEvenOdd(filtered + 2 * q);
            const Floats m = LoadLanes(means + q);
            const Floats spread = LoadLanes(spreads + q);
            const Floats between = t - l;
            const Floats above = m - t;
            low += l * l;
            mid += between * between;
            high += kSamples * (above * above) + spread;
            whole += kSamples * (m * m) + spread;
        }
        auto total = [](const Floats& lanes) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); };
        const std::size_t frame = first / kFrameGroups;
        bandOut[0][frame] = kSamples * total(low);
        bandOut[1][frame] = kSamples * total(mid);
        bandOut[2][frame] = total(high);
        wholeOut[frame] = total(whole);
    }
}

} // namespace tw
