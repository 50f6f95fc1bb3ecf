// Without a sink the engine's lines reach standard output by their level:
// problems always, developer lines only when the console asks for debug.
// An installed sink receives both.

#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/LogVerbosity.h"
#include "support/EnvOverride.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(EngineLogTest, DeveloperLinesArePrintedOnlyAtTheDebugLevel) {
    test::EnvOverride unset(kLogLevelEnvironmentVariable, std::nullopt);
    struct Case {
        std::optional<LogLevel> level; // nullopt: the default
        const char* printed;
    };
    const Case cases[] = {
        {std::nullopt, "a problem\n"},
        {LogLevel::Console, "a problem\nbend knob changed\n"},
        {LogLevel::Error, ""},
    };
    for (const Case& c : cases) {
        resetConsoleLogLevelForTesting();
        if (c.level) {
            setConsoleLogLevel(*c.level);
        }
        testing::internal::CaptureStdout();
        engineLog("a problem");
        engineDebugLog("bend knob changed");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    resetConsoleLogLevelForTesting();

    std::vector<std::string> lines;
    setEngineLogSink([&](std::string_view line) { lines.emplace_back(line); });
    engineDebugLog("Found %d beats", 12);
    setEngineLogSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Found 12 beats"});
}

} // namespace
} // namespace tw
