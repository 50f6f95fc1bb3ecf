/*
 * Synthesizes a mono track in memory and writes it as a stereo WAV. Kicks and noise bursts are
 * both placed from the one list of kick times that tests can also ask for, so the audio matches
 * those times to the nearest sample. Sounds are added into a shared buffer, and the writer scales
 * and clips the sum.
 */
#include "support/KickTrack.h"

#include "support/AudioFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

namespace tw::test {
namespace {

constexpr int kRateHz = 44100;
constexpr double kKickSeconds = 0.2;
constexpr double kSweepSeconds = 0.1;
constexpr double kKickStartHz = 120.0;
constexpr double kKickEndHz = 45.0;
constexpr double kKickDecaySeconds = 0.1;
constexpr double kNoiseSeconds = 0.02;

// Low byte first, as WAV requires, whatever the byte order of the host.
void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, std::uint16_t(v & 0xffff));
    put16(out, std::uint16_t(v >> 16));
}

} // namespace

std::vector<double> kickTimes(const KickTrackSpec& spec) {
    std::vector<double> times;
    const double period = 60.0 / spec.bpm;
    // At 120 bpm the period is 0.5 s, so 60 s starting at 0.25 s gives 120 kicks, the last at
    // 59.75 s.
    for (double t = spec.firstKickSeconds; t < spec.seconds; t += period) {
        times.push_back(t);
    }
    return times;
}

std::filesystem::path makeKickTrackWav(const std::filesystem::path& dir, const KickTrackSpec& spec,
                                       std::string_view name) {
    const auto frames = std::size_t(spec.seconds * kRateHz);
    std::vector<double> mono(frames, 0.0);
    const double period = 60.0 / spec.bpm;
    for (double t0 : kickTimes(spec)) {
        const auto start = std::size_t(std::llround(t0 * kRateHz));
        double phase = 0.0;
        // The second condition cuts off a kick that runs past the end of the track.
        for (std::size_t i = 0; i < std::size_t(kKickSeconds * kRateHz) && start + i < frames; ++i) {
            const double dt = double(i) / kRateHz;
            const double sweep = std::min(dt / kSweepSeconds, 1.0);
            // The pitch falls exponentially and then holds: half-way through the sweep, at 0.05 s,
            // it is 120 x sqrt(0.375), about 73.5 Hz. Summing the phase step by step keeps the
            // sine continuous while the frequency changes.
            const double hz = kKickStartHz * std::pow(kKickEndHz / kKickStartHz, sweep);
            phase += 2.0 * std::numbers::pi * hz / kRateHz;
            mono[start + i] += spec.amplitude * std::exp(-dt / kKickDecaySeconds) * std::sin(phase);
        }
    }
    if (spec.offbeatNoiseAmplitude > 0.0) {
        // The fixed seed makes the noise repeat from run to run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        for (double t0 : kickTimes(spec)) {
            const auto start = std::size_t(std::llround((t0 + period / 2) * kRateHz));
            for (std::size_t i = 0; i < std::size_t(kNoiseSeconds * kRateHz) && start + i < frames; ++i) {
                mono[start + i] += spec.offbeatNoiseAmplitude * noise(rng);
            }
        }
    }
    const std::filesystem::path path = dir / std::string(name);
    writeStereoWav16(path, mono);
    return path;
}

void writeStereoWav16(const std::filesystem::path& path, const std::vector<double>& mono, double gain) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t dataBytes = std::uint32_t(mono.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 2);
    put32(out, kRateHz);
    put32(out, kRateHz * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    for (double x : mono) {
        // Clamping comes before the conversion, because overlapping sounds or a large gain can
        // exceed 1, which would not fit in 16 bits.
        const auto s = std::int16_t(std::lround(std::clamp(x * gain, -1.0, 1.0) * 32767.0));
        put16(out, std::uint16_t(s));
        put16(out, std::uint16_t(s));
    }
    if (!out) {
        throw FixtureError("could not write " + path.string());
    }
}

} // namespace tw::test
