#pragma once

// DJAudioEngine: the engine-wide half of the object interface, static
// operations only. It starts the engine, restarts it after an output change,
// sets the master volume and the limiter, records the master mix, switches
// and tunes the microphone input and lists the audio devices. It keeps no
// state of its own beyond the one-time start: every operation forwards to
// the process-wide playback manager or its audio-device manager.
//
// Start: the first operation on the facade (or the first track handle) runs
// the one-time start: make the playback manager, set the limiter ceiling to
// 3.0 and dynamic capping on, start the analysis thread, and open the output
// streams. startEngine(parts) runs the same start on a manager built from
// other parts (a ManualAudioBackend in tests and the render tool).
//
// Bad input: a volume, pan, ceiling or input volume that is not a finite
// number is ignored.
//
// Threads: callers are control threads (the main thread in the application;
// a first track handle may be made elsewhere). The start runs under a mutex,
// so a second caller waits until it has finished. The facade takes no other
// lock; the managers guard their own state.

#include "engine/devices/DJFeedbackDetector.h"
#include "engine/mixer/DJPlaybackMgr.h"

#include <optional>
#include <string>
#include <vector>

namespace tw {

// Posted by the feedback detector when it lowers the input volume.
inline constexpr const char* notif_feedbackDetectorChangedInputVolume =
    DJFeedbackDetector::NOTIFICATION_CHANGED_INPUT_VOLUME;
// The one internal-sound type setInternalSound knows.
inline constexpr const char* DJInternalSound_VinylScratch = "DJSoundVinylType";

class DJAudioEngine {
public:
    DJAudioEngine() = delete;

    // The largest device index validAudioOutputNames looks at, plus one.
    static constexpr int kMaxDeviceIndexScanned = 1024;
    static constexpr float kStartAudioCap = 3.0f;

    // --- start and restart ----------------------------------------------------
    // Runs the one-time start unless it ran.
    static void startEngine();
    // Runs the one-time start on a manager built from `parts`. False (the
    // parts dropped) when the engine already runs.
    static bool startEngine(DJPlaybackMgr::Parts parts);
    static bool isEngineStarted();
    // Brings the output streams in line with the current device choice,
    // applying a changed limiter setting: a stream still sounding on the
    // device chosen now is kept as it is; any other is closed and opened
    // again. Waits for the old streams to close only up to the manager's
    // deadline; the result says what became of them.
    static OutputRestartResult restartEngine();
    // How the primary output stands: sounding, or which device is gone and
    // why (the manager's watchdog, CheckOutput). Never waits on the device;
    // the window asks it a few times a second.
    static OutputStatus outputStatus();
    // Quit: finishes a running recording (its file is written whole, however
    // long that takes while the writer makes progress), turns
    // the microphone input off and closes the output streams, so that no
    // audio callback runs while the process ends. Nothing when the engine
    // never started.
    static void stopForQuit();
    static float mainCPULoad();
    static float monitorCPULoad();

    // --- recording ------------------------------------------------------------
    // maxFileSize: seconds of recorded audio, 0 or less for no limit.
    // Answers the recorder's result: 0 started, 4 a recording already runs,
    // 5 the writer thread could not start, 1 no file to record to; a refusal
    // is also logged by the engine, and isRecording then stays false.
    static int startRecordingToPath(const std::string& path, float maxFileSize, bool splitFiles,
                                    float sampleRate);
    static bool isRecording();
    static float recordingTimeElapsed();
    static void stopRecording();
    static float recorderFinalStepsFractionDone();
    // Recording, but no longer taking audio: the file is being saved (after
    // a stop or a failure); isRecording stays true until it is.
    static bool isSavingRecording();
    // The system's error number of the failure that ended the take (0 when
    // none is known); set at once, before the file is saved, and cleared at
    // the next start. nullopt while nothing failed.
    static std::optional<int> recordingFailure();
    // How the last finished recording ended (which files hold it, and why a
    // failure stopped it), and how many recordings have finished so far.
    static RecordingOutcome lastRecordingOutcome();
    static unsigned recordingOutcomeCount();

    // --- master output --------------------------------------------------------
    static void setGlobalVolume(float volume);
    static float globalVolume();
    static void setGlobalPan(float pan);
    static float globalPan();
    // The limiter ceiling; takes effect at the next restart.
    static void setAudioCap(float cap);
    static float audioCap();
    // Limiter by smooth gain (true) or hard clip; takes effect at the next restart.
    static void setCapAudioDynamically(bool dynamic);
    static bool doesCapAudioDynamically();

    // --- devices and microphone input -----------------------------------------
    // The names of the devices with output channels, in device index order.
    static std::vector<std::string> validAudioOutputNames();
    // The input device names in list order; rescan searches for devices first.
    static std::vector<std::string> inputDeviceList(bool rescan);
    static void setInputDevice(const std::string& name);
    static void setInputOnOffState(bool on);
    static void setInputVolume(float volume);
    static float inputVolume();

    // --- internal sounds ------------------------------------------------------
    // Logs an unknown type; otherwise does nothing.
    static void setInternalSound(const std::string& type, const std::string& path);
    // Always nothing.
    static std::optional<std::string> pathForInternalSound(const std::string& type);

    // --- tests ----------------------------------------------------------------
    // Destroys the playback manager so that the next operation starts the
    // engine afresh. Refused (false, after a log line) while any track handle
    // is alive, since handles point at the manager's sounds.
    static bool shutdownForTesting();

private:
    // The running manager, starting the engine first when needed.
    static DJPlaybackMgr& manager();
};

} // namespace tw
