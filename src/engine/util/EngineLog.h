#pragma once

// The engine reports problems as one printed line and carries on. Lines go to
// standard output (as warnings: shown unless the console is asked for errors
// only, platform/LogVerbosity.h) unless the application installs a sink.
// Developer lines use engineDebugLog (EngineDebugLog.h). Never call from an
// audio callback: formatting and writing may allocate and block.

#include <functional>
#include <string_view>

namespace tw {

void engineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

using EngineLogSink = std::function<void(std::string_view line)>;
// nullptr restores standard output.
void setEngineLogSink(EngineLogSink sink);

} // namespace tw
