/*
 * Synthesizes test tracks whose beat times are known exactly and writes them as WAV. trueBeats
 * derives the times from the spec, and makeBeatPatternWav places its drums and bar-length chords
 * on that same list, so the sound and the expected answer cannot drift apart. The instruments of
 * Mix describe a sound by the time since its onset, and voice adds them into one mono buffer.
 * Levels are relative, since write scales the finished mix to a fixed peak. Noise and random
 * timing draw on one seeded generator, so adding or reordering calls changes the noise that
 * follows.
 */
#include "support/BeatPatternTrack.h"
#include "support/KickTrack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>

namespace tw::test {
namespace {

constexpr int kRateHz = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPeak = 0.9;

// Samples are summed as doubles, so overlapping voices may pass 1.0 without clipping until write
// scales them.
class Mix {
public:
    // The fixed seed makes a given spec produce the same track on each run with the same standard
    // library.
    explicit Mix(double seconds) : samples_(std::size_t(seconds * kRateHz), 0.0), rng_(20261217) {}

    // A pitch-swept kick with a short click.
    void kick(double at, double amp) {
        // The pitch falls from 150 Hz towards 50 Hz, so the phase is added up sample by sample;
        // multiplying the current pitch by dt would bend the sweep. This relies on voice asking
        // for samples in rising order.
        double phase = 0.0;
        voice(at, 0.35, [&](double dt) {
            const double hz = 50.0 + 100.0 * std::exp(-dt / 0.03);
            phase += kTwoPi * hz / kRateHz;
            return amp * std::exp(-dt / 0.12) * std::sin(phase);
        });
    }
    // A 55 Hz sine burst, faded in over 3 ms so that it has no click.
    void sineKick(double at, double amp) {
        voice(at, 0.5, [&](double dt) {
            const double fade = std::min(1.0, dt / 0.003);
            return amp * fade * std::exp(-dt / 0.18) * std::sin(kTwoPi * 55.0 * dt);
        });
    }
    void snare(double at, double amp) {
        voice(at, 0.25, [&](double dt) {
            return amp * (0.7 * noise() * std::exp(-dt / 0.07) + 0.5 * std::sin(kTwoPi * 185.0 * dt) * std::exp(-dt / 0.04));
        });
    }
    // Subtracting the previous noise value removes most of the low frequencies and leaves a hiss.
    // After five decay times the level is below 1 %, so the cut at the end is not heard.
    void hat(double at, double amp, double decaySeconds) {
        double last = 0.0;
        voice(at, decaySeconds * 5.0, [&](double dt) {
            const double n = noise();
            const double high = n - last;
            last = n;
            return amp * high * std::exp(-dt / decaySeconds);
        });
    }
    // Dividing by the number of notes keeps a chord within amp however many it has, so hz must not
    // be empty.
    void stab(double at, double amp, double lengthSeconds, const std::vector<double>& hz) {
        voice(at, lengthSeconds, [&](double dt) {
            const double env = std::min(1.0, dt / 0.004) * std::exp(-dt / (lengthSeconds * 0.4));
            double v = 0.0;
            for (double f : hz) {
                v += std::sin(kTwoPi * f * dt);
            }
            return amp * env * v / double(hz.size());
        });
    }
    void bass(double at, double amp, double lengthSeconds, double hz) {
        voice(at, lengthSeconds, [&](double dt) {
            // The second factor fades the last 10 ms, so that the note does not end in a click
            // that could pass for an onset.
            const double env = std::min(1.0, dt / 0.005) * std::min(1.0, (lengthSeconds - dt) / 0.01);
            return amp * env * (std::sin(kTwoPi * hz * dt) + 0.3 * std::sin(kTwoPi * 2.0 * hz * dt));
        });
    }
    // A sustained chord from `from` to `to`, faded in and out over `fadeSeconds`,
    // its level swelling slowly.
    void pad(double from, double to, double amp, const std::vector<double>& hz, double fadeSeconds) {
        voice(from, to - from, [&](double dt) {
            // The sines and the swell run on track time, not on dt, so a note held over from one
            // pad to the next keeps its phase. The swell moves between 0.6 and 1.0 over about 7.7
            // seconds.
            const double env = std::min({1.0, dt / fadeSeconds, (to - from - dt) / fadeSeconds}) *
                               (0.8 + 0.2 * std::sin(kTwoPi * 0.13 * (from + dt)));
            double v = 0.0;
            for (double f : hz) {
                v += std::sin(kTwoPi * f * (from + dt));
            }
            return amp * env * v / double(hz.size());
        });
    }
    void quietNoise(double amp) {
        double low = 0.0;
        for (double& s : samples_) {
            // Moving 5 % of the way to each new noise value is a simple low-pass at around 350 Hz,
            // which leaves a dull rumble without onsets.
            low += 0.05 * (noise() - low);
            s += amp * low;
        }
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    void write(const std::filesystem::path& path) {
        // Starts above zero so that a silent mix does not divide by zero below.
        double peak = 1e-9;
        for (double s : samples_) {
            peak = std::max(peak, std::fabs(s));
        }
        writeStereoWav16(path, samples_, kPeak / peak);
    }

private:
    double noise() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); }

    // Adds sample(dt) to the buffer, with dt counted from the onset. The onset is rounded to the
    // nearest sample, at most about 11 microseconds off. The part of a voice past the end of the
    // track is dropped.
    template <typename F>
    void voice(double at, double lengthSeconds, F&& sample) {
        const auto start = std::int64_t(std::llround(at * kRateHz));
        const auto count = std::int64_t(lengthSeconds * kRateHz);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t n = start + i;
            // A voice may begin before the track. Its early samples are skipped but dt still
            // counts from the true onset, so a fade is already under way at sample 0.
            if (n < 0) {
                continue;
            }
            if (n >= std::int64_t(samples_.size())) {
                break;
            }
            samples_[std::size_t(n)] += sample(double(i) / kRateHz);
        }
    }

    std::vector<double> samples_;
    std::mt19937 rng_;
};

// Major triads on A, G, F and E, in Hz. NoBeat picks one with % 4 and so relies on there being
// four.
const std::vector<std::vector<double>> kChords{
    {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {164.8, 207.7, 246.9}};

} // namespace

std::vector<double> trueBeats(const BeatPatternSpec& spec) {
    std::vector<double> beats;
    if (spec.pattern == BeatPattern::NoBeat) {
        return beats;
    }
    // bpm must be above zero, since the loop ends only once the rising times reach the track
    // length. Multiplying by k avoids the rounding error that repeated adding would build up. At
    // 120 bpm from 0.25 s, a 2 s track has beats at 0.25, 0.75, 1.25 and 1.75; a beat exactly at
    // the end is left out.
    const double period = 60.0 / spec.bpm;
    for (int k = 0;; ++k) {
        const double t = spec.firstBeatSeconds + k * period;
        if (t >= spec.seconds) {
            break;
        }
        beats.push_back(t);
    }
    return beats;
}

std::filesystem::path makeBeatPatternWav(const std::filesystem::path& dir, const BeatPatternSpec& spec,
                                         std::string_view name) {
    Mix mix(spec.seconds);
    const double beat = 60.0 / spec.bpm;
    // The first beat counts as the start of a bar, so below k % 4 is the place in a four-beat bar
    // and k / 4 the bar.
    const std::vector<double> beats = trueBeats(spec);
    switch (spec.pattern) {
    case BeatPattern::SineKick:
        mix.pad(0.0, spec.seconds, 0.25, kChords[0], 2.0);
        for (double t : beats) {
            mix.sineKick(t, 1.0);
        }
        break;
    case BeatPattern::FourOnTheFloor:
        for (std::size_t k = 0; k < beats.size(); ++k) {
            mix.kick(beats[k], 1.0);
            mix.hat(beats[k] + beat / 2, 0.25, 0.06);
            mix.bass(beats[k] + beat / 2, 0.3, beat * 0.4, k % 4 == 3 ? 65.4 : 55.0);
        }
        break;
    case BeatPattern::OneDrop:
        mix.pad(0.0, spec.seconds, 0.08, kChords[1], 2.0);
        for (std::size_t k = 0; k < beats.size(); ++k) {
            // The kick falls on the third beat alone, so the first beat of the bar has no drum
            // accent.
            if (k % 4 == 2) {
                mix.kick(beats[k], 1.0);
                mix.snare(beats[k], 0.5);
            }
            mix.hat(beats[k], 0.3, 0.03);
            mix.stab(beats[k] + beat / 2, 0.25, 0.15, kChords[k / 4 % 2]);
        }
        break;
    case BeatPattern::DrumAndBass:
        for (std::size_t k = 0; k < beats.size(); ++k) {
            if (k % 4 == 0) {
                mix.kick(beats[k], 1.0);
            }
            // Kicks land at 0 and 2.5 beats of the bar, so the gaps between them alternate between
            // 2.5 and 1.5 beats while the snare holds beats two and four.
            if (k % 4 == 2) {
                mix.kick(beats[k] + beat / 2, 0.9);
            }
            if (k % 2 == 1) {
                mix.snare(beats[k], 0.8);
            }
            mix.hat(beats[k], 0.2, 0.02);
            mix.hat(beats[k] + beat / 2, 0.12, 0.02);
        }
        break;
    case BeatPattern::DrumAndBassRolling:
        for (std::size_t k = 0; k < beats.size(); ++k) {
            if (k % 4 == 0) {
                mix.kick(beats[k], 1.0);
                // The bass notes last 1.5 beats from their kicks, filling 0 to 1.5 and 2.5 to 4,
                // right up to the next bar.
                mix.bass(beats[k], 0.4, beat * 1.5, 55.0);
            }
            if (k % 4 == 2) {
                mix.kick(beats[k] + beat / 2, 0.85);
                mix.bass(beats[k] + beat / 2, 0.4, beat * 1.5, 49.0);
            }
            if (k % 2 == 1) {
                mix.snare(beats[k], 0.8);
            }
            mix.hat(beats[k], 0.2, 0.02);
            mix.hat(beats[k] + beat / 2, 0.12, 0.02);
        }
        break;
    case BeatPattern::HipHop:
        mix.pad(0.0, spec.seconds, 0.06, kChords[2], 2.0);
        for (std::size_t k = 0; k < beats.size(); ++k) {
            // Apart from a softer kick on the first beat, the kicks sit halfway between beats, at
            // 1.5, 2.5 and 3.5, and are the louder ones.
            if (k % 4 == 0) {
                mix.kick(beats[k], 0.6);
            } else {
                mix.kick(beats[k] + beat / 2, 1.0);
            }
            if (k % 2 == 1) {
                mix.snare(beats[k], 0.7);
            }
            mix.hat(beats[k], 0.3, 0.03);
            mix.hat(beats[k] + beat / 2, 0.15, 0.03);
        }
        break;
    case BeatPattern::Breakbeat:
        // Takes full bars only, because beats[k + 3] is read below; of 10 beats the last two get
        // no drums. Writing size() - 3 instead would wrap around for fewer than three beats.
        for (std::size_t k = 0; k + 3 < beats.size(); k += 4) {
            const bool secondBar = k / 4 % 2 == 1;
            // Offsets in beats from the start of the bar; the pattern repeats every two bars.
            const std::vector<double> kicks =
                secondBar ? std::vector<double>{0.0, 1.75, 2.5, 3.25} : std::vector<double>{0.0, 0.75, 2.5};
            for (double at : kicks) {
                mix.kick(beats[k] + at * beat, at == 0.0 ? 1.0 : 0.8);
            }
            for (double at : {0.0, 1.5, 2.5}) {
                mix.bass(beats[k] + at * beat, 0.3, beat * 0.9, secondBar ? 49.0 : 55.0);
            }
            mix.snare(beats[k + 1], 0.8);
            mix.snare(beats[k + 3], 0.8);
            mix.snare(beats[k] + 2.75 * beat, 0.25);
            mix.snare(beats[k] + 3.75 * beat, 0.2);
            for (int e = 0; e < 8; ++e) {
                mix.hat(beats[k] + e * beat / 2, 0.15, 0.02);
            }
        }
        break;
    case BeatPattern::LateDrums:
        for (std::size_t k = 0; k < beats.size(); k += 4) {
            // The last bar has no following bar start, so its chord runs to the end of the track.
            const double end = k + 4 < beats.size() ? beats[k + 4] : spec.seconds;
            mix.pad(beats[k], end, 0.3, kChords[k / 4 % kChords.size()], 0.01);
        }
        // Until introBars bars have passed, chord changes are the only timing cue: with 8 bars,
        // the drums enter at beat 32.
        for (std::size_t k = std::size_t(spec.introBars) * 4; k < beats.size(); ++k) {
            mix.kick(beats[k], 1.0);
            mix.hat(beats[k] + beat / 2, 0.25, 0.06);
        }
        break;
    case BeatPattern::Arranged: {
        // Divides below, so introBars must be at least 1. With 4 bars a section has 16 beats, and
        // drums play in beats 32 to 47 and 64 to 79.
        const std::size_t sectionBeats = std::size_t(spec.introBars) * 4;
        // Where a lead note starts in each bar (in beats), mostly off the beat, and its pitch.
        const std::array<double, 6> leadAt{0.0, 0.75, 1.5, 2.25, 2.75, 3.5};
        const std::array<double, 5> leadHz{440.0, 523.3, 587.3, 659.3, 493.9};
        for (std::size_t k = 0; k < beats.size(); k += 4) {
            const std::size_t section = k / sectionBeats;
            const double end = k + 4 < beats.size() ? beats[k + 4] : spec.seconds;
            // Starting 0.1 s early with a 0.3 s fade overlaps the previous chord, so the change
            // does not mark the bar line sharply.
            mix.pad(beats[k] - 0.1, end, 0.3, kChords[k / 4 % kChords.size()], 0.3);
            const bool drums = section == 2 || section == 4;
            if (!drums) {
                const double level = section == 3 ? 1.0 : 0.6;
                for (std::size_t n = 0; n < leadAt.size(); ++n) {
                    // Adding the bar number shifts the melody by one note per bar: the first bar
                    // starts on 440 Hz, the second on 523.3 Hz.
                    mix.stab(beats[k] + leadAt[n] * beat, level, 0.5 * beat, {leadHz[(n + k / 4) % leadHz.size()]});
                }
            }
            for (std::size_t b = k; drums && b < k + 4 && b < beats.size(); ++b) {
                mix.kick(beats[b], 0.6);
                mix.hat(beats[b] + beat / 2, 0.15, 0.04);
                mix.bass(beats[b] + beat / 2, 0.3, 0.4 * beat, 55.0);
                if (b % 2 == 1) {
                    mix.snare(beats[b], 0.3);
                }
            }
        }
        break;
    }
    case BeatPattern::NoBeat: {
        mix.quietNoise(0.05);
        // Chords last 4 to 9 seconds and start 3 to 7 seconds apart, so their entries follow no
        // steady period.
        for (double t = 0.0; t < spec.seconds; t += mix.uniform(3.0, 7.0)) {
            mix.pad(t, std::min(spec.seconds, t + mix.uniform(4.0, 9.0)), 0.2, kChords[std::size_t(t) % 4], 1.5);
        }
        // Notes at free, ever-changing intervals, like a rubato piano line.
        for (double t = 0.3; t < spec.seconds; t += mix.uniform(0.18, 1.1)) {
            mix.stab(t, mix.uniform(0.2, 0.6), 0.6, {mix.uniform(260.0, 800.0)});
        }
        break;
    }
    }
    const std::filesystem::path path = dir / std::string(name);
    mix.write(path);
    return path;
}

} // namespace tw::test
