/*
 * Holds the design rectangles as constant tables and turns a row into a frame for a parent's
 * actual size. Both classes forward to one shared StandardsTable calculation, each with its own
 * rows and snap steps. That calculation scales first, then mirrors, then snaps, and the order
 * affects the result. Nothing here changes after initialisation.
 */
#include "shell/mainwindow/TWStandards.h"

#include <cassert>
#include <cmath>

namespace tw {
namespace {

// Row 38 holds single-precision values widened to double.
constexpr Rect kMiddleRects[TWMiddleStandards::kRowCount] = {
    {0, 0, 732, 220},      {0, 0, 294, 220},      {294, 0, 144, 220},    {0, 187, 144, 31},
    {5, 161, 134, 25},     {0, 33, 144, 128},     {0, 3, 144, 32},       {5, 10.75, 53, 9},
    {86, 10.75, 53, 9},    {2, 0, 30, 128},       {34, 0, 31, 128},      {112, 0, 30, 128},
    {79, 0, 31, 128},      {0, 92, 30, 36},       {0, 46, 30, 36},       {0, 0, 30, 36},
    {3.5, 4, 23, 5},       {1, 10, 28, 28},       {0, 0, 70, 28.35},     {5, 5, 251, 177},
    {5, 190, 66, 25},      {257, 38, 37, 145},    {257, 8, 36, 29},      {76, 190, 213, 25},
    {4, 2, 30, 20},        {45, 0, 149, 24},      {45, 0, 40, 24},       {87, 0, 40, 24},
    {129, 0, 40, 24},      {171, 0, 40, 24},      {10, 150, 40, 25},     {55, 1, 195, 175},
    {10, 30, 40, 20},      {10, 55, 40, 20},      {10, 80, 40, 20},      {10, 105, 40, 20},
    {10, 130, 40, 20},     {0, 0, 22, 22},
    {double(2.7f), 7.5, double(189.46f), double(165.7f)},
    {5, 159, 35, 14},      {41, 139, 27, 32},     {5, 37, 35, 117},      {5, 3, 35, 29},
    {60, 7, 167, 167},     {0, 16.8, 35, 8},      {2, 140, 40, 25},      {16, 8.5, 8, 8},
    {4, 45, 36, 90},       {45, 25, 203, 147},    {1, 3, 34, 86},        {3, 3, 49, 35},
    {3, 3, 50, 36},
};

// Snap step for the row at the same index in kMiddleRects; 0 leaves the scaled frame unsnapped.
// Only row 38 has a step, so a row inserted before it must shift this entry too.
constexpr int kMiddleKeepInteger[TWMiddleStandards::kRowCount] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Rows 1 and 2 split the width into halves of 366. Rows 4 to 6 together tile one such half: 55 +
// 311 = 366 across and 20 + 26 = 46 up.
constexpr Rect kTopRects[TWTopStandards::kRowCount] = {
    {0, 0, 732, 46}, {0, 0, 366, 46}, {366, 0, 366, 46}, {0, 46, 732, 20},
    {0, 20, 55, 26}, {0, 0, 366, 20}, {55, 20, 311, 26},
};

constexpr int kTopKeepInteger[TWTopStandards::kRowCount] = {0, 0, 0, 0, 0, 0, 0};

// Truncates toward zero, then lowers toward zero to a multiple of `step`.
double snapped(double value, int step) {
    const long long truncated = static_cast<long long>(value);
    // The remainder takes the sign of the value, so negatives also move toward zero: with step 4,
    // 7.9 gives 4 and -7.9 gives -4. The step must not be 0.
    return static_cast<double>(truncated - truncated % step);
}

} // namespace

Rect StandardsTable::standardRect(int row) const {
    if (row < 0 || row >= rowCount) {
        assert(!"layout row outside the table");
        return {};
    }
    return rects[row];
}

// The parent's height is not used: one scale, from the widths, applies to both axes. For row 1 in
// a panel 1098 wide the scale is 1098 / 732 = 1.5, giving {0, 0, 441, 330}; flipped, x becomes
// 1098 - 441 - 0 = 657.
Rect StandardsTable::frameForUI(int row, int parentRow, Size parentSize, bool flip) const {
    if (row < 0 || row >= rowCount || parentRow < 0 || parentRow >= rowCount) {
        assert(!"layout row outside the table");
        return {};
    }
    const Rect& r = rects[row];
    // The ratio is rounded to single precision before it is widened again, so frames can differ
    // slightly from a pure double calculation.
    const double scale = static_cast<float>(parentSize.width / rects[parentRow].width);
    Rect out{scale * r.x, scale * r.y, scale * r.width, scale * r.height};
    if (flip) {
        out.x = parentSize.width - out.width - out.x;
    }
    // Snapping comes after mirroring, so it acts on the final x. Position and size are cut
    // separately: row 38 at scale 1 becomes {2, 7, 189, 165}, with its right edge at 191 instead
    // of 192.16.
    if (const int step = keepInteger[row]; step > 0) {
        out = Rect{snapped(out.x, step), snapped(out.y, step), snapped(out.width, step), snapped(out.height, step)};
    }
    return out;
}

const StandardsTable& TWMiddleStandards::table() {
    // A local static is initialised once even when several threads arrive together, and it points
    // at arrays that live as long as the program.
    static const StandardsTable table{kMiddleRects, kMiddleKeepInteger, kRowCount};
    return table;
}

Rect TWMiddleStandards::standardRect(int row) {
    return table().standardRect(row);
}

Rect TWMiddleStandards::frameForUI(int row, int parentRow, Size parentSize) {
    return table().frameForUI(row, parentRow, parentSize, false);
}

Rect TWMiddleStandards::frameForUI(int row, int parentRow, Size parentSize, bool flip) {
    return table().frameForUI(row, parentRow, parentSize, flip);
}

const StandardsTable& TWTopStandards::table() {
    static const StandardsTable table{kTopRects, kTopKeepInteger, kRowCount};
    return table;
}

Rect TWTopStandards::standardRect(int row) {
    return table().standardRect(row);
}

// At a parent width of 1464 on row 0 the scale is 2, so the strip in row 3 lands at {0, 92, 1464,
// 40}.
Rect TWTopStandards::frameForUI(int row, int parentRow, Size parentSize) {
    return table().frameForUI(row, parentRow, parentSize, false);
}

Rect TWTopStandards::frameForUI(int row, int parentRow, Size parentSize, bool flip) {
    return table().frameForUI(row, parentRow, parentSize, flip);
}

} // namespace tw
