#pragma once

// The main window's proportions: the top and middle panels scale with the
// window's width (top W × 68 / 800, middle W × 220 / 732), the bottom panel
// takes the rest of the height and keeps at least 190 points. A proposed
// window size whose height is too short for its width keeps its height and is
// narrowed. Pure functions of the sizes; any thread.

#include "model/Utils.h"

namespace tw::MainWindowLayout {

inline constexpr double kBottomMinHeight = 190.0;
inline constexpr double kDividerThickness = 0.0;
// The smallest window: at this width the panels need 498.4 points of height,
// so the resize rule never narrows a window of at least this height below
// this width.
inline constexpr Size kMinimumWindowSize{800.0, 500.0};

double topPanelHeightForWidth(double width);
// (h − 20) × 732 / 46, in single precision.
double topPanelWidthForHeight(double height);
double middlePanelHeightForWidth(double width);
double middlePanelWidthForHeight(double height);
// Where the divider between the upper area and the bottom panel sits, from
// the top, for a window `windowWidth` wide (0 without a window).
double dividerPosition(double windowWidth);
// The size the window takes when `proposed` is asked for; never narrower than
// `minimum.width` nor below 1 point, never shorter than `minimum.height`.
Size acceptedWindowSize(Size proposed, Size minimum = kMinimumWindowSize);

} // namespace tw::MainWindowLayout
