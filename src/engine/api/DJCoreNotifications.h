#pragma once

// DJCoreNotifications: turns the engine's notices, delivered by the engine
// notification thread (DJNotificationServer), into the notifications the
// application observes, with the sound's track handle as object
// (Notification::object holds a std::shared_ptr<DJAudioRef>; no user info):
//   "core_DataLoadedNotif"       -> "DJCore_AudioLoadedNotif"
//   "core_TrackLengthFinalNotif" -> "DJCore_AudioSizeFinalNotif"
//   "core_AudioStoppedNotif"     -> "DJCore_AudioStoppedNotif"
// Every engine notice carries the sound's id; a notice whose sound no longer
// has a live handle is dropped.
//
// Threads: the re-posting runs on the engine notification thread, so the
// observers of the DJCore notifications run there too and move view work to
// the main thread themselves. The handle lookup takes the registry lock
// (through DJAudioRef::allAudioRefs), never while an engine lock is held; the
// snapshot it takes may drop the last reference of a handle, which is then
// destroyed on this thread. startService and stopService run on control
// threads; the service list is guarded by its own mutex, never held while
// notifications are posted.

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

class DJAudioRef;

inline constexpr const char* DJCore_AudioLoadedNotif = "DJCore_AudioLoadedNotif";
inline constexpr const char* DJCore_AudioSizeFinalNotif = "DJCore_AudioSizeFinalNotif";
inline constexpr const char* DJCore_AudioStoppedNotif = "DJCore_AudioStoppedNotif";

class DJCoreNotifications {
public:
    // The live handle of a sound id, or null.
    using HandleLookup = std::function<std::shared_ptr<DJAudioRef>(std::uint32_t soundId)>;

    // Observes the three engine notices on `center` and re-posts there. An
    // empty lookup finds handles in the process-wide registry.
    explicit DJCoreNotifications(NotificationCenter& center, HandleLookup lookup = {});
    // Stops observing (waiting for a re-post in progress on another thread).
    ~DJCoreNotifications();
    DJCoreNotifications(const DJCoreNotifications&) = delete;
    DJCoreNotifications& operator=(const DJCoreNotifications&) = delete;

    // The application calls it once at launch, after starting the engine:
    // adds a service on the default centre (each call adds another, kept for
    // the life of the process) and starts the shared notification thread.
    static void startService();
    // Quit and tests: stops the shared notification thread and removes every
    // service that startService added. Never from an observer of a notice.
    static void stopService();

    // The first registered handle whose sound has this id, or null.
    static std::shared_ptr<DJAudioRef> HandleForSoundId(std::uint32_t soundId);

    void dataLoadedNotif(const Notification& notice);
    void trackLengthFinalNotif(const Notification& notice);
    void audioStoppedNotif(const Notification& notice);

private:
    void repost(const Notification& notice, const char* name);

    NotificationCenter& center_;
    HandleLookup lookup_;
    NotificationCenter::Token dataLoaded_;
    NotificationCenter::Token trackLengthFinal_;
    NotificationCenter::Token audioStopped_;
};

} // namespace tw
