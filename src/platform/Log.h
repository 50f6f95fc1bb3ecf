#pragma once

// The foundation's own diagnostics (a corrupt settings file moved aside, a
// failed save). Lines go to standard error unless a sink is installed; the
// event log installs itself here once it exists. Console is the debug level;
// how much reaches the console is LogVerbosity's choice.
//
// Any thread may log. Calls to the sink are serialised under one lock, and a
// replaced sink is no longer running once setPlatformLogSink returns; a
// message logged from inside the sink goes to standard error.

#include "platform/LogLevel.h"

#include <functional>
#include <string_view>

namespace tw {

using LogSink = std::function<void(LogLevel, std::string_view)>;

void platformLog(LogLevel level, std::string_view message);
// nullptr restores standard error.
void setPlatformLogSink(LogSink sink);

} // namespace tw
