#include "engine/longbuffer/Stretcher.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr int kChannels = 2;
constexpr int kSampleRateHz = 44100;

// SoundTouch cuts its input into sequences, lays each one on the output
// unstretched and moves the next sequence's start, within a seek window,
// to where it joins best; the overlap is the crossfade between two. Inside
// a sequence time runs at the input's pace, so a drum hit a distance x into
// a sequence comes out x × (1 − 1/tempo) from where it belongs, and the
// seek moves whole sequences by up to the seek window. The lengths below
// keep both small enough that kicks stay within a couple of milliseconds of
// their place at any DJ speed:
// - the sequence is as long as keeps x × |1 − 1/tempo| within
//   kSequenceDriftMs over the whole sequence (long near tempo 1, where the
//   drift is small, for the smoothest sound; kMinSequenceMs at most);
// - a short seek window and overlap.
constexpr double kSequenceDriftMs = 2.5;
constexpr double kMinSequenceMs = 12.0;
constexpr double kMaxSequenceMs = 40.0;
constexpr int kSeekWindowMs = 3;
constexpr int kOverlapMs = 2;

double msToFrames(double ms) {
    return ms * kSampleRateHz / 1000.0;
}

// SoundTouch run as a pure tempo changer: rate and pitch stay 1, so only its
// time-stretch stage shapes the sound. At rate 1 its rate stage still runs;
// its anti-alias filter then passes everything and only costs time (a
// quarter of a pitch-locked chunk's render), so it is off.
class SoundTouchStretcher final : public Stretcher {
public:
    SoundTouchStretcher() {
        touch_.setChannels(kChannels);
        touch_.setSampleRate(kSampleRateHz);
        touch_.setRate(1.0);
        touch_.setPitch(1.0);
        touch_.setSetting(SETTING_USE_QUICKSEEK, 0);
        touch_.setSetting(SETTING_USE_AA_FILTER, 0);
        SetTempo(1.0f);
    }

    void SetTempo(float tempo) override {
        tempo_ = tempo;
        ChooseLengths(double(tempo));
        touch_.setTempo(double(tempo));
    }
    float GetTempo() const override { return tempo_; }
    void Clear() override { touch_.clear(); }
    unsigned GetInputSampleReq() const override {
        const int frames = touch_.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
        return frames > 0 ? unsigned(frames) : 1u;
    }
    unsigned StartPadFrames() const override { return padFrames_; }
    unsigned StartDelayFrames() const override { return delayFrames_; }
    void PutSamples(const float* frames, unsigned frameCount) override {
        if (frameCount > 0) {
            touch_.putSamples(frames, frameCount);
        }
    }
    unsigned ReceiveSamples(float* out, unsigned maxFrames) override {
        return maxFrames > 0 ? touch_.receiveSamples(out, maxFrames) : 0u;
    }

private:
    void ChooseLengths(double tempo) {
        const double drift = std::fabs(1.0 / tempo - 1.0);
        const double sequenceMs = drift > 0.0
                                      ? std::clamp(kSequenceDriftMs / drift, kMinSequenceMs, kMaxSequenceMs)
                                      : kMaxSequenceMs;
        const int sequence = int(std::lround(sequenceMs));
        touch_.setSetting(SETTING_SEQUENCE_MS, sequence);
        touch_.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        touch_.setSetting(SETTING_OVERLAP_MS, kOverlapMs);
        // Aligned at sequence starts, the output is early by half a
        // sequence's drift on average (late above tempo 1): the delay
        // reported puts the middle of each sequence where it belongs. The
        // pad, a sequence and a seek window, keeps that delay positive.
        const double sequenceFrames = msToFrames(sequence);
        padFrames_ = unsigned(sequenceFrames + msToFrames(kSeekWindowMs));
        const double centre = 0.5 * sequenceFrames * (1.0 / tempo - 1.0);
        delayFrames_ = unsigned(std::max(0.0, std::round(double(padFrames_) / tempo - centre)));
    }

    soundtouch::SoundTouch touch_;
    float tempo_ = 1.0f;
    unsigned padFrames_ = 0;
    unsigned delayFrames_ = 0;
};

} // namespace

Stretcher::~Stretcher() = default;

std::unique_ptr<Stretcher> Stretcher::CreateSoundTouch() {
    return std::make_unique<SoundTouchStretcher>();
}

} // namespace tw
