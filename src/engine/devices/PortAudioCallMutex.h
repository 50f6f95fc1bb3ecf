#pragma once

// PortAudio is not safe to call from two threads at once, and the engine
// calls it from two: the output streams are opened and closed on the main
// thread, the input stream on the input manager's worker. Both backends take
// this mutex around their calls into the library (never in a stream callback).

#include <mutex>

namespace tw {

inline std::mutex& PortAudioCallMutex() {
    static std::mutex m;
    return m;
}

} // namespace tw
