#pragma once

// A steady kick-drum track for beat-detection tests: one synthetic kick (a
// pitch sweep from 120 Hz down to 45 Hz with a fast decay) every beat, as a
// 16-bit stereo WAV at 44100 Hz. The kick times are known exactly.

#include <filesystem>
#include <string_view>
#include <vector>

namespace tw::test {

struct KickTrackSpec {
    double bpm = 120.0;
    double seconds = 60.0;
    // Time of the first kick.
    double firstKickSeconds = 0.25;
    double amplitude = 0.8;
    // A quiet noise burst half-way between kicks (0: none).
    double offbeatNoiseAmplitude = 0.0;
};

// The times of the kicks of `spec`, ascending.
std::vector<double> kickTimes(const KickTrackSpec& spec);

std::filesystem::path makeKickTrackWav(const std::filesystem::path& dir, const KickTrackSpec& spec,
                                       std::string_view name = "kicks.wav");

// Writes `mono`, times `gain` and clipped to ±1, as a 16-bit stereo WAV at
// 44100 Hz (both channels alike). Throws FixtureError when it cannot write.
void writeStereoWav16(const std::filesystem::path& path, const std::vector<double>& mono, double gain = 1.0);

} // namespace tw::test
