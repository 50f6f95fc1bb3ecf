#pragma once

// Where the two decks' level meters sit in the mixer's EQ and meter block:
// the block's design is 144 × 128 with the left EQ panel at x 2, the left
// meter at x 34 (31 wide), the right meter at x 79 (31 wide) and the right EQ
// panel at x 110 (both EQ panels 32 wide), all the block's full height. Pure; any thread.

#include "model/Utils.h"

namespace tw {

inline constexpr double kCenterBlockDesignWidth = 144.0;
inline constexpr double kCenterBlockDesignHeight = 128.0;

// The y-up frame of a deck's meter in a block of this size (scaled from the
// design; a little room is kept above and below).
inline Rect levelMeterFrame(Size block, bool isLeft) {
    constexpr double kDesignX[2] = {79.0, 34.0};
    constexpr double kDesignWidth = 31.0;
    constexpr double kVerticalInset = 4.0;
    const double k = block.width / kCenterBlockDesignWidth;
    const double height = block.height - 2 * kVerticalInset;
    return Rect{kDesignX[isLeft ? 1 : 0] * k, kVerticalInset, kDesignWidth * k, height > 0 ? height : 0.0};
}

// The y-up frame of a deck's EQ panel in the block: 32 wide at x 2 (left) or
// x 110 (right), with the meters' room above and below.
inline Rect eqPanelFrame(Size block, bool isLeft) {
    constexpr double kDesignX[2] = {110.0, 2.0};
    constexpr double kDesignWidth = 32.0;
    constexpr double kVerticalInset = 4.0;
    const double k = block.width / kCenterBlockDesignWidth;
    const double height = block.height - 2 * kVerticalInset;
    return Rect{kDesignX[isLeft ? 1 : 0] * k, kVerticalInset, kDesignWidth * k, height > 0 ? height : 0.0};
}

} // namespace tw
