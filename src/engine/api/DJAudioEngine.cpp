#include "engine/api/DJAudioEngine.h"

#include "engine/analysis/AnalysisRequests.h"
#include "engine/api/DJAudioRefRegistry.h"
#include "engine/devices/AudioDeviceMgr.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineLog.h"
#include "engine/util/PlatformUtils.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace tw {
namespace {

std::mutex& startMutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> g_started{false};

// The one-time start on `mgr`; the caller holds the start mutex.
void nolock_start(DJPlaybackMgr& mgr) {
    mgr.SetAudioCap(DJAudioEngine::kStartAudioCap);
    mgr.SetDynamicallyCaps(true);
    // The cached preferences exist before the output callback reads them.
    DJQuickPreferences::Singleton();
    PlatformUtils::StartLoadThread();
    // The manager opened its streams when it was made; open them only if that failed.
    if (mgr.IsPrimaryStreamOpen()) {
        mgr.ApplyLimiterSettings();
    } else {
        mgr.Restart();
    }
    g_started.store(true, std::memory_order_release);
}

} // namespace

// --- start and restart --------------------------------------------------------

void DJAudioEngine::startEngine() {
    if (g_started.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(startMutex());
    if (!g_started.load(std::memory_order_relaxed)) {
        nolock_start(*DJPlaybackMgr::Instance());
    }
}

bool DJAudioEngine::startEngine(DJPlaybackMgr::Parts parts) {
    std::lock_guard lock(startMutex());
    if (g_started.load(std::memory_order_relaxed)) {
        return false;
    }
    nolock_start(*DJPlaybackMgr::CreateInstance(std::move(parts)));
    return true;
}

bool DJAudioEngine::isEngineStarted() {
    return g_started.load(std::memory_order_acquire);
}

bool DJAudioEngine::shutdownForTesting() {
    std::lock_guard lock(startMutex());
    if (!DJAudioRefRegistry::shared().snapshot().empty()) { // no live track handle
        engineLog("DJAudioEngine - ERROR the engine cannot shut down while track handles live");
        return false;
    }
    // No analysis pass may hand results to the next engine's sounds.
    PlatformUtils::StopLoadThread();
    DJPlaybackMgr::Destroy();
    g_started.store(false, std::memory_order_release);
    return true;
}

DJPlaybackMgr& DJAudioEngine::manager() {
    startEngine();
    return *DJPlaybackMgr::Instance();
}

OutputRestartResult DJAudioEngine::restartEngine() {
    return manager().Restart();
}

OutputStatus DJAudioEngine::outputStatus() {
    return manager().CheckOutput();
}

namespace {
// The quit gives up on a recording only when its writer has made no
// progress for this long (a disk that hangs): a long take that is still
// being encoded is always waited for.
constexpr std::chrono::seconds kQuitRecordingStallTimeout{30};
} // namespace

void DJAudioEngine::stopForQuit() {
    if (!isEngineStarted()) {
        return;
    }
    DJPlaybackMgr& mgr = manager();
    if (mgr.IsRecording()) {
        mgr.StopRecording();
        // The writer finishes the file on its own thread; the program must
        // not end before it has. Only a writer that stopped moving (a hung
        // disk) is given up on; its parts stay on disk for the next start.
        auto lastMove = std::chrono::steady_clock::now();
        float lastProgress = mgr.RecordFinalProgress();
        float lastElapsed = mgr.RecordTimeElapsed();
        while (mgr.IsRecording()) {
            const auto now = std::chrono::steady_clock::now();
            const float progress = mgr.RecordFinalProgress();
            const float elapsed = mgr.RecordTimeElapsed();
            if (progress != lastProgress || elapsed != lastElapsed) {
                lastProgress = progress;
                lastElapsed = elapsed;
                lastMove = now;
            } else if (now - lastMove > kQuitRecordingStallTimeout) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    setInputOnOffState(false);
    mgr.CloseStreams();
}

float DJAudioEngine::mainCPULoad() {
    return manager().GetMainCPULoad();
}

float DJAudioEngine::monitorCPULoad() {
    return manager().GetMonitorCPULoad();
}

// --- recording ----------------------------------------------------------------

int DJAudioEngine::startRecordingToPath(const std::string& path, float maxFileSize, bool splitFiles,
                                        float sampleRate) {
    // The manager logs a refusal and passes the recorder's code back.
    return manager().StartRecording(path.c_str(), maxFileSize, splitFiles, sampleRate);
}

bool DJAudioEngine::isRecording() {
    return manager().IsRecording();
}

float DJAudioEngine::recordingTimeElapsed() {
    return manager().RecordTimeElapsed();
}

void DJAudioEngine::stopRecording() {
    manager().StopRecording();
}

float DJAudioEngine::recorderFinalStepsFractionDone() {
    return manager().RecordFinalProgress();
}

bool DJAudioEngine::isSavingRecording() {
    return manager().GetRecorder().IsSaving();
}

std::optional<int> DJAudioEngine::recordingFailure() {
    const RealtimeRecorder& recorder = manager().GetRecorder();
    if (!recorder.HasFailed()) {
        return std::nullopt;
    }
    return recorder.FailureError();
}

RecordingOutcome DJAudioEngine::lastRecordingOutcome() {
    return manager().GetRecorder().LastOutcome();
}

unsigned DJAudioEngine::recordingOutcomeCount() {
    return manager().GetRecorder().OutcomeCount();
}

// --- master output ------------------------------------------------------------

void DJAudioEngine::setGlobalVolume(float volume) {
    if (std::isfinite(volume)) {
        manager().SetGlobalVolume(volume);
    }
}

float DJAudioEngine::globalVolume() {
    return manager().GetGlobalVolume();
}

void DJAudioEngine::setGlobalPan(float pan) {
    if (std::isfinite(pan)) {
        manager().SetGlobalPan(pan);
    }
}

float DJAudioEngine::globalPan() {
    return manager().GetGlobelPan();
}

void DJAudioEngine::setAudioCap(float cap) {
    if (std::isfinite(cap)) {
        manager().SetAudioCap(cap);
    }
}

float DJAudioEngine::audioCap() {
    return manager().GetAudioCap();
}

void DJAudioEngine::setCapAudioDynamically(bool dynamic) {
    manager().SetDynamicallyCaps(dynamic);
}

bool DJAudioEngine::doesCapAudioDynamically() {
    return manager().GetDynamicallyCaps();
}

// --- devices and microphone input ---------------------------------------------

std::vector<std::string> DJAudioEngine::validAudioOutputNames() {
    return manager().OutputDeviceNames();
}

std::vector<std::string> DJAudioEngine::inputDeviceList(bool rescan) {
    const std::vector<AudioDeviceMgr::AudioDeviceInfo> devices =
        manager().GetAudioDeviceMgr().GetInputDevices(rescan);
    std::vector<std::string> names;
    names.reserve(devices.size());
    for (const AudioDeviceMgr::AudioDeviceInfo& device : devices) {
        names.push_back(device.name);
    }
    return names;
}

void DJAudioEngine::setInputDevice(const std::string& name) {
    // The manager's answer (-1: unknown or unchanged) is not passed on.
    manager().GetAudioDeviceMgr().SetInputDevice(name.c_str());
}

void DJAudioEngine::setInputOnOffState(bool on) {
    manager().GetAudioDeviceMgr().SetInputOnOffState(on);
}

void DJAudioEngine::setInputVolume(float volume) {
    if (std::isfinite(volume)) {
        manager().GetAudioDeviceMgr().SetInputVolume(volume);
    }
}

float DJAudioEngine::inputVolume() {
    return manager().GetAudioDeviceMgr().GetInputVolume();
}

// --- internal sounds ----------------------------------------------------------

void DJAudioEngine::setInternalSound(const std::string& type, const std::string&) {
    if (type != DJInternalSound_VinylScratch) {
        engineLog("[DJAudioRef setInternalSound:toPath: ERROR - unrecognized sound type %s", type.c_str());
    }
}

std::optional<std::string> DJAudioEngine::pathForInternalSound(const std::string&) {
    return std::nullopt;
}

} // namespace tw
