#pragma once

// Waits until the engine's analysis of a track handle's file has ended, so
// that it cannot overwrite the beats or tempo a test sets on the sound. The
// bound only keeps a broken analysis from hanging the test program.

#include "engine/api/DJAudioRef.h"

#include <gtest/gtest.h>

#include "support/WaitUntil.h"

namespace tw::test {

inline void waitForAnalysis(const DJAudioRef& handle) {
    ASSERT_TRUE(waitUntil([&] { return !handle.isParsingTrackData(); })) << "the analysis never ended";
}

} // namespace tw::test
