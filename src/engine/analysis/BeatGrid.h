#pragma once

// The beat detector's rules as pure functions of onset lists: estimating a
// beat period from the spacing of onsets, choosing the band to trust,
// chaining onsets that keep the beat, and laying the evenly spaced grid along
// the chain. Times are seconds; a period (SPB) is seconds per beat.

#include "engine/analysis/BeatArray.h"

#include <array>
#include <vector>

namespace tw {

// Onset pairs this close or closer are skipped (seconds).
inline constexpr float kMinOnsetPairSeconds = 0.2f;
// The first pair of an onset farther apart than this ends that onset's pairs.
inline constexpr float kMaxOnsetPairSeconds = 2.0f;
// Intervals are folded by octaves into (kFoldLowSeconds, kFoldHighSeconds].
inline constexpr float kFoldLowSeconds = 0.4f;
inline constexpr float kFoldHighSeconds = 0.8f;
// Candidates this close count as the same interval.
inline constexpr float kSameIntervalSeconds = 0.001f;
// Each candidate is compared with this many neighbours on either side.
inline constexpr int kIntervalNeighbourhood = 180;
// Two periods agree when they differ by less than this.
inline constexpr float kPeriodsAgreeSeconds = 0.001f;
// Band 0 is trusted over a count this fraction of the expected beats.
inline constexpr float kTrustedOnsetFraction = 0.75f;
// Band 0's score weighs this much more when no periods agree.
inline constexpr float kBandZeroScoreWeight = 5.0f;
// A chain is not continued over a gap longer than this.
inline constexpr float kMaxChainGapSeconds = 45.0f;
// An onset joins a chain within this distance of the expected beat, which
// is moved on while it lies more than kChainLeadSeconds before the onset.
inline constexpr float kChainHitSeconds = 0.05f;
inline constexpr float kChainLeadSeconds = 0.04f;
// The grid's first beat may fall this short of the chain's first onset.
inline constexpr float kGridStartSlackSeconds = 0.0001f;

// `seconds` (above 0) doubled while at most kFoldLowSeconds and halved while
// above kFoldHighSeconds.
float FoldBeatInterval(float seconds);

struct IntervalCandidate {
    float seconds = 0.0f; // folded interval
    float power = 0.0f;   // mean onset power of the pair
};

// Every pair of onsets i < j whose distance d is above kMinOnsetPairSeconds,
// the pairs of i ending at the first d above kMaxOnsetPairSeconds, folded,
// with the pair's mean power; ascending by interval, an equal interval
// placed before those added earlier (as BeatArray::AddOrdered places it).
std::vector<IntervalCandidate> CollectIntervalCandidates(const BeatArray& onsets);

struct PeriodEstimate {
    float spb = 0.0f;
    float score = 0.0f;
};

// The most frequent interval among the candidates from the third on, each
// compared with its kIntervalNeighbourhood neighbours, weighted by power and
// by how densely the band's onsets lie; zeros when the band has fewer than
// two onsets or no candidate scores.
PeriodEstimate EstimatePeriodFromOnsets(const BeatArray& onsets);
// The same with the detector's outputs by reference (and its diagnostic lines).
void CalculateSPB(const BeatArray& onsets, float& spb, float& score);

// Which of bands 0 … 2 to take the period from, given each band's estimate and
// onset count and the seconds fed.
int ChooseOnsetBand(const std::array<PeriodEstimate, 3>& estimates, const std::array<unsigned, 3>& counts,
                    float timeFedSeconds);

// Indices (into the ascending `times`) of the longest chain of onsets that
// keeps the period: each member within kChainHitSeconds of a whole number of
// periods after the previous member, no gap over kMaxChainGapSeconds. The first
// longest chain on ties; empty when there are no times.
std::vector<unsigned> FindLongestBeatChain(const float* times, unsigned count, float spb);

// The beat grid along a chain (ascending member times): whole periods back
// from the first member towards 0 and forward to it, each gap between members
// split into the nearest whole number of equal beats (a gap under half a
// period adds none), then whole periods on until `timeFedSeconds` is reached
// (the last beat may lie at or just past it). Empty for an empty chain or a
// period not above 0.
std::vector<float> BuildBeatGrid(const std::vector<float>& chainTimes, float spb, float timeFedSeconds);

} // namespace tw
