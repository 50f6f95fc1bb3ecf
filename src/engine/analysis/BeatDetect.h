#pragma once

// BeatDetect: finds the beats of a whole track fed to it once from start to
// end. It collects onsets in the three lowest octave bands of every
// 1024-sample window (TestBeatDetect), estimates the beat period with
// BpmEstimator (or, when that finds nothing or is not fed, from the onsets'
// spacing), scores the onsets against that period, links the best
// into the longest chain that keeps the beat and lays an even grid along it.
//
// Input is analysed in 20-second blocks, as it arrives (nothing is copied);
// what a final part shorter than a block gave (onsets, tempo levels) is
// dropped, so that part is counted in the time fed but never analysed, and a
// track under 20 s gets no beats. The detection level (the engine
// preference) sets the work: below 0 nothing, 1 onsets only, 2 and above also
// the BPM estimator.
//
// Threads: used by one thread (the analysis thread); nothing here is real-time.

#include "engine/analysis/BeatArray.h"
#include "engine/analysis/BpmEstimator.h"
#include "engine/analysis/TestBeatDetect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

class BeatDetect {
public:
    static constexpr int kSampleRateHz = 44100;
    static constexpr int kChannels = 2;
    static constexpr double kFloatsPerSecond = 88200.0;
    // 20 s of interleaved stereo.
    static constexpr unsigned kBlockFloats = 1764000;
    static constexpr float kBlockSeconds = 20.0f;
    static constexpr int kOnsetBands = 3;
    static constexpr unsigned kInitialGridCapacity = 128;
    // Grid beats beyond the expected count reserved up front.
    static constexpr unsigned kGridSpareBeats = 100;
    // Fractions of the expected beat count that the onsets must reach.
    static constexpr float kEnoughOnsetsFraction = 0.75f;
    static constexpr float kEnoughGoodOnsetsFraction = 0.5f;
    // The onsets must span this fraction of the track.
    static constexpr float kOnsetSpanFraction = 0.5f;

    // Where the tempo estimate comes from at level 2 and above: the
    // detector's own BpmEstimator fed as the audio arrives, or the caller,
    // who works it out from the same complete blocks (AnalysedFrames) and
    // hands it to FinalizePeriod.
    enum class TempoEstimate { Own, Given };
    // Where the onset detector's group sums come from: its own mono mix of
    // the samples fed, or the caller, who hands it the mono means of every
    // four frames (AddGroupMeans) as well as feeding the samples.
    enum class GroupSums { Own, FromMeans };

    // `level`: the beat detection level (see above).
    explicit BeatDetect(int level, TempoEstimate tempo = TempoEstimate::Own, GroupSums sums = GroupSums::Own);
    // At the level the engine preference sets.
    BeatDetect();
    ~BeatDetect();
    BeatDetect(const BeatDetect&) = delete;
    BeatDetect& operator=(const BeatDetect&) = delete;

    // Feeds `count` floats of interleaved stereo at 44100 Hz (the middle
    // argument is not used).
    void Process(const float* data, unsigned unused, unsigned count);
    // With GroupSums::FromMeans: the mono means of the next `count` groups of
    // four frames, in order from the start of the track (the sum of eight
    // frames is four times the sum of two means).
    void AddGroupMeans(const float* means, std::size_t count);
    // Works out the period and the grid from everything fed.
    void Finalize();
    // Works out the period alone (no chain, no grid), for a caller that
    // reads nothing else; with a given tempo estimate, `givenBpm` is it (0:
    // none found). With a tempo estimate the onsets are looked for only
    // until the first (GetOnsets is complete after Finalize).
    void FinalizePeriod(float givenBpm = 0.0f);
    // The frames of the complete blocks fed, the only ones analysed.
    std::uint64_t AnalysedFrames() const { return analysedFrames_; }

    // The grid (ascending seconds), owned by the detector; null and 0 when none.
    const float* GetBeats(unsigned& count) const;
    // Seconds per beat; 0 or below when no period was found.
    float GetSPB() const { return spb_; }
    bool HasBeats() const { return !grid_.empty(); }
    void AddBeatTime(float seconds);

    int GetLevel() const { return level_; }
    float GetTimeFed() const { return timeFed_; }
    // The band the period was taken from when the onsets had to give it.
    int GetChosenBand() const { return chosenBand_; }
    const BeatArray& GetOnsets(int band) const { return onsets_[std::size_t(band)]; }

    // Lays grid beats `spb` apart between two times, each moved onto an onset
    // of `onsets` (searched from index `index`) within 0.04 s: backwards from
    // `to` while the grid is empty (then put in ascending order), otherwise
    // forwards from `from`. Nothing in the analysis calls it.
    void AddBeats(float from, float to, unsigned index, float spb, const BeatArray& onsets);

private:
    // Feeds `floats` floats that do not cross the end of the current block.
    void FeedWithinBlock(const float* data, unsigned floats);
    void CollectOnsets(const float* data, unsigned floats);
    // Adds the sums of `groups` groups of kGroupFrames frames each;
    // analyses each window they fill.
    void AddGroups(const float* frames, unsigned groups);
    // Works out the low bins of the window just filled, for later.
    void AnalyseWindow();
    // Runs the band analysis over the kept windows of the complete blocks
    // not yet analysed, adding their onsets; with `untilFirstOnset`, stops
    // after the first window that gives one. True when an onset was added.
    bool DetectOnsets(bool untilFirstOnset);
    void OnsetAnalize3();
    bool AreOnsetsGoodEnough() const;

    int level_;
    TempoEstimate tempo_;
    GroupSums sums_;
    // The first mean of a group of eight frames whose second has not come.
    float pendingMean_ = 0.0f;
    bool meanPending_ = false;
    std::uint64_t analysedFrames_ = 0;
    // Floats of the current block fed so far.
    unsigned blockFill_ = 0;
    float timeFed_ = 0.0f;
    float blockStart_ = 0.0f;
    std::vector<float> grid_;
    // The window being filled, as its group sums, and the frames of a
    // group fed in pieces.
    static constexpr unsigned kGroupFrames = unsigned(TestBeatDetect::kDirectGroupSamples);
    std::array<float, TestBeatDetect::kWindowSamples / kGroupFrames> groupSums_{};
    unsigned groupsFilled_ = 0;
    std::array<float, 2 * kGroupFrames> partialGroup_{};
    unsigned partialFrames_ = 0;
    unsigned windowCount_ = 0;
    int chosenBand_ = 0;
    float spb_ = -1.0f;
    std::array<BeatArray, kOnsetBands> onsets_;
    // The low bins of every window fed (TestBeatDetect::kDirectBinValues
    // each) and how many windows the band analysis has gone through.
    std::vector<float> windowBins_;
    std::size_t detectedWindows_ = 0;
    BpmEstimator bpm_;
    // The estimator's levels that complete blocks gave.
    std::size_t bpmHops_ = 0;
    // Only the bands the onsets are collected from.
    TestBeatDetect bands_{TestBeatDetect::kWindowSamples, TestBeatDetect::kSampleRateHz, kOnsetBands};
};

} // namespace tw
