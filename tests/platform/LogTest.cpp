#include "platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

struct RestoreStandardError {
    ~RestoreStandardError() { setPlatformLogSink(nullptr); }
};

TEST(LogTest, InstalledSinkReceivesEachLineUntilRemoved) {
    RestoreStandardError restore;
    std::vector<std::pair<LogLevel, std::string>> lines;
    setPlatformLogSink([&](LogLevel level, std::string_view message) { lines.emplace_back(level, message); });

    platformLog(LogLevel::Warning, "settings file moved aside");
    setPlatformLogSink(nullptr);
    platformLog(LogLevel::Error, "to standard error");

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::Warning);
    EXPECT_EQ(lines[0].second, "settings file moved aside");
}

// A sink that reports its own trouble through the same log must not deadlock;
// the inner line goes to standard error instead of back into the sink.
TEST(LogTest, SinkThatLogsDoesNotDeadlock) {
    RestoreStandardError restore;
    int sinkCalls = 0;
    setPlatformLogSink([&](LogLevel, std::string_view) {
        ++sinkCalls;
        platformLog(LogLevel::Error, "event log file not writable");
    });

    platformLog(LogLevel::Notice, "outer");

    EXPECT_EQ(sinkCalls, 1);
}

} // namespace
} // namespace tw
