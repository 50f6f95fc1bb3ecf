/*
 * Splits each window of samples into frequency bands and decides per band whether its energy jumps
 * above its recent past. The low bins are correlated with a precomputed cosine and sine table, the
 * higher ones come from an FFTW transform planned only when a tracked band needs it. analyseBands
 * averages the magnitudes into band energies and feeds each to that band's own Detector, and the
 * query methods read the results of the latest window. sEnergy does the same for the overall level
 * with a separate detector. The detectors carry history, so windows must arrive in time order.
 */
#include "engine/analysis/TestBeatDetect.h"

#include "engine/util/EngineLog.h"
#include "engine/util/FftwPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace tw {
namespace {

// Band energies weigh the higher bands up and scale the raw magnitudes.
constexpr float kEnergyScale = 0.01f;
// The threshold factor C = kThresholdSlope × variance + kThresholdBase.
constexpr float kThresholdSlope = -0.0025714f;
constexpr float kThresholdBase = 1.5142857f;
// sEnergy's level scale.
constexpr float kWholeLevelScale = 100.0f;

} // namespace

// Returns how far `e` rises above C times the mean of the stored energies, less the average of the
// recent positive excesses. With a flat history of 1.0 and no earlier excess, an `e` of 2.0 gives
// 2.0 − 1.514 = 0.486.
float TestBeatDetect::Detector::update(float e) {
    float mean = 0.0f;
    for (float x : energy) {
        mean += x;
    }
    mean /= float(kEnergyHistory);
    float variance = 0.0f;
    for (float x : energy) {
        variance += (x - mean) * (x - mean);
    }
    variance /= float(kEnergyHistory);
    // The factor falls as the history gets more uneven: about 1.514 at variance 0, about 1.0 at
    // variance 200.
    const float c = kThresholdSlope * variance + kThresholdBase;
    const float d = std::max(e - c * mean, 0.0f);
    float positiveSum = 0.0f;
    int positives = 0;
    // Only positive excesses count, so quiet windows do not dilute the average a new onset has to
    // beat.
    for (float x : excess) {
        if (x > 0.0f) {
            positiveSum += x;
            ++positives;
        }
    }
    const float recent = positives > 0 ? positiveSum / float(positives) : 0.0f;
    // Stored after the statistics are taken, so a value never raises the threshold it is measured
    // against. Both histories are rings that overwrite their oldest entry.
    energy[std::size_t(energyNext)] = e;
    energyNext = (energyNext + 1) % kEnergyHistory;
    excess[std::size_t(excessNext)] = d;
    excessNext = (excessNext + 1) % kExcessHistory;
    return std::max(d - recent, 0.0f);
}

TestBeatDetect::TestBeatDetect(int windowSamples, int /*sampleRateHz*/, int trackedBands)
    : windowSamples_(std::size_t(std::max(windowSamples, 2))), trackedBands_(std::clamp(trackedBands, 0, kBandCount)) {
    // Grouping needs a window that divides evenly; otherwise each sample is a group of its own.
    groupSamples_ = windowSamples_ % kDirectGroupSamples == 0 ? kDirectGroupSamples : 1;
    const std::size_t groups = windowSamples_ / groupSamples_;
    const int directBins = LastBin(kDirectBands - 1);
    // Each bin owns two runs of `groups` values, cosines then sines; directMagnitudes relies on
    // this layout.
    directTable_.resize(2 * std::size_t(directBins) * groups);
    for (int bin = 1; bin <= directBins; ++bin) {
        float* cosines = directTable_.data() + 2 * std::size_t(bin - 1) * groups;
        float* sines = cosines + groups;
        for (std::size_t i = 0; i < groups; ++i) {
            // The phase is taken at the group's start, not its centre. That turns the whole sum by
            // a constant angle, which the magnitude drops.
            const double phase = 2.0 * std::numbers::pi * double(bin) * double(i) / double(groups);
            cosines[i] = float(std::cos(phase));
            sines[i] = float(std::sin(phase));
        }
    }
    if (trackedBands_ <= kDirectBands) {
        return;
    }
    // One buffer serves as input and output, as interleaved real and imaginary parts: 2 ×
    // windowSamples_ floats.
    spectrum_ = reinterpret_cast<float*>(fftwf_malloc(sizeof(fftwf_complex) * windowSamples_));
    // FFTW's planner is not thread-safe, so planning here and destroying the plan later take the
    // shared mutex; executing a plan does not need it.
    std::lock_guard lock(FftwPlannerMutex());
    auto* data = reinterpret_cast<fftwf_complex*>(spectrum_);
    plan_ = fftwf_plan_dft_1d(int(windowSamples_), data, data, FFTW_FORWARD, FFTW_ESTIMATE);
}

TestBeatDetect::~TestBeatDetect() {
    {
        std::lock_guard lock(FftwPlannerMutex());
        if (plan_ != nullptr) {
            fftwf_destroy_plan(plan_);
        }
    }
    if (spectrum_ != nullptr) {
        fftwf_free(spectrum_);
    }
}

// Bands double in width and leave no gap: bin 1, bin 2, bins 3 to 4, 5 to 8, 9 to 16. Bin 0, the
// constant offset, belongs to none.
int TestBeatDetect::FirstBin(int band) {
    return band == 0 ? 1 : (1 << (band - 1)) + 1;
}

int TestBeatDetect::LastBin(int band) {
    return band == 0 ? 1 : 1 << band;
}

// `grouped` must hold one value per group, and `magnitudes` is indexed by bin number, so its
// element 0 stays as the caller set it.
void TestBeatDetect::directMagnitudes(const float* grouped, float* magnitudes) const {
    const std::size_t groups = windowSamples_ / groupSamples_;
    constexpr std::size_t kLanes = 4;
    const int directBins = LastBin(kDirectBands - 1);
    for (int bin = 1; bin <= directBins; ++bin) {
        const float* cosines = directTable_.data() + 2 * std::size_t(bin - 1) * groups;
        const float* sines = cosines + groups;
        // Lane k sums the products of the values k, k + 4, …, in vector
        // registers.
        using Lanes = float __attribute__((vector_size(4 * kLanes)));
        Lanes re{};
        Lanes im{};
        std::size_t i = 0;
        for (; i + kLanes <= groups; i += kLanes) {
            Lanes x;
            Lanes c;
            Lanes s;
            std::memcpy(&x, grouped + i, sizeof x);
            std::memcpy(&c, cosines + i, sizeof c);
            std::memcpy(&s, sines + i, sizeof s);
            re += x * c;
            im += x * s;
        }
        float sumRe = 0.0f;
        float sumIm = 0.0f;
        for (; i < groups; ++i) {
            sumRe += grouped[i] * cosines[i];
            sumIm += grouped[i] * sines[i];
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            sumRe += re[k];
            sumIm += im[k];
        }
        magnitudes[bin] = std::sqrt(sumRe * sumRe + sumIm * sumIm);
    }
}

void TestBeatDetect::fEnergy(const float* window) {
    // The window's sums of groups of samples: the low bins' frequencies lie
    // far below the groups' rate, whose multiples (the only frequencies that
    // fold onto them) a group's sum cancels.
    const std::size_t groups = windowSamples_ / groupSamples_;
    std::vector<float> grouped(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        grouped[g] = groupSamples_ == kDirectGroupSamples ? GroupSum(window + g * groupSamples_) : window[g];
    }
    std::array<float, kDirectBinValues> direct{};
    directMagnitudes(grouped.data(), direct.data());
    if (plan_ != nullptr) {
        // The transform runs in place and overwrites its input, so both parts are refilled for
        // each window.
        for (std::size_t i = 0; i < windowSamples_; ++i) {
            spectrum_[2 * i] = window[i];
            spectrum_[2 * i + 1] = 0.0f;
        }
        fftwf_execute(plan_);
    }
    analyseBands(direct.data());
}

// For callers that already hold the group sums, windowSamples_ / groupSamples_ of them. No
// transform runs here, so it suits tracked bands within kDirectBands.
void TestBeatDetect::fEnergyOfSums(const float* groupSums) {
    std::array<float, kDirectBinValues> direct{};
    directMagnitudes(groupSums, direct.data());
    analyseBands(direct.data());
}

void TestBeatDetect::analyseBands(const float* direct) {
    for (int k = 0; k < trackedBands_; ++k) {
        const int first = FirstBin(k);
        // Bins above half the window only mirror the lower ones for real input. With 256 samples,
        // band 7 covers bins 65 to 128, while band 8 would run from 129 to 128, so it is empty and
        // gets 0.
        const int last = std::min(LastBin(k), int(windowSamples_) / 2);
        float sum = 0.0f;
        for (int bin = first; bin <= last; ++bin) {
            if (k < kDirectBands) {
                sum += direct[bin];
            } else if (plan_ != nullptr) {
                const float re = spectrum_[2 * bin];
                const float im = spectrum_[2 * bin + 1];
                sum += std::sqrt(re * re + im * im);
            }
        }
        const float value = last >= first ? sum / float(last - first + 1) : 0.0f;
        Band& band = bands_[std::size_t(k)];
        band.energy = float(k + 1) * value * kEnergyScale;
        band.power = band.detector.update(band.energy);
        // The power test is relative to the band's history; the energy floor keeps tiny rises in
        // near silence from counting.
        band.onset = band.power > 0.0f && band.energy > kMinOnsetEnergy;
        band.inRow = band.onset ? band.inRow + 1 : 0;
    }
}

bool TestBeatDetect::getIsOnset(int band) const {
    return band >= 0 && band < kBandCount && bands_[std::size_t(band)].onset;
}

unsigned TestBeatDetect::getNumOnsetsInARow(int band) const {
    return band >= 0 && band < kBandCount ? bands_[std::size_t(band)].inRow : 0;
}

// A band can have positive power without an onset, when its energy is under the floor; that reads
// as 0 here.
float TestBeatDetect::getOnsetPower(int band) const {
    return getIsOnset(band) ? bands_[std::size_t(band)].power : 0.0f;
}

float TestBeatDetect::getEnergy(int band) const {
    return band >= 0 && band < kBandCount ? bands_[std::size_t(band)].energy : 0.0f;
}

bool TestBeatDetect::isKick() const {
    return getIsOnset(0);
}

// One band of the three is enough, whereas getBandIsOnset(1) wants two of the same three.
bool TestBeatDetect::isSnare() const {
    return getIsOnset(1) || getIsOnset(2) || getIsOnset(3);
}

bool TestBeatDetect::isHat() const {
    int n = 0;
    for (int k = 5; k <= 9; ++k) {
        n += getIsOnset(k) ? 1 : 0;
    }
    return n >= 2;
}

namespace {

// The bands of an onset group, or {-1, -1} for an unknown group.
std::pair<int, int> groupBands(int group) {
    switch (group) {
    case 0:
        return {0, 0};
    case 1:
        return {1, 3};
    case 2:
        return {4, 6};
    default:
        return {-1, -1};
    }
}

} // namespace

bool TestBeatDetect::getBandIsOnset(int group) const {
    const auto [first, last] = groupBands(group);
    if (first < 0) {
        engineLog("ERROR bad onset band referenced %i", group);
        return false;
    }
    int n = 0;
    for (int k = first; k <= last; ++k) {
        n += getIsOnset(k) ? 1 : 0;
    }
    // Group 0 has a single band; the others need two of their three.
    return group == 0 ? n == 1 : n >= 2;
}

// Takes the strongest band, so the result can be positive while getBandIsOnset is false, when just
// one of three bands fired.
float TestBeatDetect::getBandOnsetPower(int group) const {
    const auto [first, last] = groupBands(group);
    if (first < 0) {
        engineLog("ERROR bad onset band referenced %i", group);
        return 0.0f;
    }
    float power = 0.0f;
    for (int k = first; k <= last; ++k) {
        power = std::max(power, getOnsetPower(k));
    }
    return power;
}

// The level is the mean absolute sample, each capped at 1, scaled to 0 … 100: a steady 0.2 gives
// 20.
bool TestBeatDetect::sEnergy(const float* window) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < windowSamples_; ++i) {
        sum += std::min(std::fabs(window[i]), 1.0f);
    }
    const float level = sum / float(windowSamples_) * kWholeLevelScale;
    const float power = whole_.update(level);
    const bool first = firstWholeWindow_;
    firstWholeWindow_ = false;
    // The first window never reports an onset, as it has no past to rise from, but its level has
    // already entered the history.
    return !first && power > 0.0f && level > kMinOnsetEnergy;
}

} // namespace tw
