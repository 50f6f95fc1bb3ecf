#pragma once

// AudioRefPlaystateChanges: the record of one play-state change that a
// remote-control message made on a track handle, handed to the main thread
// and posted there as AudioRefPlaystateChangedNotif (the record is the
// notification's object, as a std::shared_ptr<const AudioRefPlaystateChanges>).
//
// Threads: filled on the thread that handled the message, then only read.
// The handle is held weakly: the record never keeps a handle alive.

#include <memory>

namespace tw {

class DJAudioRef;

inline constexpr const char* AudioRefPlaystateChangedNotif = "AudioRefPlaystateChangedNotif";

struct AudioRefPlaystateChanges {
    bool speedChanged = false;
    bool positionChanged = false;
    bool playingChanged = false;
    bool cuesChanged = false;
    bool segmentsChanged = false;
    std::weak_ptr<DJAudioRef> audioRef;
};

} // namespace tw
