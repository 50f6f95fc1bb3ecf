#pragma once

// TWMiddleStandards and TWTopStandards: the design rectangles of the main
// window's middle panel (732 × 220 points) and top panel (732 × 46, with a
// 20-point strip above it). Every element of those panels has a rectangle in
// that reference, y-up, in the coordinates of its parent element; views ask
// for an element scaled to the actual width of its parent, optionally
// mirrored for the right-hand deck and snapped to a grid.
//
// A row outside the table is a caller error: it answers the zero rectangle
// (and asserts in debug builds). Pure functions; any thread.

#include "model/Utils.h"

namespace tw {

// The scaling both tables share, on a table of rows and snap steps.
struct StandardsTable {
    const Rect* rects;
    const int* keepInteger;
    int rowCount;

    Rect standardRect(int row) const;
    Rect frameForUI(int row, int parentRow, Size parentSize, bool flip = false) const;
};

class TWMiddleStandards {
public:
    static constexpr int kRowCount = 52;
    static constexpr int kPanelRow = 0;            // the whole middle panel, 732 × 220
    static constexpr int kRecordingAreaRow = 3;    // 144 × 31 at the top of the mixer centre
    static constexpr int kRecordingTextRowLeft = 7;
    static constexpr int kRecordingTextRowRight = 8;
    static constexpr int kSamplePadAreaRow = 5;    // 144 × 128
    static constexpr int kSamplePadRow = 18;       // one 70 × 28.35 pad

    static Rect standardRect(int row);
    static Rect frameForUI(int row, int parentRow, Size parentSize);
    static Rect frameForUI(int row, int parentRow, Size parentSize, bool flip);
    static const StandardsTable& table();
};

class TWTopStandards {
public:
    static constexpr int kRowCount = 7;
    static constexpr int kDeckAreaRow = 0;   // both title strips, 732 × 46
    static constexpr int kStripAboveRow = 3; // the 20-point strip above them

    static Rect standardRect(int row);
    static Rect frameForUI(int row, int parentRow, Size parentSize);
    static Rect frameForUI(int row, int parentRow, Size parentSize, bool flip);
    static const StandardsTable& table();
};

} // namespace tw
