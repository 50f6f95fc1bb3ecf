/*
 * Runs two in-place float sorts through the same checks, by hand-written cases and by comparison
 * with std::sort on generated inputs. A search in ascending floats is then checked at, between and
 * beyond its elements. The sorts share one signature, a pointer and a count, which lets a single
 * parameterized suite cover both.
 */
#include "engine/util/FloatSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tw {
namespace {

using SortFunction = void (*)(float*, unsigned);

// Makes 24 inputs, four shapes for each of six sizes. The fixed seed feeds the same numbers to
// both sorts.
std::vector<std::vector<float>> randomInputs() {
    std::mt19937 random(20240601);
    std::vector<std::vector<float>> inputs;
    for (unsigned size : {2u, 3u, 7u, 64u, 1000u, 4097u}) {
        std::uniform_real_distribution<float> anyTime(0.0f, 600.0f);
        // Only six different values, so the larger sizes are full of ties.
        std::uniform_int_distribution<int> fewValues(0, 5);
        std::vector<float> spread(size), repeats(size);
        for (unsigned i = 0; i < size; ++i) {
            spread[i] = anyTime(random);
            repeats[i] = float(fewValues(random));
        }
        std::vector<float> ascending = spread, descending = spread;
        std::sort(ascending.begin(), ascending.end());
        // Sorting ascending through reverse iterators leaves the vector descending.
        std::sort(descending.rbegin(), descending.rend());
        inputs.insert(inputs.end(), {spread, repeats, ascending, descending});
    }
    return inputs;
}

class FloatSortTest : public ::testing::TestWithParam<SortFunction> {};

TEST_P(FloatSortTest, SmallCases) {
    struct Case {
        std::vector<float> input, expected;
    };
    const Case cases[] = {
        {{3.0f, 1.0f, 2.0f}, {1.0f, 2.0f, 3.0f}},
        {{5.0f}, {5.0f}},
        {{}, {}},
        {{2.0f, 2.0f, 1.0f, 2.0f}, {1.0f, 2.0f, 2.0f, 2.0f}},
        {{-1.5f, 0.0f, -3.0f}, {-3.0f, -1.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> values = c.input;
        // The empty case passes a count of 0, which the sort must accept without reading anything.
        GetParam()(values.data(), unsigned(values.size()));
        EXPECT_EQ(values, c.expected);
    }
}

TEST_P(FloatSortTest, AgreesWithStdSort) {
    for (std::vector<float> values : randomInputs()) {
        std::vector<float> expected = values;
        std::sort(expected.begin(), expected.end());
        GetParam()(values.data(), unsigned(values.size()));
        ASSERT_EQ(values, expected) << "size " << values.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Sorts, FloatSortTest, ::testing::Values(&QuickFloatSort, &SimpleFloatSort),
                         [](const ::testing::TestParamInfo<SortFunction>& info) {
                             return info.param == &QuickFloatSort ? "Quick" : "Simple";
                         });

// Finds the last element not above the value: 3.9 lies between 3 and 4 and gives index 2, while
// 4.0 itself gives 3. A value below the first element and an empty array both give 0, so a result
// of 0 does not prove that an element qualified.
TEST(FindIndexUpToValueTest, LastIndexNotAboveTheValue) {
    const std::vector<float> beats = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    struct Case {
        float value;
        unsigned expected;
    };
    const Case cases[] = {
        {0.5f, 0}, {1.0f, 0}, {1.5f, 0}, {2.0f, 1}, {3.9f, 2}, {4.0f, 3}, {6.5f, 5}, {7.0f, 6}, {100.0f, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindIndexUpToValue(beats.data(), unsigned(beats.size()), c.value), c.expected) << c.value;
    }
    EXPECT_EQ(FindIndexUpToValue(beats.data(), 0, 3.0f), 0u);
    const float one = 2.0f;
    EXPECT_EQ(FindIndexUpToValue(&one, 1, 9.0f), 0u);
}

} // namespace
} // namespace tw
