// Plays a file on one or two decks through the engine facade and track
// handles, with the output pulled by hand (a ManualAudioBackend) as fast as
// it goes, writes the master mix to a 32-bit float WAV (or records it through
// the engine's recorder) and reports the render speed as a multiple of real
// time. Offline it plays what real-time playback would: before each block it
// waits (outside the callback, which never waits) until every deck's producer
// and chunk loader have what that block needs, however fast it renders, and it
// reports how many blocks the callback still found not ready. Its pulls wait
// for the sounds' locks instead of giving a block up (nothing is heard in real
// time), so that the same render always gives the same samples.
//
//   RenderTool [options] FILE [FILE2]
//
//   --decks N            1 or 2 (default: 2 when FILE2 is given, else 1;
//                        deck 2 plays FILE again when there is no FILE2)
//   --speed X            speed factor of deck 1 (default 1)
//   --speed2 X           speed factor of deck 2 (default: that of deck 1)
//   --pitch-lock         keep the pitch while the speed differs from 1
//   --start S            start time of deck 1 in seconds (default 0)
//   --start2 S           start time of deck 2 in seconds (default 0)
//   --duration S         seconds of output (default: until deck 1 reaches its
//                        end, or 30 s with a loop)
//   --loop A:B           segment loop on deck 1 from A to B seconds
//   --crossfade AT:LEN   two decks: deck 1 alone until AT seconds of output,
//                        then a linear cross-fade to deck 2 over LEN seconds
//                        (the decks' cross-fade effect); without it both
//                        decks play at full gain
//   --streamed / --whole deck kind: streamed decks (a producer thread renders
//                        ahead, as on a turntable deck) or whole-file decks
//                        (read in the output callback); default streamed with
//                        --pitch-lock, else whole-file
//   --max-rate X         never render faster than X times real time (default
//                        0: no limit)
//   --scratch X          scratch deck 1 at the signed speed X (as a turntable
//                        does: the deck reads its decoded track directly)
//   --scratch-span AT:LEN with --scratch: the scratch begins at AT seconds of
//                        output and lasts LEN seconds, deck 1 playing normally
//                        before and after (default: the whole render, deck 1
//                        not playing)
//   --block FRAMES       host block size (default 512)
//   --out PATH           the WAV file (default render.wav)
//   --record PATH        record the mix through the engine's recorder instead
//                        of writing the WAV file: by PATH's extension "wav",
//                        "amr", or anything else for AAC in MPEG-4; the output
//                        is then pulled at most a second ahead of the
//                        recorder's writer (its queue holds about three)
//   --record-max S       longest recording in seconds (default 0: no limit)
//   --record-split       with --record-max: cut the recording into numbered
//                        files of at most S seconds instead of ending it
//   --remix N:o0,o1,...  beat remix on deck 1 once its beats are found: grid
//                        size N (2, 4, 8 or 16) and the piece played in each
//                        of its N slots (e.g. 4:1,1,1,1)
//   --print-beats        print deck 1's beat times before rendering
//   --give-up-blocks     pull as the real-time output does: a block whose
//                        sound's lock another thread holds is given up
//                        (silent, counted as not ready) instead of waited for
//   --positions PATH     write deck 1's reported position after every block,
//                        one line "OUTPUT_FRAMES SECONDS", to PATH

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/ManualAudioBackend.h"
#include "engine/effects/CrossFadeEffect.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"

#include "EngineToolSupport.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSampleRateHz = 44100.0;
constexpr unsigned kChannels = 2;
constexpr unsigned kDefaultBlockFrames = 512;
constexpr double kDefaultLoopDurationSeconds = 30.0;
// How long one block may wait for the decks' threads before it is pulled
// anyway (and, if the callback finds it short, counted as not ready).
constexpr auto kReadyDeadline = std::chrono::seconds(10);
constexpr auto kReadyPoll = std::chrono::microseconds(50);
constexpr std::uint16_t kWavFormatIeeeFloat = 3;
// How far the render may run ahead of the recorder's writer.
constexpr double kRecorderLeadSeconds = 1.0;
constexpr auto kRecorderPoll = std::chrono::milliseconds(1);

static_assert(std::endian::native == std::endian::little, "the WAV writer writes native floats");

struct Options {
    std::vector<std::string> files;
    int decks = 0;
    float speed = 1.0f;
    std::optional<float> speed2;
    bool pitchLock = false;
    float start = 0.0f;
    float start2 = 0.0f;
    std::optional<double> durationSeconds;
    std::optional<std::pair<float, float>> loop;
    std::optional<std::pair<double, double>> crossfade;
    std::optional<bool> streamed;
    std::optional<double> maxRate;
    std::optional<float> scratchSpeed;
    std::optional<std::pair<double, double>> scratchSpan;
    unsigned blockFrames = kDefaultBlockFrames;
    std::string out = "render.wav";
    std::optional<std::string> record;
    float recordMaxSeconds = 0.0f;
    bool recordSplit = false;
    std::vector<int> remixOrder;
    bool printBeats = false;
    std::optional<std::string> positions;
    bool giveUpBlocks = false;
};

int usage(const char* problem) {
    std::fprintf(stderr, "RenderTool: %s\n", problem);
    std::fprintf(stderr,
                 "usage: RenderTool [--decks N] [--speed X] [--speed2 X] [--pitch-lock] [--start S]\n"
                 "                  [--start2 S] [--duration S] [--loop A:B] [--crossfade AT:LEN]\n"
                 "                  [--streamed|--whole] [--max-rate X] [--scratch X]\n"
                 "                  [--scratch-span AT:LEN] [--block FRAMES] [--out PATH]\n"
                 "                  [--record PATH [--record-max S] [--record-split]]\n"
                 "                  [--remix N:o0,o1,...] [--print-beats] [--positions PATH]\n"
                 "                  [--give-up-blocks]\n"
                 "                  FILE [FILE2]\n");
    return 2;
}

bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

bool parsePair(const char* text, double& a, double& b) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    const std::string first(text, colon);
    return parseNumber(first.c_str(), a) && parseNumber(colon + 1, b);
}

// "N:a,b,c" → {N, a, b, c}; empty when any number is missing.
std::vector<int> parseIntList(const char* text) {
    std::vector<int> numbers;
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p) {
            return {};
        }
        numbers.push_back(int(value));
        p = end;
        if (*p == ':' || *p == ',') {
            ++p;
        } else if (*p != '\0') {
            return {};
        }
    }
    return numbers;
}

// Parses argv into `o`; an empty answer means success, otherwise the problem.
std::string parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* {
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        double x = 0.0;
        double y = 0.0;
        if (arg == "--pitch-lock") {
            o.pitchLock = true;
        } else if (arg == "--record-split") {
            o.recordSplit = true;
        } else if (arg == "--give-up-blocks") {
            o.giveUpBlocks = true;
        } else if (arg == "--print-beats") {
            o.printBeats = true;
        } else if (arg == "--remix") {
            const char* value = next();
            const std::vector<int> numbers = value ? parseIntList(value) : std::vector<int>{};
            if (numbers.empty() || numbers.size() != std::size_t(numbers[0]) + 1) {
                return "--remix needs N:o0,...,o(N-1)";
            }
            o.remixOrder = numbers;
        } else if (arg == "--record") {
            const char* value = next();
            if (value == nullptr) {
                return "--record needs a path";
            }
            o.record = value;
        } else if (arg == "--streamed" || arg == "--whole") {
            o.streamed = arg == "--streamed";
        } else if (arg == "--loop" || arg == "--crossfade" || arg == "--scratch-span") {
            const char* value = next();
            if (value == nullptr || !parsePair(value, x, y)) {
                return arg + " needs two numbers A:B";
            }
            if (arg == "--loop") {
                o.loop = {float(x), float(y)};
            } else if (arg == "--crossfade") {
                o.crossfade = {x, y};
            } else {
                o.scratchSpan = {x, y};
            }
        } else if (arg == "--positions") {
            const char* value = next();
            if (value == nullptr) {
                return "--positions needs a path";
            }
            o.positions = value;
        } else if (arg == "--out") {
            const char* value = next();
            if (value == nullptr) {
                return "--out needs a path";
            }
            o.out = value;
        } else if (arg.rfind("--", 0) == 0) {
            const char* value = next();
            if (value == nullptr || !parseNumber(value, x)) {
                return arg + " needs a number";
            }
            if (arg == "--decks") {
                o.decks = int(x);
            } else if (arg == "--speed") {
                o.speed = float(x);
            } else if (arg == "--speed2") {
                o.speed2 = float(x);
            } else if (arg == "--start") {
                o.start = float(x);
            } else if (arg == "--start2") {
                o.start2 = float(x);
            } else if (arg == "--duration") {
                o.durationSeconds = x;
            } else if (arg == "--max-rate") {
                o.maxRate = x;
            } else if (arg == "--scratch") {
                o.scratchSpeed = float(x);
            } else if (arg == "--block") {
                o.blockFrames = unsigned(x);
            } else if (arg == "--record-max") {
                o.recordMaxSeconds = float(x);
            } else {
                return "unknown option " + arg;
            }
        } else {
            o.files.push_back(arg);
        }
    }
    if (o.files.empty() || o.files.size() > 2) {
        return "give one or two files";
    }
    if (o.decks == 0) {
        o.decks = int(o.files.size());
    }
    if (o.decks < 1 || o.decks > 2 || (o.decks == 1 && o.files.size() == 2)) {
        return "--decks must be 1 or 2 (2 with two files)";
    }
    if (o.crossfade && o.decks != 2) {
        return "--crossfade needs two decks";
    }
    if (o.blockFrames == 0 || o.blockFrames > tw::DJPlaybackMgr::kMaxBlockFrames * 4) {
        return "--block must be 1 ... 32768 frames";
    }
    if (o.scratchSpan && !o.scratchSpeed) {
        return "--scratch-span needs --scratch";
    }
    if (o.scratchSpan && (o.scratchSpan->first < 0.0 || o.scratchSpan->second <= 0.0)) {
        return "--scratch-span needs a start of at least 0 and a positive length";
    }
    if (o.durationSeconds && *o.durationSeconds <= 0.0) {
        return "--duration must be positive";
    }
    if (!o.record && (o.recordSplit || o.recordMaxSeconds != 0.0f)) {
        return "--record-max and --record-split need --record";
    }
    return {};
}

// A 32-bit float WAV written as it goes; the sizes are filled in by finish().
class FloatWavWriter {
public:
    explicit FloatWavWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ != nullptr) {
            writeHeader(0);
        }
    }
    ~FloatWavWriter() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    bool ok() const { return file_ != nullptr && !failed_; }
    void write(const float* samples, std::size_t count) {
        if (file_ != nullptr && std::fwrite(samples, sizeof(float), count, file_) != count) {
            failed_ = true;
        }
        frames_ += count / kChannels;
    }
    bool finish() {
        if (file_ == nullptr) {
            return false;
        }
        std::fseek(file_, 0, SEEK_SET);
        writeHeader(frames_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed && !failed_;
    }

private:
    void put16(std::uint16_t v) {
        const unsigned char b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        failed_ |= std::fwrite(b, 1, 2, file_) != 2;
    }
    void put32(std::uint32_t v) {
        const unsigned char b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                    std::uint8_t(v >> 24)};
        failed_ |= std::fwrite(b, 1, 4, file_) != 4;
    }
    void tag(const char* fourcc) { failed_ |= std::fwrite(fourcc, 1, 4, file_) != 4; }
    void writeHeader(std::uint64_t frames) {
        const std::uint32_t dataBytes = std::uint32_t(std::min<std::uint64_t>(
            frames * kChannels * sizeof(float), std::numeric_limits<std::uint32_t>::max() - 64));
        constexpr std::uint32_t kFmtBytes = 18;
        constexpr std::uint32_t kFactBytes = 4;
        tag("RIFF");
        put32(4 + (8 + kFmtBytes) + (8 + kFactBytes) + 8 + dataBytes);
        tag("WAVE");
        tag("fmt ");
        put32(kFmtBytes);
        put16(kWavFormatIeeeFloat);
        put16(kChannels);
        put32(std::uint32_t(kSampleRateHz));
        put32(std::uint32_t(kSampleRateHz) * kChannels * sizeof(float));
        put16(kChannels * sizeof(float));
        put16(32);
        put16(0); // no extension
        tag("fact");
        put32(kFactBytes);
        put32(std::uint32_t(std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max())));
        tag("data");
        put32(dataBytes);
    }

    std::FILE* file_;
    std::uint64_t frames_ = 0;
    bool failed_ = false;
};

// The cross-fade position (0: deck 1 alone, 1: deck 2 alone) at `t` seconds of
// output, for a cross-fade that starts at `at` and lasts `length` seconds.
float crossfadePosition(double t, double at, double length) {
    if (t <= at) {
        return 0.0f;
    }
    if (length <= 0.0 || t >= at + length) {
        return 1.0f;
    }
    return float((t - at) / length);
}

// Whether deck 1 is scratched at `t` seconds of output.
bool scratchingAt(const Options& o, double t) {
    if (!o.scratchSpeed) {
        return false;
    }
    if (!o.scratchSpan) {
        return true;
    }
    return t >= o.scratchSpan->first && t < o.scratchSpan->first + o.scratchSpan->second;
}

// Waits until the recorder's writer has stored all but a second of the
// `pulledSeconds` handed to it (or the recording has ended, e.g. at its
// limit): its wait queue holds about three seconds and drops what overflows.
void waitForRecorder(double pulledSeconds) {
    while (tw::DJAudioEngine::isRecording() &&
           pulledSeconds - double(tw::DJAudioEngine::recordingTimeElapsed()) > kRecorderLeadSeconds) {
        std::this_thread::sleep_for(kRecorderPoll);
    }
}

// Waits until every deck can play its next `frames` frames, or the deadline
// passes; answers whether they all can.
bool waitUntilDecksReady(const std::vector<std::shared_ptr<tw::DJAudioRef>>& decks, unsigned frames) {
    const auto deadline = Clock::now() + kReadyDeadline;
    for (;;) {
        const bool ready = std::all_of(decks.begin(), decks.end(), [&](const auto& deck) {
            tw::DJSound* sound = deck->soundRef();
            return sound == nullptr || sound->IsReadyForNextBlock(frames * kChannels);
        });
        if (ready || Clock::now() >= deadline) {
            return ready;
        }
        std::this_thread::sleep_for(kReadyPoll);
    }
}

// What the decks' renderers counted as read before it was ready: output
// buffers found used up plus track floats read before they were decoded, and
// blocks the output gave up for a busy lock.
std::uint64_t notReadyTally(const std::vector<std::shared_ptr<tw::DJAudioRef>>& decks) {
    std::uint64_t tally = 0;
    for (const auto& deck : decks) {
        const tw::DJSound* sound = deck->soundRef();
        tally += sound != nullptr ? sound->GetHeldUpBlocks() : 0;
        if (const tw::LongBufferProcessor* renderer = sound ? sound->GetRenderer() : nullptr) {
            tally += renderer->GetUnderrunCount() + renderer->GetNotReadyFloats();
        }
    }
    return tally;
}

tw::CrossFadeEffect* crossfadeOf(tw::DJAudioRef& deck) {
    return dynamic_cast<tw::CrossFadeEffect*>(deck.soundRef()->GetEffect(tw::EffectType::CrossFade));
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (const std::string problem = parse(argc, argv, o); !problem.empty()) {
        return usage(problem.c_str());
    }
    const bool streamed = o.streamed.value_or(o.pitchLock);
    const double maxRate = o.maxRate.value_or(0.0);

    // The engine's lines go to standard error; its settings stay in memory.
    tw::setEngineLogSink(
        [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    const tw::bench::ManualEngine engine = tw::bench::startEngineOnManualDevice();
    if (engine.backend == nullptr) {
        std::fprintf(stderr, "RenderTool: the engine opened no output stream\n");
        return 1;
    }
    tw::ManualAudioBackend* backend = engine.backend;
    const int stream = engine.stream;
    // Offline: a pull waits for a lock another thread holds rather than give its block up.
    tw::DJPlaybackMgr::Instance()->SetPullsWaitForLocks(!o.giveUpBlocks);

    std::vector<std::shared_ptr<tw::DJAudioRef>> decks;
    for (int d = 0; d < o.decks; ++d) {
        const std::string& file = o.files[std::min<std::size_t>(std::size_t(d), o.files.size() - 1)];
        auto deck = tw::DJAudioRef::initWithFile(file, streamed);
        if (deck == nullptr || deck->timeLength() <= 0.0f) {
            const int status = tw::DJAudioRef::checkIfFileIsPlayable(file);
            std::fprintf(stderr, "RenderTool: cannot play %s: %s\n", file.c_str(),
                         status != 0 ? tw::DJAudioRef::describePlayableStatus(status).c_str()
                                     : "it holds no audio");
            return 1;
        }
        deck->setSpeedPitchLocked(o.pitchLock);
        deck->setSpeed(d == 0 ? o.speed : o.speed2.value_or(o.speed));
        deck->setTrackTimePosition(d == 0 ? o.start : o.start2);
        decks.push_back(std::move(deck));
    }
    if (o.loop) {
        decks[0]->loopFromTime(o.loop->first, o.loop->second);
        if (!decks[0]->isLoopingSegment()) {
            std::fprintf(stderr, "RenderTool: the loop %.3f:%.3f was refused\n", double(o.loop->first),
                         double(o.loop->second));
            return 1;
        }
    }
    if (!o.remixOrder.empty() || o.printBeats) {
        // The remix needs the beats, which the analysis thread finds.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (decks[0]->fractionLoaded() < 1.0f && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int count = 0;
        const std::unique_ptr<float[]> beats = decks[0]->soundRef()->MakeBeatListCopy(count);
        if (o.printBeats) {
            std::printf("beats %d, BPM %.3f\n", count, double(decks[0]->bpm()));
            for (int b = 0; b < count; ++b) {
                std::printf("beat %.6f\n", double(beats[std::size_t(b)]));
            }
        }
        if (!o.remixOrder.empty()) {
            const int size = o.remixOrder[0];
            decks[0]->setBeatRemixSize(size);
            decks[0]->setBeatRemixData(o.remixOrder.data() + 1, size);
            decks[0]->setBeatRemixEnabled(true);
            if (count < 3 || decks[0]->beatRemixSize() != size) {
                std::fprintf(stderr, "RenderTool: the remix needs size 2, 4, 8 or 16 and beats (%d found)\n",
                             count);
                return 1;
            }
        }
    }
    std::vector<tw::CrossFadeEffect*> faders;
    if (o.crossfade) {
        for (const auto& deck : decks) {
            tw::CrossFadeEffect* fader = crossfadeOf(*deck);
            if (fader == nullptr) {
                std::fprintf(stderr, "RenderTool: the decks have no cross-fade effect\n");
                return 1;
            }
            faders.push_back(fader);
        }
    }

    double duration = kDefaultLoopDurationSeconds;
    if (o.durationSeconds) {
        duration = *o.durationSeconds;
    } else if (o.scratchSpeed && !o.scratchSpan) {
        // Until the scratch reaches the end it is heading for.
        const double speed = double(*o.scratchSpeed);
        const double room = speed > 0.0 ? double(decks[0]->timeLength() - decks[0]->currentTimePos())
                                        : double(decks[0]->currentTimePos());
        duration = speed != 0.0 ? room / std::fabs(speed) : kDefaultLoopDurationSeconds;
    } else if (!o.loop) {
        const double speed = std::fabs(double(o.speed));
        duration = speed > 0.0 ? double(decks[0]->timeLength() - decks[0]->currentTimePos()) / speed
                               : kDefaultLoopDurationSeconds;
    }
    const auto totalFrames = std::uint64_t(std::llround(duration * kSampleRateHz));

    std::unique_ptr<FloatWavWriter> wav;
    if (!o.record) {
        wav = std::make_unique<FloatWavWriter>(o.out);
        if (!wav->ok()) {
            std::fprintf(stderr, "RenderTool: cannot write %s\n", o.out.c_str());
            return 1;
        }
    }
    std::vector<float> block(std::size_t(o.blockFrames) * kChannels);
    std::FILE* positions = nullptr;
    if (o.positions) {
        positions = std::fopen(o.positions->c_str(), "w");
        if (positions == nullptr) {
            std::fprintf(stderr, "RenderTool: cannot write %s\n", o.positions->c_str());
            return 1;
        }
    }

    for (std::size_t d = 0; d < decks.size(); ++d) {
        // A deck scratched for the whole render is heard only through the scratch.
        if (d != 0 || !o.scratchSpeed || o.scratchSpan) {
            decks[d]->play();
        }
    }
    if (o.scratchSpeed) {
        decks[0]->setScratchSpeed(*o.scratchSpeed);
    }
    bool scratching = false;
    if (o.record) {
        const int result = tw::DJAudioEngine::startRecordingToPath(*o.record, o.recordMaxSeconds,
                                                                   o.recordSplit, kSampleRateHz);
        if (result != 0) {
            std::fprintf(stderr, "RenderTool: the recorder refused to start (code %d)\n", result);
            return 1;
        }
    }
    const auto began = Clock::now();
    std::uint64_t rendered = 0;
    std::uint64_t blocks = 0;
    std::uint64_t notReadyBlocks = 0;
    while (rendered < totalFrames) {
        const auto frames = unsigned(std::min<std::uint64_t>(o.blockFrames, totalFrames - rendered));
        if (const bool wanted = scratchingAt(o, double(rendered) / kSampleRateHz); wanted != scratching) {
            decks[0]->setDoScratch(wanted);
            scratching = wanted;
        }
        if (!faders.empty()) {
            const float x =
                crossfadePosition(double(rendered) / kSampleRateHz, o.crossfade->first, o.crossfade->second);
            faders[0]->SetGain(1.0f - x);
            faders[1]->SetGain(x);
        }
        if (maxRate > 0.0) {
            const auto due =
                began + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(double(rendered) / kSampleRateHz / maxRate));
            std::this_thread::sleep_until(due);
        }
        if (o.record) {
            waitForRecorder(double(rendered) / kSampleRateHz);
        }
        const bool ready = waitUntilDecksReady(decks, frames);
        const std::uint64_t tallyBefore = notReadyTally(decks);
        if (!backend->Pull(stream, block.data(), frames)) {
            std::fprintf(stderr, "RenderTool: the output stream stopped\n");
            return 1;
        }
        ++blocks;
        if (!ready || notReadyTally(decks) != tallyBefore) {
            ++notReadyBlocks;
        }
        if (wav) {
            wav->write(block.data(), std::size_t(frames) * kChannels);
        }
        rendered += frames;
        if (positions != nullptr) {
            std::fprintf(positions, "%llu %.6f\n", static_cast<unsigned long long>(rendered),
                         double(decks[0]->currentTimePos()));
        }
    }
    if (positions != nullptr) {
        std::fclose(positions);
    }
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - began).count();

    double recordedSeconds = 0.0;
    double encodeSeconds = 0.0;
    if (o.record) {
        const auto stopped = Clock::now();
        tw::DJAudioEngine::stopRecording();
        while (tw::DJAudioEngine::isRecording()) {
            std::this_thread::sleep_for(kRecorderPoll);
        }
        encodeSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        recordedSeconds = tw::DJAudioEngine::recordingTimeElapsed();
        if (tw::DJAudioEngine::recorderFinalStepsFractionDone() > 1.0f) {
            std::fprintf(stderr, "RenderTool: the recorder failed writing %s\n", o.record->c_str());
            return 1;
        }
    } else if (!wav->finish()) {
        std::fprintf(stderr, "RenderTool: writing %s failed\n", o.out.c_str());
        return 1;
    }
    const double renderedSeconds = double(rendered) / kSampleRateHz;
    std::printf("decks: %d (%s%s), block %u frames\n", o.decks, streamed ? "streamed" : "whole-file",
                o.pitchLock ? ", pitch lock" : "", o.blockFrames);
    if (o.scratchSpeed) {
        std::printf("deck 1 scratched at %.4f", double(*o.scratchSpeed));
        if (o.scratchSpan) {
            std::printf(" from %.3f s for %.3f s of output", o.scratchSpan->first, o.scratchSpan->second);
        }
        std::printf("\n");
    }
    for (std::size_t d = 0; d < decks.size(); ++d) {
        std::printf("deck %zu: %s, speed %.4f, now at %.3f s of %.3f s\n", d + 1,
                    decks[d]->filePath().c_str(), double(decks[d]->speed()),
                    double(decks[d]->currentTimePos()), double(decks[d]->timeLength()));
    }
    if (o.record) {
        std::printf("recorded %s: %.3f s through the recorder, final file written in %.3f s\n",
                    o.record->c_str(), recordedSeconds, encodeSeconds);
    } else {
        std::printf("wrote %s: %.3f s of 32-bit float stereo at 44100 Hz\n", o.out.c_str(), renderedSeconds);
    }
    std::printf("not ready: %llu of %llu blocks\n", static_cast<unsigned long long>(notReadyBlocks),
                static_cast<unsigned long long>(blocks));
    std::printf("rendered %.3f s in %.3f s: %.1fx real time%s\n", renderedSeconds, wallSeconds,
                wallSeconds > 0.0 ? renderedSeconds / wallSeconds : 0.0,
                maxRate > 0.0 ? " (paced; see --max-rate)" : "");

    decks.clear();
    return 0;
}
