/*
 * Turns onset times into a beat period and then into a list of beat times, keeping no state
 * between calls. For the period, onsets are paired, their distances folded and sorted so that like
 * intervals lie together, and the candidate with the best weighted count of close neighbours wins;
 * findPeriod does this for both public estimate functions. ChooseOnsetBand then compares the
 * estimates of three bands. The chain comes back as indices but the grid takes times, so a caller
 * looks the times up in between. Pairing and chaining stop early on distance, so onset times must
 * ascend.
 */
#include "engine/analysis/BeatGrid.h"

#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

float FoldBeatInterval(float seconds) {
    // Zero, negative and infinite values would never leave the loops below, so they go back
    // unchanged, as does NaN.
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) {
        return seconds;
    }
    // The lower bound is excluded and the upper one kept: 0.4 becomes 0.8 and stays there, while
    // 1.7 goes to 0.85 and then 0.425.
    while (seconds <= kFoldLowSeconds) {
        seconds *= 2.0f;
    }
    while (seconds > kFoldHighSeconds) {
        seconds *= 0.5f;
    }
    return seconds;
}

std::vector<IntervalCandidate> CollectIntervalCandidates(const BeatArray& onsets) {
    struct Numbered {
        IntervalCandidate candidate;
        // Position in order of discovery; std::sort does not keep equal elements in place, so the
        // tie needs a key of its own.
        std::size_t order;
    };
    std::vector<Numbered> all;
    const unsigned n = onsets.GetNumBeats();
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = i + 1; j < n; ++j) {
            const float d = onsets.GetTime(j) - onsets.GetTime(i);
            if (d <= kMinOnsetPairSeconds) {
                continue;
            }
            // Times ascend, so every later j would be farther away still.
            if (d > kMaxOnsetPairSeconds) {
                break;
            }
            const float power = (onsets.GetPower(i) + onsets.GetPower(j)) * 0.5f;
            all.push_back({{FoldBeatInterval(d), power}, all.size()});
        }
    }
    // Inserting one by one before equal values puts equal intervals in the
    // reverse of the order they were found.
    std::sort(all.begin(), all.end(), [](const Numbered& a, const Numbered& b) {
        if (a.candidate.seconds != b.candidate.seconds) {
            return a.candidate.seconds < b.candidate.seconds;
        }
        return a.order > b.order;
    });
    std::vector<IntervalCandidate> out;
    out.reserve(all.size());
    for (const Numbered& x : all) {
        out.push_back(x.candidate);
    }
    return out;
}

namespace {

struct Winner {
    bool found = false;
    float spb = 0.0f;
    float score = 0.0f;
    std::size_t candidates = 0;
};

// Scores each candidate by its close neighbours times its power, divided by the size of the window
// compared. With 5 candidates, 3 close ones and a power of 0.5 the score is 3 * 0.5 / 5 = 0.3.
Winner findPeriod(const BeatArray& onsets) {
    Winner w;
    if (onsets.GetNumBeats() < 2) {
        return w;
    }
    const std::vector<IntervalCandidate> c = CollectIntervalCandidates(onsets);
    w.candidates = c.size();
    const std::ptrdiff_t count = std::ptrdiff_t(c.size());
    float best = 0.0f;
    std::ptrdiff_t bestIndex = -1;
    for (std::ptrdiff_t j = 2; j < count; ++j) {
        // Signed indices let j minus the neighbourhood go below zero before it is clamped.
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, j - kIntervalNeighbourhood);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(count - 1, j + kIntervalNeighbourhood);
        const float v = c[std::size_t(j)].seconds;
        // The candidates are ascending: the close ones lie next to j.
        int f = 0;
        for (std::ptrdiff_t i = j - 1;
             i >= lo && std::fabs(c[std::size_t(i)].seconds - v) < kSameIntervalSeconds; --i) {
            ++f;
        }
        for (std::ptrdiff_t i = j + 1;
             i <= hi && std::fabs(c[std::size_t(i)].seconds - v) < kSameIntervalSeconds; ++i) {
            ++f;
        }
        const float g = float(f) * c[std::size_t(j)].power / float(hi - lo + 1);
        // Strictly greater, so the shortest of equally scored intervals wins, and a candidate with
        // no close neighbour never does.
        if (g > best) {
            best = g;
            bestIndex = j;
        }
    }
    if (bestIndex < 0) {
        return w;
    }
    // Sparse bands (long mean spacing) and dense ones are weighed back.
    const float m = onsets.GetTime(onsets.GetNumBeats() - 1) / float(onsets.GetNumBeats());
    // The mean spacing counts from time 0, not from the first onset. A spacing of 0.25 s halves
    // the score, as does 2 s; from 0.5 to 1 s it stays as it is. Only the score changes, which
    // matters when bands are compared.
    if (m < 0.5f) {
        best *= 2.0f * m;
    } else if (m > 1.0f) {
        best /= m;
    }
    w.found = true;
    w.spb = c[std::size_t(bestIndex)].seconds;
    w.score = best;
    return w;
}

} // namespace

PeriodEstimate EstimatePeriodFromOnsets(const BeatArray& onsets) {
    const Winner w = findPeriod(onsets);
    return w.found ? PeriodEstimate{w.spb, w.score} : PeriodEstimate{};
}

void CalculateSPB(const BeatArray& onsets, float& spb, float& score) {
    const Winner w = findPeriod(onsets);
    spb = w.found ? w.spb : 0.0f;
    score = w.found ? w.score : 0.0f;
    if (w.found) {
        engineDebugLog("Got an SPB of %.5f, with a score of %.5f, total diffs %i, total onsets %i", double(spb),
                  double(score), int(w.candidates), int(onsets.GetNumBeats()));
        engineDebugLog("--------------------");
    }
}

int ChooseOnsetBand(const std::array<PeriodEstimate, 3>& e, const std::array<unsigned, 3>& n,
                    float timeFedSeconds) {
    auto agree = [&](int a, int b) {
        return std::fabs(e[std::size_t(a)].spb - e[std::size_t(b)].spb) < kPeriodsAgreeSeconds;
    };
    // With 180 s fed and a period of 0.5 s, band 0 needs 0.75 * 180 / 0.5 = 270 onsets. Without a
    // period the infinite count can't be reached.
    const float expected = e[0].spb > 0.0f ? kTrustedOnsetFraction * timeFedSeconds / e[0].spb
                                           : std::numeric_limits<float>::infinity();
    const bool zeroTrusted = float(n[0]) >= expected;
    const bool a01 = agree(0, 1);
    const bool a12 = agree(1, 2);
    const bool a02 = agree(0, 2);
    // Agreement does not carry over: 0.5000, 0.5008 and 0.5016 agree in neighbouring pairs but not
    // end to end, so all three pairs are tested, and the order of the cases below decides.
    if (a01 && a12 && a02) {
        if (zeroTrusted || (n[0] > n[1] && n[0] > n[2])) {
            return 0;
        }
        return n[1] > n[2] ? 1 : 2;
    }
    if (a01) {
        return zeroTrusted || n[0] > n[1] ? 0 : 1;
    }
    if (a12) {
        return n[1] > n[2] ? 1 : 2;
    }
    if (a02) {
        return zeroTrusted || n[0] > n[2] ? 0 : 2;
    }
    const float s0 = e[0].score * kBandZeroScoreWeight;
    const float s1 = e[1].score;
    const float s2 = e[2].score;
    if (s0 > s1 && s0 > s2) {
        return 0;
    }
    // Band 0 beats band 1 but not band 2 here, so band 2 is at least as high as both.
    if (s0 > s1) {
        return 2;
    }
    return s1 > s2 ? 1 : 2;
}

// Grows a chain greedily from each onset that no earlier chain has taken, so chains never share an
// onset.
std::vector<unsigned> FindLongestBeatChain(const float* times, unsigned count, float spb) {
    std::vector<unsigned> best;
    if (count == 0 || !(spb > 0.0f)) {
        return best;
    }
    std::vector<int> owner(count, -1);
    std::vector<unsigned> chain;
    for (unsigned p = 0; p < count; ++p) {
        if (owner[p] != -1) {
            continue;
        }
        owner[p] = int(p);
        chain.assign(1, p);
        float last = times[p];
        float next = times[p] + spb;
        for (unsigned q = p + 1; q < count; ++q) {
            if (owner[q] != -1) {
                continue;
            }
            if (times[q] - last > kMaxChainGapSeconds) {
                break;
            }
            // Skips beats that had no onset. Afterwards the expected beat is at most 0.04 s before
            // the onset, so an onset may be 0.04 s late or just under 0.05 s early.
            while (next < times[q] - kChainLeadSeconds) {
                next += spb;
            }
            if (std::fabs(next - times[q]) < kChainHitSeconds) {
                chain.push_back(q);
                owner[q] = int(p);
                // Restarting from the onset itself keeps small tempo drift from adding up. With a
                // period of 0.5, a hit at 1.52 puts the next beat at 2.02. Another onset within
                // 0.04 s after the hit joins too, at zero periods.
                next = times[q];
                last = times[q];
            }
        }
        if (chain.size() > best.size()) {
            best = chain;
        }
    }
    return best;
}

std::vector<float> BuildBeatGrid(const std::vector<float>& chainTimes, float spb, float timeFedSeconds) {
    std::vector<float> grid;
    if (chainTimes.empty() || !(spb > 0.0f)) {
        return grid;
    }
    if (timeFedSeconds > 0.0f) {
        grid.reserve(std::size_t(timeFedSeconds / spb) + 100);
    }
    const float first = chainTimes.front();
    float g = first;
    // Finds the phase: from a first onset at 1.2 with a period of 0.5, g goes back to -0.3, and
    // the next loop lays 0.2, 0.7 and 1.2.
    while (g > 0.0f) {
        g -= spb;
    }
    // The slack stops a sum rounded to just under the first onset from adding a beat a whole
    // period past it.
    while (g < first - kGridStartSlackSeconds) {
        g += spb;
        grid.push_back(g);
    }
    // A chain starting at 0 still has its first onset as a beat.
    if (grid.empty()) {
        grid.push_back(g);
    }
    for (std::size_t m = 1; m < chainTimes.size(); ++m) {
        const float member = chainTimes[m];
        const float gap = member - g;
        const float k = std::floor(gap / spb + 0.5f);
        // A member within half a period of the last beat adds no beat (and
        // there is no count to divide the gap by).
        if (k >= 1.0f) {
            // Stretches the period to fit: from 1.2 to a member at 2.25 with a period of 0.5, k is
            // 2 and the step 0.525, giving 1.725 and 2.25.
            const float step = gap / k;
            for (int i = 1; i <= int(k); ++i) {
                grid.push_back(g + float(i) * step);
            }
        }
        // Moves on even when no beat was added, so the next gap is measured from this member and
        // not from the last beat laid.
        g = member;
    }
    // The test comes before the step: from 2.25 with 3 s fed, the beats are 2.75 and 3.25.
    while (g < timeFedSeconds) {
        g += spb;
        grid.push_back(g);
    }
    return grid;
}

} // namespace tw
