/*
 * Hands out one process-wide mutex, created on the first call.
 */
#include "engine/util/FftwPlanner.h"

namespace tw {

std::mutex& FftwPlannerMutex() {
    static std::mutex m;
    return m;
}

} // namespace tw
