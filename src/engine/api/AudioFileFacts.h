#pragma once

// AudioFileFacts: what the decoder states about an audio file, for the layers
// above the engine that list or check files without playing them. Each call
// opens the file afresh; any thread but an audio one (they read the file).

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {

// What DJAudioRef::checkIfFileIsPlayable answers for a file that is not there.
inline constexpr int kAudioFileNotFoundStatus = 1;

// The duration the decoder states for the file, seconds; nothing when it
// cannot open the file or states no length.
std::optional<double> audioFileDuration(const std::string& path);

// What decoding at given times of a file finds.
struct AudioAtTimes {
    std::vector<bool> pastTheAudio;      // per time: the file holds no audio there
    std::optional<double> lengthSeconds; // the file's length, when the decoder states one
};

// Decodes one frame at each of `seconds` (each at or above 0): a time where no
// audio comes is past the end. The test reads the audio itself, so a length
// estimated from the bit rate never counts. Nothing when the file cannot be
// opened, or a seek or read fails.
std::optional<AudioAtTimes> checkAudioAtTimes(const std::string& path, std::span<const float> seconds);

} // namespace tw
