#include "engine/api/DJCoreNotifications.h"

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJNotificationServer.h"
#include "engine/api/DJObject.h"
#include "engine/util/PlatformUtils.h"

#include <mutex>
#include <vector>

namespace tw {
namespace {

std::mutex g_servicesMutex;
std::vector<std::unique_ptr<DJCoreNotifications>> g_services; // g_servicesMutex

} // namespace

DJCoreNotifications::DJCoreNotifications(NotificationCenter& center, HandleLookup lookup)
    : center_(center), lookup_(lookup ? std::move(lookup) : HandleLookup(&HandleForSoundId)) {
    dataLoaded_ = center_.addObserver(PlatformUtils::kDataLoadedNotice,
                                      [this](const Notification& n) { dataLoadedNotif(n); });
    trackLengthFinal_ = center_.addObserver(PlatformUtils::kTrackLengthFinalNotice,
                                            [this](const Notification& n) { trackLengthFinalNotif(n); });
    audioStopped_ = center_.addObserver(PlatformUtils::kAudioStoppedNotice,
                                        [this](const Notification& n) { audioStoppedNotif(n); });
}

DJCoreNotifications::~DJCoreNotifications() {
    // Tokens first: once they are gone no callback uses the members below.
    dataLoaded_.reset();
    trackLengthFinal_.reset();
    audioStopped_.reset();
}

void DJCoreNotifications::startService() {
    {
        auto service = std::make_unique<DJCoreNotifications>(NotificationCenter::defaultCenter());
        std::lock_guard lock(g_servicesMutex);
        g_services.push_back(std::move(service));
    }
    DJNotificationServer::Shared().Start();
}

void DJCoreNotifications::stopService() {
    DJNotificationServer::Shared().Stop();
    std::vector<std::unique_ptr<DJCoreNotifications>> ending;
    {
        std::lock_guard lock(g_servicesMutex);
        ending.swap(g_services);
    }
    ending.clear(); // outside the mutex: releasing a token may wait for its callback
}

std::shared_ptr<DJAudioRef> DJCoreNotifications::HandleForSoundId(std::uint32_t soundId) {
    for (std::shared_ptr<DJAudioRef>& handle : DJAudioRef::allAudioRefs()) {
        if (handle->soundRef() != nullptr && handle->UID() == soundId) {
            return std::move(handle);
        }
    }
    return nullptr;
}

void DJCoreNotifications::dataLoadedNotif(const Notification& notice) {
    repost(notice, DJCore_AudioLoadedNotif);
}

void DJCoreNotifications::trackLengthFinalNotif(const Notification& notice) {
    repost(notice, DJCore_AudioSizeFinalNotif);
}

void DJCoreNotifications::audioStoppedNotif(const Notification& notice) {
    repost(notice, DJCore_AudioStoppedNotif);
}

void DJCoreNotifications::repost(const Notification& notice, const char* name) {
    const auto* info = std::any_cast<std::shared_ptr<DJObject>>(&notice.object);
    if (info == nullptr || *info == nullptr) {
        return; // not an engine notice
    }
    std::shared_ptr<DJAudioRef> handle = lookup_(PlatformUtils::SoundIdOfNoticeInfo((*info)->pInfo()));
    if (handle == nullptr) {
        return; // the handle has gone
    }
    const void* sender = handle.get();
    center_.post(name, sender, {}, std::move(handle));
}

} // namespace tw
