#pragma once

// Waits until the engine's analysis of a track handle's file has ended, so
// that it cannot overwrite the beats or tempo a test sets on the sound. The
// bound only keeps a broken analysis from hanging the test program.

#include "engine/api/DJAudioRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tw::test {

inline void waitForAnalysis(const DJAudioRef& handle) {
    constexpr auto kHangGuard = std::chrono::seconds(60);
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    while (handle.isParsingTrackData()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the analysis never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tw::test
