#pragma once

// Synthetic tracks with an exactly known beat, for testing the beat grid:
// drum patterns of several styles (kick, snare, hi-hat, off-beat chords, a
// sustained pad), a pad-only intro, and a track with no steady beat at all.
// Written as 16-bit stereo WAV at 44100 Hz (encode with encodeAs for other
// formats). Deterministic: the noise comes from a fixed seed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

enum class BeatPattern {
    // A kick that is a bare 55 Hz sine burst (nothing above 100 Hz) on every
    // beat, under a sustained chord pad.
    SineKick,
    // Four on the floor: kick on every beat, open hat off the beat, a bass
    // note per beat; sample-exact repetition.
    FourOnTheFloor,
    // Reggae one-drop: kick and rim on beat 3 only, a closed hat on every
    // beat and a chord stab off every beat.
    OneDrop,
    // Drum and bass two-step: kick on 1 and the "and" of 3, snare on 2 and 4,
    // hats on eighths.
    DrumAndBass,
    // The same two-step over a bass line that starts with each kick and
    // holds until the next, so that the late kick rises out of silence in
    // the lows while the kick on 1 lands on the held bass.
    DrumAndBassRolling,
    // Hip-hop with its kicks mostly off the beat: a soft kick on 1, loud ones
    // on the "and" of 2, 3 and 4; snare on 2 and 4, hi-hats on eighths
    // accented on the beat.
    HipHop,
    // A breakbeat that repeats every two bars: kicks on 1 and syncopated
    // off the beat (the "a" of 1 or of 2, the "and" of 3, the "e" of 4),
    // snares on 2 and 4 with ghost notes, even hi-hats on eighths and a bass
    // line on the kicks.
    Breakbeat,
    // Four on the floor after an intro of `introBars` bars of pad alone
    // (chords changing on each bar's first beat).
    LateDrums,
    // A song in six sections of `introBars` bars each: two of pad and a lead
    // line (notes mostly off the beat) alone, drums (four on the floor,
    // snares, hats and an off-beat bass), a breakdown of pad and a louder
    // lead line, drums again, pad and lead; the drums play a third of it.
    Arranged,
    // Pad swells, noise and notes at irregular times: no steady beat.
    NoBeat,
};

struct BeatPatternSpec {
    BeatPattern pattern = BeatPattern::FourOnTheFloor;
    double bpm = 124.0;
    double seconds = 60.0;
    // Time of the first beat.
    double firstBeatSeconds = 0.5;
    int introBars = 16;
};

// The true beat times of `spec`, ascending (empty for NoBeat).
std::vector<double> trueBeats(const BeatPatternSpec& spec);

std::filesystem::path makeBeatPatternWav(const std::filesystem::path& dir, const BeatPatternSpec& spec,
                                         std::string_view name);

} // namespace tw::test
