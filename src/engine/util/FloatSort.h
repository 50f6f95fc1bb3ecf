#pragma once

// Sorting and searching on float arrays (beat times).

namespace tw {

// Sorts ascending, in place (a quicksort with the middle element as pivot).
// Only plain numbers are expected, no NaN.
void QuickFloatSort(float* values, unsigned count);

// Ascending bubble sort that stops after a pass without a swap.
void SimpleFloatSort(float* values, unsigned count);

// On ascending values: the index of the last element not above `value` (an
// equal element's index when the halving search meets one); 0 when `value`
// lies below the first element or there are no values.
unsigned FindIndexUpToValue(const float* values, unsigned count, float value);

} // namespace tw
