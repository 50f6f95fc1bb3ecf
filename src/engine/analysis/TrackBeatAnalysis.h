#pragma once

// TrackBeatAnalysis: the beats and tempo of one track, fed once from start to
// end. Two detectors share the decoded audio: the onset-chain detector
// (BeatDetect), whose period is taken as the first guess, and the band
// envelopes that the steady-grid fit (SteadyBeatGrid) works on. The onset
// detector's tempo estimate is worked out from the envelopes (the levels of
// its complete 20-second blocks) rather than by a pass of its own over the
// samples, and only its period is worked out; its group sums too are built
// from the envelopes' means of every four frames rather than by mixing the
// samples down a second time. The result is the fitted grid, or nothing when
// the track has no steady beat. The buffers of both come from the thread's
// AnalysisWorkArea.
//
// The detection level (the engine preference) below 0 turns all of it off;
// at 1 the onset detector's period comes from its onsets alone.
//
// Threads: used by one thread (the analysis thread); not real-time.

#include "engine/analysis/BandEnvelopes.h"
#include "engine/analysis/BeatDetect.h"
#include "engine/analysis/SteadyBeatGrid.h"

#include <cstdint>
#include <vector>

namespace tw {

// The tempo estimate (BpmEstimator's way: the rises of the whole mix's and
// the lows' levels per kHopFrames frames) from the envelopes of the first
// `frames` frames; 0 when none was found.
float TempoOfEnvelopes(const BandEnvelopes& envelopes, std::uint64_t frames);

class TrackBeatAnalysis final : private GroupMeanSink {
public:
    explicit TrackBeatAnalysis(int level);
    // At the level the engine preference sets.
    TrackBeatAnalysis();
    TrackBeatAnalysis(const TrackBeatAnalysis&) = delete;
    TrackBeatAnalysis& operator=(const TrackBeatAnalysis&) = delete;

    // Feeds `frames` frames of interleaved stereo at 44100 Hz.
    void Process(const float* interleaved, unsigned frames);
    // Works out the grid from everything fed.
    void Finalize();

    // The grid in ascending seconds (empty when none) and its period (≤ 0: none).
    const std::vector<float>& Beats() const { return grid_.beats; }
    float SecondsPerBeat() const { return grid_.beats.empty() ? -1.0f : float(grid_.secondsPerBeat); }
    // How clearly the grid's beats stand out of the track's onsets.
    double Confidence() const { return grid_.confidence; }

private:
    // The envelopes' group means, handed on to the onset detector.
    void AddGroupMeans(const float* means, std::size_t count) override;

    BeatDetect chain_;
    BandEnvelopes envelopes_;
    SteadyGrid grid_;
};

} // namespace tw
