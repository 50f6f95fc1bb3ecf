#include "engine/analysis/TrackBeatAnalysis.h"

#include "engine/util/DJPrefs.h"

namespace tw {

TrackBeatAnalysis::TrackBeatAnalysis(int level) : chain_(level) {
}

TrackBeatAnalysis::TrackBeatAnalysis() : TrackBeatAnalysis(DJPrefs_BeatDetectLevel()) {
}

void TrackBeatAnalysis::Process(const float* interleaved, unsigned frames) {
    if (chain_.GetLevel() < 0) {
        return;
    }
    chain_.Process(interleaved, 0, frames * BeatDetect::kChannels);
    envelopes_.Process(interleaved, frames);
}

void TrackBeatAnalysis::Finalize() {
    if (chain_.GetLevel() < 0) {
        return;
    }
    // The grid fit reads the onset detector's period alone.
    chain_.FinalizePeriod();
    envelopes_.Finish();
    grid_ = FindSteadyGrid(envelopes_, chain_.GetSPB());
}

} // namespace tw
