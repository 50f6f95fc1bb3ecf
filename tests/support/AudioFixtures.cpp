/*
 * Makes audio files for tests by feeding raw samples or tone settings to sox and ffmpeg, or by
 * writing and patching bytes directly. External commands go through runTool, which quotes the
 * arguments, collects the output and ends in fail when the command does not succeed. Compressed
 * tones take two steps, makeSineWav and then encodeAs, with the intermediate WAV deleted once the
 * second step has worked. The makers of false headers load a finished one-second tone into memory,
 * change its length fields and write it out under a new name. Intermediate files live in the
 * caller's folder, so their names have to differ from the result's.
 */
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// A power of two, so every 16-bit ramp value times this step fits a float exactly and can be
// turned back into its integer.
constexpr double kRampStep = 1.0 / 32768.0;

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens a new string. The argument it's becomes 'it'\''s'.
// An empty argument becomes '' and so still counts as an argument.
std::string shellQuote(std::string_view arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        line += shellQuote(arg);
    }
    return line;
}

// ADD_FAILURE only records the failure and lets the code run on; the throw is what leaves the
// maker.
[[noreturn]] void fail(const std::string& message) {
    ADD_FAILURE() << message;
    throw FixtureError(message);
}

// ffmpeg with the options every call wants: quiet unless something goes wrong,
// never waiting on the terminal, always overwriting.
std::vector<std::string> ffmpeg(std::initializer_list<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args);
    return argv;
}

// Codec and container options that put audio into `format`.
std::vector<std::string> encoderArgs(AudioFormat format) {
    // The container is named with -f, so it does not depend on the extension of the output name.
    // M4a and Aac share one encoder and differ only in the container around it.
    switch (format) {
    case AudioFormat::Wav:
        return {"-c:a", "pcm_s16le", "-f", "wav"};
    case AudioFormat::Mp3:
        return {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"};
    case AudioFormat::M4a:
        return {"-c:a", "aac", "-b:a", "192k", "-f", "ipod"};
    case AudioFormat::Aac:
        return {"-c:a", "aac", "-b:a", "192k", "-f", "adts"};
    case AudioFormat::Flac:
        return {"-c:a", "flac", "-f", "flac"};
    case AudioFormat::Ogg:
        return {"-c:a", "libvorbis", "-q:a", "5", "-f", "ogg"};
    case AudioFormat::Wma:
        return {"-c:a", "wmav2", "-b:a", "192k", "-f", "asf"};
    }
    return {};
}

// A failed open also leaves the stream in a failed state, so the one check after the write covers
// both.
void writeBytes(const fs::path& file, const void* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        fail("cannot write " + file.string());
    }
}

// The error_code overloads keep a missing file from throwing filesystem_error, so that case ends
// in fail as well.
void requireFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) {
        fail("the tool reported success but wrote nothing to " + file.string());
    }
}

} // namespace

std::string runTool(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        fail("runTool: no command");
    }
    const std::string line = commandLine(argv);
    // popen hands the line to a shell, which is why the arguments are quoted. The redirections are
    // added after quoting, so that the shell still acts on them.
    FILE* pipe = popen((line + " </dev/null 2>&1").c_str(), "r");
    if (!pipe) {
        fail("cannot start: " + line);
    }
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads to the end before pclose; closing the pipe earlier could kill a tool that is still
    // writing.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // The status is a wait status, not an exit code: -1 means pclose itself failed, and WIFEXITED
    // is false after death by a signal. A command the shell cannot find arrives here as exit
    // status 127.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = (status != -1 && WIFEXITED(status))
                                    ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "abnormal end";
        fail("command failed (" + how + "): " + line + "\n" + output);
    }
    return output;
}

std::string_view extensionOf(AudioFormat format) {
    switch (format) {
    case AudioFormat::Wav:
        return "wav";
    case AudioFormat::Mp3:
        return "mp3";
    case AudioFormat::M4a:
        return "m4a";
    case AudioFormat::Aac:
        return "aac";
    case AudioFormat::Flac:
        return "flac";
    case AudioFormat::Ogg:
        return "ogg";
    case AudioFormat::Wma:
        return "wma";
    }
    return "";
}

// Built on the first call and kept until the program ends, so callers may hold the reference. A
// new enumerator has to be added here by hand, as well as in extensionOf and encoderArgs.
const std::vector<AudioFormat>& allAudioFormats() {
    static const std::vector<AudioFormat> formats = {AudioFormat::Wav, AudioFormat::Mp3,  AudioFormat::M4a,
                                                     AudioFormat::Aac, AudioFormat::Flac, AudioFormat::Ogg,
                                                     AudioFormat::Wma};
    return formats;
}

bool isLossless(AudioFormat format) {
    return format == AudioFormat::Wav || format == AudioFormat::Flac;
}

bool formatSupportsChannels(AudioFormat format, int channels) {
    if (channels < 1) {
        return false;
    }
    if (format == AudioFormat::Mp3 || format == AudioFormat::Wma) {
        return channels <= 2;
    }
    return channels <= 8;
}

// Frame 100000 gives 100000 % 32768 = 1696 here and 100000 / 32768 = 3 in rampRight, each then
// divided by 32768.
float rampLeft(std::int64_t frameIndex) {
    return float(double(frameIndex % 32768) * kRampStep);
}

float rampRight(std::int64_t frameIndex) {
    return float(double(frameIndex / 32768) * kRampStep);
}

// Reverses rampLeft and rampRight: 1696 and 3 give 3 * 32768 + 1696 = 100000. The tests come
// before the integer casts because NaN and infinity cannot be cast; NaN fails the floor comparison
// and infinity the range check.
std::int64_t rampFrameIndex(float left, float right) {
    const double l = double(left) * 32768.0;
    const double r = double(right) * 32768.0;
    if (l != std::floor(l) || r != std::floor(r) || l < 0 || r < 0 || l >= 32768 || r >= 32768) {
        return -1;
    }
    return std::int64_t(r) * 32768 + std::int64_t(l);
}

fs::path makeRampWav(const fs::path& dir, std::int64_t frames, std::string_view name) {
    // At the upper limit the last frame has index 32768 * 32768 - 1, whose right sample is 32767,
    // the largest value an int16_t holds. One more frame would overflow it.
    if (frames < 0 || frames > kRampMaxFrames) {
        fail("ramp length out of range: " + std::to_string(frames));
    }
    std::vector<std::int16_t> samples(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        samples[std::size_t(i) * 2] = std::int16_t(i % 32768);
        samples[std::size_t(i) * 2 + 1] = std::int16_t(i / 32768);
    }
    const fs::path raw = dir / (std::string(name) + ".s16");
    writeBytes(raw, samples.data(), samples.size() * sizeof(std::int16_t));
    const fs::path out = dir / name;
    // Raw samples have no header, so rate, encoding, width, channels and byte order must all be
    // stated. They match what was written above, so sox has nothing to resample or requantize and
    // the values stay exact.
    runTool({"sox", "-t", "raw", "-r", std::to_string(kRampSampleRateHz), "-e", "signed-integer", "-b", "16",
             "-c", "2", "-L", raw.string(), "-t", "wav", out.string()});
    fs::remove(raw);
    requireFile(out);
    return out;
}

fs::path makeRampFlac(const fs::path& dir, std::int64_t frames, std::string_view name) {
    // The suffix is added to the whole name, giving ramp.flac.src.wav, so the intermediate file
    // cannot be the same as the result.
    const fs::path wav = makeRampWav(dir, frames, std::string(name) + ".src.wav");
    const fs::path out = dir / name;
    runTool({"sox", wav.string(), "-t", "flac", out.string()});
    fs::remove(wav);
    requireFile(out);
    return out;
}

fs::path makeSineWav(const fs::path& dir, const ToneSpec& tone, std::string_view name) {
    const fs::path out = dir / name;
    char seconds[32];
    char frequency[32];
    char amplitudeDb[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", tone.seconds);
    std::snprintf(frequency, sizeof frequency, "%.6f", tone.frequencyHz);
    // The gain effect takes decibels: an amplitude of 0.5 becomes -6.021. The amplitude must be
    // above zero, since the logarithm of zero is minus infinity.
    std::snprintf(amplitudeDb, sizeof amplitudeDb, "%.3f", 20.0 * std::log10(tone.amplitude));
    // sox counts the length in samples when given "<n>s"; that keeps it exact.
    const auto frames = std::llround(tone.seconds * tone.sampleRateHz);
    // Rate and channels go before "-n" so that synth works at the target rate
    // (after it they would apply to a resampling output stage instead).
    runTool({"sox", "-r", std::to_string(tone.sampleRateHz), "-c", std::to_string(tone.channels), "-n", "-D",
             "-b", "16", "-t", "wav", out.string(), "synth", std::to_string(frames) + "s", "sine", frequency,
             "gain", amplitudeDb});
    requireFile(out);
    return out;
}

fs::path encodeAs(const fs::path& source, const fs::path& dir, AudioFormat format, std::string_view name) {
    const fs::path out = dir / (name.empty() ? source.stem().string() + "." + std::string(extensionOf(format))
                                             : std::string(name));
    // Overwriting is switched on for ffmpeg, so equal paths would destroy the input while it is
    // being read. This happens, for example, when a.wav is encoded as Wav into its own folder
    // without a name. The paths are compared as spelled; links and relative parts are not
    // resolved.
    if (out == source) {
        fail("encodeAs would overwrite its source " + source.string());
    }
    // Dropping the metadata keeps tags of the source out of the result.
    std::vector<std::string> argv = ffmpeg({"-i", source.string(), "-map_metadata", "-1"});
    for (auto& arg : encoderArgs(format)) {
        argv.push_back(std::move(arg));
    }
    argv.push_back(out.string());
    runTool(argv);
    requireFile(out);
    return out;
}

fs::path makeTone(const fs::path& dir, AudioFormat format, const ToneSpec& tone) {
    if (!formatSupportsChannels(format, tone.channels)) {
        fail(std::string(extensionOf(format)) + " cannot hold " + std::to_string(tone.channels) +
             " channels");
    }
    // The name holds just rate and channels. Tones that differ only in pitch, length or level
    // share a path within a folder, and the later one replaces the earlier.
    const std::string stem =
        "tone-" + std::to_string(tone.sampleRateHz) + "-" + std::to_string(tone.channels);
    // With .src in the name, encodeAs accepts this file even when the target format is Wav too.
    const fs::path wav = makeSineWav(dir, tone, stem + ".src.wav");
    const fs::path out = encodeAs(wav, dir, format, stem + "." + std::string(extensionOf(format)));
    fs::remove(wav);
    return out;
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. The low 8 bits of each number are kept.
fs::path makeRandomBytes(const fs::path& dir, std::string_view name, std::size_t bytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> data(bytes);
    for (auto& b : data) {
        b = static_cast<unsigned char>(random());
    }
    const fs::path out = dir / name;
    writeBytes(out, data.data(), data.size());
    return out;
}

fs::path makeEmptyFile(const fs::path& dir, std::string_view name) {
    const fs::path out = dir / name;
    writeBytes(out, "", 0);
    return out;
}

fs::path makeTruncatedMp3(const fs::path& dir, double seconds, double keepFraction, std::string_view name) {
    ToneSpec tone;
    tone.seconds = seconds;
    const fs::path full = makeTone(dir, AudioFormat::Mp3, tone);
    std::ifstream in(full, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Cut a few bytes past the fraction so the cut lands inside a frame.
    const std::size_t keep = std::min(data.size(), std::size_t(double(data.size()) * keepFraction) + 7);
    const fs::path out = dir / name;
    writeBytes(out, data.data(), keep);
    // If the caller asked for the tone's own name, the shortened data has already replaced the
    // full file, and removing it would delete the result.
    if (out != full) {
        fs::remove(full);
    }
    return out;
}

namespace {

std::vector<unsigned char> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A one-second tone of `format`, read back whole; the file itself is removed.
std::vector<unsigned char> oneSecondTone(const fs::path& dir, AudioFormat format) {
    ToneSpec tone;
    tone.seconds = 1.0;
    const fs::path file = makeTone(dir, format, tone);
    std::vector<unsigned char> data = readAll(file);
    fs::remove(file);
    return data;
}

fs::path writeAll(const fs::path& file, const std::vector<unsigned char>& data) {
    writeBytes(file, reinterpret_cast<const char*>(data.data()), data.size());
    return file;
}

// Returns the offset of the first match. It throws a plain runtime_error instead of calling fail,
// so that a caller can try another tag without a failure being recorded for the test.
std::size_t find(const std::vector<unsigned char>& data, std::string_view tag) {
    const auto at = std::search(data.begin(), data.end(), tag.begin(), tag.end());
    if (at == data.end()) {
        throw std::runtime_error("no " + std::string(tag) + " in the encoded file");
    }
    return std::size_t(at - data.begin());
}

} // namespace

fs::path makeFlacClaimingSamples(const fs::path& dir, std::uint64_t totalSamples, std::string_view name) {
    std::vector<unsigned char> data = oneSecondTone(dir, AudioFormat::Flac);
    // "fLaC", then the STREAMINFO block's 4-byte header; its bytes 10..17 hold
    // 20 bits of rate, 3 of channels, 5 of bits per sample and 36 of samples.
    constexpr std::size_t kSamplesField = 4 + 4 + 10;
    std::uint64_t field = 0;
    // The four fields fill 64 bits, stored with the highest byte first, so they are loaded as one
    // big-endian number.
    for (std::size_t i = 0; i < 8; ++i) {
        field = (field << 8) | data.at(kSamplesField + i);
    }
    constexpr std::uint64_t kSamplesMask = (std::uint64_t(1) << 36) - 1;
    // Replaces the low 36 bits and keeps rate, channels and sample width as encoded. A larger
    // totalSamples loses its upper bits.
    field = (field & ~kSamplesMask) | (totalSamples & kSamplesMask);
    for (std::size_t i = 0; i < 8; ++i) {
        data[kSamplesField + 7 - i] = static_cast<unsigned char>(field >> (8 * i));
    }
    return writeAll(dir / name, data);
}

fs::path makeMp3ClaimingFrames(const fs::path& dir, std::uint32_t frames, std::string_view name) {
    std::vector<unsigned char> data = oneSecondTone(dir, AudioFormat::Mp3);
    std::size_t at = 0;
    try {
        // Encoders write Xing for variable and Info for constant bit rate, with the same layout
        // after the tag.
        at = find(data, "Xing");
    } catch (const std::runtime_error&) {
        at = find(data, "Info");
    }
    // The tag, 4 bytes of flags (bit 0: a frame count follows), the count.
    data.at(at + 7) |= 1;
    // The count is big-endian: 1000000 is stored as 00 0F 42 40.
    for (std::size_t i = 0; i < 4; ++i) {
        data.at(at + 8 + i) = static_cast<unsigned char>(frames >> (24 - 8 * i));
    }
    return writeAll(dir / name, data);
}

fs::path makeWavClaimingDataBytes(const fs::path& dir, std::uint32_t dataBytes, std::string_view name) {
    std::vector<unsigned char> data = oneSecondTone(dir, AudioFormat::Wav);
    const auto putLittle = [&data](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            data.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    // Searched for because other chunks may stand before it, so its offset is not fixed.
    const std::size_t dataChunk = find(data, "data");
    putLittle(dataChunk + 4, dataBytes);
    // The RIFF size leaves out the first 8 bytes of the file, which cancels the 8 bytes of the
    // data chunk's own header. With the tag at 36 and 1000 bytes claimed, it is 1036. The sum is
    // taken in 64 bits and capped, as it would wrap in 32.
    putLittle(4, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(dataBytes) + dataChunk, 0xFFFFFFFFu)));
    return writeAll(dir / name, data);
}

fs::path makeTextFile(const fs::path& dir, std::string_view name) {
    static constexpr std::string_view kText = "This is not music.\nJust a few lines of plain text\n"
                                              "that happen to carry an audio file's name.\n";
    const fs::path out = dir / name;
    writeBytes(out, kText.data(), kText.size());
    return out;
}

fs::path makeNoAudioStream(const fs::path& dir, std::string_view name) {
    const fs::path out = dir / name;
    // The mp4 container is named explicitly because the file's extension may suggest something
    // else.
    runTool(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4", "-an",
                    "-f", "mp4", out.string()}));
    requireFile(out);
    return out;
}

std::int64_t soxFrameCount(const fs::path& file) {
    const std::string output = runTool({"soxi", "-s", file.string()});
    // Reading stops at the newline after the number. Tool messages are merged into the output, so
    // a warning printed ahead of the number makes stoll throw and ends in fail.
    try {
        return std::stoll(output);
    } catch (const std::exception&) {
        fail("soxi gave no frame count for " + file.string() + ": " + output);
    }
}

} // namespace tw::test
