#pragma once

// FFTW's planner (making and destroying plans) is not thread-safe, while
// running a plan is: every part of the engine that makes or destroys an FFTW
// plan holds this one lock meanwhile.

#include <mutex>

namespace tw {

std::mutex& FftwPlannerMutex();

} // namespace tw
