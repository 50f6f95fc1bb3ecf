// How well pitch lock keeps the beat and the key. Renders tracks whose every
// beat time is known, and held tones, a bass line and a chord, through the
// engine's streamed path with pitch lock (RenderTool, run beside this tool) at
// a row of speeds, and prints per speed:
//   - the kick onsets against where each true beat falls at that speed: their
//     mean offset (bias) and the spread from the 5th to the 95th percentile;
//   - the weakest kick's level against the median kick: of the kick's body
//     (the envelope the onsets are found on), of the whole signal, and below
//     150 Hz;
//   - held tones from 40 Hz to 8 kHz, one after another: the worst pitch error
//     in cents and the least share of a tone's energy within 1.5 % of its
//     pitch; a bass line (one note a beat, 49 to 98 Hz): its worst note in
//     cents; a held low chord (65 to 262 Hz): its worst tone in cents and the
//     share of its energy within 1.5 % of its tones;
//   - the stretcher's CPU time per second of output audio (the stretcher
//     alone, fed in this process as the producer feeds it).
// Each kick is found by matching the unstretched track's low-passed envelope
// around its beat against the render's near the beat's time divided by the
// speed (see scoreBeats).
//
//   PitchLockBeatTool [--songs N] [--speeds a,b,...] [--keep DIR] [--tones]
//
//   --songs N     also N generated songs with known beats (make-beat-set.py;
//                 default 3, 0 for the kick track only)
//   --speeds L    comma-separated speeds (default 0.8,0.87,0.94,1.06,1.2,0.9,
//                 0.95,1.05,1.1,1.13,0.5,2,3)
//   --keep DIR    work in DIR and keep the files (default: a scratch folder,
//                 removed at the end)
//   --tones       also print every held tone, bass note and chord tone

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
// Held tones, each kToneSeconds long; the middle kToneMeasuredSeconds of each
// are measured (long enough to tell 40 Hz from 1.5 % beside it).
const double kTonesHz[] = {40.0, 55.0, 82.41, 110.0, 164.81, 220.0, 329.63, 440.0, 880.0, 1760.0, 4000.0, 8000.0};
constexpr double kToneSeconds = 7.0;
constexpr double kToneMeasuredSeconds = 5.0;
// The bass line: one note a beat at 120 BPM, a pluck over a held tone.
const double kBassLineHz[] = {55.0, 65.41, 82.41, 49.0, 73.42, 98.0, 61.74, 55.0};
constexpr double kBassNoteSeconds = 0.5;
constexpr int kBassLineRepeats = 3;
// The chord: C major spread over two octaves and a half.
const double kChordHz[] = {65.41, 98.0, 130.81, 164.81, 196.0, 261.63};
constexpr double kChordSeconds = 7.0;
// Share of a tone's energy counted as its own: within this much of its pitch.
constexpr double kOwnBand = 0.015;
// The envelope low-pass (one pole, twice) keeps the kick's body.
constexpr double kLowPassHz = 160.0;
// A kick's low end: below this.
constexpr double kKickLowHz = 150.0;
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

// A raised-cosine fade of `fade` seconds at both ends of [0, length).
double fadeAt(double t, double length, double fade) {
    const double edge = std::min(t, length - t);
    return edge >= fade ? 1.0 : edge <= 0.0 ? 0.0 : 0.5 - 0.5 * std::cos(M_PI * edge / fade);
}

void addMono(std::vector<float>& out, std::size_t frame, double v) {
    out[2 * frame] += float(v);
    out[2 * frame + 1] += float(v);
}

// The held tones of kTonesHz, one after another.
void makeTones(const fs::path& path) {
    const auto each = std::size_t(kToneSeconds * kRate);
    std::vector<float> out(2 * each * std::size(kTonesHz), 0.0f);
    for (std::size_t t = 0; t < std::size(kTonesHz); ++t) {
        for (std::size_t i = 0; i < each; ++i) {
            const double s = double(i) / kRate;
            addMono(out, t * each + i, 0.4 * fadeAt(s, kToneSeconds, 0.02) * std::sin(2 * M_PI * kTonesHz[t] * s));
        }
    }
    writeFloatWav(path, out);
}

double bassNoteStart(std::size_t note) {
    return 0.5 + double(note) * kBassNoteSeconds;
}

// The bass line: each note plucked (a sine and its octave, falling to a
// third over the note) and ended just before the next.
void makeBassLine(const fs::path& path) {
    const std::size_t notes = std::size(kBassLineHz) * kBassLineRepeats;
    const auto n = std::size_t((bassNoteStart(notes) + 0.5) * kRate);
    std::vector<float> out(2 * n, 0.0f);
    for (std::size_t k = 0; k < notes; ++k) {
        const double hz = kBassLineHz[k % std::size(kBassLineHz)];
        const auto start = std::size_t(bassNoteStart(k) * kRate);
        for (std::size_t i = 0; i < std::size_t(kBassNoteSeconds * kRate); ++i) {
            const double s = double(i) / kRate;
            const double level = 0.5 * (0.33 + 0.67 * std::exp(-s * 4.0)) * fadeAt(s, kBassNoteSeconds, 0.005);
            addMono(out, start + i, level * (std::sin(2 * M_PI * hz * s) + 0.3 * std::sin(4 * M_PI * hz * s)));
        }
    }
    writeFloatWav(path, out);
}

void makeChord(const fs::path& path) {
    const auto n = std::size_t(kChordSeconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = double(i) / kRate;
        double v = 0.0;
        for (const double hz : kChordHz) {
            v += 0.12 * std::sin(2 * M_PI * hz * s);
        }
        addMono(out, i, v * fadeAt(s, kChordSeconds, 0.02));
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

// What a kick is measured on: the envelope its onset is found on, the mono
// mix rectified, and the mono mix below 150 Hz (fourth-order Butterworth)
// rectified.
struct KickSignals {
    std::vector<float> env;
    std::vector<float> full;
    std::vector<float> low;
};

KickSignals kickSignals(const Audio& audio) {
    KickSignals k;
    k.env = lowPassEnvelope(audio);
    k.full.resize(audio.count());
    k.low.resize(audio.count());
    // Two biquads (RBJ low-pass) with the Butterworth Qs of the fourth order.
    const double w = 2.0 * M_PI * kKickLowHz / kRate;
    double state[2][4] = {};
    const double qs[2] = {0.5412, 1.3066};
    for (std::size_t i = 0; i < audio.count(); ++i) {
        const double x = 0.5 * (double(audio.frames[2 * i]) + double(audio.frames[2 * i + 1]));
        k.full[i] = float(std::fabs(x));
        double v = x;
        for (int stage = 0; stage < 2; ++stage) {
            const double alpha = std::sin(w) / (2.0 * qs[stage]);
            const double a0 = 1.0 + alpha;
            const double b0 = (1.0 - std::cos(w)) / 2.0 / a0;
            const double b1 = (1.0 - std::cos(w)) / a0;
            const double a1 = -2.0 * std::cos(w) / a0;
            const double a2 = (1.0 - alpha) / a0;
            double* z = state[stage]; // x1, x2, y1, y2
            const double y = b0 * v + b1 * z[0] + b0 * z[1] - a1 * z[2] - a2 * z[3];
            z[1] = z[0];
            z[0] = v;
            z[3] = z[2];
            z[2] = y;
            v = y;
        }
        k.low[i] = float(std::fabs(v));
    }
    return k;
}

// The peak of `v` over [from, to) samples.
double peakOver(const std::vector<float>& v, double from, double to) {
    const auto a = std::size_t(std::clamp(from, 0.0, double(v.size())));
    const auto b = std::size_t(std::clamp(to, 0.0, double(v.size())));
    return a < b ? double(*std::max_element(v.begin() + std::ptrdiff_t(a), v.begin() + std::ptrdiff_t(b))) : 0.0;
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
    double weakestFull = 0.0;
    double weakestLow = 0.0;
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
// Each kick's level is also taken, whole and below 150 Hz, as the peak over
// the same stretch of the render against the track's own.
BeatScore scoreBeats(const KickSignals& original, const KickSignals& render, const std::vector<double>& beats,
                     double speed, bool pitchLock) {
    const std::vector<float>& originalEnv = original.env;
    const std::vector<float>& renderEnv = render.env;
    constexpr int kStep = 4;
    const int before = int(0.020 * kRate) / kStep;
    const int after = int(0.080 * kRate) / kStep;
    const int reach = int(0.040 * kRate) / kStep;
    const double shape = pitchLock ? 1.0 : speed;
    std::vector<double> offsets;
    std::vector<double> levels;
    std::vector<double> fullLevels;
    std::vector<double> lowLevels;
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
        const double at = expected * kRate + shift * kStep;
        const double from = double(-before * kStep);
        const double to = double(after * kStep);
        const double origin = beat * kRate;
        fullLevels.push_back(peakOver(render.full, at + from, at + to) /
                             std::max(1e-9, peakOver(original.full, origin + from * shape, origin + to * shape)));
        lowLevels.push_back(peakOver(render.low, at + from, at + to) /
                            std::max(1e-9, peakOver(original.low, origin + from * shape, origin + to * shape)));
    }
    BeatScore s;
    s.beats = int(offsets.size());
    if (offsets.empty()) {
        return s;
    }
    s.biasMs = std::accumulate(offsets.begin(), offsets.end(), 0.0) / double(offsets.size());
    s.spreadMs = percentile(offsets, 0.95) - percentile(offsets, 0.05);
    s.weakest = *std::min_element(levels.begin(), levels.end()) / percentile(levels, 0.5);
    s.weakestFull = *std::min_element(fullLevels.begin(), fullLevels.end()) / percentile(fullLevels, 0.5);
    s.weakestLow = *std::min_element(lowLevels.begin(), lowLevels.end()) / percentile(lowLevels, 0.5);
    return s;
}

// --- spectra --------------------------------------------------------------------

// In-place radix-2 FFT of interleaved complex values (size a power of two).
void fft(std::vector<double>& z) {
    const std::size_t n = z.size() / 2;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / double(len);
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const double wr = std::cos(angle * double(k));
                const double wi = std::sin(angle * double(k));
                const std::size_t a = 2 * (i + k);
                const std::size_t b = 2 * (i + k + len / 2);
                const double xr = z[b] * wr - z[b + 1] * wi;
                const double xi = z[b] * wi + z[b + 1] * wr;
                z[b] = z[a] - xr;
                z[b + 1] = z[a + 1] - xi;
                z[a] += xr;
                z[a + 1] += xi;
            }
        }
    }
}

// The power spectrum of the mono mix over [from, to) seconds of `audio`,
// Hann-windowed and zero-padded to at least four times its length.
struct Spectrum {
    std::vector<double> power;
    double binHz = 1.0;

    double total() const {
        double sum = 0.0;
        for (std::size_t k = std::size_t(15.0 / binHz); k < power.size(); ++k) {
            sum += power[k];
        }
        return sum;
    }
    double within(double hz, double band) const {
        double sum = 0.0;
        const auto lo = std::size_t(std::ceil(hz * (1.0 - band) / binHz));
        const auto hi = std::min(power.size() - 1, std::size_t(hz * (1.0 + band) / binHz));
        for (std::size_t k = lo; k <= hi; ++k) {
            sum += power[k];
        }
        return sum;
    }
    // The strongest peak between lo and hi Hz, refined by a parabola through
    // the log power of its bin and the two beside it.
    double peakHz(double lo, double hi) const {
        auto a = std::max<std::size_t>(1, std::size_t(lo / binHz));
        const auto b = std::min(power.size() - 2, std::size_t(hi / binHz));
        std::size_t best = a;
        for (; a <= b; ++a) {
            if (power[a] > power[best]) {
                best = a;
            }
        }
        const double l = std::log(power[best - 1] + 1e-30);
        const double c = std::log(power[best] + 1e-30);
        const double r = std::log(power[best + 1] + 1e-30);
        const double curve = l - 2.0 * c + r;
        const double shift = curve < 0.0 ? 0.5 * (l - r) / curve : 0.0;
        return (double(best) + shift) * binHz;
    }
};

Spectrum spectrumOf(const Audio& audio, double from, double to) {
    const auto first = std::size_t(std::max(0.0, from) * kRate);
    const auto last = std::min(audio.count(), std::size_t(to * kRate));
    const std::size_t len = last > first ? last - first : 0;
    std::size_t n = 1;
    while (n < 4 * len) {
        n <<= 1;
    }
    std::vector<double> z(2 * n, 0.0);
    for (std::size_t i = 0; i < len; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(len));
        z[2 * i] = w * 0.5 * (double(audio.frames[2 * (first + i)]) + double(audio.frames[2 * (first + i) + 1]));
    }
    fft(z);
    Spectrum s;
    s.binHz = kRate / double(n);
    s.power.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        s.power[k] = z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1];
    }
    return s;
}

double centsOff(double heard, double hz) {
    return heard > 0.0 ? 1200.0 * std::log2(heard / hz) : 0.0;
}

struct ToneScore {
    double worstCents = 0.0; // signed, the largest in size
    double worstCentsHz = 0.0;
    double leastShare = 1.0; // of a tone's energy within kOwnBand of its pitch
    double leastShareHz = 0.0;
    double bassWorstCents = 0.0;
    double bassWorstHz = 0.0;
    double chordWorstCents = 0.0;
    double chordWorstHz = 0.0;
    double chordShare = 0.0;
};

void noteCents(double cents, double hz, double& worst, double& worstHz) {
    if (std::fabs(cents) > std::fabs(worst)) {
        worst = cents;
        worstHz = hz;
    }
}

// The held tones, the bass line and the chord as rendered at `speed` (the
// unstretched files at speed 1 give the measure's own floor).
ToneScore scoreTones(const Audio& tones, const Audio& bass, const Audio& chord, double speed, bool detail) {
    ToneScore score;
    const double margin = 0.5 * (kToneSeconds - kToneMeasuredSeconds);
    for (std::size_t t = 0; t < std::size(kTonesHz); ++t) {
        const double hz = kTonesHz[t];
        const double start = double(t) * kToneSeconds;
        const Spectrum s = spectrumOf(tones, (start + margin) / speed, (start + kToneSeconds - margin) / speed);
        const double cents = centsOff(s.peakHz(hz / 1.26, hz * 1.26), hz);
        const double share = s.within(hz, kOwnBand) / std::max(1e-30, s.total());
        noteCents(cents, hz, score.worstCents, score.worstCentsHz);
        if (share < score.leastShare) {
            score.leastShare = share;
            score.leastShareHz = hz;
        }
        if (detail) {
            std::printf("         tone %7.2f Hz: %8.2f ct %6.1f %%\n", hz, cents, 100.0 * share);
        }
    }
    const std::size_t notes = std::size(kBassLineHz) * kBassLineRepeats;
    for (std::size_t k = 0; k < notes; ++k) {
        const double hz = kBassLineHz[k % std::size(kBassLineHz)];
        const double start = bassNoteStart(k);
        const Spectrum s = spectrumOf(bass, (start + 0.08) / speed, (start + kBassNoteSeconds - 0.05) / speed);
        const double cents = centsOff(s.peakHz(hz / 1.33, hz * 1.33), hz);
        noteCents(cents, hz, score.bassWorstCents, score.bassWorstHz);
        if (detail) {
            std::printf("         bass %7.2f Hz: %8.2f ct\n", hz, cents);
        }
    }
    const Spectrum s = spectrumOf(chord, margin / speed, (kChordSeconds - margin) / speed);
    double own = 0.0;
    for (std::size_t t = 0; t < std::size(kChordHz); ++t) {
        const double hz = kChordHz[t];
        // Up to 1.4 semitones either way: the chord's tones lie 3 or more apart.
        const double cents = centsOff(s.peakHz(hz / 1.084, hz * 1.084), hz);
        noteCents(cents, hz, score.chordWorstCents, score.chordWorstHz);
        own += s.within(hz, kOwnBand);
        if (detail) {
            std::printf("         chord %6.2f Hz: %8.2f ct\n", hz, cents);
        }
    }
    score.chordShare = own / std::max(1e-30, s.total());
    return score;
}

void printTones(const ToneScore& t) {
    std::printf("       tones: worst %7.2f ct (%.0f Hz), least within 1.5%%: %5.1f %% (%.0f Hz); "
                "bass line worst %7.2f ct (%.0f Hz); chord worst %7.2f ct (%.0f Hz), %5.1f %% within 1.5%%\n",
                t.worstCents, t.worstCentsHz, 100.0 * t.leastShare, t.leastShareHz, t.bassWorstCents,
                t.bassWorstHz, t.chordWorstCents, t.chordWorstHz, 100.0 * t.chordShare);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The stretcher alone, fed 11025-frame blocks as the producer feeds it:
// milliseconds of CPU per second of output.
double stretcherCpuMsPerSecond(const Audio& track, double speed) {
    auto stretcher = tw::Stretcher::Create();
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
    KickSignals signals;
};

} // namespace

int main(int argc, char** argv) {
    int songs = 3;
    std::vector<double> speeds{0.8, 0.87, 0.94, 1.06, 1.2, 0.9, 0.95, 1.05, 1.1, 1.13, 0.5, 2.0, 3.0};
    std::string keep;
    bool detail = false;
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
        } else if (arg == "--tones") {
            detail = true;
        } else {
            std::fprintf(stderr, "usage: PitchLockBeatTool [--songs N] [--speeds a,b,...] [--keep DIR] [--tones]\n");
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
        t.signals = kickSignals(a);
    }
    const fs::path tones = dir / "tones.wav";
    const fs::path bass = dir / "bass-line.wav";
    const fs::path chord = dir / "chord.wav";
    makeTones(tones);
    makeBassLine(bass);
    makeChord(chord);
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

    Audio toneAudio;
    Audio bassAudio;
    Audio chordAudio;
    readFloatWav(tones, toneAudio);
    readFloatWav(bass, bassAudio);
    readFloatWav(chord, chordAudio);

    std::printf("onsets against where each true beat falls at the speed (bias = mean, spread = p5..p95);\n"
                "weakest = weakest kick's level / median: of its body, whole, below 150 Hz;\n"
                "cpu = stretcher ms per s of output; tones: cents off and share of energy within 1.5 %% of the "
                "pitch\n\n");
    std::printf("%-6s %-13s %6s %9s %9s %8s %8s %8s %8s\n", "speed", "track", "beats", "bias ms", "spread ms",
                "weakest", "whole", "<150 Hz", "cpu ms/s");
    std::printf("1.00   (unstretched)\n");
    printTones(scoreTones(toneAudio, bassAudio, chordAudio, 1.0, detail));
    for (const double speed : speeds) {
        for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
            const Track& t = tracks[ti];
            const Audio out = render(t.file, speed, true, dir / "render.wav");
            const BeatScore s = scoreBeats(t.signals, kickSignals(out), t.beats, speed, true);
            std::printf("%-6.2f %-13s %6d %9.2f %9.2f %8.2f %8.2f %8.2f", speed, t.name.c_str(), s.beats, s.biasMs,
                        s.spreadMs, s.weakest, s.weakestFull, s.weakestLow);
            if (ti == 0) {
                std::printf(" %8.2f", stretcherCpuMsPerSecond(kickAudio, speed));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        printTones(scoreTones(render(tones, speed, true, dir / "tones-render.wav"),
                              render(bass, speed, true, dir / "bass-render.wav"),
                              render(chord, speed, true, dir / "chord-render.wav"), speed, detail));
        std::fflush(stdout);
    }
    // The measure's own floor: resampling without pitch lock moves nothing.
    for (const double speed : {0.9, 1.1}) {
        const Audio out = render(kicks.file, speed, false, dir / "render.wav");
        const BeatScore s = scoreBeats(tracks.front().signals, kickSignals(out), tracks.front().beats, speed, false);
        std::printf("%-6.2f %-13s %6d %9.2f %9.2f %8.2f %8.2f %8.2f   (no pitch lock)\n", speed, "kicks", s.beats,
                    s.biasMs, s.spreadMs, s.weakest, s.weakestFull, s.weakestLow);
    }
    if (keep.empty()) {
        fs::remove_all(dir);
    }
    return 0;
}
