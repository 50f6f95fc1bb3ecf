#pragma once

// The time stretcher's low band: a phase vocoder. Long frames (186 ms) tell
// tones 5 Hz apart, so each tone of a low chord keeps its own pitch; the
// phases of a frame are turned together around each spectral peak (every bin
// near a peak by the peak's own turn), so what a frame holds keeps its shape.
// Around an onset the frames are the input itself, laid so that the onset
// comes out exactly where it belongs, and the stretch carries on from there.
//
// Stereo: the turn is worked out on the sum of the channels and given to
// both, so the image between them stays as it was.
//
// Producer thread only; allocates as it goes (never on the output callback).

#include "engine/longbuffer/StretchTimeline.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tw {

class VocoderBand {
public:
    // Analysis frame length and output hop, in frames.
    static constexpr int kFrameLength = 8192;
    static constexpr int kHop = 1024;
    // Input this far behind the frame now laid may still be read.
    static constexpr int kLookBack = kFrameLength;

    // Bins above `topHz` are left out (the band holds nothing there).
    explicit VocoderBand(double topHz);
    ~VocoderBand();
    VocoderBand(const VocoderBand&) = delete;
    VocoderBand& operator=(const VocoderBand&) = delete;

    void Clear();
    void Append(float left, float right);

    std::int64_t InputEnd() const { return inputBase_ + std::int64_t(input_.size() / stretch::kChannels); }
    // Output frames before this one are complete.
    std::int64_t OutputDone() const { return nextFrame_ * kHop - kFrameLength / 2; }

    // Lays on every frame whose input (and whose onsets, known up to
    // `onsetsKnown`) has come.
    void Produce(const stretch::Timeline& timeline, const std::vector<double>& onsets,
                 std::int64_t onsetsKnown);
    // Output frame `at` and on, complete, added into `out` (interleaved).
    void AddOutput(std::int64_t at, float* out, std::size_t frames) const { output_.AddTo(at, out, frames); }
    void DropOutputBefore(std::int64_t at) { output_.DropBefore(at); }
    // Input frames the next frame still waits for.
    double InputWanted(const stretch::Timeline& timeline) const;

private:
    // Where a frame reads its input, and the onset it is laid around (−1: none).
    struct Placement {
        std::int64_t from; // input frame at the frame's centre
        double onset;
    };
    // What a stretch of sound carries from one frame to the next.
    struct PhaseTrack {
        std::vector<float> analysis;  // the sum's phases, last frame
        std::vector<float> output;    // the sum's phases as laid, last frame
        std::vector<float> frequency; // radians per frame, last frame
        std::int64_t from = 0;
        bool valid = false;
    };
    enum class Part { Whole, BeforeOnset, FromOnset };

    double InputReach(const stretch::Timeline& timeline) const;
    double OnsetReach(const stretch::Timeline& timeline) const;
    Placement Place(const stretch::Timeline& timeline, const std::vector<double>& onsets,
                    double centre) const;
    void LayPart(std::int64_t from, Part part, double onset, PhaseTrack& track, bool fresh);
    void Analyse(std::int64_t from, int channel, Part part, double onset);
    void TurnPhases(PhaseTrack& track, std::int64_t from, bool fresh);
    void Lay(int channel);
    void Trim(std::int64_t keepFrom);

    int bins_; // bins worked on: 0 .. bins_ − 1
    std::vector<float> window_;
    float* frame_ = nullptr; // kFrameLength samples (FFTW's alignment)
    std::complex<float>* spectrum_[stretch::kChannels] = {};
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;

    PhaseTrack track_;  // the sound going on (from the onset, in a frame laid around one)
    PhaseTrack before_; // in frames laid around an onset, the sound before it
    double runOnset_ = -1.0;
    std::vector<float> turn_; // this frame's turn per bin
    std::vector<float> magnitude_;
    std::vector<float> phase_;

    std::vector<float> input_; // interleaved, from inputBase_
    stretch::LaidOutput output_;
    std::int64_t inputBase_ = 0;
    std::int64_t nextFrame_ = 0;
};

} // namespace tw
