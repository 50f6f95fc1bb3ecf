#include "engine/longbuffer/Stretcher.h"

#include <soundtouch/SoundTouch.h>

namespace tw {
namespace {

constexpr int kChannels = 2;
constexpr int kSampleRateHz = 44100;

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
        touch_.setTempo(double(tempo));
    }
    float GetTempo() const override { return tempo_; }
    void Clear() override { touch_.clear(); }
    unsigned GetInputSampleReq() const override {
        const int frames = touch_.getSetting(SETTING_NOMINAL_INPUT_SEQUENCE);
        return frames > 0 ? unsigned(frames) : 1u;
    }
    void PutSamples(const float* frames, unsigned frameCount) override {
        if (frameCount > 0) {
            touch_.putSamples(frames, frameCount);
        }
    }
    unsigned ReceiveSamples(float* out, unsigned maxFrames) override {
        return maxFrames > 0 ? touch_.receiveSamples(out, maxFrames) : 0u;
    }

private:
    soundtouch::SoundTouch touch_;
    float tempo_ = 1.0f;
};

} // namespace

Stretcher::~Stretcher() = default;

std::unique_ptr<Stretcher> Stretcher::CreateSoundTouch() {
    return std::make_unique<SoundTouchStretcher>();
}

} // namespace tw
