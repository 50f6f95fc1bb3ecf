#pragma once

// How much audio a file can hold at most, from its size and its codec: a
// file's header may state any length, and everything the engine sizes by a
// track's length (the chunk tables, the analysis) must not trust a statement
// the file's bytes cannot back. Each codec has a smallest number of bytes in
// which it can code a run of frames (silence coded as tightly as the format
// allows, container overhead aside); the bounds below are that run's frames
// per byte, with room to spare, so that no real file is refused.
//
// Pure functions; any thread.

#include <cstdint>
#include <string_view>

namespace tw {

enum class CodecFamily {
    // Uncompressed samples: the data holds exactly its bytes / frame size frames.
    Pcm,
    // FLAC: a frame of up to 65535 samples needs at least about 10 bytes.
    Flac,
    // MPEG audio layers I–III: the smallest frame (MPEG-2 layer III at
    // 8 kbit/s, 24 kHz) holds 576 samples in 24 bytes.
    MpegAudio,
    // Everything else (AAC, ALAC, Vorbis, Opus, WMA): no packet codes more
    // than 8192 frames (a Vorbis long block) and every packet costs its
    // container at least a byte (Ogg lacing, an MP4 sample size, ASF headers).
    Other,
};

// Frames per byte no file of the family exceeds (PCM aside).
inline constexpr std::int64_t kFlacMaxFramesPerByte = 65535 / 10 + 1;
inline constexpr std::int64_t kMpegAudioMaxFramesPerByte = 2 * 576 / 24;
inline constexpr std::int64_t kOtherMaxFramesPerByte = 8192;

// The family of an FFmpeg decoder name ("flac", "mp3float", "pcm_s16le", ...).
CodecFamily CodecFamilyOfDecoder(std::string_view decoderName);

// The most source frames a file of `fileBytes` bytes can hold. For PCM
// `pcmBytesPerFrame` (channels × bytes per sample, at least 1) is the frame's size.
std::int64_t MaxPlausibleSourceFrames(CodecFamily family, std::int64_t fileBytes, int pcmBytesPerFrame);

} // namespace tw
