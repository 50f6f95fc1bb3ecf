#pragma once

// A stand-in for the engine's time stretcher with no smoothing: output frame
// k is input frame floor(k x tempo), so a ramp fed in comes out as a ramp that
// steps by the tempo. It records what it was asked, for tests of the code
// that drives a stretcher. Made with a delay and a pad it behaves like a
// stretcher with latency: after `delay` silent frames, output frame
// delay + j is input frame pad + floor(j x tempo).

#include "engine/longbuffer/Stretcher.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace tw::test {

class FakeStretcher : public Stretcher {
public:
    struct Record {
        std::vector<float> tempos;
        int clears = 0;
        // Every PutSamples: its frame count and its first frame's left value.
        std::vector<unsigned> putFrames;
        std::vector<float> putFirstLeft;
        std::int64_t framesIn = 0;
        std::int64_t framesOut = 0;
    };

    explicit FakeStretcher(std::shared_ptr<Record> record = std::make_shared<Record>(), unsigned delay = 0,
                           unsigned pad = 0)
        : record_(std::move(record)), delay_(delay), pad_(pad), silenceLeft_(delay), outPosition_(pad) {}

    void SetTempo(float tempo) override {
        tempo_ = tempo;
        record_->tempos.push_back(tempo);
    }
    float GetTempo() const override { return tempo_; }
    void Clear() override {
        input_.clear();
        dropped_ = 0;
        silenceLeft_ = delay_;
        outPosition_ = pad_;
        ++record_->clears;
    }
    unsigned StartPadFrames() const override { return pad_; }
    unsigned StartDelayFrames() const override { return delay_; }
    unsigned GetInputSampleReq() const override { return kInputRequestFrames; }
    void PutSamples(const float* frames, unsigned frameCount) override {
        record_->putFrames.push_back(frameCount);
        record_->putFirstLeft.push_back(frameCount > 0 ? frames[0] : 0.0f);
        record_->framesIn += frameCount;
        for (unsigned i = 0; i < 2 * frameCount; ++i) {
            input_.push_back(frames[i]);
        }
    }
    unsigned ReceiveSamples(float* out, unsigned maxFrames) override {
        unsigned k = 0;
        while (k < maxFrames && silenceLeft_ > 0 && !input_.empty()) {
            out[2 * k] = 0.0f;
            out[2 * k + 1] = 0.0f;
            ++k;
            --silenceLeft_;
        }
        while (k < maxFrames) {
            const auto frame = std::int64_t(std::floor(outPosition_));
            const std::int64_t index = frame - dropped_;
            if (index < 0 || std::size_t(2 * index + 1) >= input_.size()) {
                break;
            }
            out[2 * k] = input_[std::size_t(2 * index)];
            out[2 * k + 1] = input_[std::size_t(2 * index + 1)];
            ++k;
            outPosition_ += tempo_;
        }
        // Forget input no later output can reach.
        const auto keepFrom = std::int64_t(std::floor(outPosition_));
        while (dropped_ < keepFrom && input_.size() >= 2) {
            input_.pop_front();
            input_.pop_front();
            ++dropped_;
        }
        record_->framesOut += k;
        return k;
    }

    static constexpr unsigned kInputRequestFrames = 1024;

private:
    std::shared_ptr<Record> record_;
    unsigned delay_ = 0;
    unsigned pad_ = 0;
    unsigned silenceLeft_ = 0;
    float tempo_ = 1.0f;
    std::deque<float> input_;
    std::int64_t dropped_ = 0;
    double outPosition_ = 0.0;
};

} // namespace tw::test
