#pragma once

// OrderedFloatList: a growable list of floats kept in ascending order (the
// beat detector's merged onset times). Used by the analysis thread only.

#include <vector>

namespace tw {

class OrderedFloatList {
public:
    static constexpr unsigned kInitialCapacity = 16;

    OrderedFloatList();

    // Inserts `x` before the first element not smaller than it.
    void AddValue(float x);
    unsigned GetNumVals() const { return unsigned(values_.size()); }
    // The values, ascending; `count` receives their number.
    const float* GetList(unsigned& count) const;
    // Makes room for at least `n` values, keeping the contents.
    void PreAllocate(unsigned n);
    void ClearAll() { values_.clear(); }

private:
    std::vector<float> values_;
};

} // namespace tw
