/*
 * Each value goes in at its sorted place, so readers get an ascending array without a sort.
 */
#include "engine/analysis/OrderedFloatList.h"

#include <algorithm>

namespace tw {

OrderedFloatList::OrderedFloatList() {
    values_.reserve(kInitialCapacity);
}

void OrderedFloatList::AddValue(float x) {
    if (values_.size() == values_.capacity()) {
        // Grows by half.
        values_.reserve(values_.capacity() + values_.capacity() / 2 + 1);
    }
    values_.insert(std::lower_bound(values_.begin(), values_.end(), x), x);
}

// The pointer is good until an insertion or PreAllocate moves the storage.
const float* OrderedFloatList::GetList(unsigned& count) const {
    count = unsigned(values_.size());
    return values_.data();
}

void OrderedFloatList::PreAllocate(unsigned n) {
    values_.reserve(n);
}

} // namespace tw
