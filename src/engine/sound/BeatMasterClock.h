#pragma once

// BeatMasterClock: the master beat clock a bound sound follows, as the sound
// sees it (the playback manager keeps it). The sound reads it in GetData on
// the output callback: an implementation never blocks for long or allocates
// there.

namespace tw {

class BeatMasterClock {
public:
    virtual double GetMasterBPM() = 0;
    // The fraction (0 … 1) of the current master beat.
    virtual double GetCurrentBeatPos() = 0;

protected:
    ~BeatMasterClock() = default;
};

} // namespace tw
