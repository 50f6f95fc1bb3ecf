#include "engine/longbuffer/VocoderBand.h"

#include "engine/util/FftwPlanner.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>

namespace tw {

using stretch::kChannels;
using stretch::kSampleRateHz;
using stretch::Timeline;

namespace {

constexpr int kN = VocoderBand::kFrameLength;
constexpr int kHop = VocoderBand::kHop;
// Hann analysis and synthesis windows overlap-added kN / kHop = 8 times add
// up to 3 (8 × 3/8); FFTW's round trip scales by kN.
constexpr float kOutputScale = 1.0f / (3.0f * float(kN));

// A frame laid around an onset reads the input at tempo 1 from it, so it may
// read up to half a frame times how far the tempo is from 1 (at most 2) from
// where the timeline has its centre. After such frames the reading catches
// up with the timeline: by steps of at most kMaxStep when behind it, and when
// ahead of it by steps of at least kMinStep or half the timeline's own step,
// whichever is less (so that at a slow tempo the reading never moves faster
// than the timeline).
constexpr std::int64_t kMinStep = kHop / 4;
constexpr std::int64_t kMaxStep = kN / 2;
constexpr double kMaxAhead = kN;
// Frames laid around an onset split the input there, the sound before it
// fading out over this many frames just ahead of it.
constexpr int kOnsetFade = 128;

using stretch::kTrimFrames;
// What is kept behind the input the next frame reads, against a tempo that
// drops while frames are laid ahead of what is handed out.
constexpr std::int64_t kKeepBehind = 4 * kN;

float wrapped(double phase) {
    return float(phase - 2.0 * M_PI * std::floor((phase + M_PI) / (2.0 * M_PI)));
}

double binFrequency(int bin) {
    return 2.0 * M_PI * double(bin) / double(kN);
}

} // namespace

VocoderBand::VocoderBand(double topHz)
    : bins_(std::min(kN / 2 + 1, int(std::ceil(topHz / (kSampleRateHz / kN))) + 1)),
      window_(stretch::hannWindow(kN)), turn_(std::size_t(bins_)), magnitude_(std::size_t(bins_)),
      phase_(std::size_t(bins_)) {
    for (PhaseTrack* track : {&track_, &before_}) {
        track->analysis.resize(std::size_t(bins_));
        track->output.resize(std::size_t(bins_));
        track->frequency.resize(std::size_t(bins_));
    }
    frame_ = fftwf_alloc_real(std::size_t(kN));
    for (auto& s : spectrum_) {
        s = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(std::size_t(kN / 2 + 1)));
    }
    auto* spectrum = reinterpret_cast<fftwf_complex*>(spectrum_[0]);
    {
        std::lock_guard lock(FftwPlannerMutex());
        forward_ = fftwf_plan_dft_r2c_1d(kN, frame_, spectrum, FFTW_ESTIMATE);
        inverse_ = fftwf_plan_dft_c2r_1d(kN, spectrum, frame_, FFTW_ESTIMATE);
    }
    Clear();
}

VocoderBand::~VocoderBand() {
    {
        std::lock_guard lock(FftwPlannerMutex());
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(inverse_);
    }
    for (auto* s : spectrum_) {
        fftwf_free(s);
    }
    fftwf_free(frame_);
}

void VocoderBand::Clear() {
    input_.clear();
    inputBase_ = 0;
    // The first frame is the first whose second half reaches output frame 0.
    nextFrame_ = 1 - kN / 2 / kHop;
    output_.Clear(nextFrame_ * kHop - kN / 2);
    track_.valid = false;
    before_.valid = false;
    runOnset_ = -1.0;
}

void VocoderBand::Append(float left, float right) {
    input_.push_back(left);
    input_.push_back(right);
}

double VocoderBand::InputReach(const Timeline& timeline) const {
    return timeline.InputAt(double(nextFrame_ * kHop)) + kMaxAhead + kN / 2 + 1;
}

// Every onset that the next frame's window may reach must be known.
double VocoderBand::OnsetReach(const Timeline& timeline) const {
    return timeline.InputAt(double(nextFrame_ * kHop + kN / 2)) + 1.0;
}

double VocoderBand::InputWanted(const Timeline& timeline) const {
    return std::max(0.0, std::max(InputReach(timeline), OnsetReach(timeline)) - double(InputEnd()));
}

void VocoderBand::Produce(const Timeline& timeline, const std::vector<double>& onsets,
                          std::int64_t onsetsKnown) {
    for (;;) {
        const double centre = double(nextFrame_ * kHop);
        if (double(InputEnd()) < InputReach(timeline) || double(onsetsKnown) < OnsetReach(timeline)) {
            return;
        }
        const Placement placement = Place(timeline, onsets, centre);
        if (placement.onset < 0.0) {
            LayPart(placement.from, Part::Whole, -1.0, track_, !track_.valid);
            runOnset_ = -1.0;
        } else {
            // The sound before the onset carries on from the frames before;
            // from the onset on, each frame is the input as it is, the onset
            // where it belongs.
            if (placement.onset != runOnset_) {
                std::swap(before_, track_);
                runOnset_ = placement.onset;
            }
            LayPart(placement.from, Part::BeforeOnset, placement.onset, before_, !before_.valid);
            LayPart(placement.from, Part::FromOnset, placement.onset, track_, true);
        }
        ++nextFrame_;
        Trim(std::llround(timeline.InputAt(centre) - kMaxAhead) - kN / 2 - kKeepBehind);
    }
}

VocoderBand::Placement VocoderBand::Place(const Timeline& timeline, const std::vector<double>& onsets,
                                          double centre) const {
    double nearest = kN / 2;
    double onsetAt = -1.0;
    for (const double onset : onsets) {
        const double off = centre - timeline.OutputAt(onset);
        if (std::abs(off) < std::abs(nearest)) {
            nearest = off;
            onsetAt = onset;
        }
    }
    if (onsetAt >= 0.0) {
        return {std::llround(onsetAt + nearest), onsetAt};
    }
    const std::int64_t from = std::llround(timeline.InputAt(centre));
    if (!track_.valid) {
        return {from, -1.0};
    }
    const std::int64_t least =
        std::max<std::int64_t>(1, std::min<std::int64_t>(kMinStep, std::llround(timeline.tempo * kHop / 2)));
    return {std::clamp(from, track_.from + least, track_.from + kMaxStep), -1.0};
}

void VocoderBand::LayPart(std::int64_t from, Part part, double onset, PhaseTrack& track, bool fresh) {
    for (int c = 0; c < kChannels; ++c) {
        Analyse(from, c, part, onset);
    }
    TurnPhases(track, from, fresh);
    for (int c = 0; c < kChannels; ++c) {
        Lay(c);
    }
}

void VocoderBand::Analyse(std::int64_t from, int channel, Part part, double onset) {
    const std::int64_t first = from - kN / 2;
    const auto held = std::int64_t(input_.size() / kChannels);
    for (int i = 0; i < kN; ++i) {
        const std::int64_t k = first + i - inputBase_;
        float x = k >= 0 && k < held ? window_[std::size_t(i)] * input_[std::size_t(kChannels * k + channel)]
                                     : 0.0f;
        if (part != Part::Whole) {
            // How much of the sound before the onset this input frame holds.
            const double before = onset - double(first + i);
            const double share = before >= kOnsetFade ? 1.0
                                 : before <= 0.0      ? 0.0
                                                      : 0.5 - 0.5 * std::cos(M_PI * before / kOnsetFade);
            x *= float(part == Part::BeforeOnset ? share : 1.0 - share);
        }
        frame_[i] = x;
    }
    fftwf_execute_dft_r2c(forward_, frame_, reinterpret_cast<fftwf_complex*>(spectrum_[channel]));
}

// Identity phase locking: each spectral peak of the channels' sum moves on by
// its own frequency (told from how its phase moved since the last frame) times
// the hop; every bin up to the low points on either side turns as its peak
// did. A fresh track keeps the input's phases.
void VocoderBand::TurnPhases(PhaseTrack& track, std::int64_t from, bool fresh) {
    for (int b = 0; b < bins_; ++b) {
        const std::complex<float> sum = spectrum_[0][b] + spectrum_[1][b];
        magnitude_[std::size_t(b)] = std::abs(sum);
        phase_[std::size_t(b)] = std::arg(sum);
    }
    std::fill(turn_.begin(), turn_.end(), 0.0f);
    std::vector<float>& frequency = track.frequency;
    if (fresh) {
        for (int b = 0; b < bins_; ++b) {
            frequency[std::size_t(b)] = float(binFrequency(b));
        }
    } else {
        const double step = double(from - track.from);
        auto turnAt = [&](int p) {
            const auto i = std::size_t(p);
            if (step > 0) {
                // A frame read at or before the last one tells nothing of
                // how its phases move: the last frequency stays.
                const double omega = binFrequency(p);
                const double deviation = wrapped(double(phase_[i]) - track.analysis[i] - omega * step);
                frequency[i] = float(omega + deviation / step);
            }
            return wrapped(double(track.output[i]) + double(frequency[i]) * kHop - phase_[i]);
        };
        const float* m = magnitude_.data();
        int regionStart = 0;
        int lastPeak = -1;
        for (int b = 1; b + 1 < bins_; ++b) {
            const bool peak = m[b] > m[b - 1] && m[b] >= m[b + 1] && (b < 2 || m[b] > m[b - 2]) &&
                              (b + 2 >= bins_ || m[b] >= m[b + 2]);
            if (!peak) {
                continue;
            }
            const float turn = turnAt(b);
            if (lastPeak >= 0) {
                // The bins up to the lowest between two peaks go with the first.
                const int low = int(std::min_element(m + lastPeak, m + b) - m);
                std::fill(turn_.begin() + regionStart, turn_.begin() + low, turn_[std::size_t(lastPeak)]);
                regionStart = low;
            }
            turn_[std::size_t(b)] = turn;
            lastPeak = b;
        }
        if (lastPeak >= 0) {
            std::fill(turn_.begin() + regionStart, turn_.end(), turn_[std::size_t(lastPeak)]);
        }
    }
    for (int b = 0; b < bins_; ++b) {
        const auto i = std::size_t(b);
        track.analysis[i] = phase_[i];
        track.output[i] = wrapped(double(phase_[i]) + turn_[i]);
        const std::complex<float> rotation = std::polar(1.0f, turn_[i]);
        for (auto* s : spectrum_) {
            s[b] *= rotation;
        }
    }
    for (auto* s : spectrum_) {
        std::fill(s + bins_, s + kN / 2 + 1, std::complex<float>());
    }
    track.from = from;
    track.valid = true;
}

void VocoderBand::Lay(int channel) {
    fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(spectrum_[channel]), frame_);
    const std::int64_t start = nextFrame_ * kHop - kN / 2;
    float* out = output_.At(start, kN) + channel;
    for (int i = 0; i < kN; ++i) {
        out[kChannels * i] += window_[std::size_t(i)] * frame_[i] * kOutputScale;
    }
}

void VocoderBand::Trim(std::int64_t keepFrom) {
    const std::int64_t drop = keepFrom - inputBase_;
    if (drop >= kTrimFrames) {
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(kChannels * drop));
        inputBase_ = keepFrom;
    }
}

} // namespace tw
