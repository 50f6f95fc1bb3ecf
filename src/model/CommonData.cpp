/*
 * Keeps one shared colour behind a mutex and turns change reports into notification posts. A
 * notify method either runs its main_ counterpart at once, as the speed one does, or queues it for
 * the main thread; the main_ method makes the actual post.
 */
#include "model/CommonData.h"

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

namespace tw {

CommonData& CommonData::data() {
    // Never destroyed: notifications may still be posted while the process exits.
    static CommonData* instance = new CommonData();
    return *instance;
}

RGBAColor CommonData::tempCGColorWithRed(float red, float green, float blue, float alpha) {
    std::lock_guard<std::mutex> lock(tempColorMutex_);
    tempColor_ = {red, green, blue, alpha};
    // The copy is made under the lock, so a caller gets its own colour back even if another thread
    // sets a new one right away.
    return tempColor_;
}

RGBAColor CommonData::cgTempColor() const {
    std::lock_guard<std::mutex> lock(tempColorMutex_);
    return tempColor_;
}

void CommonData::notifyPlaycountChanged() {
    MainThread::post([this] { main_notifyPlaycountChanged(); });
}

void CommonData::notifySpeedChanged(const void* sender, std::any object) {
    main_notifySpeedChanged(sender, std::move(object));
}

void CommonData::notifyAudioDataChanged(const void* sender, std::any object) {
    // The closure owns the object until the post has run, but holds sender only as an address and
    // does not keep it alive.
    MainThread::post(
        [this, sender, object = std::move(object)] { main_notifyAudioDataChanged(sender, object); });
}

void CommonData::notifyPlaylistChanged() {
    MainThread::post([this] { main_notifyPlaylistChanged(); });
}

void CommonData::main_notifyPlaycountChanged() {
    NotificationCenter::defaultCenter().post(PlaycountChangedNotification);
}

void CommonData::main_notifySpeedChanged(const void* sender, std::any object) {
    NotificationCenter::defaultCenter().post(SpeedChangedNotification, sender, {}, std::move(object));
}

void CommonData::main_notifyAudioDataChanged(const void* sender, std::any object) {
    NotificationCenter::defaultCenter().post(AudioDataChangedNotification, sender, {}, std::move(object));
}

void CommonData::main_notifyPlaylistChanged() {
    NotificationCenter::defaultCenter().post(PlaylistChangedNotification);
}

} // namespace tw
