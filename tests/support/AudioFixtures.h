#pragma once

// Audio files made at test time with the ffmpeg and sox command-line tools.
//
// Every maker writes into a folder the caller owns (usually a tw::test::TempDir)
// and returns the path of the new file. When a tool fails, the running test
// gets a failure carrying the command line and the tool's output, and the maker
// throws FixtureError so the test stops there instead of reading a missing file.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

class FixtureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs argv[0] with the remaining arguments (looked up on PATH, stdin from
// /dev/null, stderr merged into stdout). Returns the tool's output. A non-zero
// exit adds a test failure with the command and the output, then throws.
std::string runTool(const std::vector<std::string>& argv);

// The file formats the engine plays; each names its file extension.
enum class AudioFormat { Wav, Mp3, M4a, Aac, Flac, Ogg, Wma };

std::string_view extensionOf(AudioFormat format);
const std::vector<AudioFormat>& allAudioFormats();
bool isLossless(AudioFormat format);
// Whether the encoder takes this many channels (mp3 and wma stop at two).
bool formatSupportsChannels(AudioFormat format, int channels);

// --- The ramp: samples that spell out their own frame index ---------------
//
// 16-bit stereo PCM at 44100 Hz. Frame i holds left = i mod 32768 and
// right = i / 32768, so a decoder that yields floats scaled by 1/32768 gives
// the index back exactly: index = left*32768 + right*32768*32768.

constexpr int kRampSampleRateHz = 44100;
constexpr std::int64_t kRampMaxFrames = std::int64_t(32768) * 32768;

// The float pair a decoder returns for ramp frame `frameIndex`.
float rampLeft(std::int64_t frameIndex);
float rampRight(std::int64_t frameIndex);
// The frame index a decoded (left, right) pair encodes; -1 when the pair is not
// an exact ramp value (not a whole multiple of 1/32768, or out of range).
std::int64_t rampFrameIndex(float left, float right);

std::filesystem::path makeRampWav(const std::filesystem::path& dir, std::int64_t frames,
                                  std::string_view name = "ramp.wav");
// The same ramp in FLAC (lossless, so still exact).
std::filesystem::path makeRampFlac(const std::filesystem::path& dir, std::int64_t frames,
                                   std::string_view name = "ramp.flac");

// --- Tones in every format -----------------------------------------------

struct ToneSpec {
    double frequencyHz = 440.0;
    double seconds = 2.0;
    int sampleRateHz = 44100;
    int channels = 2;
    double amplitude = 0.5; // 0..1 of full scale
};

// A sine as 16-bit WAV; every channel carries the same tone.
std::filesystem::path makeSineWav(const std::filesystem::path& dir, const ToneSpec& tone,
                                  std::string_view name = "sine.wav");

// Re-encodes `source` into `format` at the source's rate and channel count.
// The name defaults to the source's stem with the format's extension.
std::filesystem::path encodeAs(const std::filesystem::path& source, const std::filesystem::path& dir,
                               AudioFormat format, std::string_view name = {});

// A sine encoded straight into `format` (named e.g. "tone-48000-2.ogg").
std::filesystem::path makeTone(const std::filesystem::path& dir, AudioFormat format, const ToneSpec& tone);

// --- Bad input -----------------------------------------------------------

// `bytes` bytes of noise from a fixed seed, named e.g. "noise.mp3".
std::filesystem::path makeRandomBytes(const std::filesystem::path& dir, std::string_view name,
                                      std::size_t bytes = 64 * 1024, std::uint32_t seed = 1);
std::filesystem::path makeEmptyFile(const std::filesystem::path& dir, std::string_view name = "empty.mp3");
// A real MP3 of `seconds` cut off after `keepFraction` of its bytes (mid-frame).
std::filesystem::path makeTruncatedMp3(const std::filesystem::path& dir, double seconds = 4.0,
                                       double keepFraction = 0.5, std::string_view name = "truncated.mp3");
// Real files (a one-second tone made with ffmpeg) whose headers are then
// changed to claim far more audio than the bytes hold:
// a FLAC whose STREAMINFO states `totalSamples` samples (36 bits);
std::filesystem::path makeFlacClaimingSamples(const std::filesystem::path& dir, std::uint64_t totalSamples,
                                              std::string_view name = "claims-too-much.flac");
// an MP3 whose Xing/Info header states `frames` MPEG frames;
std::filesystem::path makeMp3ClaimingFrames(const std::filesystem::path& dir, std::uint32_t frames,
                                            std::string_view name = "claims-too-much.mp3");
// a WAV whose RIFF and data chunk sizes state `dataBytes` bytes of samples.
std::filesystem::path makeWavClaimingDataBytes(const std::filesystem::path& dir, std::uint32_t dataBytes,
                                               std::string_view name = "claims-too-much.wav");
// Plain text with an audio extension.
std::filesystem::path makeTextFile(const std::filesystem::path& dir, std::string_view name = "notes.mp3");
// A valid MPEG-4 file with one video stream and no audio, named with an audio
// extension (default "video-only.m4a").
std::filesystem::path makeNoAudioStream(const std::filesystem::path& dir,
                                        std::string_view name = "video-only.m4a");

// Length of an audio file as sox reports it, in frames at the file's own rate.
// sox reads wav, flac, ogg and mp3 here (not m4a, aac or wma).
std::int64_t soxFrameCount(const std::filesystem::path& file);

} // namespace tw::test
