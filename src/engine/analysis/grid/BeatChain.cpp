#include "engine/analysis/grid/BeatChain.h"

#include "engine/analysis/AnalysisWorkArea.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tw {
namespace {

using Doubles = double __attribute__((vector_size(16)));
using DoubleMask = std::int64_t __attribute__((vector_size(16)));
constexpr std::size_t kDoublesPerVector = sizeof(Doubles) / sizeof(double);

Doubles loadDoubles(const double* from) {
    Doubles out;
    std::memcpy(&out, from, sizeof(out));
    return out;
}

// The root mean square of the onsets: each beat's own score is its onset over it.
double onsetSpread(const std::vector<float>& coarseOnsets) {
    double sq = 0.0;
    for (float v : coarseOnsets) {
        sq += double(v) * double(v);
    }
    return std::sqrt(sq / double(coarseOnsets.size()));
}

// The penalty of each gap from `shortest` to `longest` frames for straying
// from the period, stored in reverse (the penalty of gap `d` at `longest - d`).
std::vector<double> reversedGapPenalties(double periodFrames, int shortest, int longest, double tightness) {
    std::vector<double> penalty(std::size_t(longest) + 1, 0.0);
    for (int d = shortest; d <= longest; ++d) {
        const double l = std::log(double(d) / periodFrames);
        penalty[std::size_t(d)] = tightness * l * l;
    }
    std::vector<double> reversedPenalty(penalty.size());
    for (int m = 0; m <= longest; ++m) {
        reversedPenalty[std::size_t(m)] = penalty[std::size_t(longest - m)];
    }
    return reversedPenalty;
}

// Frame `t`'s best predecessor: its value (score less the gap's penalty) and
// its gap, -1 when no predecessor lies within reach.
struct Predecessor {
    double best = -std::numeric_limits<double>::infinity();
    int gap = -1;
};
// The best value first, as a maximum in lanes, then the first (smallest) gap
// that reaches it, its value worked out the same way. Both run over the
// predecessors' frames forwards, with the penalties stored in reverse (the
// penalty of frame `t`'s predecessor `j` at reversedPenalty[j + longest - t]),
// so that the lanes load consecutive values of each.
Predecessor bestPredecessor(const std::vector<double>& score, const std::vector<double>& reversedPenalty,
                            int t, int shortest, int longest) {
    constexpr int kLanes = 8;
    const int last = std::min(longest, t);
    double best = -std::numeric_limits<double>::infinity();
    int gap = -1;
    if (last >= shortest) {
        const double* pastScore = score.data();
        const double* pastPenalty = reversedPenalty.data() + (longest - last);
        const int lo = t - last;
        const int count = last - shortest + 1;
        // Predecessor lo + i: its gap is last - i.
        auto valueOf = [&](int i) {
            return pastScore[lo + i] - pastPenalty[i];
        };
        constexpr Doubles kNone{-std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
        std::array<Doubles, kLanes / kDoublesPerVector> laneBest;
        laneBest.fill(kNone);
        int i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t q = 0; q < laneBest.size(); ++q) {
                const int at = i + int(q * kDoublesPerVector);
                const Doubles v = loadDoubles(pastScore + lo + at) - loadDoubles(pastPenalty + at);
                laneBest[q] = v > laneBest[q] ? v : laneBest[q];
            }
        }
        for (; i < count; ++i) {
            const double v = valueOf(i);
            best = v > best ? v : best;
        }
        for (const Doubles& lanes : laneBest) {
            for (std::size_t k = 0; k < kDoublesPerVector; ++k) {
                best = lanes[k] > best ? lanes[k] : best;
            }
        }
        // The smallest gap is the latest predecessor: the block of
        // lanes that holds it first, from the end, then its place there.
        i = count;
        const Doubles bestLanes{best, best};
        for (; i >= kLanes; i -= kLanes) {
            DoubleMask found{};
            for (std::size_t q = 0; q < kLanes / kDoublesPerVector; ++q) {
                const int at = i - kLanes + int(q * kDoublesPerVector);
                const Doubles v = loadDoubles(pastScore + lo + at) - loadDoubles(pastPenalty + at);
                found |= v == bestLanes;
            }
            if ((found[0] | found[1]) != 0) {
                break;
            }
        }
        for (--i; valueOf(i) != best; --i) {
        }
        gap = last - i;
    }
    return {best, gap};
}

// The chain that ends at the best-scoring frame of the last period, followed back.
std::vector<int> backtrackBeats(const std::vector<double>& score, const std::vector<int>& previous,
                                double periodFrames) {
    std::vector<int> beats;
    const auto n = int(score.size());
    int last = n - 1;
    for (int t = std::max(0, n - int(std::lround(periodFrames))); t < n; ++t) {
        if (score[std::size_t(t)] > score[std::size_t(last)]) {
            last = t;
        }
    }
    for (int t = last; t >= 0; t = previous[std::size_t(t)]) {
        beats.push_back(t);
    }
    std::reverse(beats.begin(), beats.end());
    return beats;
}

} // namespace

std::vector<int> TrackBeatFrames(const std::vector<float>& coarseOnsets, double periodFrames,
                                 const BeatChainTuning& tuning) {
    const auto n = int(coarseOnsets.size());
    if (n == 0 || !(periodFrames >= 2.0)) {
        return {};
    }
    const double spread = onsetSpread(coarseOnsets);
    if (!(spread > 0.0)) {
        return {};
    }
    const int shortest = std::max(1, int(std::lround(periodFrames * 0.5)));
    const int longest = std::max(shortest, int(std::lround(periodFrames * 2.0)));
    const std::vector<double> reversedPenalty =
        reversedGapPenalties(periodFrames, shortest, longest, tuning.tightness);
    WorkBuffer<double> scoreBuffer{std::size_t(n)};
    std::vector<double>& score = *scoreBuffer;
    WorkBuffer<int> previousBuffer{std::size_t(n)};
    std::vector<int>& previous = *previousBuffer;
    std::fill(previous.begin(), previous.end(), -1);
    for (int t = 0; t < n; ++t) {
        const auto [best, gap] = bestPredecessor(score, reversedPenalty, t, shortest, longest);
        const int from = gap >= 0 ? t - gap : -1;
        const double own = double(coarseOnsets[std::size_t(t)]) / spread;
        if (from >= 0 && best > 0.0) {
            score[std::size_t(t)] = own + best;
            previous[std::size_t(t)] = from;
        } else {
            score[std::size_t(t)] = own;
        }
    }
    return backtrackBeats(score, previous, periodFrames);
}

} // namespace tw
