#pragma once

// The eight sample pads of the mixer centre, two columns by four rows (pad 0
// at the bottom left, pad 7 at the top right). Each pad plays its own short
// sound from a handle of its own (decoded whole into memory): a press plays
// it from the start, a press held for 0.4 s or more stops it on release
// inside the pad. A pad's sound comes from a file (context menu), a drop of
// library items or audio files, or its built-in default; the choice is kept
// in the user defaults per pad.
//
// Threads: main thread; the two engine notices arrive on the engine's
// notification thread and hop to the main thread.

#include "decks/support/TWViewController.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/Utils.h"
#include "platform/NotificationCenter.h"
#include "platform/MainThread.h"
#include "platform/SettingsKeys.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace tw {

inline constexpr const auto& pref_savedSamplePathBase = Settings::savedSamplePathBase;
inline constexpr const auto& pref_savedSampleNameBase = Settings::savedSampleNameBase;
inline constexpr const auto& pref_maxSFXPlayerTrackLength = Settings::maxSFXPlayerTrackLength;
// The alert of a chosen or dropped file the engine cannot play; the pad keeps
// its sound. The decoder's reason goes beneath it (the DRM note for a
// protected file).
inline constexpr const char* kSamplePadRefusedMessage = "Unable to load the sample pad's sound.";
inline constexpr const char* kSamplePadProtectedDetail = "It may be restricted by DRM.";

// The file chooser's name for the audio types a pad plays.
inline constexpr const char* kSamplePadFileTypesName = "Audio Files";

inline constexpr int kSamplePadCount = 8;
// A press held at least this long stops the sound on release.
inline constexpr double kSamplePadHoldSeconds = 0.4;

struct DefaultSample {
    const char* file; // under the default sounds folder
    const char* name;
};
// Our own default sounds, made by the program when missing (see
// writeDefaultSample).
extern const std::array<DefaultSample, kSamplePadCount> kDefaultSamples;

// The per-pad user-defaults key: the base followed by the pad's digit.
std::string samplePadKey(const Settings::StringSetting& base, int index);
// The y-up frame of pad `index` in a pad view of this size.
Rect samplePadFrame(int index, Size view);
// Whether a sound of this length may go on a pad under the limit (0 or less:
// no limit).
bool fitsSamplePadLimit(float lengthSeconds, float limitSeconds);
// The folder of the default sounds: the program's data folder + "UserSounds".
std::filesystem::path defaultSamplesFolder();
// Writes pad `index`'s default sound (a short sound synthesised here) at
// `path` unless a file is there; false when it cannot be written.
bool writeDefaultSample(int index, const std::filesystem::path& path);
// The fade of a waveform column of level v (0 < v ≤ 1) from the centre line
// out: (location, alpha) stops, all black.
std::vector<std::pair<double, double>> samplePadGradientStops(float level);

class TWSamplePadItemView : public QWidget {
public:
    TWSamplePadItemView(int index, QWidget* parent = nullptr);
    ~TWSamplePadItemView() override;

    int index() const { return index_; }
    const TWLibraryOutlineItem::Ptr& loi() const { return loi_; }
    bool isDefaultLOI() const { return isDefaultLOI_; }
    bool isPressed() const { return isPressed_; }
    const QImage& waveformImg() const { return waveform_; }

    // Gives the pad this sound. The pad always plays from a handle of its
    // own: an item that already has one (for instance a deck's) is replaced
    // by a fresh item of the same file and name. Null empties the pad.
    void setLOI(TWLibraryOutlineItem::Ptr item);
    void saveLoiPref();
    // The pad's default sound; an empty pad when its file is missing.
    void restoreDefaultLOI();
    // The context menu's file choice (no length limit). A file the engine
    // cannot play is refused with a message; the pad keeps its sound.
    void menuLoadFile();

    // Dropping: whether the data may land here, and the drop itself (which
    // refuses, with a message, a file the engine cannot play).
    bool canAcceptDrop(const QMimeData& data) const;
    bool performDrop(const QMimeData& data);

    Rect waveformAreaRect() const; // y-up, in the pad
    void renderWaveform();
    // Whether the pad draws itself lit (pressed, or its sound playing).
    bool isActive() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onEngineNotice(const Notification& notice, bool finishedLoading);

    int index_;
    TWLibraryOutlineItem::Ptr loi_;
    std::atomic<const void*> handleId_{nullptr}; // the handle's address, read by the notice thread
    double mouseDownTime_ = 0.0;
    QImage waveform_;
    bool isDefaultLOI_ = false;
    bool isPressed_ = false;
    bool wasMouseDownInButton_ = false;
    NotificationCenter::Token stoppedObserver_;
    NotificationCenter::Token sizeFinalObserver_;
    Lifeline lifeline_;
};

class TWSamplePadView : public QWidget {
public:
    explicit TWSamplePadView(QWidget* parent = nullptr);

    // Empty until the pads are made (postSetup).
    const std::vector<TWSamplePadItemView*>& samplePadViews() const { return pads_; }
    // Makes the eight pads and gives them their sounds; run once, shortly
    // after the view is made.
    void postSetup();
    void setSavedSamples();
    void resizeSubviewPads();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TWSamplePadItemView*> pads_;
};

} // namespace tw
