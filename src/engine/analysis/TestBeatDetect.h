#pragma once

// TestBeatDetect: onset detection in octave bands. Each call of fEnergy takes
// one window of 1024 mono samples, transforms it and splits the magnitudes
// into 10 octave bands; a band is "in onset" when its energy rises above what
// its last second of windows predicts. The beat detector reads bands 0 … 2
// (about 43, 86 and 129 … 172 Hz): their four bins are worked out directly
// from the window's sums of 8 samples (a 128-point transform of them against
// a table of the bins' cosines and sines, in vector lanes), the higher
// bands' by a complex FFT (FFTW, single precision), made only for a detector
// that tracks them.
//
// Threads: one detector is used by one thread (the analysis thread). The FFT
// plan is made once per detector; FFTW's planner is not thread-safe, so
// making and destroying plans is serialised by one process-wide lock.

#include <array>
#include <cstddef>
#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tw {

class TestBeatDetect {
public:
    static constexpr int kWindowSamples = 1024;
    static constexpr int kSampleRateHz = 44100;
    static constexpr int kBandCount = 10;
    // About one second of windows.
    static constexpr int kEnergyHistory = 43;
    static constexpr int kExcessHistory = 15;
    // A band's energy must exceed this to count as an onset.
    static constexpr float kMinOnsetEnergy = 2.0f;

    // `trackedBands`: only bands 0 … trackedBands - 1 are worked out (the
    // others read as silent, never in onset); theirs are the same as when
    // all are.
    TestBeatDetect(int windowSamples = kWindowSamples, int sampleRateHz = kSampleRateHz,
                   int trackedBands = kBandCount);
    ~TestBeatDetect();
    TestBeatDetect(const TestBeatDetect&) = delete;
    TestBeatDetect& operator=(const TestBeatDetect&) = delete;

    // Analyses one window of kWindowSamples mono values.
    void fEnergy(const float* window);
    // The same for a window given as its sums of kDirectGroupSamples values
    // (GroupSum of each group, kWindowSamples / kDirectGroupSamples of
    // them), for a detector that tracks only the directly worked-out bands.
    void fEnergyOfSums(const float* groupSums);
    // The two halves of fEnergyOfSums: the direct bins' magnitudes of a
    // window given as its sums (kDirectBinValues values, the first unused),
    // and the band analysis of a window given as those.
    static constexpr std::size_t kDirectBinValues = 5;
    void DirectBins(const float* groupSums, float* bins) const { directMagnitudes(groupSums, bins); }
    void fEnergyOfBins(const float* bins) { analyseBands(bins); }

    // Samples summed into one value before the low bins are worked out.
    static constexpr std::size_t kDirectGroupSamples = 8;
    // The sum of kDirectGroupSamples values in the order a pair of 4-lane
    // vectors adds them: ((x0 + x4) + (x1 + x5)) + ((x2 + x6) + (x3 + x7)).
    static float GroupSum(const float* values) {
        return ((values[0] + values[4]) + (values[1] + values[5])) + ((values[2] + values[6]) + (values[3] + values[7]));
    }

    bool getIsOnset(int band) const;
    unsigned getNumOnsetsInARow(int band) const;
    // The onset power of the latest window, 0 when the band is not in onset.
    float getOnsetPower(int band) const;
    // The band's energy in the latest window (what fEnergy compared).
    float getEnergy(int band) const;

    // --- not used by the beat detector ------------------------------------
    bool isKick() const;
    bool isSnare() const;
    bool isHat() const;
    // Group 0: band 0; group 1: at least two of bands 1 … 3; group 2: at least
    // two of bands 4 … 6. Other groups print a line and answer false.
    bool getBandIsOnset(int group) const;
    // The largest onset power in the same groups; 0 (and the line) otherwise.
    float getBandOnsetPower(int group) const;
    // A whole-signal detector on the mean level of the window.
    bool sEnergy(const float* window);

    // Inclusive spectrum bins of an octave band: band 0 is bin 1, band k
    // (k ≥ 1) bins 2^(k-1) + 1 … 2^k.
    static int FirstBin(int band);
    static int LastBin(int band);

private:
    // Energy and excess histories with the onset decision of one detector.
    struct Detector {
        std::array<float, kEnergyHistory> energy{};
        std::array<float, kExcessHistory> excess{};
        int energyNext = 0;
        int excessNext = 0;
        // Returns the onset power (max(excess - recent excess, 0)) of `e`
        // and pushes e and its excess into the histories.
        float update(float e);
    };

    struct Band {
        Detector detector;
        bool onset = false;
        unsigned inRow = 0;
        float power = 0.0f;
        float energy = 0.0f;
    };

    // Bands 0 … kDirectBands - 1 have their bins worked out directly.
    static constexpr int kDirectBands = 3;
    static_assert(kDirectBinValues == (1 << (kDirectBands - 1)) + 1);
    // The magnitude of each bin 1 … LastBin(kDirectBands - 1) of a window
    // given as its group sums.
    void directMagnitudes(const float* groupSums, float* magnitudes) const;
    // The band analysis, the direct bins' magnitudes given (and the
    // spectrum, when there is a plan).
    void analyseBands(const float* direct);

    std::size_t windowSamples_;
    std::size_t groupSamples_ = 1;
    // Per direct bin, the cosines and then the sines of the window's groups.
    std::vector<float> directTable_;
    int trackedBands_ = kBandCount;
    float* spectrum_ = nullptr; // fftwf_complex[windowSamples_], owned
    fftwf_plan plan_ = nullptr;
    std::array<Band, kBandCount> bands_{};
    Detector whole_;
    bool firstWholeWindow_ = true;
};

} // namespace tw
