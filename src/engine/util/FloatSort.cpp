#include "engine/util/FloatSort.h"

#include <utility>

namespace tw {
namespace {

// Partitions around the middle element and answers the pivot's final index:
// smaller values end before it, larger after it, equal values stay on their side.
unsigned partitionAroundMiddle(float* values, unsigned count) {
    unsigned p = count / 2;
    const float pivot = values[p];
    unsigned i = 0;
    while (i < count) {
        if (i < p && values[i] > pivot) {
            values[p] = values[i];
            values[i] = pivot;
            p = i;
            ++i;
        } else if (i > p && values[i] < pivot) {
            // The values walked between the old and the new pivot position
            // now lie before the pivot: walk them again.
            const unsigned oldPivot = p;
            values[p] = values[i];
            values[i] = pivot;
            p = i;
            i = oldPivot + 1;
        } else {
            ++i;
        }
    }
    return p;
}

unsigned findUpTo(const float* values, unsigned low, unsigned high, float value) {
    // values[low] <= value; the answer lies in low ... high.
    if (low >= high) {
        return low;
    }
    const unsigned middle = low + (high - low + 1) / 2;
    if (values[middle] == value) {
        return middle;
    }
    if (values[middle] < value) {
        return findUpTo(values, middle, high, value);
    }
    return findUpTo(values, low, middle - 1, value);
}

} // namespace

void QuickFloatSort(float* values, unsigned count) {
    // Recurse into the smaller side and loop on the larger, so the stack
    // stays shallow whatever the input.
    while (count >= 2) {
        const unsigned p = partitionAroundMiddle(values, count);
        const unsigned before = p;
        const unsigned after = count - p - 1;
        if (before < after) {
            QuickFloatSort(values, before);
            values += p + 1;
            count = after;
        } else {
            QuickFloatSort(values + p + 1, after);
            count = before;
        }
    }
}

void SimpleFloatSort(float* values, unsigned count) {
    bool swapped = true;
    while (swapped && count > 1) {
        swapped = false;
        for (unsigned i = 1; i < count; ++i) {
            if (values[i - 1] > values[i]) {
                std::swap(values[i - 1], values[i]);
                swapped = true;
            }
        }
    }
}

unsigned FindIndexUpToValue(const float* values, unsigned count, float value) {
    if (count == 0 || value < values[0]) {
        return 0;
    }
    return findUpTo(values, 0, count - 1, value);
}

} // namespace tw
