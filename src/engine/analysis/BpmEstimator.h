#pragma once

// BpmEstimator: the beat detector's tempo estimate, SoundTouch's BPMDetect
// (2 channels, 44100 Hz) fed whole 20-second blocks.
//
// BPMDetect (SoundTouch 2.3) answers a third of the tempo for steady tracks
// above about 150 BPM (58 for 174), although the beats it finds on the way are
// spaced at the true tempo. A period of three beats is no tempo of the music,
// so when its beats are spaced at three times its answer, the estimate is
// three times the answer (CorrectThirdTempo). Halves and doubles are left
// alone: the engine folds tempos into 70 … 150 BPM anyway.
//
// Threads: one estimator is used by one thread (the analysis thread).

#include <memory>

namespace soundtouch {
class BPMDetect;
}

namespace tw {

// Spacing of the estimator's beats that confirms a tripled tempo, as a
// fraction of that tempo.
inline constexpr float kThirdTempoTolerance = 0.03f;
// Fewer beats than this confirm nothing.
inline constexpr int kThirdTempoMinBeats = 8;

// `bpm` times 3 when the median spacing of the ascending `beatSeconds` gives
// a tempo within kThirdTempoTolerance of 3 × bpm; otherwise `bpm`.
float CorrectThirdTempo(float bpm, const float* beatSeconds, int count);

class BpmEstimator {
public:
    BpmEstimator();
    ~BpmEstimator();
    BpmEstimator(const BpmEstimator&) = delete;
    BpmEstimator& operator=(const BpmEstimator&) = delete;

    // `frames` frames of interleaved stereo at 44100 Hz.
    void inputSamples(const float* samples, unsigned frames);
    // Beats per minute, 0 when none was found.
    float getBpm();

private:
    std::unique_ptr<soundtouch::BPMDetect> detect_;
};

} // namespace tw
