#pragma once

// The 88 piano keys from A0 to C8, equal temperament, A4 = 440 Hz. Keys are
// numbered 0 to 11 from C (9 = A); octave 0 holds A0, A#0 and B0 (keys 9 to
// 11), octave 8 holds C8 (key 0). Entry n of the table is key (n + 9) mod 12
// of octave (n + 9) / 12, so A4 is entry 48.

namespace tw {

inline constexpr int kKeyCount = 88;
inline constexpr int kKeysPerOctave = 12;

// Frequencies in Hz, written to two decimals.
extern const float keyFrequencyTable[kKeyCount];

// The key's frequency in Hz, or 0.0 when it lies outside the table.
float KeyFrequency(int key, int octave);

// The key and octave nearest to `frequency` (by frequency ratio); below A0
// answers A0, above C8 answers C8.
void KeyForFrequency(float frequency, int& key, int& octave);

// The octave o of `key` whose span [f, 2f] contains `frequency`, counted from
// the key's lowest octave on the piano; the lower octave wins on a boundary.
// Below 27.5 Hz: 0 for keys 9 to 11, else 1. Above octave 7: 8 for key 0, else 7.
int BottomOctaveForKeyAndFrequency(float frequency, int key);

} // namespace tw
