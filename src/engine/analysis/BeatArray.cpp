/*
 * Keeps one band's onsets in a vector and rates how well each agrees with a beat period. Scoring
 * searches by time, so the onsets must stand in ascending order: AddOrdered sees to that itself,
 * while AddBeat leaves it to its caller. Scoring has to come before GetMiddleScore, as a new
 * onset's score is 0.
 */
#include "engine/analysis/BeatArray.h"

#include "engine/util/FloatSort.h"

#include <algorithm>
#include <cmath>

namespace tw {

BeatArray::BeatArray() {
    beats_.reserve(kInitialCapacity);
}

float BeatArray::GetTime(unsigned i) const {
    return i < beats_.size() ? beats_[i].time : 0.0f;
}

float BeatArray::GetPower(unsigned i) const {
    return i < beats_.size() ? beats_[i].power : 0.0f;
}

float BeatArray::GetScore(unsigned i) const {
    return i < beats_.size() ? beats_[i].score : 0.0f;
}

int BeatArray::OwningString(unsigned i) const {
    return i < beats_.size() ? beats_[i].owner : -1;
}

void BeatArray::SetUsed(unsigned i, int owner) {
    if (i < beats_.size()) {
        beats_[i].owner = owner;
    }
}

void BeatArray::MultiplyPower(unsigned i, float factor) {
    if (i < beats_.size()) {
        beats_[i].power *= factor;
    }
}

// Asks for room in fixed steps (64, 128, 192 beats) before an insertion would make the vector
// choose its own growth.
void BeatArray::grow() {
    if (beats_.size() == beats_.capacity()) {
        beats_.reserve(beats_.capacity() + kGrowBy);
    }
}

void BeatArray::AddBeat(float time, float power) {
    grow();
    beats_.push_back(Beat{time, power, 0.0f, -1});
}

void BeatArray::AddOrdered(float value, float power) {
    grow();
    const auto at = std::lower_bound(beats_.begin(), beats_.end(), value,
                                     [](const Beat& b, float v) { return b.time < v; });
    beats_.insert(at, Beat{value, power, 0.0f, -1});
}

// For an onset at 10 s and a period of 0.5 s, the expected times are 8, 8.5, 9, 9.5, 10.5 … 12.
// Another at 10.52 s lies 0.02 s from 10.5 and hits: with powers 2 and 3 it adds 0.5 + 6.
void BeatArray::ScoreBeatsUsingSPB(float spb) {
    const std::size_t n = beats_.size();
    for (std::size_t b = 0; b < n; ++b) {
        const float tb = beats_[b].time;
        float expected[2 * kScoreNeighbourBeats];
        int e = 0;
        for (int m = -kScoreNeighbourBeats; m <= kScoreNeighbourBeats; ++m) {
            if (m != 0) {
                expected[e++] = tb + float(m) * spb;
            }
        }
        // The last onset at or before the earliest expected time, else the
        // first (onsets are kept in time order).
        const auto after = std::upper_bound(beats_.begin(), beats_.end(), expected[0],
                                            [](float v, const Beat& x) { return v < x.time; });
        const std::size_t start = after == beats_.begin() ? 0 : std::size_t(after - beats_.begin()) - 1;
        float score = 0.0f;
        for (std::size_t j = start; j < n; ++j) {
            const float tj = beats_[j].time;
            float nearest = INFINITY;
            for (float x : expected) {
                nearest = std::min(nearest, std::fabs(tj - x));
                // The expected times ascend, so the ones after this lie farther off.
                if (x > tj) {
                    break;
                }
            }
            if (nearest < kScoreHitSeconds) {
                score += 0.5f + beats_[b].power * beats_[j].power;
            }
            // Tested after scoring, so that an onset just past the last expected time can still
            // hit.
            if (tj > expected[2 * kScoreNeighbourBeats - 1]) {
                break;
            }
        }
        beats_[b].score = score;
    }
}

float BeatArray::GetMiddleScore() const {
    if (beats_.empty()) {
        return 0.0f;
    }
    std::vector<float> scores;
    scores.reserve(beats_.size());
    for (const Beat& b : beats_) {
        scores.push_back(b.score);
    }
    // Sorts a copy, as beats_ must stay in time order. Of four scores, index 2 is the upper middle
    // one.
    QuickFloatSort(scores.data(), unsigned(scores.size()));
    return scores[scores.size() / 2];
}

} // namespace tw
