/*
 * Answers questions about a file's length by opening it with a decoder of its own for each call.
 * One function takes the length the decoder states; the other seeks and reads at given times,
 * which also works where no length is stated.
 */
#include "engine/api/AudioFileFacts.h"

#include "engine/decoding/AudioDecoder.h"

#include <cstdint>
#include <memory>

namespace tw {

// The header repeats the status as a plain int and so needs no decoder header; the build stops if
// the two drift apart.
static_assert(kAudioFileNotFoundStatus == int(AudioDecodeStatus::FileNotFound));

std::optional<double> audioFileDuration(const std::string& path) {
    std::unique_ptr<AudioDecoder> decoder = AudioDecoder::create();
    if (decoder->open(path) != AudioDecodeStatus::Ok) {
        return std::nullopt;
    }
    const std::int64_t frames = decoder->lengthFrames();
    if (frames <= 0) {
        return std::nullopt;
    }
    return double(frames) / double(AudioDecoder::kOutputRateHz);
}

std::optional<AudioAtTimes> checkAudioAtTimes(const std::string& path, std::span<const float> seconds) {
    const std::unique_ptr<AudioDecoder> decoder = AudioDecoder::create();
    if (decoder->open(path) != AudioDecodeStatus::Ok) {
        return std::nullopt;
    }
    AudioAtTimes found;
    if (const std::int64_t frames = decoder->lengthFrames(); frames > 0) {
        found.lengthSeconds = double(frames) / AudioDecoder::kOutputRateHz;
    }
    float frame[AudioDecoder::kOutputChannels];
    for (const float t : seconds) {
        const auto at = std::int64_t(double(t) * AudioDecoder::kOutputRateHz);
        if (decoder->seek(at) != AudioDecodeStatus::Ok) {
            return std::nullopt;
        }
        // Reading no frame can mean the end or a failure, and only the status tells them apart.
        const bool past = decoder->read(frame, 1) == 0;
        if (past && decoder->status() != AudioDecodeStatus::Ok) {
            return std::nullopt; // a read error says nothing of the length
        }
        found.pastTheAudio.push_back(past);
    }
    return found;
}

} // namespace tw
