// Decodes an audio file through the chunk store the way a whole-file sound
// reads it (block after block from the start) and reports what came out and
// how fast.
//
//   DecodeTool [--block FRAMES] [--raw OUT] FILE
//
// Prints the source format, the frame count, the length in seconds (and
// whether the container only estimated it) and the decode speed as a multiple
// of real time. With --raw, writes the decoded 44100 Hz interleaved stereo
// float32 stream (native byte order) to OUT.

#include "engine/decoding/DJAudioFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kDefaultBlockFrames = 512;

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

    // Length source as the decoder sees it (the store only says estimated or not).
    auto probe = tw::AudioDecoder::create();
    if (probe->open(path) != tw::AudioDecodeStatus::Ok) {
        std::fprintf(stderr, "cannot open: %s (error %d)\n", probe->message().c_str(), int(probe->status()));
        return 1;
    }
    const tw::AudioLengthSource lengthSource = probe->lengthSource();
    probe.reset();

    const auto start = std::chrono::steady_clock::now();
    auto file = tw::DJAudioFile::CreateNew();
    file->PreloadEntireFile(path.c_str());
    const std::uint64_t lengthFloats = file->GetTrackLength();
    if (lengthFloats == 0) {
        std::fprintf(stderr, "no length: %s\n", file->GetLastErrorMessage());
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
    std::vector<float> block(std::size_t(blockFrames) * 2);
    for (std::uint64_t pos = 0; pos < lengthFloats; pos += block.size()) {
        const auto count = std::uint32_t(std::min<std::uint64_t>(block.size(), lengthFloats - pos));
        file->CopyData(block.data(), pos, count);
        if (raw && std::fwrite(block.data(), sizeof(float), count, raw) != count) {
            std::perror(rawPath.c_str());
            std::fclose(raw);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (raw) {
        std::fclose(raw);
    }

    const tw::AudioSourceInfo info = file->GetSourceInfo();
    const double audioSeconds = double(lengthFloats) / 88200.0;
    std::printf("file:      %s\n", path.c_str());
    std::printf("source:    %s / %s, %d Hz, %d channels, %lld source frames\n", info.container.c_str(),
                info.codec.c_str(), info.sampleRateHz, info.channels,
                static_cast<long long>(info.lengthSourceFrames));
    std::printf("frames:    %llu (44100 Hz)\n", static_cast<unsigned long long>(lengthFloats / 2));
    std::printf("length:    %.3f s (%s%s)\n", audioSeconds, lengthSourceName(lengthSource),
                file->IsTrackLengthEstimated() ? ", to be replaced by the analysis count" : "");
    std::printf("chunks:    %u\n", file->GetNumChunks());
    std::printf("speed:     %.1fx real time (%.3f s)\n", seconds > 0 ? audioSeconds / seconds : 0.0, seconds);
    if (file->GetLastError() != tw::AudioDecodeStatus::Ok) {
        std::printf("problem:   %s\n", file->GetLastErrorMessage());
    }
    return 0;
}
