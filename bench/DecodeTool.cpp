// Decodes an audio file from start to end through the engine's decoder, the
// way the chunk loader reads it, one block at a time (nothing but the block is
// held), and reports what came out and how fast.
//
//   DecodeTool [--block FRAMES] [--raw OUT] FILE
//
// Prints the source format, the length the file states (and how far it can be
// trusted), the frames actually decoded and the decode speed as a multiple of
// real time. With --raw, writes the decoded 44100 Hz interleaved stereo
// float32 stream (native byte order) to OUT.

#include "engine/decoding/AudioDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kDefaultBlockFrames = 512;
constexpr double kOutputFramesPerSecond = tw::AudioDecoder::kOutputRateHz;
const char* lengthSourceName(tw::AudioLengthSource source) {
    switch (source) {
    case tw::AudioLengthSource::Unknown:
        return "unknown";
    case tw::AudioLengthSource::Estimated:
        return "estimated";
    case tw::AudioLengthSource::Stated:
        return "stated";
    case tw::AudioLengthSource::Exact:
        return "exact";
    }
    return "?";
}

int usage() {
    std::fprintf(stderr, "usage: DecodeTool [--block FRAMES] [--raw OUT] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string rawPath;
    std::string path;
    std::uint32_t blockFrames = kDefaultBlockFrames;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc) {
            rawPath = argv[++i];
        } else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
            blockFrames = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (path.empty() || blockFrames == 0) {
        return usage();
    }

    const auto start = std::chrono::steady_clock::now();
    auto decoder = tw::AudioDecoder::create();
    if (decoder->open(path) != tw::AudioDecodeStatus::Ok) {
        std::fprintf(stderr, "cannot open: %s (error %d)\n", decoder->message().c_str(),
                     int(decoder->status()));
        return 1;
    }
    std::FILE* raw = nullptr;
    if (!rawPath.empty()) {
        raw = std::fopen(rawPath.c_str(), "wb");
        if (!raw) {
            std::perror(rawPath.c_str());
            return 1;
        }
    }
    std::vector<float> block(std::size_t(blockFrames) * tw::AudioDecoder::kOutputChannels);
    std::int64_t decodedFrames = 0;
    for (;;) {
        const std::int64_t frames = decoder->read(block.data(), blockFrames);
        const std::size_t floats = std::size_t(frames) * tw::AudioDecoder::kOutputChannels;
        if (raw && std::fwrite(block.data(), sizeof(float), floats, raw) != floats) {
            std::perror(rawPath.c_str());
            std::fclose(raw);
            return 1;
        }
        decodedFrames += frames;
        if (frames < std::int64_t(blockFrames)) {
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (raw) {
        std::fclose(raw);
    }

    const tw::AudioSourceInfo info = decoder->sourceInfo();
    const double audioSeconds = double(decodedFrames) / kOutputFramesPerSecond;
    std::printf("file:      %s\n", path.c_str());
    std::printf("source:    %s / %s, %d Hz, %d channels, %lld source frames\n", info.container.c_str(),
                info.codec.c_str(), info.sampleRateHz, info.channels,
                static_cast<long long>(info.lengthSourceFrames));
    std::printf(
        "stated:    %lld frames (44100 Hz), %.3f s (%s)\n", static_cast<long long>(decoder->lengthFrames()),
        double(decoder->lengthFrames()) / kOutputFramesPerSecond, lengthSourceName(decoder->lengthSource()));
    std::printf("frames:    %lld (44100 Hz, decoded)\n", static_cast<long long>(decodedFrames));
    std::printf("length:    %.3f s\n", audioSeconds);
    std::printf("speed:     %.1fx real time (%.3f s)\n", seconds > 0 ? audioSeconds / seconds : 0.0, seconds);
    if (decoder->status() != tw::AudioDecodeStatus::Ok) {
        std::printf("problem:   %s\n", decoder->message().c_str());
        return 1;
    }
    return 0;
}
