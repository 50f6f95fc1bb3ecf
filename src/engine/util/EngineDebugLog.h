#pragma once

// The engine's developer lines (progress, values, scoring dumps): printed
// only when the console is asked for the debug level (platform/LogVerbosity.h);
// an installed engine log sink receives them always. Never call from an audio
// callback.

namespace tw {

void engineDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tw
