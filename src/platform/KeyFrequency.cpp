/*
 * Converts between piano keys and frequencies through one ascending table. The index counts
 * semitones from A0, so key and octave follow from it by arithmetic modulo 12. The octave search
 * takes its starting frequency from the same table and doubles it from there.
 */
#include "platform/KeyFrequency.h"

namespace tw {
namespace {

// Key 0 is C; the table starts at A (key 9) of octave 0.
constexpr int kFirstTableKey = 9;
constexpr float kLowestFrequencyHz = 27.5f;
constexpr int kTopOctaveToSearch = 7;

} // namespace

const float keyFrequencyTable[kKeyCount] = {
    27.5f,    29.14f,   30.87f,   32.7f,    34.65f,   36.71f,   38.89f,   41.2f,    43.65f,   46.25f,
    49.0f,    51.91f,   55.0f,    58.27f,   61.74f,   65.41f,   69.3f,    73.42f,   77.78f,   82.41f,
    87.31f,   92.5f,    98.0f,    103.83f,  110.0f,   116.54f,  123.47f,  130.81f,  138.59f,  146.83f,
    155.56f,  164.81f,  174.61f,  185.0f,   196.0f,   207.65f,  220.0f,   233.08f,  246.94f,  261.63f,
    277.18f,  293.67f,  311.13f,  329.63f,  349.23f,  369.99f,  392.0f,   415.31f,  440.0f,   466.16f,
    493.88f,  523.25f,  554.37f,  587.33f,  622.25f,  659.26f,  698.46f,  739.99f,  783.99f,  830.61f,
    880.0f,   932.33f,  987.77f,  1046.5f,  1108.73f, 1174.66f, 1244.51f, 1318.51f, 1396.91f, 1479.98f,
    1567.98f, 1661.22f, 1760.0f,  1864.66f, 1975.53f, 2093.0f,  2217.46f, 2349.32f, 2489.02f, 2637.02f,
    2793.83f, 2959.96f, 3135.96f, 3322.44f, 3520.0f,  3729.31f, 3951.07f, 4186.01f,
};

float KeyFrequency(int key, int octave) {
    // A4 is key 9, octave 4: 9 + 48 - 9 = 48, the entry holding 440.
    const int n = key + kKeysPerOctave * octave - kFirstTableKey;
    if (n < 0 || n >= kKeyCount) {
        return 0.0f;
    }
    return keyFrequencyTable[n];
}

void KeyForFrequency(float frequency, int& key, int& octave) {
    int n = 0;
    // Stops at the first entry not below the frequency, so the nearest key is this one or the one
    // before.
    while (n < kKeyCount && keyFrequencyTable[n] < frequency) {
        ++n;
    }
    // Comparing ratios puts the midpoint at the geometric mean. 450 Hz stops at 466.16; 450 / 440
    // = 1.023 is less than 466.16 / 450 = 1.036, so it steps back to A4.
    if (n == kKeyCount) {
        n = kKeyCount - 1;
    } else if (n > 0 && frequency / keyFrequencyTable[n - 1] < keyFrequencyTable[n] / frequency) {
        --n;
    }
    key = (n + kFirstTableKey) % kKeysPerOctave;
    octave = (n + kFirstTableKey) / kKeysPerOctave;
}

int BottomOctaveForKeyAndFrequency(float frequency, int key) {
    if (frequency < kLowestFrequencyHz) {
        return key >= kFirstTableKey && key < kKeysPerOctave ? 0 : 1;
    }
    int octave = 0;
    float f = KeyFrequency(key, 0);
    // No table entry is zero, so 0 means the key is missing from octave 0, as keys 0 to 8 are.
    if (f == 0.0f) {
        octave = 1;
        f = KeyFrequency(key, 1);
    }
    for (; octave <= kTopOctaveToSearch; ++octave) {
        // With key 9 and 440 Hz, f runs 27.5, 55, 110, 220; 440 equals 2 * 220, so the answer is
        // 3, not 4.
        if (f <= frequency && frequency <= 2.0f * f) {
            return octave;
        }
        f *= 2.0f;
    }
    return key == 0 ? 8 : kTopOctaveToSearch;
}

} // namespace tw
