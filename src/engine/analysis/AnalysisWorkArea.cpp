/*
 * Builds a thread's work area on its first use; Release swaps, as clear() would keep the lists'
 * own capacity.
 */
#include "engine/analysis/AnalysisWorkArea.h"

namespace tw {

AnalysisWorkArea& AnalysisWorkArea::ThisThread() {
    thread_local AnalysisWorkArea area;
    return area;
}

void AnalysisWorkArea::Release() {
    std::vector<std::vector<float>>().swap(floats_);
    std::vector<std::vector<double>>().swap(doubles_);
    std::vector<std::vector<int>>().swap(ints_);
    keptBytes_ = 0;
}

} // namespace tw
