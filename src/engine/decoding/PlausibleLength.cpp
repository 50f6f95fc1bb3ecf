/*
 * Sorts decoders into families by name and multiplies a file's size by the family's
 * frames-per-byte bound; PCM divides by its frame size instead.
 */
#include "engine/decoding/PlausibleLength.h"

#include <algorithm>
#include <limits>

namespace tw {

CodecFamily CodecFamilyOfDecoder(std::string_view decoderName) {
    if (decoderName.starts_with("pcm_")) {
        return CodecFamily::Pcm;
    }
    if (decoderName == "flac") {
        return CodecFamily::Flac;
    }
    if (decoderName.starts_with("mp1") || decoderName.starts_with("mp2") || decoderName.starts_with("mp3")) {
        return CodecFamily::MpegAudio;
    }
    return CodecFamily::Other;
}

std::int64_t MaxPlausibleSourceFrames(CodecFamily family, std::int64_t fileBytes, int pcmBytesPerFrame) {
    // A negative size counts as an empty file, giving 0 frames.
    const std::int64_t bytes = std::max<std::int64_t>(fileBytes, 0);
    std::int64_t perByte = kOtherMaxFramesPerByte;
    switch (family) {
    case CodecFamily::Pcm:
        return bytes / std::max(pcmBytesPerFrame, 1);
    case CodecFamily::Flac:
        perByte = kFlacMaxFramesPerByte;
        break;
    case CodecFamily::MpegAudio:
        perByte = kMpegAudioMaxFramesPerByte;
        break;
    case CodecFamily::Other:
        break;
    }
    // Dividing first detects an overflow without causing one; the result then saturates. Normally
    // 24 bytes of MPEG audio give 24 * 48 = 1152 frames.
    if (bytes > std::numeric_limits<std::int64_t>::max() / perByte) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return bytes * perByte;
}

} // namespace tw
