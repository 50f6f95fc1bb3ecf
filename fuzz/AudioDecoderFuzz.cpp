// The audio decoder on arbitrary file contents: open, read to the end (with a
// bound), seek back and read again. Also the playability check, which is what
// dropping a file on a deck runs. Neither may crash, hang or exhaust memory.

#include "FuzzSupport.h"

#include "engine/api/DJAudioRef.h"
#include "engine/decoding/AudioDecoder.h"
#include "support/HandMadeAudioFiles.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Far more than any seed decodes to; keeps one input from running for long.
constexpr std::int64_t kMaxFramesPerInput = 10 * 44100;
constexpr std::int64_t kReadFrames = 4096;

// A tenth of a second of tone in each container the decoder accepts, made by ffmpeg.
void addEncodedSeeds(tw::fuzz::Seeds& seeds) {
    const std::filesystem::path dir = tw::fuzz::scratchDir();
    for (const char* ext : {"wav", "mp3", "flac", "ogg", "m4a"}) {
        const std::filesystem::path file = dir / (std::string("seed.") + ext);
        const std::string command = "ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.1 -ac 2 '" +
                                    file.string() + "'";
        if (std::system(command.c_str()) == 0) {
            seeds.emplace_back(std::string("tone.") + ext, tw::fuzz::readBytes(file));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::Seeds seeds = {
        {"short-96k.wav", tw::test::handMadeWav(96000, 32)},
        {"mono-8k.wav", tw::test::handMadeWav(8000, 400, 1)},
        {"two-frames.flac", tw::test::handMadeFlac(44100, {{4096, 0, 1000}, {4096, 0, -1000}})},
        {"low-rate.flac", tw::test::handMadeFlac(2000, {{1024, 0, 500}})},
    };
    addEncodedSeeds(seeds);
    tw::fuzz::writeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = tw::fuzz::inputAsFile(data, size, "input");
    auto decoder = tw::AudioDecoder::create();
    if (decoder->open(file.string()) == tw::AudioDecodeStatus::Ok) {
        std::vector<float> block(kReadFrames * tw::AudioDecoder::kOutputChannels);
        std::int64_t total = 0;
        while (total < kMaxFramesPerInput) {
            const std::int64_t got = decoder->read(block.data(), kReadFrames);
            total += got;
            if (got < kReadFrames) {
                break;
            }
        }
        decoder->seek(total / 2);
        decoder->read(block.data(), kReadFrames);
        decoder->seek(0);
        decoder->read(block.data(), kReadFrames);
    }
    (void)tw::DJAudioRef::checkIfFileIsPlayable(file.string());
    return 0;
}
