#pragma once

// BandEnvelopes: the energy of a track in three frequency bands (lows below
// about 150 Hz, mids up to about 2 kHz, highs above) and as a whole, summed over short
// frames of 64 samples (1.45 ms at 44100 Hz), collected while the analysis
// decodes the track. The steady-grid fit (SteadyBeatGrid) finds its onsets in
// them; the short frames let it place an onset to a millisecond or two.
//
// Filters run in single precision on the mono mix, at a quarter of the rate
// (the slower one's poles lie well inside the unit circle there, and a
// frame's energy is a float in the end).
// The mono samples are gathered in groups of four, each summarised in single
// precision (its mean, and its samples' squared distances from it for the
// energies above the filters), into chunks of kChunkGroups groups; a chunk's
// filtering runs in kSegments stretches side by side (the recursions of one
// filter wait on each other, those of different stretches do not): the first
// stretch goes on from the filters' state, each other one starts at rest
// kWarmUpGroups groups before its stretch, by which time its start has died
// away to far below the precision of a frame's energy (the slower filter's
// response falls by 30 nepers over that many groups); two stretches share a
// vector register (both filters of each). Then each frame's sums run in four
// independent lanes (its 16 groups' terms are all positive). The memory is
// 16 bytes per 64 samples (about 6.6 MB for a ten-minute track) and a
// chunk's 0.25 MB of work space, all taken from the thread's AnalysisWorkArea
// and given back to it when the envelopes go.
//
// Threads: used by one thread (the analysis thread); not real-time.

#include <array>
#include <cstddef>
#include <vector>

namespace tw {

// A second-order low-pass (Butterworth response) in direct form I.
struct LowPassBiquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    LowPassBiquad(double cutoffHz, double sampleRateHz);
    double Run(double x) {
        // The last output enters last, so that only one product and one
        // difference wait on it.
        const double y = ((b0 * x + b1 * x1) + (b2 * x2 - a2 * y2)) - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Receives the mono means of the groups of kGroupSamples frames in order, as
// they are summarised (another detector can build on them instead of
// mixing the samples down again).
class GroupMeanSink {
public:
    virtual void AddGroupMeans(const float* means, std::size_t count) = 0;

protected:
    ~GroupMeanSink() = default;
};

class BandEnvelopes {
public:
    static constexpr int kBands = 3;
    static constexpr double kSampleRateHz = 44100.0;
    static constexpr unsigned kFrameSamples = 64;
    static constexpr double kFrameSeconds = kFrameSamples / kSampleRateHz;
    // Below this the lows band; up to kMidTopHz the mids; above, the highs.
    static constexpr double kLowTopHz = 150.0;
    static constexpr double kMidTopHz = 2000.0;
    // The filters run on the means of groups of this many samples.
    static constexpr unsigned kGroupSamples = 4;
    static constexpr double kFilterDecimation = kGroupSamples;

    static constexpr unsigned kFrameGroups = kFrameSamples / kGroupSamples;
    static constexpr std::size_t kChunkGroups = 16384;
    static constexpr std::size_t kSegments = 4;
    static constexpr std::size_t kWarmUpGroups = 512;
    static_assert(kChunkGroups % (kSegments * kFrameGroups) == 0);
    static_assert(kChunkGroups / kSegments >= 2 * kWarmUpGroups);

    BandEnvelopes();
    ~BandEnvelopes();
    BandEnvelopes(const BandEnvelopes&) = delete;
    BandEnvelopes& operator=(const BandEnvelopes&) = delete;

    // Feeds `frames` frames of interleaved stereo at 44100 Hz.
    void Process(const float* interleaved, std::size_t frames);
    // From now on every group's mean also goes to `sink` (null: nowhere).
    void SetGroupMeanSink(GroupMeanSink* sink) { sink_ = sink; }
    // Filters what was fed and not yet filtered; call at the end, before
    // reading the frames.
    void Finish();

    // The frames filtered so far (after Finish, every complete frame; a last
    // partial frame is not counted).
    std::size_t FrameCount() const { return energies_[0].size(); }
    // Band `band`'s energy (sum of squares of the filtered mono mix) per frame.
    const std::vector<float>& Energies(int band) const { return energies_[std::size_t(band)]; }
    // The whole mono mix's energy (sum of squares) per frame.
    const std::vector<float>& WholeEnergies() const { return whole_; }

private:
    // Filters the first `groups` waiting groups (whole frames) and appends
    // their frames' energies.
    void RunChunk(std::size_t groups);
    // Appends a group of kGroupSamples interleaved stereo frames to the
    // waiting groups.
    void addGroup(const float* frames);
    // Filters a whole chunk of waiting groups, its stretches side by side.
    void runStretches();

    // The lows (lane 0) and the mids' top filter (lane 1) of one group.
    using FilterLanes = double __attribute__((vector_size(16)));

    LowPassBiquad low_;
    LowPassBiquad mid_;
    // The groups of mono samples waiting to be filtered (room for a chunk):
    // each group's mean and the sum of its samples' squared distances from
    // the mean (their energy above what the filters see).
    std::vector<float> groupMeans_;
    std::vector<float> groupSpreads_;
    std::size_t groupCount_ = 0;
    // The first frames of a group whose last have not come yet.
    std::array<float, 2 * kGroupSamples> partialGroup_{};
    unsigned partialCount_ = 0;
    // The filters' outputs over a chunk, by group, in single precision: the
    // lows' and the mids' top filter's output of group p at 2p and 2p + 1.
    std::vector<float> filtered_;
    GroupMeanSink* sink_ = nullptr;
    std::array<std::vector<float>, kBands> energies_;
    std::vector<float> whole_;
};

} // namespace tw
