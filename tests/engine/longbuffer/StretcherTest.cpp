// The real time stretch and what a streamed sound sounds like at speed 1.25:
// with the pitch kept a 440 Hz tone stays 440 Hz and one second of it lasts
// 0.8 s; without, it rises to 550 Hz. Low held tones keep their pitch too, at
// the usual DJ speeds, and so does each tone of a low chord. With the pitch
// kept, kicks also stay on the beat: each one is heard where its beat falls at
// that speed, whole (below 150 Hz too), in a loop as in plain play.

#include "engine/longbuffer/Stretcher.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace tw::test {
namespace {

constexpr double kRateHz = 44100.0;

// Frequency of the left channel over [firstFrame, firstFrame + frames), from
// the spacing of its rising zero crossings (interpolated between samples).
double frequencyOf(const std::vector<float>& stereo, std::size_t firstFrame, std::size_t frames) {
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    int crossings = 0;
    for (std::size_t i = firstFrame + 1; i < firstFrame + frames && 2 * i < stereo.size(); ++i) {
        const float a = stereo[2 * (i - 1)];
        const float b = stereo[2 * i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (firstCrossing < 0.0) {
                firstCrossing = at;
            }
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    return double(crossings - 1) * kRateHz / (lastCrossing - firstCrossing);
}

std::vector<float> sine(double hz, double seconds) {
    const auto frames = std::size_t(seconds * kRateHz);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / kRateHz));
    }
    return out;
}

TEST(StretcherTest, SoundTouchChangesTheTempoAndKeepsThePitch) {
    auto stretcher = Stretcher::CreateSoundTouch();
    EXPECT_EQ(stretcher->GetTempo(), 1.0f);
    EXPECT_GT(stretcher->GetInputSampleReq(), 0u);
    stretcher->SetTempo(1.25f);
    EXPECT_EQ(stretcher->GetTempo(), 1.25f);

    const std::vector<float> in = sine(440.0, 2.0);
    std::vector<float> out;
    std::vector<float> piece(2 * 4096);
    for (std::size_t at = 0; at < in.size(); at += 2 * 4096) {
        const auto frames = unsigned(std::min<std::size_t>(4096, (in.size() - at) / 2));
        stretcher->PutSamples(in.data() + at, frames);
        while (unsigned got = stretcher->ReceiveSamples(piece.data(), 4096)) {
            out.insert(out.end(), piece.begin(), piece.begin() + 2 * got);
        }
    }
    // Two seconds in make 1.6 s out, less what the stretcher still holds.
    EXPECT_GT(out.size() / 2, std::size_t(1.45 * kRateHz));
    EXPECT_LE(out.size() / 2, std::size_t(1.6 * kRateHz));
    EXPECT_NEAR(frequencyOf(out, std::size_t(0.2 * kRateHz), std::size_t(1.0 * kRateHz)), 440.0, 4.4);

    stretcher->Clear();
    EXPECT_EQ(stretcher->ReceiveSamples(piece.data(), 4096), 0u) << "nothing held after Clear";
}

class StretchedPlaybackTest : public ::testing::Test {
protected:
    struct Heard {
        std::vector<float> audio; // from the first block that moved on
        std::size_t floatsUntilTheEnd = 0;
    };

    // Plays one second of a 440 Hz tone on a streamed sound at `speed`,
    // cycle by cycle, until it reports the track's end.
    Heard play(float speed, bool pitchLocked) {
        const auto file = makeSineWav(dir_.path(), ToneSpec{440.0, 1.0, 44100, 2, 0.5});
        return playFile(file, 88200u, speed, pitchLocked);
    }

    Heard playFile(const std::filesystem::path& file, std::uint64_t trackFloats, float speed,
                   bool pitchLocked) {
        LongBufferProcessor::Options options;
        options.startThreads = false;
        LongBufferProcessor proc(options);
        proc.SetFilePath(file.c_str(), true);
        EXPECT_EQ(proc.GetTrackLength(), trackFloats);
        proc.SetSpeedPitchLock(pitchLocked);
        proc.SetSpeed(speed);

        Heard heard;
        std::vector<float> block(1024);
        double position = 0.0;
        bool moving = false;
        for (int turn = 0; turn < 10000 && position < double(proc.GetTrackLength()); ++turn) {
            proc.RunLoaderPass();
            proc.RunProducerCycle();
            const double after = proc.GetData(block.data(), unsigned(block.size()));
            moving = moving || after != position;
            if (moving) {
                heard.audio.insert(heard.audio.end(), block.begin(), block.end());
                heard.floatsUntilTheEnd += block.size();
            }
            position = after;
        }
        EXPECT_EQ(position, double(proc.GetTrackLength()));
        return heard;
    }

    TempDir dir_{"tarnwave-stretch"};
};

TEST_F(StretchedPlaybackTest, PitchLockKeepsThePitchAndShortensTheTrack) {
    const Heard heard = play(1.25f, true);
    EXPECT_NEAR(double(heard.floatsUntilTheEnd), 0.8 * 88200, 1024.0) << "one second at 1.25 lasts 0.8 s";
    EXPECT_NEAR(frequencyOf(heard.audio, std::size_t(0.1 * kRateHz), std::size_t(0.5 * kRateHz)), 440.0, 4.4);
}

// The stretcher lays its output from input ahead of it; at the track's end
// that input is silence, and the track's last moments are still heard.
TEST_F(StretchedPlaybackTest, PitchLockPlaysTheTrackToItsVeryEnd) {
    for (const float speed : {0.87f, 1.2f}) {
        SCOPED_TRACE(speed);
        const Heard heard = play(speed, true);
        std::size_t last = 0;
        for (std::size_t i = 0; i < heard.audio.size(); ++i) {
            if (std::fabs(heard.audio[i]) > 0.1f) {
                last = i;
            }
        }
        const double endSeconds = 1.0 / speed;
        EXPECT_NEAR(double(last / 2) / kRateHz, endSeconds, 0.015) << "the tone heard until";
    }
}

struct HeldTone {
    double hz;
    float speed;
};

void PrintTo(const HeldTone& tone, std::ostream* os) {
    *os << tone.hz << " Hz at " << tone.speed;
}

class HeldToneTest : public StretchedPlaybackTest, public ::testing::WithParamInterface<HeldTone> {};

// Every quarter second of a held bass tone is within 5 cents of its pitch: a
// seam that broke its phase, or a frame too short for its period, would move
// some quarter off.
TEST_P(HeldToneTest, AHeldBassToneKeepsItsPitch) {
    const HeldTone tone = GetParam();
    const auto file = makeSineWav(dir_.path(), ToneSpec{tone.hz, 4.0, 44100, 2, 0.5});
    const Heard heard = playFile(file, 4 * 88200u, tone.speed, true);
    const double heardSeconds = double(heard.audio.size() / 2) / kRateHz;
    ASSERT_GT(heardSeconds, 3.0);
    constexpr double kPieceSeconds = 0.25;
    int pieces = 0;
    for (double at = 0.3; at + kPieceSeconds < heardSeconds - 0.3; at += kPieceSeconds, ++pieces) {
        const double hz =
            frequencyOf(heard.audio, std::size_t(at * kRateHz), std::size_t(kPieceSeconds * kRateHz));
        EXPECT_NEAR(1200.0 * std::log2(hz / tone.hz), 0.0, 5.0) << "cents off at " << at << " s";
    }
    EXPECT_GE(pieces, 10);
}

INSTANTIATE_TEST_SUITE_P(PitchLocked, HeldToneTest,
                         ::testing::Values(HeldTone{55.0, 0.87f}, HeldTone{55.0, 1.06f}, HeldTone{110.0, 0.87f},
                                           HeldTone{110.0, 1.06f}, HeldTone{41.2, 0.8f}, HeldTone{220.0, 1.2f},
                                           // A deck slowed far down (or stopping) with the pitch kept.
                                           HeldTone{110.0, 0.2f}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.hz)) + "HzAt" +
                                    std::to_string(int(std::lround(info.param.speed * 100)));
                         });

// Power of the left channel at each of `hz` over [first, first + frames),
// Hann-windowed (Goertzel).
std::vector<double> powerAt(const std::vector<float>& stereo, std::size_t first, std::size_t frames,
                            const std::vector<double>& hz) {
    std::vector<double> windowed(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        windowed[i] = (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(frames))) * stereo[2 * (first + i)];
    }
    std::vector<double> power;
    for (const double f : hz) {
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * f / kRateHz);
        double s1 = 0.0;
        double s2 = 0.0;
        for (const double x : windowed) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        power.push_back(s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }
    return power;
}

// The loudest frequency within a semitone of `hz`, to a tenth of a cent.
double loudestNear(const std::vector<float>& stereo, std::size_t first, std::size_t frames, double hz) {
    double cents = 0.0;
    for (const double step : {1.0, 0.1}) {
        std::vector<double> candidates;
        const double reach = step == 1.0 ? 100.0 : 1.0;
        for (double c = cents - reach; c <= cents + reach; c += step) {
            candidates.push_back(c);
        }
        std::vector<double> frequencies;
        for (const double c : candidates) {
            frequencies.push_back(hz * std::exp2(c / 1200.0));
        }
        const std::vector<double> power = powerAt(stereo, first, frames, frequencies);
        cents = candidates[std::size_t(std::max_element(power.begin(), power.end()) - power.begin())];
    }
    return hz * std::exp2(cents / 1200.0);
}

struct HeldChord {
    float speed;
};

void PrintTo(const HeldChord& chord, std::ostream* os) {
    *os << "chord at " << chord.speed;
}

class HeldChordTest : public StretchedPlaybackTest, public ::testing::WithParamInterface<HeldChord> {};

// A low chord (C major over two and a half octaves, its closest tones 31 Hz
// apart) held for five seconds: each of its tones comes out within 5 cents of
// its pitch, and at least 90 % of what is heard between 40 and 400 Hz lies
// within 1.5 % of one of them. A stretcher that continues one tone at a time
// bends the others and spreads them into sidebands.
TEST_P(HeldChordTest, EachToneOfALowChordKeepsItsPitch) {
    const double tones[] = {65.41, 98.0, 130.81, 164.81, 196.0, 261.63};
    std::string sum = "0";
    for (const double hz : tones) {
        sum.append("+0.12*sin(2*PI*").append(std::to_string(hz)).append("*t)");
    }
    const std::filesystem::path file = dir_.path() / "chord.wav";
    runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=exprs='" + sum + "':s=44100:d=5", "-ac",
             "2", "-c:a", "pcm_s16le", file.string()});
    const Heard heard = playFile(file, 5 * 88200u, GetParam().speed, true);
    const auto first = std::size_t(0.4 * kRateHz);
    const auto frames = std::size_t(3.0 * kRateHz);
    ASSERT_GE(heard.audio.size() / 2, first + frames);

    std::vector<double> grid;
    for (double hz = 40.0; hz < 400.0; hz += 0.2) {
        grid.push_back(hz);
    }
    const std::vector<double> power = powerAt(heard.audio, first, frames, grid);
    double own = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        total += power[i];
        if (std::any_of(std::begin(tones), std::end(tones),
                        [&](double tone) { return std::abs(grid[i] / tone - 1.0) <= 0.015; })) {
            own += power[i];
        }
    }
    EXPECT_GE(own / total, 0.9) << "share of the chord's energy within 1.5 % of its tones";
    for (const double tone : tones) {
        const double hz = loudestNear(heard.audio, first, frames, tone);
        EXPECT_NEAR(1200.0 * std::log2(hz / tone), 0.0, 5.0) << "cents off, the " << tone << " Hz tone";
    }
}

INSTANTIATE_TEST_SUITE_P(PitchLocked, HeldChordTest,
                         ::testing::Values(HeldChord{0.87f}, HeldChord{1.06f}, HeldChord{1.2f}),
                         [](const auto& info) {
                             return "At" + std::to_string(int(std::lround(info.param.speed * 100)));
                         });

TEST_F(StretchedPlaybackTest, WithoutPitchLockThePitchFollowsTheSpeed) {
    const Heard heard = play(1.25f, false);
    EXPECT_NEAR(double(heard.floatsUntilTheEnd), 0.8 * 88200, 1024.0);
    EXPECT_NEAR(frequencyOf(heard.audio, std::size_t(0.1 * kRateHz), std::size_t(0.5 * kRateHz)), 550.0, 5.5);
}

// --- kicks on the beat -------------------------------------------------------

constexpr double kBeatSeconds = 0.5; // 120 BPM
constexpr double kFirstKickSeconds = 0.25;
constexpr double kKickTrackSeconds = 12.0;

// Kicks (a falling sine, 160 Hz to 50 Hz) on every beat over a held chord
// and bass note, so that the stretcher has tonal material to join as in
// music.
// A short kick (decaying at `decay` per second rather than 14) alone tells
// whether the stretcher cuts into it.
std::filesystem::path makeKickTrack(const std::filesystem::path& dir, int decay = 14, bool withPad = true) {
    const std::filesystem::path out = dir / ("kicks-" + std::to_string(decay) + (withPad ? "-pad" : "") + ".wav");
    const std::string u = "mod(t+0.25,0.5)";
    const std::string kick = "0.8*exp(-" + std::to_string(decay) + "*" + u + ")*sin(2*PI*(50*" + u +
                             "+3.6667*(1-exp(-30*" + u + "))))*gte(t,0.25)";
    const std::string pad =
        withPad ? "+0.05*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))+0.06*sin(2*PI*55*t)" : "";
    runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=exprs='" + kick + pad + "':s=44100:d=" + std::to_string(int(kKickTrackSeconds)),
             "-ac", "2", "-c:a", "pcm_s16le", out.string()});
    return out;
}

// The kick's envelope: the mono mix low-passed (two poles at 160 Hz),
// rectified and held over 4 ms.
std::vector<float> kickEnvelope(const std::vector<float>& stereo) {
    const double a = std::exp(-2.0 * M_PI * 160.0 / kRateHz);
    std::vector<float> env(stereo.size() / 2);
    double y1 = 0.0;
    double y2 = 0.0;
    for (std::size_t i = 0; i < env.size(); ++i) {
        y1 = (1 - a) * 0.5 * (double(stereo[2 * i]) + double(stereo[2 * i + 1])) + a * y1;
        y2 = (1 - a) * y1 + a * y2;
        env[i] = float(std::fabs(y2));
    }
    const auto hold = std::size_t(0.004 * kRateHz);
    std::vector<float> held(env.size());
    for (std::size_t i = 0; i < env.size(); ++i) {
        held[i] = *std::max_element(env.begin() + std::ptrdiff_t(i >= hold ? i - hold : 0),
                                    env.begin() + std::ptrdiff_t(i) + 1);
    }
    return held;
}

// The mono mix below 150 Hz (fourth-order Butterworth: two biquads),
// rectified: a kick's low end.
std::vector<float> lowEnd(const std::vector<float>& stereo) {
    const double w = 2.0 * M_PI * 150.0 / kRateHz;
    std::vector<float> out(stereo.size() / 2);
    double state[2][4] = {};
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0.5 * (double(stereo[2 * i]) + double(stereo[2 * i + 1]));
        for (int stage = 0; stage < 2; ++stage) {
            const double alpha = std::sin(w) / (2.0 * (stage == 0 ? 0.5412 : 1.3066));
            const double a0 = 1.0 + alpha;
            const double b0 = (1.0 - std::cos(w)) / 2.0 / a0;
            double* z = state[stage]; // x1, x2, y1, y2
            const double y = b0 * v + 2.0 * b0 * z[0] + b0 * z[1] + 2.0 * std::cos(w) / a0 * z[2] -
                             (1.0 - alpha) / a0 * z[3];
            z[1] = z[0];
            z[0] = v;
            z[3] = z[2];
            z[2] = y;
            v = y;
        }
        out[i] = float(std::fabs(v));
    }
    return out;
}

struct Kick {
    double seconds = -1.0; // where the envelope last rises through half its peak
    double level = 0.0;
};

// The kick within 60 ms of `around` (seconds).
Kick kickNear(const std::vector<float>& env, double around) {
    const auto from = std::ptrdiff_t(std::max(0.0, around - 0.06) * kRateHz);
    const auto to = std::min(std::ptrdiff_t((around + 0.06) * kRateHz), std::ptrdiff_t(env.size()));
    if (from >= to) {
        return {};
    }
    const auto peak = std::max_element(env.begin() + from, env.begin() + to);
    auto i = peak - env.begin();
    while (i > from && env[std::size_t(i - 1)] >= 0.5f * *peak) {
        --i;
    }
    return {double(i) / kRateHz, double(*peak)};
}

struct KickTiming {
    std::vector<double> offsetsMs; // heard minus where the beat falls
    std::vector<double> levels;
    std::vector<double> lowLevels; // below 150 Hz
};

class KickTimingTest : public StretchedPlaybackTest {
protected:
    void SetUp() override { useTrack(makeKickTrack(dir_.path())); }

    void useTrack(const std::filesystem::path& kicks) {
        kicks_ = kicks;
        // How far the detector's onset lies after a kick's start, from the
        // track played as it is; a kick with its pitch kept keeps its shape
        // and so this distance.
        const Heard plain = playFile(kicks_, kTrackFloats, 1.0f, false);
        const std::vector<float> env = kickEnvelope(plain.audio);
        const Kick first = kickNear(env, kFirstKickSeconds + 0.01);
        ASSERT_GT(first.seconds, 0.0);
        onsetDelay_ = first.seconds - kFirstKickSeconds;
    }

    // The kicks of `audio` near each of `beats` (output seconds of the kick's
    // start), skipping the first and last 0.4 s.
    KickTiming kicksAt(const std::vector<float>& audio, const std::vector<double>& beats) const {
        const std::vector<float> env = kickEnvelope(audio);
        const std::vector<float> low = lowEnd(audio);
        KickTiming timing;
        for (const double beat : beats) {
            const double expected = beat + onsetDelay_;
            if (expected < 0.4 || expected > double(env.size()) / kRateHz - 0.4) {
                continue;
            }
            const Kick heard = kickNear(env, expected);
            EXPECT_GT(heard.seconds, 0.0) << "no kick near " << expected << " s";
            timing.offsetsMs.push_back((heard.seconds - expected) * 1000.0);
            timing.levels.push_back(heard.level);
            const auto from = std::ptrdiff_t(std::max(0.0, heard.seconds - 0.01) * kRateHz);
            const auto to = std::min(std::ptrdiff_t((heard.seconds + 0.08) * kRateHz), std::ptrdiff_t(low.size()));
            timing.lowLevels.push_back(from < to ? double(*std::max_element(low.begin() + from, low.begin() + to))
                                                 : 0.0);
        }
        return timing;
    }

    static void expectOnTheBeat(const KickTiming& timing, const std::string& what) {
        ASSERT_GE(timing.offsetsMs.size(), 8u) << what;
        const double mean = std::accumulate(timing.offsetsMs.begin(), timing.offsetsMs.end(), 0.0) /
                            double(timing.offsetsMs.size());
        EXPECT_NEAR(mean, 0.0, 2.0) << what << ": kicks on average this far off the beat (ms)";
        for (std::size_t i = 0; i < timing.offsetsMs.size(); ++i) {
            EXPECT_NEAR(timing.offsetsMs[i], mean, 3.0) << what << ": kick " << i << " off the others (ms)";
        }
        std::vector<double> levels = timing.levels;
        std::sort(levels.begin(), levels.end());
        EXPECT_GE(levels.front(), 0.85 * levels[levels.size() / 2]) << what << ": a kick came out weak";
        std::vector<double> low = timing.lowLevels;
        std::sort(low.begin(), low.end());
        EXPECT_GE(low.front(), 0.85 * low[low.size() / 2]) << what << ": a kick lost its low end";
    }

    static constexpr std::uint64_t kTrackFloats = std::uint64_t(kKickTrackSeconds * 88200);

    // Plays the whole kick track pitch-locked at `speed`; every kick must be
    // heard where its beat falls at that speed, at its full level.
    void expectEveryKickOnItsBeat(float speed) {
        const Heard heard = playFile(kicks_, kTrackFloats, speed, true);
        std::vector<double> beats;
        for (double t = kFirstKickSeconds; t < kKickTrackSeconds; t += kBeatSeconds) {
            beats.push_back(t / double(speed));
        }
        expectOnTheBeat(kicksAt(heard.audio, beats), "speed " + std::to_string(speed));
    }

    std::filesystem::path kicks_;
    double onsetDelay_ = 0.0;
};

class KickOnTheBeatTest : public KickTimingTest, public ::testing::WithParamInterface<float> {};

TEST_P(KickOnTheBeatTest, EveryKickIsHeardWhereItsBeatFallsAtTheSpeed) {
    expectEveryKickOnItsBeat(GetParam());
}

INSTANTIATE_TEST_SUITE_P(PitchLocked, KickOnTheBeatTest, ::testing::Values(0.9f, 1.1f),
                         [](const auto& info) { return info.param < 1.0f ? "Slower" : "Faster"; });

class ShortKickTest : public KickTimingTest, public ::testing::WithParamInterface<float> {
protected:
    void SetUp() override { useTrack(makeKickTrack(dir_.path(), 40, false)); }
};

// Short kicks alone, faster: no seam falls inside one, so each keeps its
// level, below 150 Hz as well.
TEST_P(ShortKickTest, EveryShortKickIsHeardWholeOnItsBeat) {
    expectEveryKickOnItsBeat(GetParam());
}

INSTANTIATE_TEST_SUITE_P(PitchLocked, ShortKickTest, ::testing::Values(1.06f, 1.2f),
                         [](const auto& info) { return "At" + std::to_string(int(std::lround(info.param * 100))); });

TEST_F(KickTimingTest, AFourBeatLoopLastsFourBeatsAndKeepsItsKicksOnTheBeat) {
    // Four beats from the kick at 2.25 s, played at 0.9 with the pitch kept:
    // each pass lasts 2 s / 0.9 of output and starts with that kick.
    constexpr float kSpeed = 0.9f;
    constexpr double kLoopStart = 2.25;
    constexpr double kLoopSeconds = 4 * kBeatSeconds;
    LongBufferProcessor::Options options;
    options.startThreads = false;
    LongBufferProcessor proc(options);
    proc.SetFilePath(kicks_.c_str(), true);
    proc.SetSpeedPitchLock(true);
    proc.SetSpeed(kSpeed);
    proc.TrackPosSkipped(unsigned(kLoopStart * 88200));
    proc.SetSegmentLoopOn(float(kLoopStart), float(kLoopSeconds));

    std::vector<float> audio;
    std::vector<std::size_t> wrapsAt; // output frames at which the position jumped back
    std::vector<float> block(512);
    double position = kLoopStart * 88200;
    bool moving = false;
    for (int turn = 0; turn < 4000 && audio.size() < std::size_t(3.5 * kLoopSeconds / kSpeed * 88200);
         ++turn) {
        proc.RunLoaderPass();
        proc.RunProducerCycle();
        const double after = proc.GetData(block.data(), unsigned(block.size()));
        moving = moving || after != position;
        if (moving) {
            audio.insert(audio.end(), block.begin(), block.end());
            if (after < position) {
                wrapsAt.push_back(audio.size() / 2);
            }
            EXPECT_GE(after, kLoopStart * 88200 - 2) << "inside the loop";
            EXPECT_LE(after, (kLoopStart + kLoopSeconds) * 88200 + 2) << "inside the loop";
        }
        position = after;
    }
    ASSERT_GE(wrapsAt.size(), 3u);
    const double passFrames = kLoopSeconds / kSpeed * kRateHz;
    for (std::size_t i = 1; i < wrapsAt.size(); ++i) {
        EXPECT_NEAR(double(wrapsAt[i] - wrapsAt[i - 1]), passFrames, double(block.size() / 2))
            << "pass " << i << " lasts four beats at the speed";
    }
    std::vector<double> beats;
    for (double t = 0.0; t < double(audio.size() / 2) / kRateHz; t += kBeatSeconds / kSpeed) {
        beats.push_back(t);
    }
    expectOnTheBeat(kicksAt(audio, beats), "looped");
}

} // namespace
} // namespace tw::test
