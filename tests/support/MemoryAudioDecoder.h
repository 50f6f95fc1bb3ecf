#pragma once

// An AudioDecoder over audio held in memory (44100 Hz interleaved stereo
// floats), for tests of the chunk store and of the code that reads through it.
// The path given to open() is ignored; failures are set up in advance. A shared
// Stats record counts opens, seeks and frames read, and stays readable after the
// decoder has been handed to a store.
//
// Install it behind DJAudioFile::CreateNew with
//   DJAudioFile::SetDecoderFactory([&] { return MemoryAudioDecoder::make(samples); });
// and restore FFmpeg with SetDecoderFactory(nullptr).

#include "engine/decoding/AudioDecoder.h"
#include "support/AudioFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tw::test {

class MemoryAudioDecoder : public AudioDecoder {
public:
    struct Stats {
        int opens = 0;
        int seeks = 0;
        std::int64_t framesRead = 0;
        // open() fails with this status this many more times, then succeeds.
        AudioDecodeStatus openError = AudioDecodeStatus::FileNotFound;
        int failingOpens = 0;
    };

    explicit MemoryAudioDecoder(std::shared_ptr<const std::vector<float>> samples,
                                std::shared_ptr<Stats> stats = std::make_shared<Stats>(),
                                AudioLengthSource lengthSource = AudioLengthSource::Exact)
        : samples_(std::move(samples)), stats_(std::move(stats)), lengthSource_(lengthSource) {}

    static std::unique_ptr<AudioDecoder> make(std::shared_ptr<const std::vector<float>> samples,
                                              std::shared_ptr<Stats> stats = std::make_shared<Stats>()) {
        return std::make_unique<MemoryAudioDecoder>(std::move(samples), std::move(stats));
    }

    // Interleaved stereo ramp samples (see AudioFixtures.h): frame i spells i.
    static std::shared_ptr<const std::vector<float>> ramp(std::int64_t frames) {
        auto samples = std::make_shared<std::vector<float>>(std::size_t(frames) * 2);
        for (std::int64_t i = 0; i < frames; ++i) {
            (*samples)[std::size_t(i) * 2] = rampLeft(i);
            (*samples)[std::size_t(i) * 2 + 1] = rampRight(i);
        }
        return samples;
    }

    // Interleaved stereo samples of a sine at `hz` and `level` (44.1 kHz), both channels alike.
    static std::shared_ptr<const std::vector<float>> tone(std::int64_t frames, double hz, float level) {
        auto samples = std::make_shared<std::vector<float>>(std::size_t(frames) * 2);
        for (std::int64_t i = 0; i < frames; ++i) {
            const float v = level * float(std::sin(2.0 * M_PI * hz * double(i) / 44100.0));
            (*samples)[std::size_t(i) * 2] = v;
            (*samples)[std::size_t(i) * 2 + 1] = v;
        }
        return samples;
    }

    AudioDecodeStatus open(const std::string& path) override {
        ++stats_->opens;
        path_ = path;
        if (stats_->failingOpens > 0) {
            --stats_->failingOpens;
            open_ = false;
            status_ = stats_->openError;
            message_ = path + ": " + describeAudioDecodeStatus(status_);
            return status_;
        }
        open_ = true;
        position_ = 0;
        status_ = AudioDecodeStatus::Ok;
        message_.clear();
        return status_;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    std::int64_t lengthFrames() const override { return open_ ? frames() : 0; }
    AudioLengthSource lengthSource() const override { return lengthSource_; }
    AudioSourceInfo sourceInfo() const override {
        AudioSourceInfo info;
        info.container = "memory";
        info.codec = "f32";
        info.sampleRateHz = kOutputRateHz;
        info.channels = kOutputChannels;
        info.lengthSourceFrames = open_ ? frames() : 0;
        return info;
    }
    AudioDecodeStatus seek(std::int64_t frame) override {
        if (!open_) {
            return status_ = AudioDecodeStatus::NotOpen;
        }
        ++stats_->seeks;
        position_ = std::clamp<std::int64_t>(frame, 0, frames());
        return status_ = AudioDecodeStatus::Ok;
    }
    std::int64_t tell() const override { return position_; }
    std::int64_t read(float* out, std::int64_t maxFrames) override {
        if (!open_) {
            status_ = AudioDecodeStatus::NotOpen;
            return 0;
        }
        const std::int64_t n = std::max<std::int64_t>(0, std::min(maxFrames, frames() - position_));
        std::memcpy(out, samples_->data() + position_ * 2, std::size_t(n) * 2 * sizeof(float));
        position_ += n;
        stats_->framesRead += n;
        return n;
    }
    AudioDecodeStatus status() const override { return status_; }
    const std::string& message() const override { return message_; }

private:
    std::int64_t frames() const { return std::int64_t(samples_->size() / 2); }

    std::shared_ptr<const std::vector<float>> samples_;
    std::shared_ptr<Stats> stats_;
    AudioLengthSource lengthSource_;
    std::string path_;
    bool open_ = false;
    std::int64_t position_ = 0;
    AudioDecodeStatus status_ = AudioDecodeStatus::NotOpen;
    std::string message_;
};

} // namespace tw::test
