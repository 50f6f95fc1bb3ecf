// How well pitch lock keeps the beat. Renders tracks whose every beat time is
// known through the engine's streamed path with pitch lock (RenderTool, run
// beside this tool) at a row of speeds, and prints per speed:
//   - the kick onsets against where each true beat falls at that speed: their
//     mean offset (bias) and the spread from the 5th to the 95th percentile;
//   - the weakest kick's level against the median kick;
//   - the pitch error of a held 440 Hz tone, in cents;
//   - the stretcher's CPU time per second of output audio (the stretcher
//     alone, fed in this process as the producer feeds it).
// Each kick is found by matching the unstretched track's low-passed envelope
// around its beat against the render's near the beat's time divided by the
// speed (see scoreBeats).
//
//   PitchLockBeatTool [--songs N] [--speeds a,b,...] [--keep DIR]
//
//   --songs N     also N generated songs with known beats (make-beat-set.py;
//                 default 3, 0 for the kick track only)
//   --speeds L    comma-separated speeds (default 0.8,0.87,0.9,0.95,1.05,1.1,
//                 1.13,1.2,0.5,2,3)
//   --keep DIR    work in DIR and keep the files (default: a scratch folder,
//                 removed at the end)

#include "engine/longbuffer/Stretcher.h"

#include "EngineToolSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;
constexpr double kKickBpm = 120.0;
constexpr double kKickTrackSeconds = 30.0;
constexpr double kFirstKickSeconds = 1.0;
constexpr double kToneHz = 440.0;
constexpr double kToneSeconds = 8.0;
// The envelope low-pass (one pole, twice) keeps the kick's body.
constexpr double kLowPassHz = 160.0;
// Beats this close to the start or end of the render are not scored.
constexpr double kEdgeSeconds = 0.6;

const char* kSongs[] = {"house-01", "techno-02", "house-04", "hiphop-01", "breakbeat-01"};

struct Audio {
    std::vector<float> frames; // interleaved stereo
    std::size_t count() const { return frames.size() / 2; }
};

void put16(std::ofstream& f, std::uint16_t v) {
    f.write(reinterpret_cast<const char*>(&v), 2);
}
void put32(std::ofstream& f, std::uint32_t v) {
    f.write(reinterpret_cast<const char*>(&v), 4);
}

bool writeFloatWav(const fs::path& path, const std::vector<float>& frames) {
    std::ofstream f(path, std::ios::binary);
    const auto bytes = std::uint32_t(frames.size() * 4);
    f.write("RIFF", 4);
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 3);
    put16(f, 2);
    put32(f, 44100);
    put32(f, 44100 * 8);
    put16(f, 8);
    put16(f, 32);
    f.write("data", 4);
    put32(f, bytes);
    f.write(reinterpret_cast<const char*>(frames.data()), bytes);
    return bool(f);
}

// Reads a two-channel 32-bit float WAV (RenderTool's output, or ffmpeg's
// pcm_f32le).
bool readFloatWav(const fs::path& path, Audio& audio) {
    std::ifstream f(path, std::ios::binary);
    char head[12];
    if (!f.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    char id[4];
    std::uint32_t size = 0;
    while (f.read(id, 4) && f.read(reinterpret_cast<char*>(&size), 4)) {
        if (std::memcmp(id, "data", 4) == 0) {
            audio.frames.resize(size / 4);
            f.read(reinterpret_cast<char*>(audio.frames.data()), std::streamsize(audio.frames.size() * 4));
            audio.frames.resize(std::size_t(f.gcount()) / 4 & ~std::size_t(1));
            return true;
        }
        f.seekg(size + (size & 1u), std::ios::cur);
    }
    return false;
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// --- generated material ---------------------------------------------------------

// Kicks on every beat over a held bass note and a soft chord, so that the
// stretcher has tonal material to match as it does in music.
std::vector<double> makeKickTrack(const fs::path& path) {
    const auto n = std::size_t(kKickTrackSeconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    std::vector<double> beats;
    for (double t = kFirstKickSeconds; t < kKickTrackSeconds - 0.5; t += 60.0 / kKickBpm) {
        const auto start = std::size_t(std::llround(t * kRate));
        beats.push_back(double(start) / kRate);
        double phase = 0.0;
        for (std::size_t i = 0; i < std::size_t(0.25 * kRate) && start + i < n; ++i) {
            const double s = double(i) / kRate;
            const double f = 50.0 + 110.0 * std::exp(-s * 30.0);
            phase += 2.0 * M_PI * f / kRate;
            const double v = 0.8 * std::exp(-s * 14.0) * std::sin(phase);
            out[2 * (start + i)] += float(v);
            out[2 * (start + i) + 1] += float(v);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double s = double(i) / kRate;
        const double pad = 0.05 * (std::sin(2 * M_PI * 220.0 * s) + std::sin(2 * M_PI * 277.18 * s) +
                                   std::sin(2 * M_PI * 329.63 * s)) +
                           0.06 * std::sin(2 * M_PI * 55.0 * s);
        out[2 * i] += float(pad);
        out[2 * i + 1] += float(pad);
    }
    writeFloatWav(path, out);
    return beats;
}

void makeTone(const fs::path& path) {
    const auto n = std::size_t(kToneSeconds * kRate);
    std::vector<float> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = float(0.5 * std::sin(2 * M_PI * kToneHz * double(i) / kRate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    writeFloatWav(path, out);
}

std::vector<double> readTruthBeats(const fs::path& truth) {
    std::ifstream f(truth);
    std::string line;
    std::vector<double> beats;
    bool inBeats = false;
    while (std::getline(f, line)) {
        if (inBeats) {
            beats.push_back(std::stod(line));
        } else if (line.rfind("beats ", 0) == 0) {
            inBeats = true;
        }
    }
    return beats;
}

// --- measuring ------------------------------------------------------------------

std::vector<float> lowPassEnvelope(const Audio& audio) {
    const double a = std::exp(-2.0 * M_PI * kLowPassHz / kRate);
    std::vector<float> env(audio.count());
    double y1 = 0.0;
    double y2 = 0.0;
    for (std::size_t i = 0; i < env.size(); ++i) {
        const double x = 0.5 * (double(audio.frames[2 * i]) + double(audio.frames[2 * i + 1]));
        y1 = (1 - a) * x + a * y1;
        y2 = (1 - a) * y1 + a * y2;
        env[i] = float(std::fabs(y2));
    }
    // Peak hold over 4 ms, so that the half-peak crossing is not a zero
    // crossing of the kick's own wave.
    const std::size_t hold = std::size_t(0.004 * kRate);
    std::vector<float> held(env.size());
    for (std::size_t i = 0; i < env.size(); ++i) {
        const std::size_t from = i >= hold ? i - hold : 0;
        held[i] = *std::max_element(env.begin() + std::ptrdiff_t(from), env.begin() + std::ptrdiff_t(i) + 1);
    }
    return held;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const auto i = std::size_t(at);
    const double f = at - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v.back();
}

struct BeatScore {
    int beats = 0;
    double biasMs = 0.0;
    double spreadMs = 0.0;
    double weakest = 0.0;
};

// The envelope at fractional sample `at` (0 outside).
double envAt(const std::vector<float>& env, double at) {
    if (at < 0.0 || at + 1.0 >= double(env.size())) {
        return 0.0;
    }
    const auto i = std::size_t(at);
    const double f = at - double(i);
    return double(env[i]) * (1.0 - f) + double(env[i + 1]) * f;
}

// Each beat's kick found in the render by matching the track's own envelope
// around the beat (20 ms before to 80 ms after) against the render's near
// where the beat belongs: the offset is the shift, within 40 ms, at which
// the two agree best (normalised cross-correlation on a 4-sample grid,
// refined by a parabola). With the pitch kept a kick keeps its shape; without,
// it is compressed by the speed like everything else.
BeatScore scoreBeats(const std::vector<float>& originalEnv, const std::vector<float>& renderEnv,
                     const std::vector<double>& beats, double speed, bool pitchLock) {
    constexpr int kStep = 4;
    const int before = int(0.020 * kRate) / kStep;
    const int after = int(0.080 * kRate) / kStep;
    const int reach = int(0.040 * kRate) / kStep;
    const double shape = pitchLock ? 1.0 : speed;
    std::vector<double> offsets;
    std::vector<double> levels;
    const double renderSeconds = double(renderEnv.size()) / kRate;
    std::vector<double> ref(std::size_t(before + after));
    std::vector<double> scores(std::size_t(2 * reach + 1));
    for (const double beat : beats) {
        const double expected = beat / speed;
        if (expected < kEdgeSeconds || expected > renderSeconds - kEdgeSeconds) {
            continue;
        }
        double refPeak = 0.0;
        double refNorm = 0.0;
        for (int k = -before; k < after; ++k) {
            const double v = envAt(originalEnv, (beat + double(k * kStep) / kRate * shape) * kRate);
            ref[std::size_t(k + before)] = v;
            refPeak = std::max(refPeak, v);
            refNorm += v * v;
        }
        if (refNorm <= 0.0) {
            continue;
        }
        int best = 0;
        double bestPeak = 0.0;
        for (int lag = -reach; lag <= reach; ++lag) {
            double dot = 0.0;
            double norm = 0.0;
            double peak = 0.0;
            for (int k = -before; k < after; ++k) {
                const double v = envAt(renderEnv, expected * kRate + double((k + lag) * kStep));
                dot += ref[std::size_t(k + before)] * v;
                norm += v * v;
                peak = std::max(peak, v);
            }
            const double score = norm > 0.0 ? dot / std::sqrt(norm * refNorm) : 0.0;
            scores[std::size_t(lag + reach)] = score;
            if (score > scores[std::size_t(best + reach)] || lag == -reach) {
                best = lag;
                bestPeak = peak;
            }
        }
        double shift = best;
        if (best > -reach && best < reach) {
            const double a = scores[std::size_t(best + reach - 1)];
            const double b = scores[std::size_t(best + reach)];
            const double c = scores[std::size_t(best + reach + 1)];
            const double curve = a - 2.0 * b + c;
            if (curve < 0.0) {
                shift += 0.5 * (a - c) / curve;
            }
        }
        offsets.push_back(shift * kStep / kRate * 1000.0);
        levels.push_back(bestPeak / refPeak);
    }
    BeatScore s;
    s.beats = int(offsets.size());
    if (offsets.empty()) {
        return s;
    }
    s.biasMs = std::accumulate(offsets.begin(), offsets.end(), 0.0) / double(offsets.size());
    s.spreadMs = percentile(offsets, 0.95) - percentile(offsets, 0.05);
    s.weakest = *std::min_element(levels.begin(), levels.end()) / percentile(levels, 0.5);
    return s;
}

// The frequency of the strongest partial over the middle of the render, by a
// fine search of the DFT around the expected tone.
double toneFrequency(const Audio& audio) {
    const std::size_t n = audio.count();
    const std::size_t from = n / 4;
    const std::size_t len = std::min<std::size_t>(n / 2, std::size_t(2.0 * kRate));
    auto power = [&](double hz) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < len; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(len));
            const double x = w * audio.frames[2 * (from + i)];
            const double ph = 2 * M_PI * hz * double(i) / kRate;
            re += x * std::cos(ph);
            im -= x * std::sin(ph);
        }
        return re * re + im * im;
    };
    double best = kToneHz;
    double step = 4.0;
    double lo = kToneHz * 0.9;
    double hi = kToneHz * 1.1;
    for (int round = 0; round < 5; ++round) {
        double bestPower = -1.0;
        for (double hz = lo; hz <= hi; hz += step) {
            const double p = power(hz);
            if (p > bestPower) {
                bestPower = p;
                best = hz;
            }
        }
        lo = best - step;
        hi = best + step;
        step /= 8.0;
    }
    return best;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The stretcher alone, fed 11025-frame blocks as the producer feeds it:
// milliseconds of CPU per second of output.
double stretcherCpuMsPerSecond(const Audio& track, double speed) {
    auto stretcher = tw::Stretcher::CreateSoundTouch();
    const double tempo = std::min(speed, double(tw::Stretcher::kMaxTempo));
    stretcher->SetTempo(float(tempo));
    std::vector<float> out(2 * 65536);
    constexpr std::size_t kFeed = 11025;
    std::size_t produced = 0;
    const double before = threadCpuSeconds();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t at = 0; at + kFeed <= track.count(); at += kFeed) {
            stretcher->PutSamples(track.frames.data() + 2 * at, unsigned(kFeed));
            while (const unsigned got = stretcher->ReceiveSamples(out.data(), 65536)) {
                produced += got;
            }
        }
    }
    const double spent = threadCpuSeconds() - before;
    return produced > 0 ? spent * 1000.0 / (double(produced) / kRate) : 0.0;
}

struct Track {
    std::string name;
    fs::path file;
    std::vector<double> beats;
    std::vector<float> env;
};

} // namespace

int main(int argc, char** argv) {
    int songs = 3;
    std::vector<double> speeds{0.8, 0.87, 0.9, 0.95, 1.05, 1.1, 1.13, 1.2, 0.5, 2.0, 3.0};
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--songs" && i + 1 < argc) {
            songs = std::clamp(std::atoi(argv[++i]), 0, int(std::size(kSongs)));
        } else if (arg == "--speeds" && i + 1 < argc) {
            speeds.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                speeds.push_back(std::stod(item));
            }
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: PitchLockBeatTool [--songs N] [--speeds a,b,...] [--keep DIR]\n");
            return 2;
        }
    }
    const fs::path dir = keep.empty() ? tw::bench::makeScratchFolder("pitch-lock-beat") : fs::path(keep);
    fs::create_directories(dir);
    const fs::path renderTool = fs::absolute(fs::path(argv[0])).parent_path() / "RenderTool";

    std::vector<Track> tracks;
    Track kicks{"kicks", dir / "kicks.wav", {}, {}};
    kicks.beats = makeKickTrack(kicks.file);
    tracks.push_back(kicks);
    if (songs > 0) {
        std::string command = std::string("'") + TW_SOURCE_DIR + "/scripts/make-beat-set.py' --jobs 4";
        for (int s = 0; s < songs; ++s) {
            const std::string one = command + " --only " + kSongs[s] + " '" + dir.string() + "' >/dev/null";
            if (run(one) != 0) {
                std::fprintf(stderr, "PitchLockBeatTool: make-beat-set.py failed for %s\n", kSongs[s]);
                continue;
            }
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (entry.path().stem() == kSongs[s] && entry.path().extension() != ".truth") {
                    Track t{kSongs[s],
                            entry.path(),
                            readTruthBeats(dir / (std::string(kSongs[s]) + ".truth")),
                            {}};
                    tracks.push_back(t);
                }
            }
        }
    }
    // Each track's own onsets come from its plain decode.
    for (Track& t : tracks) {
        const fs::path plain = dir / (t.name + "-plain.wav");
        if (run("ffmpeg -v error -y -i '" + t.file.string() + "' -ac 2 -ar 44100 -c:a pcm_f32le '" +
                plain.string() + "'") != 0) {
            std::fprintf(stderr, "PitchLockBeatTool: ffmpeg could not decode %s\n", t.file.c_str());
            return 1;
        }
        Audio a;
        readFloatWav(plain, a);
        t.env = lowPassEnvelope(a);
    }
    const fs::path tone = dir / "tone.wav";
    makeTone(tone);
    Audio kickAudio;
    readFloatWav(kicks.file, kickAudio);

    auto render = [&](const fs::path& file, double speed, bool pitchLock, const fs::path& out) {
        char speedText[32];
        std::snprintf(speedText, sizeof speedText, "%.4f", speed);
        std::string command = "'";
        command += renderTool.string();
        command += "' --streamed ";
        command += pitchLock ? "--pitch-lock " : "";
        command += "--speed ";
        command += speedText;
        command += " --out '";
        command += out.string();
        command += "' '";
        command += file.string();
        const fs::path log = out.string() + ".log";
        command += "' >'";
        command += log.string();
        command += "' 2>/dev/null";
        Audio a;
        if (run(command) != 0 || !readFloatWav(out, a)) {
            std::fprintf(stderr, "PitchLockBeatTool: RenderTool failed: %s\n", command.c_str());
        }
        // A block the callback found not ready plays silence: such a render
        // measures the machine's load, not the stretcher.
        std::ifstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            unsigned late = 0;
            if (std::sscanf(line.c_str(), "not ready: %u", &late) == 1 && late > 0) {
                std::fprintf(stderr, "PitchLockBeatTool: %u blocks not ready in %s\n", late, file.c_str());
            }
        }
        return a;
    };

    std::printf(
        "onsets against where each true beat falls at the speed (bias = mean, spread = p5..p95);\n"
        "weakest = weakest kick's level / median; pitch = held %.0f Hz tone; cpu = stretcher ms per s\n\n",
        kToneHz);
    std::printf("%-6s %-13s %6s %9s %9s %8s", "speed", "track", "beats", "bias ms", "spread ms", "weakest");
    std::printf(" %9s %8s\n", "pitch ct", "cpu ms/s");
    for (const double speed : speeds) {
        for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
            const Track& t = tracks[ti];
            const Audio out = render(t.file, speed, true, dir / "render.wav");
            const BeatScore s = scoreBeats(t.env, lowPassEnvelope(out), t.beats, speed, true);
            std::printf("%-6.2f %-13s %6d %9.2f %9.2f %8.2f", speed, t.name.c_str(), s.beats, s.biasMs,
                        s.spreadMs, s.weakest);
            if (ti == 0) {
                const Audio toneOut = render(tone, speed, true, dir / "tone-render.wav");
                const double cents = 1200.0 * std::log2(toneFrequency(toneOut) / kToneHz);
                std::printf(" %9.2f %8.2f", cents, stretcherCpuMsPerSecond(kickAudio, speed));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    // The measure's own floor: resampling without pitch lock moves nothing.
    for (const double speed : {0.9, 1.1}) {
        const Audio out = render(kicks.file, speed, false, dir / "render.wav");
        const BeatScore s =
            scoreBeats(tracks.front().env, lowPassEnvelope(out), tracks.front().beats, speed, false);
        std::printf("%-6.2f %-13s %6d %9.2f %9.2f %8.2f   (no pitch lock)\n", speed, "kicks", s.beats,
                    s.biasMs, s.spreadMs, s.weakest);
    }
    if (keep.empty()) {
        fs::remove_all(dir);
    }
    return 0;
}
