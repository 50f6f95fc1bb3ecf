#pragma once

// DJAudioRefAdditions: the application's side of the track handle. It is the
// one DJAudioRefHooks object the model installs, through which the engine
// reads and writes the track analysis cache and raises the application's
// change notifications without knowing either, and it gives every handle a
// link back to the library item it belongs to (loi / setLoi).
//
// The link lives in a cell that setup makes and keeps in the handle's
// public-data slot, and that tearDown frees. The cell holds the item weakly:
// the item owns its handle, and the handle must never keep its item alive,
// or an item dropped without a deck's unload would leak the handle, its
// streamed sound and the sound's producer thread. loi answers null once the
// item is gone.
//
// Threads: each hook runs on the thread of the handle operation that calls
// it (creation on the main thread; tearDown wherever the last reference to
// the handle goes; cue, speed and transport changes on the main or the MIDI
// thread; beat rebuilds wherever beatTimes is asked). The cache guards its
// own data; the cell has a mutex of its own (a leaf), so loi may be read on
// any thread. Two notifications reach the main thread through MainThread;
// "DJSpeedChangedNotif" is posted on the calling thread.

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJAudioRefHooks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TWLibraryOutlineItem;

class DJAudioRefAdditions : public DJAudioRefHooks {
public:
    // Installs a new instance for every handle made from now on.
    static void install();
    // Installs one unless application hooks are already in place (the
    // library item calls it before it makes a handle).
    static void ensureInstalled();

    // The item the handle belongs to; null when none was linked, when it is
    // gone, or when the handle was made without these hooks.
    static std::shared_ptr<TWLibraryOutlineItem> loi(const DJAudioRef& handle);
    // Links the handle to the item (null unlinks); the same item again
    // changes nothing. A handle made without these hooks keeps no link.
    static void setLoi(DJAudioRef& handle, const std::shared_ptr<TWLibraryOutlineItem>& item);

    // DJAudioRef::initWithFile, then setLoi with the item when a handle was made.
    static std::shared_ptr<DJAudioRef> initWithFile(const std::string& path,
                                                    const std::shared_ptr<TWLibraryOutlineItem>& item,
                                                    bool isTT,
                                                    float timeLengthHint = DJAudioRef::kNoTimeLengthHint);

    // --- DJAudioRefHooks --------------------------------------------------------
    void setup(DJAudioRef& handle) override;
    void tearDown(DJAudioRef& handle) override;
    std::shared_ptr<const BeatList> cachedBeatTimesForPath(DJAudioRef& handle,
                                                           const std::string& path) override;
    std::optional<std::vector<float>> cachedCueTimesForPath(DJAudioRef& handle,
                                                            const std::string& path) override;
    void saveCueTimes(DJAudioRef& handle) override;
    void saveBeatTimes(DJAudioRef& handle, const BeatList& beats) override;
    void notifyPlaycountChanged(DJAudioRef& handle) override;
    void notifyDataChanged(DJAudioRef& handle) override;
    void notifySpeedChanged(DJAudioRef& handle) override;
};

} // namespace tw
