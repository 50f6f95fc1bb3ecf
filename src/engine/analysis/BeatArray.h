#pragma once

// BeatArray: the onsets one frequency band of the beat detector found, each
// with its time (seconds), its onset power, the score it earned against a
// beat period and the chain that owns it (-1: none). Used by the analysis
// thread only.

#include <vector>

namespace tw {

class BeatArray {
public:
    static constexpr unsigned kInitialCapacity = 64;
    static constexpr unsigned kGrowBy = 64;
    // An onset counts as hitting an expected beat time this close to it.
    static constexpr float kScoreHitSeconds = 0.04f;
    // How many beat periods before and after an onset are looked at.
    static constexpr int kScoreNeighbourBeats = 4;

    struct Beat {
        float time = 0.0f;
        float power = 0.0f;
        float score = 0.0f;
        int owner = -1;
    };

    BeatArray();

    unsigned GetNumBeats() const { return unsigned(beats_.size()); }
    // 0 (or -1 for the owner) for an index out of range.
    float GetTime(unsigned i) const;
    float GetPower(unsigned i) const;
    float GetScore(unsigned i) const;
    int OwningString(unsigned i) const;
    void SetUsed(unsigned i, int owner);
    void MultiplyPower(unsigned i, float factor);

    // Appends an onset (score 0, no owner).
    void AddBeat(float time, float power);
    // Inserts keeping the times ascending; an equal time goes before the
    // existing one.
    void AddOrdered(float value, float power);

    // Scores every onset by the other onsets that fall within
    // kScoreHitSeconds of the times 1 … 4 periods before and after it:
    // each such onset adds 0.5 + its power × the onset's own power.
    void ScoreBeatsUsingSPB(float spb);
    // The score at index count / 2 of the scores sorted ascending; 0 when empty.
    float GetMiddleScore() const;

private:
    void grow();

    std::vector<Beat> beats_;
};

} // namespace tw
