/*
 * Computes panel heights from the window's width and widths from heights, then uses them for the
 * divider position and the size a window may take. No function keeps state. acceptedWindowSize
 * first raises the proposal to the minimum, then adds up the heights that width needs, and works
 * out another width only when the height falls short.
 */
#include "shell/mainwindow/MainWindowLayout.h"

#include "shell/mainwindow/TWStandards.h"

#include <algorithm>
#include <cmath>

namespace tw::MainWindowLayout {
namespace {

constexpr double kTopRatioHeight = 68.0;
constexpr double kTopRatioWidth = 800.0;

} // namespace

double topPanelHeightForWidth(double width) {
    return width * kTopRatioHeight / kTopRatioWidth;
}

double topPanelWidthForHeight(double height) {
    const Rect deckArea = TWTopStandards::standardRect(TWTopStandards::kDeckAreaRow);
    const Rect strip = TWTopStandards::standardRect(TWTopStandards::kStripAboveRow);
    return float((height - strip.height) * deckArea.width / deckArea.height);
}

double middlePanelHeightForWidth(double width) {
    const Rect panel = TWMiddleStandards::standardRect(TWMiddleStandards::kPanelRow);
    return width * panel.height / panel.width;
}

double middlePanelWidthForHeight(double height) {
    const Rect panel = TWMiddleStandards::standardRect(TWMiddleStandards::kPanelRow);
    return height * panel.width / panel.height;
}

double dividerPosition(double windowWidth) {
    // At a width of 1280 the top panel gives 108.8 and the middle 384.7, so the divider sits at
    // about 493.5.
    const double w = float(windowWidth);
    return topPanelHeightForWidth(w) + middlePanelHeightForWidth(w);
}

Size acceptedWindowSize(Size proposed, Size minimum) {
    const double w = std::max(proposed.width, minimum.width);
    const double h = std::max(proposed.height, minimum.height);
    const double needed = topPanelHeightForWidth(w) + middlePanelHeightForWidth(w) + kBottomMinHeight + kDividerThickness;
    if (needed <= h) {
        return Size{w, h};
    }
    // Narrow the window: the height left above the bottom panel is shared by
    // the middle and top panels in their design proportion.
    const double available = h - (kBottomMinHeight + kDividerThickness);
    const double hMid = TWMiddleStandards::standardRect(TWMiddleStandards::kPanelRow).height;
    const double hTop = TWTopStandards::standardRect(TWTopStandards::kDeckAreaRow).height;
    const double middleShare = float(available * hMid / (hMid + hTop));
    // This width comes from the height alone, so passing the result back in returns the same size.
    // The window's resize handling needs that to come to rest.
    const double narrowed = std::floor(float(middlePanelWidthForHeight(middleShare)));
    return Size{std::max({narrowed, minimum.width, 1.0}), h};
}

} // namespace tw::MainWindowLayout
