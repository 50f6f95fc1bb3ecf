#pragma once

// The fixture of the tests that start the engine facade on the JACK dummy
// server: settings start empty, and the engine, which the test's first track
// handle starts, is shut down again once every handle has gone.

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace tw::test {

class JackEngineTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override {
        EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
        if (DJAudioEngine::isEngineStarted()) {
            EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        UserDefaults::resetStandard({});
    }
};

} // namespace tw::test
