#pragma once

// CommonData: the process-wide fixed colours for custom drawing and the four
// change notifications the application posts on behalf of a track handle.
//
// Threads: data() and the colour getters may be called from any thread. The
// two object slots are atomic. notifySpeedChanged posts on the calling thread;
// the three other notifications are handed to the main thread without waiting
// and reach their observers there. tempColor is guarded by its own mutex.

#include <any>
#include <atomic>
#include <memory>
#include <mutex>

namespace tw {

class DJAudioRef;

// Names of the change notifications.
inline constexpr const char* PlaycountChangedNotification = "DJPlaycountChangedNotif";
inline constexpr const char* SpeedChangedNotification = "DJSpeedChangedNotif";
inline constexpr const char* PlaylistChangedNotification = "DJPlaylistChangedNotif";
inline constexpr const char* AudioDataChangedNotification = "DJAudioDataChangedNotif";

// Posted by the application shell on the main thread when the program is about
// to quit; model objects that keep files save them on it.
inline constexpr const char* ApplicationWillTerminateNotification = "TWApplicationWillTerminateNotification";

// A colour as plain components, each 0..1, alpha not premultiplied.
struct RGBAColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;
    bool operator==(const RGBAColor&) const = default;
};

class CommonData {
public:
    // The single instance, made on first use and kept until the process ends.
    static CommonData& data();

    RGBAColor cgClearColor() const { return {0, 0, 0, 0}; }
    RGBAColor cgWhiteColor() const { return {1, 1, 1, 1}; }
    RGBAColor cgGrayColor() const { return {0.5f, 0.5f, 0.5f, 1}; }
    RGBAColor cgBlackColor() const { return {0, 0, 0, 1}; }
    RGBAColor cgRedColor() const { return {1, 0, 0, 1}; }
    RGBAColor cgGreenColor() const { return {0, 1, 0, 1}; }
    RGBAColor cgBlueColor() const { return {0, 0, 1, 1}; }
    RGBAColor cgYellowColor() const { return {1, 1, 0, 1}; }
    RGBAColor cgCyanColor() const { return {0, 1, 1, 1}; }
    RGBAColor cgMagentaColor() const { return {1, 0, 1, 1}; }

    // Makes a colour from the components, keeps it as cgTempColor and returns it.
    RGBAColor tempCGColorWithRed(float red, float green, float blue, float alpha);
    // The colour of the last tempCGColorWithRed call (clear before the first).
    RGBAColor cgTempColor() const;

    float MasterBPMValue() const { return 0.0f; }

    std::shared_ptr<DJAudioRef> draggingAudioRef() const { return draggingAudioRef_.load(); }
    void setDraggingAudioRef(std::shared_ptr<DJAudioRef> ref) { draggingAudioRef_.store(std::move(ref)); }
    std::shared_ptr<void> turntableWithMasterBPM() const { return turntableWithMasterBPM_.load(); }
    void setTurntableWithMasterBPM(std::shared_ptr<void> object) {
        turntableWithMasterBPM_.store(std::move(object));
    }

    // Each notification carries `sender` (compared by address by observers that
    // filter) and `object` (typically a std::shared_ptr to the track handle).
    void notifyPlaycountChanged();                                         // on the main thread
    void notifySpeedChanged(const void* sender, std::any object = {});     // at once, this thread
    void notifyAudioDataChanged(const void* sender, std::any object = {}); // on the main thread
    void notifyPlaylistChanged();                                          // on the main thread

    // The posting steps that the main-thread hops run.
    void main_notifyPlaycountChanged();
    void main_notifySpeedChanged(const void* sender, std::any object = {});
    void main_notifyAudioDataChanged(const void* sender, std::any object = {});
    void main_notifyPlaylistChanged();

private:
    CommonData() = default;

    mutable std::mutex tempColorMutex_;
    RGBAColor tempColor_;
    std::atomic<std::shared_ptr<DJAudioRef>> draggingAudioRef_;
    std::atomic<std::shared_ptr<void>> turntableWithMasterBPM_;
};

} // namespace tw
