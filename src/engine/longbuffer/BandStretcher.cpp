#include "engine/longbuffer/Stretcher.h"

#include "engine/longbuffer/StretchTimeline.h"
#include "engine/longbuffer/VocoderBand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {
namespace {

// The engine's own time stretcher. The signal is split in two bands (a
// Linkwitz-Riley crossover, whose bands add back to the input with only a
// phase turn), each stretched in the way that suits it:
// - below kCrossoverHz, a phase vocoder (VocoderBand) with frames long enough
//   to tell the tones of a low chord apart, so that each keeps its pitch;
// - above, a time-domain stretcher: overlap-added windowed frames, each taken
//   from near where the input belongs at that output time, at the offset that
//   best continues the frame before. Its short frames move by a few
//   milliseconds at most, which holds the pitch of a tone above the crossover
//   (a frame may move by a whole period of it) and keeps a drum hit sharp and
//   on its beat.
// Both bands follow one timeline, so that what lies in both (near the
// crossover) comes out the same in each. Onsets, found on the low band, are
// kept in place in both: in the low band the frames around an onset are the
// input itself, laid so that the onset falls where it belongs; in the high
// band the frame that holds an onset is put exactly where the onset belongs
// and the frames after it follow on without a seam (the seams, where a frame
// is joined to one taken from elsewhere, fall before and after the onset and
// never across it). So a kick is heard on its beat and whole.
using stretch::kChannels;
using stretch::kSampleRateHz;
using stretch::Timeline;

constexpr double kCrossoverHz = 500.0;

struct BandShape {
    int hop;        // frames between two frames' starts (half a frame)
    int tolerance;  // how far a frame may move from where it belongs, either way
    int decimation; // the coarse search looks at every this many samples
    int onsetRun;   // frames laid on without a seam from the one that places an onset
};

// What the low band holds above this is too faint to keep (the crossover's
// low side is 48 dB down at four times its frequency).
constexpr double kVocoderTopHz = 4.0 * kCrossoverHz;
// 8.7 ms hops and ±4.4 ms.
constexpr BandShape kHighBand{384, 192, 2, 3};

// Onsets: mean square of the low band over kOnsetHop frames, against the
// mean of the kOnsetHistory hops before, and against the loudest hop of the
// kOnsetPeakHistory before: a steady chord's waveform swells and falls within
// its period (up to tens of milliseconds for low tones), which is no onset.
constexpr int kOnsetHop = 128;
constexpr int kOnsetHistory = 12;
constexpr double kOnsetRise = 3.0;
constexpr int kOnsetPeakHistory = 32;
constexpr double kOnsetPeakRise = 1.5;
constexpr double kOnsetFloor = 1e-6; // −60 dB
constexpr double kOnsetMinGapFrames = 0.06 * kSampleRateHz;

// The timeline's start: after Clear(), output frame kStartDelay + k holds
// input frame kStartPad + k × tempo.
constexpr unsigned kStartPad = 2048;
constexpr unsigned kStartDelay = 2048;
// The crossover delays what lies well below it by about 0.48 / its frequency
// (its bands keep in phase with each other, so both are late there; far
// above it by next to nothing). Frames are taken this much later than where
// their input belongs, so that a kick's body comes out where it belongs.
constexpr double kCrossoverLagFrames = 0.48 / kCrossoverHz * kSampleRateHz;

using stretch::kTrimFrames;

// Second-order section, transposed direct form II, one state per channel.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1[kChannels] = {};
    double z2[kChannels] = {};

    double Run(int c, double x) {
        const double y = b0 * x + z1[c];
        z1[c] = b1 * x - a1 * y + z2[c];
        z2[c] = b2 * x - a2 * y;
        return y;
    }
    void Reset() {
        std::fill(std::begin(z1), std::end(z1), 0.0);
        std::fill(std::begin(z2), std::end(z2), 0.0);
    }
};

// Butterworth second-order low or high pass (Q = 1/√2).
Biquad butterworth(double hz, bool high) {
    const double w = 2.0 * M_PI * hz / kSampleRateHz;
    const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad q;
    if (high) {
        q.b0 = (1.0 + cosw) / 2.0 / a0;
        q.b1 = -(1.0 + cosw) / a0;
    } else {
        q.b0 = (1.0 - cosw) / 2.0 / a0;
        q.b1 = (1.0 - cosw) / a0;
    }
    q.b2 = q.b0;
    q.a1 = -2.0 * cosw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

// One band's stretch: Hann frames of two hops, overlap-added a hop apart.
class BandStretch {
public:
    explicit BandStretch(const BandShape& shape)
        : shape_(shape), window_(stretch::hannWindow(2 * shape.hop)) {
        Clear();
    }

    void Clear() {
        input_.clear();
        mono_.clear();
        output_.Clear(0);
        inputBase_ = 0;
        nextFrame_ = 0;
        lastStart_ = 0;
        runLeft_ = 0;
        haveLast_ = false;
    }

    void Append(float left, float right) {
        input_.push_back(left);
        input_.push_back(right);
        mono_.push_back(left + right);
    }

    std::int64_t InputEnd() const { return inputBase_ + std::int64_t(mono_.size()); }
    // Output frames before this one are complete.
    std::int64_t OutputDone() const { return std::int64_t(nextFrame_) * shape_.hop; }

    // Lays on every frame whose input (and whose onsets, known up to
    // `onsetsKnown`) has come.
    void Produce(const Timeline& timeline, const std::vector<double>& onsets, std::int64_t onsetsKnown) {
        const int hop = shape_.hop;
        const int length = 2 * hop;
        for (;;) {
            const double start = double(nextFrame_) * hop;
            const double belongs = timeline.InputAt(start);
            // What deciding this frame may look at: its search, and the
            // onsets that land in it or in the frames after it.
            const double reach = belongs + shape_.tolerance + length + 1;
            const double onsetReach = std::max(reach, timeline.InputAt(start + (shape_.onsetRun + 1) * hop));
            if (double(InputEnd()) < reach || double(onsetsKnown) < onsetReach) {
                return;
            }
            std::int64_t from = 0;
            if (runLeft_ > 0 && haveLast_) {
                from = lastStart_ + hop;
                --runLeft_;
            } else if (const double onset = OnsetToPlace(timeline, onsets, start); onset >= 0.0) {
                // The onset lands where it belongs, in this frame's second half.
                from = std::llround(onset - (timeline.OutputAt(onset) - start));
                runLeft_ = shape_.onsetRun - 1;
            } else {
                from = Search(belongs, onsets);
            }
            if (double(from + length) > double(InputEnd())) {
                return; // an onset's frame reaches past what has come
            }
            Lay(from);
            lastStart_ = from;
            haveLast_ = true;
            ++nextFrame_;
            Trim(std::int64_t(belongs) - shape_.tolerance - 2 * length);
        }
    }

    // Output frame `at` and on, complete, added into `out` (interleaved).
    void AddOutput(std::int64_t at, float* out, std::size_t frames) const { output_.AddTo(at, out, frames); }
    void DropOutputBefore(std::int64_t at) { output_.DropBefore(at); }

    // Input frames the next frame still waits for.
    double InputWanted(const Timeline& timeline) const {
        const double start = double(nextFrame_) * shape_.hop;
        const double reach = timeline.InputAt(start + (shape_.onsetRun + 1) * shape_.hop) + shape_.tolerance +
                             2 * shape_.hop + kOnsetHop + 1;
        return std::max(0.0, reach - double(InputEnd()));
    }

private:
    float MonoAt(std::int64_t at) const {
        const std::int64_t i = at - inputBase_;
        return i >= 0 && i < std::int64_t(mono_.size()) ? mono_[std::size_t(i)] : 0.0f;
    }

    // The first onset that falls, where it belongs, in the second half of
    // the frame starting at output `start` or the first half of the next
    // (the stretch the seamless frames from this one alone cover), or −1.
    double OnsetToPlace(const Timeline& timeline, const std::vector<double>& onsets, double start) const {
        const double hop = shape_.hop;
        for (const double onset : onsets) {
            const double at = timeline.OutputAt(onset);
            if (at >= start + 1.5 * hop) {
                return at < start + 2.5 * hop ? onset : -1.0;
            }
        }
        return -1.0;
    }

    // Whether a frame taken from `from` would hold an onset other than at its
    // faint ends (where a copy of it out of place is not heard).
    bool HoldsOnset(double from, const std::vector<double>& onsets) const {
        const double length = 2.0 * shape_.hop;
        for (const double onset : onsets) {
            if (onset > from + 0.125 * length && onset < from + 0.875 * length) {
                return true;
            }
        }
        return false;
    }

    // The input frame, within the tolerance of `belongs`, from which a frame
    // best continues the one before (the most alike to what followed it, by
    // normalised correlation of the mono mix over a hop), holding no onset.
    std::int64_t Search(double belongs, const std::vector<double>& onsets) const {
        const int hop = shape_.hop;
        const auto centre = std::int64_t(std::llround(belongs));
        const std::int64_t lo = centre - shape_.tolerance;
        const std::int64_t hi = centre + shape_.tolerance;
        if (!haveLast_) {
            return centre;
        }
        const std::int64_t follow = lastStart_ + hop;
        // Straight from the held samples when the whole search lies in them
        // (always but at the start), else through MonoAt.
        const bool held =
            lo >= inputBase_ && follow >= inputBase_ && hi + hop <= InputEnd() && follow + hop <= InputEnd();
        const float* mono = mono_.data() - inputBase_;
        auto score = [&](std::int64_t at, int step) {
            float dot[4] = {};
            float energy[4] = {};
            if (held) {
                const float* a = mono + follow;
                const float* b = mono + at;
                int i = 0;
                for (; i + 3 * step < hop; i += 4 * step) {
                    for (int j = 0; j < 4; ++j) {
                        const float v = b[i + j * step];
                        dot[j] += a[i + j * step] * v;
                        energy[j] += v * v;
                    }
                }
                for (; i < hop; i += step) {
                    dot[0] += a[i] * b[i];
                    energy[0] += b[i] * b[i];
                }
            } else {
                for (int i = 0; i < hop; i += step) {
                    const float v = MonoAt(at + i);
                    dot[0] += MonoAt(follow + i) * v;
                    energy[0] += v * v;
                }
            }
            const double d = double(dot[0]) + dot[1] + dot[2] + dot[3];
            const double e = double(energy[0]) + energy[1] + energy[2] + energy[3];
            return d / std::sqrt(e + 1e-9);
        };
        const int step = shape_.decimation;
        std::int64_t best = -1;
        double bestScore = 0.0;
        for (std::int64_t at = lo; at <= hi; at += step) {
            if (HoldsOnset(double(at), onsets)) {
                continue;
            }
            const double s = score(at, step);
            if (best < 0 || s > bestScore) {
                best = at;
                bestScore = s;
            }
        }
        if (best < 0) {
            // Every offset within reach holds an onset: the nearest that does not.
            for (std::int64_t d = shape_.tolerance;; d += step) {
                if (!HoldsOnset(double(centre - d), onsets)) {
                    return centre - d;
                }
                if (!HoldsOnset(double(centre + d), onsets)) {
                    return centre + d;
                }
            }
        }
        // Refined at full resolution around the coarse pick.
        const std::int64_t coarse = best;
        bestScore = score(coarse, 1);
        for (std::int64_t at = std::max(lo, coarse - step + 1); at <= std::min(hi, coarse + step - 1); ++at) {
            if (at == coarse || HoldsOnset(double(at), onsets)) {
                continue;
            }
            if (const double s = score(at, 1); s > bestScore) {
                best = at;
                bestScore = s;
            }
        }
        return best;
    }

    void Lay(std::int64_t from) {
        const int length = 2 * shape_.hop;
        const std::int64_t start = std::int64_t(nextFrame_) * shape_.hop;
        float* out = output_.At(start, length);
        for (int i = 0; i < length; ++i) {
            const std::int64_t k = from + i - inputBase_;
            if (k < 0) {
                continue; // before the first frame fed: silence
            }
            const float w = window_[std::size_t(i)];
            out[2 * i] += w * input_[2 * std::size_t(k)];
            out[2 * i + 1] += w * input_[2 * std::size_t(k) + 1];
        }
    }

    void Trim(std::int64_t keepFrom) {
        if (haveLast_) {
            keepFrom = std::min(keepFrom, lastStart_);
        }
        const std::int64_t drop = keepFrom - inputBase_;
        if (drop >= kTrimFrames) {
            input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(2 * drop));
            mono_.erase(mono_.begin(), mono_.begin() + std::ptrdiff_t(drop));
            inputBase_ = keepFrom;
        }
    }

    BandShape shape_;
    std::vector<float> window_;
    std::vector<float> input_;   // interleaved, from inputBase_
    std::vector<float> mono_;    // left + right
    stretch::LaidOutput output_; // frames not yet taken
    std::int64_t inputBase_ = 0;
    std::int64_t nextFrame_ = 0;
    std::int64_t lastStart_ = 0;
    int runLeft_ = 0;
    bool haveLast_ = false;
};

class BandStretcher final : public Stretcher {
public:
    BandStretcher() : low_(kVocoderTopHz), high_(kHighBand) {
        for (int stage = 0; stage < 2; ++stage) {
            lowPass_[stage] = butterworth(kCrossoverHz, false);
            highPass_[stage] = butterworth(kCrossoverHz, true);
        }
        Clear();
    }

    void SetTempo(float tempo) override {
        const double t = std::clamp(double(tempo), 0.01, double(kMaxTempo));
        // From the output frame handed out next (or from the timeline's
        // start, before that is reached), input moves at the new tempo.
        if (double(delivered_) > timeline_.out0) {
            timeline_.in0 = timeline_.InputAt(double(delivered_));
            timeline_.out0 = double(delivered_);
        }
        timeline_.tempo = t;
        tempo_ = tempo;
    }
    float GetTempo() const override { return tempo_; }

    void Clear() override {
        low_.Clear();
        high_.Clear();
        for (Biquad& q : lowPass_) {
            q.Reset();
        }
        for (Biquad& q : highPass_) {
            q.Reset();
        }
        onsets_.clear();
        hopEnergies_.clear();
        hopSum_ = 0.0;
        hopFill_ = 0;
        fed_ = 0;
        delivered_ = 0;
        lastOnset_ = -1e18;
        timeline_ = Timeline{double(kStartDelay), double(kStartPad) + kCrossoverLagFrames, timeline_.tempo};
    }

    unsigned GetInputSampleReq() const override {
        const double wanted = std::max(low_.InputWanted(timeline_), high_.InputWanted(timeline_));
        return unsigned(std::clamp(wanted, double(kOnsetHop), 65536.0));
    }

    unsigned StartPadFrames() const override { return kStartPad; }
    unsigned StartDelayFrames() const override { return kStartDelay; }

    void PutSamples(const float* frames, unsigned frameCount) override {
        for (unsigned i = 0; i < frameCount; ++i) {
            double lowMono = 0.0;
            float low[kChannels];
            float high[kChannels];
            for (int c = 0; c < kChannels; ++c) {
                const double x = frames[kChannels * i + unsigned(c)];
                const double l = lowPass_[1].Run(c, lowPass_[0].Run(c, x));
                const double h = highPass_[1].Run(c, highPass_[0].Run(c, x));
                low[c] = float(l);
                high[c] = float(h);
                lowMono += l;
            }
            low_.Append(low[0], low[1]);
            high_.Append(high[0], high[1]);
            FindOnsets(0.5 * lowMono);
            ++fed_;
        }
        const std::int64_t known = fed_ - hopFill_;
        low_.Produce(timeline_, onsets_, known);
        high_.Produce(timeline_, onsets_, known);
        // Onsets both bands have passed are dropped.
        const double passed = timeline_.InputAt(double(std::min(low_.OutputDone(), high_.OutputDone()))) -
                              2.0 * VocoderBand::kLookBack;
        while (!onsets_.empty() && onsets_.front() < passed) {
            onsets_.erase(onsets_.begin());
        }
    }

    unsigned ReceiveSamples(float* out, unsigned maxFrames) override {
        const std::int64_t done = std::min(low_.OutputDone(), high_.OutputDone());
        const auto n = unsigned(std::clamp<std::int64_t>(done - delivered_, 0, maxFrames));
        if (n == 0) {
            return 0;
        }
        std::fill(out, out + 2 * std::size_t(n), 0.0f);
        low_.AddOutput(delivered_, out, n);
        high_.AddOutput(delivered_, out, n);
        delivered_ += n;
        low_.DropOutputBefore(delivered_);
        high_.DropOutputBefore(delivered_);
        return n;
    }

private:
    // An onset where the low band's level over a hop rises kOnsetRise times
    // above that of the hops just before it, and above the loudest of the
    // last ~93 ms.
    void FindOnsets(double lowMono) {
        hopSum_ += lowMono * lowMono;
        if (++hopFill_ < kOnsetHop) {
            return;
        }
        const double energy = hopSum_ / kOnsetHop;
        const double hopStart = double(fed_ + 1 - kOnsetHop);
        hopSum_ = 0.0;
        hopFill_ = 0;
        if (!hopEnergies_.empty()) {
            const std::size_t recent = std::min(hopEnergies_.size(), std::size_t(kOnsetHistory));
            double before = 0.0;
            for (std::size_t i = hopEnergies_.size() - recent; i < hopEnergies_.size(); ++i) {
                before += hopEnergies_[i];
            }
            before /= double(recent);
            const double loudest = *std::max_element(hopEnergies_.begin(), hopEnergies_.end());
            if (energy > kOnsetFloor && energy > kOnsetRise * before && energy > kOnsetPeakRise * loudest &&
                hopStart - lastOnset_ >= kOnsetMinGapFrames) {
                onsets_.push_back(hopStart);
                lastOnset_ = hopStart;
            }
        }
        hopEnergies_.push_back(energy);
        if (hopEnergies_.size() > std::size_t(kOnsetPeakHistory)) {
            hopEnergies_.erase(hopEnergies_.begin());
        }
    }

    VocoderBand low_;
    BandStretch high_;
    Biquad lowPass_[2];
    Biquad highPass_[2];
    Timeline timeline_{double(kStartDelay), double(kStartPad) + kCrossoverLagFrames, 1.0};
    float tempo_ = 1.0f;
    std::vector<double> onsets_; // input frames, in order
    std::vector<double> hopEnergies_;
    double hopSum_ = 0.0;
    int hopFill_ = 0;
    double lastOnset_ = -1e18;
    std::int64_t fed_ = 0;
    std::int64_t delivered_ = 0;
};

} // namespace

std::unique_ptr<Stretcher> Stretcher::Create() {
    return std::make_unique<BandStretcher>();
}

} // namespace tw
