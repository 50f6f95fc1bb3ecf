/*
 * Forwards analysis requests and start and stop calls to the one shared thread.
 */
#include "engine/analysis/AnalysisRequests.h"

#include "engine/analysis/AnalysisLoadThread.h"

namespace tw::PlatformUtils {

int ParseFileInfo(const char* path, unsigned soundId, bool analyseBeats) {
    AnalysisLoadThread& thread = AnalysisLoadThread::Shared();
    thread.Start();
    // A std::string cannot be built from null; an empty path opens nothing, yet the uncancelled
    // pass still posts its final notices.
    thread.Enqueue(path != nullptr ? path : "", soundId, analyseBeats);
    return 0;
}

void StartLoadThread() {
    AnalysisLoadThread::Shared().Start();
}

void StopLoadThread() {
    AnalysisLoadThread::Shared().Stop();
}

} // namespace tw::PlatformUtils
