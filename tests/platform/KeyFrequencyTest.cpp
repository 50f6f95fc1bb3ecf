/*
 * Compares the note table, and the lookups between keys and frequencies, with known pitches. A key
 * from 0 to 11 and an octave belong to table index key + 12 * octave - 9, so key 9 in octave 4 is
 * entry 48, 440 Hz. The checks go from key to frequency and then back.
 */
#include "platform/KeyFrequency.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(KeyFrequencyTest, SpotChecks) {
    struct Case {
        int key, octave;
        float expected;
    };
    // Pairs off either end give 0: key 8 in octave 0 would be index -1, and key 1 in octave 8
    // would be 88, one past the top key at 87.
    const Case cases[] = {
        {9, 0, 27.5f},    {10, 0, 29.14f},   {11, 0, 30.87f}, {0, 1, 32.7f},   {9, 4, 440.0f},
        {0, 8, 4186.01f}, {11, 7, 3951.07f}, {2, 4, 293.67f}, {8, 4, 415.31f}, {0, 4, 261.63f},
        {8, 0, 0.0f},     {1, 8, 0.0f},      {9, -1, 0.0f},   {0, 9, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyFrequency(c.key, c.octave), c.expected) << c.key << "/" << c.octave;
    }
    EXPECT_EQ(keyFrequencyTable[48], 440.0f);
    EXPECT_EQ(keyFrequencyTable[41], 293.67f);
    EXPECT_EQ(keyFrequencyTable[47], 415.31f);
}

TEST(KeyFrequencyTest, TableIsEqualTemperamentToTwoDecimals) {
    for (int n = 0; n < kKeyCount; ++n) {
        const double exact = 440.0 * std::exp2((n - 48) / 12.0);
        // D4 and G#4 are written one hundredth above the rounded value.
        const double tolerance = (n == 41 || n == 47) ? 0.0101 : 0.0051;
        EXPECT_NEAR(keyFrequencyTable[n], exact, tolerance) << n;
        if (n > 0) {
            EXPECT_LT(keyFrequencyTable[n - 1], keyFrequencyTable[n]) << n;
        }
    }
}

TEST(KeyFrequencyTest, KeyForFrequencyAnswersTheNearestKey) {
    struct Case {
        float frequency;
        int key, octave;
    };
    // 460 lies between 440 and 466.16 and is nearer the upper one, hence key 10. 10 Hz and 5000 Hz
    // are outside the table and give its end keys.
    const Case cases[] = {
        {440.0f, 9, 4}, {445.0f, 9, 4}, {460.0f, 10, 4}, {261.63f, 0, 4},
        {10.0f, 9, 0},  {27.5f, 9, 0},  {5000.0f, 0, 8}, {4186.01f, 0, 8},
    };
    for (const Case& c : cases) {
        int key = -1, octave = -1;
        KeyForFrequency(c.frequency, key, octave);
        EXPECT_EQ(key, c.key) << c.frequency;
        EXPECT_EQ(octave, c.octave) << c.frequency;
    }
}

TEST(KeyFrequencyTest, BottomOctaveForKeyAndFrequency) {
    struct Case {
        float frequency;
        int key;
        int expected;
    };
    // The expected octave is the highest whose key lies strictly below the frequency: for key 9,
    // 440 gives 3 (220 Hz) and 500 gives 4. With none below, the key's lowest octave in the table
    // is used, so 20 Hz gives 0 for key 9 but 1 for key 0.
    const Case cases[] = {
        {440.0f, 9, 3}, {500.0f, 9, 4}, {20.0f, 9, 0}, {20.0f, 0, 1},    {27.5f, 9, 0},
        {33.0f, 0, 1},  {65.0f, 0, 1},  {66.0f, 0, 2}, {20000.0f, 0, 8}, {20000.0f, 5, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BottomOctaveForKeyAndFrequency(c.frequency, c.key), c.expected)
            << c.frequency << "/" << c.key;
    }
}

} // namespace
} // namespace tw
