#pragma once

// BandEnvelopes: the energy of a track in three frequency bands (lows below
// about 150 Hz, mids up to about 2 kHz, highs above), summed over short
// frames of 64 samples (1.45 ms at 44100 Hz), collected while the analysis
// decodes the track. The steady-grid fit (SteadyBeatGrid) finds its onsets in
// them; the short frames let it place an onset to a millisecond or two.
//
// Filters run in double precision on the mono mix, at half the rate, one
// frame at a time: the two filters' recursions first, then the frame's sums
// in independent lanes (so that they run in vector registers). The cost is
// two biquads per pair of samples, and the memory 12 bytes per 64 samples
// (about 5 MB for a ten-minute track).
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

class BandEnvelopes {
public:
    static constexpr int kBands = 3;
    static constexpr double kSampleRateHz = 44100.0;
    static constexpr unsigned kFrameSamples = 64;
    static constexpr double kFrameSeconds = kFrameSamples / kSampleRateHz;
    // Below this the lows band; up to kMidTopHz the mids; above, the highs.
    static constexpr double kLowTopHz = 150.0;
    static constexpr double kMidTopHz = 2000.0;
    // The filters run on the means of pairs of samples.
    static constexpr double kFilterDecimation = 2.0;

    BandEnvelopes();

    // Feeds `frames` frames of interleaved stereo at 44100 Hz.
    void Process(const float* interleaved, std::size_t frames);

    // Completed frames so far (a last partial frame is not counted).
    std::size_t FrameCount() const { return energies_[0].size(); }
    // Band `band`'s energy (sum of squares of the filtered mono mix) per frame.
    const std::vector<float>& Energies(int band) const { return energies_[std::size_t(band)]; }

private:
    // Filters the full frame of mono samples and appends its energies.
    void RunFrame();

    LowPassBiquad low_;
    LowPassBiquad mid_;
    // The mono samples of the frame being filled.
    std::array<double, kFrameSamples> frame_{};
    unsigned fill_ = 0;
    std::array<std::vector<float>, kBands> energies_;
};

} // namespace tw
