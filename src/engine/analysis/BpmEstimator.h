#pragma once

// BpmEstimator: the beat detector's tempo estimate from interleaved stereo at
// 44100 Hz: beats per minute, 0 when the audio shows no steady beat.
//
// How: the level of the mixed-down signal and of its lows every kHopFrames
// frames (about 345 per second), the rises of their logarithms summed as an
// onset envelope (the lows keep a bare low kick under a loud pad), and the
// envelope's autocorrelation at the lags of kSlowestBpm … kFastestBpm, each
// lag helped by the correlation at two and four times it (a comb) and
// weighted towards kPreferredBpm. The best lag, refined between its
// neighbours, is the beat period. A peak weaker than kMinPeakCorrelation of
// the envelope's own energy (noise, a pad, silence) gives 0.
//
// Threads: one estimator is used by one thread (the analysis thread).

#include <array>
#include <cstddef>
#include <vector>

namespace tw {

// Spacing of the estimator's beats that confirms a tripled tempo, as a
// fraction of that tempo.
inline constexpr float kThirdTempoTolerance = 0.03f;
// Fewer beats than this confirm nothing.
inline constexpr int kThirdTempoMinBeats = 8;

// For an estimator that answers a third of the tempo while its beats are
// spaced at the true one (as some do above about 150 BPM; this one does not):
// `bpm` times 3 when the median spacing of the ascending `beatSeconds` gives
// a tempo within kThirdTempoTolerance of 3 × bpm; otherwise `bpm`.
float CorrectThirdTempo(float bpm, const float* beatSeconds, int count);

class BpmEstimator {
public:
    static constexpr int kSampleRateHz = 44100;
    static constexpr unsigned kHopFrames = 128;
    static constexpr double kEnvelopeRateHz = double(kSampleRateHz) / kHopFrames;
    static constexpr double kSlowestBpm = 60.0;
    static constexpr double kFastestBpm = 200.0;
    static constexpr double kPreferredBpm = 125.0;
    static constexpr double kTempoSpreadOctaves = 1.0;
    static constexpr double kMinPeakCorrelation = 0.25;
    // The kick band: a one-pole low-pass at this frequency.
    static constexpr double kLowCutoffHz = 150.0;
    // The low-pass runs on means of this many frames (11025 Hz).
    static constexpr unsigned kLowGroupFrames = 4;

    BpmEstimator() = default;

    // `frames` frames of interleaved stereo at 44100 Hz.
    void inputSamples(const float* samples, unsigned frames);
    // Beats per minute, 0 when none was found.
    float getBpm() const;
    // The levels worked out so far (one per kHopFrames frames), and the
    // tempo of the first `hops` of them alone.
    std::size_t HopCount() const { return levels_.size(); }
    float BpmOfFirstHops(std::size_t hops) const;

private:
    // Adds the levels of one hop of kHopFrames interleaved frames.
    void AddHop(const float* hop);

    std::vector<float> levels_;    // mean square per hop
    std::vector<float> lowLevels_; // the same below about kLowCutoffHz
    float low_ = 0.0f;             // the low-pass filter's state
    std::array<float, 2 * kHopFrames> pending_{}; // a hop fed in pieces
    unsigned hopFill_ = 0;
};

// The tempo (BPM) from the first `hops` levels of the whole signal and of its
// lows, one each per kHopFrames frames (mean squares), as the estimator
// works it out from its own levels; 0 when none was found.
float BpmOfLevels(const std::vector<float>& levels, const std::vector<float>& lowLevels, std::size_t hops);

// The tempo (BPM) of an onset envelope sampled at `rateHz`, by the weighted
// autocorrelation described above; 0 when its peak is too weak.
double TempoOfOnsetEnvelope(const std::vector<float>& onsets, double rateHz);

} // namespace tw
