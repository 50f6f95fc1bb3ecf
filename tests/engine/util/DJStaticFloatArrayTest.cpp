/*
 * Fills fixed-size float arrays and moves floats between them, checking after each step what was
 * kept, what was cut off for lack of room and what stayed in the source.
 */
#include "engine/util/DJStaticFloatArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

std::vector<float> contents(const DJStaticFloatArray& array) {
    return std::vector<float>(array.GetBuffer(), array.GetBuffer() + array.GetUsed());
}

TEST(DJStaticFloatArrayTest, FillsWithinItsSize) {
    const float data[] = {1, 2, 3, 4, 5, 6};
    DJStaticFloatArray array(4);
    EXPECT_EQ(array.GetSize(), 4u);
    EXPECT_EQ(array.GetUsed(), 0u);
    array.SetData(data, 6);
    EXPECT_EQ(contents(array), (std::vector<float>{1, 2, 3, 4}));
    array.SetData(data, 2);
    // Only two of the four places are free, so 5 and 6 go in and the other three asked for are not
    // read; `data` ends there.
    array.AddData(data + 4, 5);
    EXPECT_EQ(contents(array), (std::vector<float>{1, 2, 5, 6}));
    array.EnsureSize(6);
    EXPECT_EQ(array.GetSize(), 6u);
    EXPECT_EQ(contents(array), (std::vector<float>{1, 2, 5, 6}));
    array.EnsureSize(2);
    EXPECT_EQ(array.GetSize(), 6u);
}

TEST(DJStaticFloatArrayTest, MovesFloatsBetweenArrays) {
    const float data[] = {1, 2, 3, 4, 5};
    DJStaticFloatArray a(5), b(3);
    a.SetData(data, 5);
    a.CopyTo(b);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3}));

    b.SetData(data, 1);
    // b has room for two, so 1 and 2 leave the front of a.
    a.FillTo(b);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 1, 2}));
    EXPECT_EQ(contents(a), (std::vector<float>{3, 4, 5}));

    a.DumpBeginning(1);
    EXPECT_EQ(contents(a), (std::vector<float>{4, 5}));
    a.DumpBeginning(9);
    EXPECT_EQ(a.GetUsed(), 0u);

    DJStaticFloatArray c(5), d(4);
    c.SetData(data, 5);
    d.SetData(data, 2);
    // Of the last three floats only two fit: 4 and 5 go in front of d's 1 and 2, and 3 stays in c.
    c.PutBackTo(d, 3);
    EXPECT_EQ(contents(d), (std::vector<float>{4, 5, 1, 2}));
    EXPECT_EQ(contents(c), (std::vector<float>{1, 2, 3}));
}

} // namespace
} // namespace tw
