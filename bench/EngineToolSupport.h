#pragma once

// What the engine's measuring tools share: the engine started on a manual
// output device that the tool pulls itself, and test tracks made with ffmpeg
// in a scratch folder.

#include "engine/api/DJAudioEngine.h"
#include "engine/devices/ManualAudioBackend.h"
#include "platform/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tw::bench {

struct ManualEngine {
    tw::ManualAudioBackend* backend = nullptr; // owned by the engine
    int stream = 0;
};

// Starts the engine, its settings in memory only, on one two-channel manual
// output device; the backend is null when no stream opened.
inline ManualEngine startEngineOnManualDevice() {
    tw::UserDefaults::resetStandard({});
    auto backendOwned = std::make_unique<tw::ManualAudioBackend>(
        std::vector<tw::ManualAudioBackend::Device>{{"Device", 0, 2}});
    backendOwned->SetDefaultOutputDevice(0);
    tw::ManualAudioBackend* backend = backendOwned.get();
    tw::DJPlaybackMgr::Parts parts;
    parts.backend = std::move(backendOwned);
    tw::DJAudioEngine::startEngine(std::move(parts));
    const auto streams = backend->OpenStreams();
    if (streams.empty()) {
        return {};
    }
    return ManualEngine{backend, streams.front().id};
}

// A new scratch folder under /tmp named after `prefix` (empty when none could be made).
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

// Writes `file` as a 192 kbit/s stereo MP3 of the lavfi source `source`;
// false (after a line naming `tool`) when ffmpeg failed.
inline bool makeMp3(const std::string& source, const std::filesystem::path& file, const char* tool) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"" + source + "\" -ac 2 -b:a 192k '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s: ffmpeg could not make %s\n", tool, file.filename().c_str());
        return false;
    }
    return true;
}

} // namespace tw::bench
