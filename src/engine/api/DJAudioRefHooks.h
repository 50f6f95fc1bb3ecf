#pragma once

// DJAudioRefHooks: the application's hooks into every track handle. The
// model installs one object with DJAudioRef::setHooks; each handle keeps the
// hooks that were installed when it was made, so its setup and tearDown
// always reach the same object. Every hook has a default that does nothing
// (the look-ups answer "nothing cached"), so an application overrides only
// what it needs.
//
// Threads: each hook runs on the thread of the handle operation that calls
// it (creation and the cue, speed and transport operations on control
// threads; tearDown on whichever thread drops the last reference to the
// handle, never an audio callback). Implementations guard their own state.
// A hook must not drop the last reference to the handle it is given.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class DJAudioRef;

// Beat times in seconds, ascending.
using BeatList = std::vector<float>;

class DJAudioRefHooks {
public:
    virtual ~DJAudioRefHooks() = default;

    // First step of creation, before the handle has a sound. The handle is
    // already owned by a std::shared_ptr (shared_from_this works).
    virtual void setup(DJAudioRef&) {}
    // First step of destruction; the sound still exists. shared_from_this
    // no longer works here.
    virtual void tearDown(DJAudioRef&) {}
    // A cue time changed; read the four with DJAudioRef::cueTime.
    virtual void saveCueTimes(DJAudioRef&) {}
    // The handle rebuilt its beat list from its sound.
    virtual void saveBeatTimes(DJAudioRef&, const BeatList&) {}
    // The handle started from stopped, or stopped while playing.
    virtual void notifyPlaycountChanged(DJAudioRef&) {}
    // The handle's beat list changed.
    virtual void notifyDataChanged(DJAudioRef&) {}
    // The handle's speed was set.
    virtual void notifySpeedChanged(DJAudioRef&) {}
    // Asked at creation, before the sound is made: the beat list cached for
    // the file, or null when none is.
    virtual std::shared_ptr<const BeatList> cachedBeatTimesForPath(DJAudioRef&, const std::string&) {
        return nullptr;
    }
    // Asked at creation, once the sound exists and the handle is registered:
    // the cue times cached for the file (up to four, seconds), or nothing.
    virtual std::optional<std::vector<float>> cachedCueTimesForPath(DJAudioRef&, const std::string&) {
        return std::nullopt;
    }
};

} // namespace tw
