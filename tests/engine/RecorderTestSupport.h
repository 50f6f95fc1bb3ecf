#pragma once

// Shared pieces of the recorder tests: a mix whose samples are known (so the
// files can be checked sample by sample), feeding a recorder the way the
// output callback does while keeping at most a second ahead of its writer,
// waiting for the writer to finish, and reading the files back with the
// ffprobe tool.

#include "engine/recording/RealtimeRecorder.h"
#include "engine/recording/RecordingNames.h"
#include "engine/recording/RecordingTempPart.h"
#include "support/AudioFixtures.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

constexpr unsigned kMixBlockFrames = 512;
constexpr double kMixRateHz = 44100.0;
// Generous bounds so that a stuck writer fails the test instead of hanging it.
constexpr auto kWriterDeadline = std::chrono::seconds(240);

// The float of the test mix at float index `i` (left and right differ): a
// slow ramp that never repeats within the tests' lengths, kept inside -1 … 1.
inline float mixSample(std::uint64_t i) {
    const auto step = std::int64_t(i % 2000003) - 1000001;
    return float(step) / 1048576.0f + ((i & 1) != 0 ? 0.0078125f : 0.0f);
}

// What the recorder stores for float index `i` of the test mix.
inline std::int32_t storedMixSample(std::uint64_t i) {
    return RecordingSampleFromFloat(mixSample(i));
}

// A sine of `frequencyHz` at amplitude `amplitude` on both channels.
inline float sineSample(std::uint64_t i, double frequencyHz = 441.0, double amplitude = 0.5) {
    const double t = double(i / 2) / kMixRateHz;
    return float(amplitude * std::sin(2.0 * M_PI * frequencyHz * t));
}

// Seconds as a count of floats of engine audio.
inline std::uint64_t floatsFor(double seconds) {
    return std::uint64_t(std::llround(seconds * kMixRateHz)) * 2;
}

// Waits for the recorder's writer, up to its longer bound.
inline bool waitForRecorder(const std::function<bool()>& done) {
    return waitUntil(done, kWriterDeadline);
}

// Hands `floats` floats of `sample` (from float index `first`) to the
// recorder in 512-frame blocks, never more than a second ahead of what its
// writer has stored (the output callback's queue holds three). Stops early
// when the recorder stops taking audio (ended or at its limit).
template <typename Sample>
void feed(RealtimeRecorder& recorder, std::uint64_t first, std::uint64_t floats, Sample sample) {
    std::vector<float> block(kMixBlockFrames * 2);
    constexpr double kAheadSeconds = 1.0;
    for (std::uint64_t done = 0; done < floats;) {
        const auto n = unsigned(std::min<std::uint64_t>(block.size(), floats - done));
        for (unsigned k = 0; k < n; ++k) {
            block[k] = sample(first + done + k);
        }
        const double fedSeconds = double(done) / (2 * kMixRateHz);
        const bool caughtUp = waitForRecorder([&] {
            return !recorder.IsRecording() ||
                   fedSeconds - double(recorder.RecordTimeElapsed()) < kAheadSeconds;
        });
        ASSERT_TRUE(caughtUp) << "the writer fell behind for too long";
        recorder.AddAudio(block.data(), n);
        done += n;
    }
}

// Waits for the recorder to finish (final file written or failure).
inline void waitForRecorderEnd(RealtimeRecorder& recorder) {
    ASSERT_TRUE(waitForRecorder([&] { return !recorder.IsRecording(); })) << "the recorder did not finish";
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::int32_t int32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The temporary parts that lie in `dir`, by name (each take's parts in order).
inline std::vector<std::string> tempPartsIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".com.quillory.tarnwave.temp") != std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Part `number` of the one take recorded to `base` ("Mix" for "Mix.m4a") in
// `dir`; empty when there is none.
inline std::filesystem::path tempPartOf(const std::filesystem::path& dir, const std::string& base, unsigned number) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto part = ParseRecordingTempPartPath(entry.path().string());
        if (part && std::filesystem::path(part->base).filename() == base && part->number == number) {
            return entry.path();
        }
    }
    return {};
}

// What ffprobe says of a file's first audio stream and its container.
struct ProbeResult {
    std::string codec;
    int channels = 0;
    int sampleRateHz = 0;
    double durationSeconds = 0.0;
};

inline ProbeResult probe(const std::filesystem::path& file) {
    const std::string out = runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "stream=codec_name,channels,sample_rate:format=duration", "-of",
                                     "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ProbeResult r;
    r.codec = fields["codec_name"];
    r.channels = std::atoi(fields["channels"].c_str());
    r.sampleRateHz = std::atoi(fields["sample_rate"].c_str());
    r.durationSeconds = std::atof(fields["duration"].c_str());
    return r;
}

// The packets ffprobe reads from a file's first audio stream (AMR: one per 20 ms).
inline int packetCount(const std::filesystem::path& file) {
    const std::string out =
        runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                 "stream=nb_read_packets", "-of", "csv=p=0", file.string()});
    return std::atoi(out.c_str());
}

// A file decoded by the ffmpeg tool as interleaved floats, its own channels and rate.
inline std::vector<float> decodeFloats(const std::filesystem::path& file) {
    const std::filesystem::path raw = file.string() + ".f32";
    runTool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-f", "f32le", raw.string()});
    const std::vector<std::uint8_t> bytes = readBytes(raw);
    std::filesystem::remove(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

inline double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float s : samples) {
        sum += double(s) * double(s);
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// The test sine (half of the engine's full scale) is stored at a quarter of
// a file's full scale (2^30 of 2^31): an rms of 0.25 / sqrt(2). AMR-NB, a
// speech codec, renders a pure tone only roughly (some dB low), so it gets
// a wide band that still catches silence or a doubled or halved level.
inline void expectSineLevel(const std::filesystem::path& file, const std::string& codec) {
    const double expected = 0.25 / std::sqrt(2.0);
    const double level = rms(decodeFloats(file));
    if (codec == "amr_nb") {
        EXPECT_GT(level, 0.6 * expected) << file;
        EXPECT_LT(level, 1.15 * expected) << file;
    } else {
        EXPECT_NEAR(level, expected, 0.08 * expected) << file;
    }
}

} // namespace tw::test
