// Load to first audible block on a streamed deck, for the first load in the
// process and the ones after it: the first must not pay for memory the later
// ones reuse.
//
//   FirstLoadTool [LOADS]      (default 4)
//
// Each load makes a track handle on a 90 s MP3 (a full-size ring), plays it,
// and pulls 256-frame blocks at the pace of a 44100 Hz device until one is not
// silent; the time from the handle's creation to that block is printed.

#include "engine/api/DJAudioRef.h"
#include "engine/util/EngineLog.h"

#include "EngineToolSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long kBlockFrames = 256;
constexpr auto kBlockPeriod = std::chrono::microseconds(5805);
constexpr auto kGiveUp = std::chrono::seconds(10);

} // namespace

int main(int argc, char** argv) {
    const int loads = argc > 1 ? std::atoi(argv[1]) : 4;
    const std::filesystem::path folder = tw::bench::makeScratchFolder("tw-first-load");
    if (folder.empty()) {
        return 1;
    }
    const std::filesystem::path track = folder / "track.mp3";
    if (!tw::bench::makeMp3("sine=frequency=220:duration=90", track, "FirstLoadTool")) {
        return 1;
    }
    tw::setEngineLogSink([](std::string_view) {});
    const tw::bench::ManualEngine engine = tw::bench::startEngineOnManualDevice();
    if (engine.backend == nullptr) {
        return 1;
    }
    tw::ManualAudioBackend* backend = engine.backend;
    const int stream = engine.stream;

    std::vector<float> block(2 * kBlockFrames);
    std::printf("Load to first audible block, streamed 90 s MP3:\n");
    for (int i = 1; i <= loads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto deck = tw::DJAudioRef::initWithFile(track.string(), true);
        if (!deck) {
            return 1;
        }
        deck->play();
        bool heard = false;
        while (!heard && std::chrono::steady_clock::now() - start < kGiveUp) {
            backend->Pull(stream, block.data(), kBlockFrames);
            for (float s : block) {
                heard = heard || s != 0.0f;
            }
            if (!heard) {
                std::this_thread::sleep_for(kBlockPeriod);
            }
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("  load %d: %7.1f ms%s\n", i, ms, heard ? "" : " (never heard)");
        deck.reset();
    }
    tw::DJAudioEngine::shutdownForTesting();
    std::filesystem::remove_all(folder);
    return 0;
}
