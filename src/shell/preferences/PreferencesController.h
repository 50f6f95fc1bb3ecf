#pragma once

// PreferencesController: the controller of the preferences window (tabs
// General, Audio Out, Auto DJ, DJ Consoles, Paths and Extras), a view of the
// settings table (platform/SettingsKeys.h): each control is bound to its
// table entry. When defaults are written (the first run, the first time its
// window is built; Reset Preferences; every launch, ensureStandards) is the
// settings policy's (platform/SettingsPolicy.h); this controller runs it,
// saves, hands the volume cap and its smoothing to the engine, and restarts
// the engine's outputs when the window closes after an output, cap,
// smoothing or reset change (never while the application ends).
// A setting the window shows is changed only by the user or by Reset
// Preferences; slider changes reach the settings file through the
// SettingsWriter, at most once a second and when the window closes.
//
// Threads: main thread.

#include "platform/SettingsKeys.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace tw {

// Every key is spelled, with its type and default, in platform/SettingsKeys.h;
// the names below refer to it.

class MIDIDeviceCellData;
class MIDIDeviceTableCell;

inline constexpr const auto& pref_isAfterFirstRun = Settings::isAfterFirstRun;
inline constexpr const auto& pref_newTrackChangeEffects = Settings::newTrackChangeEffects;
inline constexpr const auto& pref_ScratchVinylLinear = Settings::scratchVinylLinear;
inline constexpr const auto& pref_DraggingTurntableScratches = Settings::draggingTurntableScratches;
inline constexpr const auto& pref_doEnableGestures = Settings::doEnableGestures;
inline constexpr const auto& pref_maxTurntableTrackLength = Settings::maxTurntableTrackLength;
inline constexpr const auto& pref_maxBeatPlayerTrackLength = Settings::maxBeatPlayerTrackLength;
inline constexpr const auto& pref_maxSFXPlayerTrackLength = Settings::maxSFXPlayerTrackLength;
inline constexpr const auto& pref_autoDJMode = Settings::autoDJMode;
inline constexpr const auto& pref_autoDJMode_SpeedSet = Settings::kAutoDJModeSpeedSet;
inline constexpr const auto& pref_autoDJMode_QuickFade = Settings::kAutoDJModeQuickFade;
inline constexpr const auto& pref_autoDJMode_SpeedShift = Settings::kAutoDJModeSpeedShift;
inline constexpr const auto& pref_iTunesPath = Settings::iTunesPath;
inline constexpr const auto& pref_tarnwaveSnippitPath = Settings::tarnwaveSnippitPath;
inline constexpr const auto& pref_tarnwaveRecordedPath = Settings::tarnwaveRecordedPath;
inline constexpr const auto& pref_midiAutoConnect = Settings::midiAutoConnect;
inline constexpr const char* notif_userPathsChanged = "notif_userPathsChanged";
inline constexpr const char* notif_iTunesPathChanged = "notif_iTunesPathChanged";

class PreferencesController {
public:
    static constexpr int kMidiListRefreshMs = 2000;
    // The length sliders' range in seconds; the maximum means no limit.
    static constexpr int kLengthSliderMaximum = 3600;

    // The one controller; its window is built on first use.
    static PreferencesController& controller();
    // Closes the window when it has been built, as its Close button does.
    static void closeIfOpen();
    // The main window closes this one with itself: the application is about
    // to end, so a pending engine restart does not run (it stays due).
    static void closeWithMainWindow();
    // From the moment the application ends, no close restarts the engine.
    static void applicationWillTerminate();
    static void setApplicationIsQuittingForTesting(bool quitting);
    // Quit and tests: drops the controller and its window.
    static void releaseController();

    // Every launch, after the engine has started: the settings policy's
    // launch standards (gestures off; the cap 3.0, its smoothing, dragging
    // the turntable scratches and the sync snap speed only when the user has
    // never set them); then the store is saved and the stored cap and
    // smoothing are handed to the engine.
    static void ensureStandards();

    // The window, built on first use (running the first-run reset when due).
    QWidget* window();
    void showWindow();
    // Closes the window and restarts the engine's outputs when a change asks for it.
    void close();

    // What the window shows and does (the actions of its controls).
    void loadSavedPreferences();
    // The settings policy's reset, then the window loads again. FirstRun
    // fills in only the settings the user has never set; Everything (the
    // Reset Preferences button) sets every setting the window shows.
    enum class ResetKind { FirstRun, Everything };
    void resetPrefs(ResetKind kind);
    // Asks first; true when the user confirmed and the reset ran.
    bool resetPreferences();
    void refreshOutputDeviceLists();
    void refreshInputDeviceList(bool fromUser);
    void primaryAudioOutputSelected();
    void monitorAudioOutputSelected();
    void audioInputSelected();
    void autoDJModeSegmentChanged();
    void autoDJMinMaxTextChanged();
    bool clearTrackCachePressed();
    void changeITunesLibraryPressed();
    void changeSnippitPathPressed();
    void changeRecordedPathPressed();
    void updateMidiDeviceList();
    void deviceTableSelected();
    void deviceConnectPressed();
    void selectTab(const QString& identifier);

    bool restartEngineOnClose() const { return restartEngineOnClose_; }

    // Controls, for tests and the window's own layout.
    struct Controls {
        QTabWidget* tabView = nullptr;
        QComboBox* primaryDevicePopup = nullptr;
        QComboBox* monitorDevicePopup = nullptr;
        QComboBox* inputDevicePopup = nullptr;
        QSlider* sld_audioOutCap = nullptr;
        QLabel* tf_audioOutCapAmount = nullptr;
        QLabel* iv_audioOutHighValueWarning = nullptr;
        QCheckBox* btn_audioOutDynamicCap = nullptr;
        QLabel* tf_audioOutDynamicSummary = nullptr;
        QButtonGroup* mtrx_beatDetectLevel = nullptr;
        QButtonGroup* mtrx_changeEffectsOnNewTrack = nullptr;
        QButtonGroup* mtrx_scratchByRotation = nullptr;
        QButtonGroup* mtrx_dragTurntableDoesScratch = nullptr;
        QSlider* sld_maxTurntableTime = nullptr;
        QSlider* sld_maxBeatTime = nullptr;
        QSlider* sld_maxSFXTime = nullptr;
        QLabel* tf_maxTurntableBytes = nullptr;
        QLabel* tf_maxBeatBytes = nullptr;
        QLabel* tf_maxSFXBytes = nullptr;
        QSlider* sld_syncSnapSpeed = nullptr;
        QLabel* tf_syncSnapDescription = nullptr;
        QButtonGroup* seg_autoDJMode = nullptr;
        QLabel* tf_autoDJSummary = nullptr;
        std::vector<QGroupBox*> timeBoxes;
        std::vector<QLineEdit*> timeFields;       // fade-in min/max, overlap min/max, fade-out min/max, wait min/max
        std::vector<QDoubleSpinBox*> timeSteppers; // the same order
        QTableWidget* tv_connectedMidiDeviceTable = nullptr;
        QPushButton* btn_midiDeviceConnectDisconnect = nullptr;
        QCheckBox* btn_midiAutoConnect = nullptr; // Settings::midiAutoConnect
        QLineEdit* tf_pathITunes = nullptr;
    };
    const Controls& controls() const { return c_; }
    const std::vector<std::shared_ptr<MIDIDeviceCellData>>& midiDeviceRows() const { return midiRows_; }

    // Tests: answers modal questions (true = the default button) instead of asking.
    void setQuestionAnswererForTesting(std::function<bool(const QString& message)> answerer) {
        answerer_ = std::move(answerer);
    }
    // Tests: counts engine restarts instead of restarting.
    void setEngineRestarterForTesting(std::function<void()> restarter) { restarter_ = std::move(restarter); }

private:
    PreferencesController();
    void buildWindow();
    // The window's tabs, in order; each binds its settings' controls.
    QWidget* buildGeneralTab();
    QWidget* buildAudioTab();
    QWidget* buildAutoDJTab();
    QWidget* buildConsolesTab();
    QWidget* buildPathsTab();
    QWidget* buildExtrasTab();
    bool ask(const QString& message, const QString& informative, const QString& okTitle, const QString& cancelTitle);
    QString chooseFolder(const QString& title, const std::string& storedPath);
    void showCap(float cap);
    void showSmoothing(bool on);

    // One setting the window shows: the table's key, and how its stored
    // value maps onto the control and back. Loading walks the bindings
    // (show, then follow); a user's change stores the control's value (read)
    // and runs follow and changedByUser.
    struct Binding {
        // When a user's change reaches the settings file.
        enum class Write { Now, NowAndSave, Soon };
        const Settings::Key* key = nullptr;
        Write write = Write::Now;
        std::function<void(const Value&)> show;   // the stored value onto the control
        std::function<Value()> read;              // the control's value as stored; none: set elsewhere
        std::function<void(const Value&)> follow; // labels and the engine, after a load or a change
        std::function<void(const Value& now, const Value& before)> changedByUser;
    };
    Binding& bind(const Settings::Key& key, Binding::Write write, std::function<void(const Value&)> show,
                  std::function<Value()> read);
    Binding& bindChoice(const Settings::Key& key, QButtonGroup* group, std::function<int(const Value&)> row,
                        std::function<Value(int row)> value, Binding::Write write = Binding::Write::Now);
    Binding& bindSlider(const Settings::Key& key, QSlider* slider, std::function<int(const Value&)> position,
                        std::function<Value(int position)> value);
    Binding& bindCheckBox(const Settings::Key& key, QCheckBox* box);
    // Stores a user's change of one binding's control.
    void commit(const Binding& binding);

    QPointer<QWidget> window_;
    Controls c_;
    std::deque<Binding> bindings_; // stable addresses: the controls' signals hold them
    std::vector<std::string> deviceList_;
    std::vector<std::string> inputDeviceList_;
    std::vector<std::shared_ptr<MIDIDeviceCellData>> midiRows_;
    MIDIDeviceTableCell* midiCell_ = nullptr;
    QTimer* midiTimer_ = nullptr;
    bool restartEngineOnClose_ = false;
    bool loading_ = false;
    bool suppressRestart_ = false;
    std::function<void()> restarter_;
    std::function<bool(const QString&)> answerer_;
};

} // namespace tw
