/*
 * Builds, looks up and tears down the track handles that wrap engine sounds. Creation starts the
 * engine, makes a bare handle, then attaches to it the cached beats, a sound from the playback
 * manager, a registry entry and the cached cue times, in that order. The class-wide queries and
 * stopAll work through the registry, so they reach a handle only while it is listed there.
 * Destruction runs the other way: the application hook first, then the monitor handle, then the
 * sound. Loading state is derived on request from the sound pointer and the sound's parsing flag.
 */
#include "engine/api/DJAudioRef.h"

#include "engine/analysis/SteadyBeatGrid.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRefRegistry.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/KeyFrequency.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// A function-local static is constructed on first use, so hooks can be installed even during
// another file's static initialisation.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<DJAudioRefHooks>& installedHooks() {
    static std::shared_ptr<DJAudioRefHooks> hooks;
    return hooks;
}

// The sound-stopped callback, registered once by the first handle; there is
// nothing the handles need to do when a sound stops.
void DJSound_Stopped_Callback(DJSound*) {
}

std::once_flag g_firstInit;

// A cached cue time as the handle takes it: positive finite times as they
// are; anything else is a cue that is not set.
float cachedCueTime(float seconds) {
    // Zero counts as not set too, so a cached cue at the very start of a track comes back as
    // kUnsetCue.
    return std::isfinite(seconds) && seconds > 0.0f ? seconds : DJAudioRef::kUnsetCue;
}

} // namespace

// --- hooks --------------------------------------------------------------------

void DJAudioRef::setHooks(std::shared_ptr<DJAudioRefHooks> hooks) {
    std::lock_guard lock(hooksMutex());
    installedHooks() = std::move(hooks);
}

std::shared_ptr<DJAudioRefHooks> DJAudioRef::hooks() {
    static const std::shared_ptr<DJAudioRefHooks> defaults = std::make_shared<DJAudioRefHooks>();
    std::lock_guard lock(hooksMutex());
    // The fallback means callers get a usable object even after setHooks(nullptr); attachSound and
    // the destructor call through hooks_ without a null check.
    return installedHooks() ? installedHooks() : defaults;
}

// --- creation and destruction -------------------------------------------------

DJAudioRef::DJAudioRef(PrivateTag, std::string path, std::shared_ptr<DJAudioRefHooks> hooks)
    : filePath_(std::move(path)), hooks_(std::move(hooks)) {
}

std::shared_ptr<DJAudioRef> DJAudioRef::initWithFile(const std::string& path, bool isTT,
                                                     float timeLengthHint) {
    // This comes before the path check, so a call refused for an empty path still leaves the
    // engine running.
    DJAudioEngine::startEngine();
    if (path.empty()) {
        engineLog("DJAudioRef - ERROR a track handle needs a file path");
        return nullptr;
    }
    std::call_once(g_firstInit, [] { DJSound::SetStoppedCallback(&DJSound_Stopped_Callback); });

    auto handle = std::make_shared<DJAudioRef>(PrivateTag{}, path, hooks());
    // Attaching is separate from construction because it calls shared_from_this, which works only
    // once a shared_ptr owns the object. On failure the handle dies here and its destructor still
    // calls tearDown, pairing the setup call made in attachSound.
    if (!handle->attachSound(isTT, timeLengthHint)) {
        return nullptr;
    }
    return handle;
}

std::shared_ptr<DJAudioRef> DJAudioRef::init() {
    DJAudioEngine::startEngine();
    engineLog("DJAudioRef - ERROR a track handle without a file is not supported");
    return nullptr;
}

void DJAudioRef::initSystem() {
    DJPlaybackMgr::Instance();
}

bool DJAudioRef::attachSound(bool isTT, float timeLengthHint) {
    // The setup hook sees a handle without a sound: soundRef is null and UID answers kNoSoundUID.
    hooks_->setup(*this);

    // One non-finite time discards the whole cached list, and the handle then continues as if
    // nothing had been cached.
    std::shared_ptr<const BeatList> cachedBeats = hooks_->cachedBeatTimesForPath(*this, filePath_);
    if (cachedBeats &&
        !std::all_of(cachedBeats->begin(), cachedBeats->end(), [](float t) { return std::isfinite(t); })) {
        engineLog("DJAudioRef - ERROR the cached beats of %s hold a time that is not a number",
                  filePath_.c_str());
        cachedBeats = nullptr;
    }
    if (cachedBeats) {
        // Kept as the handle's beat list and handed to the sound once it exists.
        beatTimesCache_.Store(cachedBeats);
    }

    DJPlaybackMgr* mgr = DJPlaybackMgr::Instance();
    if (!std::isfinite(timeLengthHint)) {
        timeLengthHint = kNoTimeLengthHint;
    }
    // The last argument is true only when there is no usable cached list. An empty but non-null
    // list still gives false, although SetBeats is skipped for it below.
    DJSound* sound = mgr->CreateSound(filePath_.c_str(), true, isTT, timeLengthHint, cachedBeats == nullptr);
    if (sound == nullptr) {
        engineLog("DJAudioRef - ERROR the engine made no sound for %s", filePath_.c_str());
        return false;
    }
    mgr_.store(mgr, std::memory_order_release);
    uid_.store(std::uint32_t(sound->GetUID()), std::memory_order_relaxed);
    // The sound pointer is published last, with release order: a thread that loads it non-null
    // through soundRef also sees the manager and the id, which is why uid_ can use relaxed order.
    sound_.store(sound, std::memory_order_release);
    if (cachedBeats && !cachedBeats->empty()) {
        sound->SetBeats(int(cachedBeats->size()), cachedBeats->data());
        // The sound's analysis leaves the beats alone (they came with it):
        // the tempo is the grid's.
        const double secondsPerBeat = GridSecondsPerBeat(*cachedBeats);
        // The test avoids dividing by zero when no beat length is found. A grid of 0.5 s per beat
        // gives 60 / 0.5 = 120 BPM.
        if (secondsPerBeat > 0.0) {
            sound->SetAverageBPM(float(60.0 / secondsPerBeat));
        }
    }

    // Registered only once the sound is in place, so a failed creation never shows up in the
    // registry.
    DJAudioRefRegistry::shared().add(shared_from_this());

    if (std::optional<std::vector<float>> cues = hooks_->cachedCueTimesForPath(*this, filePath_)) {
        // Starts with all four unset, so a short list leaves the rest unset and extra entries are
        // ignored: {12.5, 0} becomes {12.5, -1, -1, -1}.
        CueTimes times{kUnsetCue, kUnsetCue, kUnsetCue, kUnsetCue};
        for (std::size_t i = 0; i < times.size() && i < cues->size(); ++i) {
            times[i] = cachedCueTime((*cues)[i]);
        }
        cueTimes_.Store(std::make_shared<const CueTimes>(times));
    }
    return true;
}

// The tearDown hook still sees the sound attached, but it must not call shared_from_this, which
// throws once the last owner is gone.
DJAudioRef::~DJAudioRef() {
    engineDebugLog("DJAudioRef dealloc");
    hooks_->tearDown(*this);
    // The monitor handle goes first: its sound, the monitor copy, dies with ours.
    releaseMonitorHandle();
    // Clearing the pointer before deletion makes soundRef answer null from here on.
    DJSound* sound = sound_.exchange(nullptr, std::memory_order_acq_rel);
    DJPlaybackMgr* mgr = mgr_.load(std::memory_order_acquire);
    if (sound != nullptr && mgr != nullptr) {
        mgr->DeleteSound(sound);
    }
}

// --- the registry -------------------------------------------------------------

DJAudioRef::Handles DJAudioRef::allAudioRefs() {
    return DJAudioRefRegistry::shared().snapshot();
}

std::shared_ptr<DJAudioRef> DJAudioRef::audioRefForSoundRef(const DJSound* sound) {
    std::shared_ptr<DJAudioRef> found;
    DJAudioRefRegistry::shared().forEach([&](DJAudioRef& handle) {
        // The walk has no early exit, so the check on found keeps the first match.
        if (!found && handle.soundRef() == sound) {
            found = handle.shared_from_this();
        }
    });
    return found;
}

DJAudioRef::Handles DJAudioRef::audioRefsForSoundRefs(const DJSound* const* sounds, int count) {
    Handles found;
    if (sounds == nullptr || count <= 0) {
        return found;
    }
    // The snapshot holds owning references, so the handles stay alive during the search. Unmatched
    // sounds are skipped and repeated ones repeat their handle, so result indices need not line up
    // with `sounds`.
    const Handles all = allAudioRefs();
    for (int i = 0; i < count; ++i) {
        for (const std::shared_ptr<DJAudioRef>& handle : all) {
            if (handle->soundRef() == sounds[i]) {
                found.push_back(handle);
                break;
            }
        }
    }
    return found;
}

namespace {

// Turns each match into an owning reference during the walk, so the result stays valid after the
// registry lock is released. `keep` runs under that lock and must not call back into the registry.
template <class Keep> DJAudioRef::Handles registeredWhere(Keep keep) {
    DJAudioRef::Handles kept;
    DJAudioRefRegistry::shared().forEach([&](DJAudioRef& handle) {
        if (keep(handle)) {
            kept.push_back(handle.shared_from_this());
        }
    });
    return kept;
}

} // namespace

DJAudioRef::Handles DJAudioRef::allPlayingAudio() {
    return registeredWhere([](const DJAudioRef& handle) { return handle.isPlaying(); });
}

DJAudioRef::Handles DJAudioRef::allGlobalAudio() {
    return registeredWhere([](const DJAudioRef& handle) { return handle.bShowsInGlobalWaveform(); });
}

DJAudioRef::Handles DJAudioRef::allAudioWithPort(int port) {
    return registeredWhere([port](const DJAudioRef& handle) { return handle.portNumber() == port; });
}

void DJAudioRef::clearAllAudio() {
    // Handles dropped here keep playing, but stopAll and the lookups no longer reach them.
    DJAudioRefRegistry::shared().clear();
}

void DJAudioRef::stopAll() {
    DJAudioRefRegistry::shared().forEach([](DJAudioRef& handle) { handle.StopPlayback(); });
}

// --- identity and loading state -----------------------------------------------

std::uint32_t DJAudioRef::UID() const {
    // uid_ starts at 0, so the sound pointer, not the id, tells whether the id means anything.
    return soundRef() != nullptr ? uid_.load(std::memory_order_relaxed) : kNoSoundUID;
}

bool DJAudioRef::isParsingTrackData() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->IsParsingFileInfo();
}

float DJAudioRef::fractionLoaded() const {
    if (soundRef() == nullptr) {
        return 0.0f;
    }
    // There is no real progress measure: the answer is 0 without a sound, 0.2 while parsing and 1
    // afterwards, so isLoading is true only for the middle value.
    return isParsingTrackData() ? kParsingFractionLoaded : 1.0f;
}

bool DJAudioRef::isLoading() const {
    const float fraction = fractionLoaded();
    return fraction > 0.0f && fraction < 1.0f;
}

int DJAudioRef::checkIfFileIsPlayable(const std::string& path) {
    std::unique_ptr<DJAudioFile> file = DJAudioFile::CreateNew();
    return file->CheckIfFileIsPlayable(path.c_str());
}

std::string DJAudioRef::describePlayableStatus(int status) {
    return describeAudioDecodeStatus(AudioDecodeStatus(status));
}

bool DJAudioRef::isProtectedStatus(int status) {
    return AudioDecodeStatus(status) == AudioDecodeStatus::Protected;
}

// --- properties ---------------------------------------------------------------

std::string DJAudioRef::shortName() const {
    std::lock_guard lock(propertiesMutex_);
    // Returns a copy, since a reference would be read after the lock is released.
    return shortName_;
}

void DJAudioRef::setShortName(std::string name) {
    std::lock_guard lock(propertiesMutex_);
    shortName_ = std::move(name);
}

// --- debug and test operations ------------------------------------------------

void DJAudioRef::tempPlaySound(const std::string&) {
    DJPlaybackMgr::Instance()->RunTest();
}

void DJAudioRef::beginTest() {
    BeginTest();
}

// The debug calls from here to DebugActionC go to static functions of DJSound, so they concern no
// particular handle.
float DJAudioRef::GetDebugFloat() {
    return DJSound::GetDebugFloat();
}

std::string DJAudioRef::GetDebugString() {
    return DJSound::GetDebugString();
}

void DJAudioRef::SetDebugFloat(float value) {
    DJSound::SetDebugFloat(value);
}

void DJAudioRef::SetDebugString(const std::string& text) {
    DJSound::SetDebugString(text.c_str());
}

void DJAudioRef::DebugActionA() {
    DJSound::DebugActionA();
}

void DJAudioRef::DebugActionB() {
    DJSound::DebugActionB();
}

void DJAudioRef::DebugActionC() {
    DJSound::DebugActionC();
}

float DJAudioRef::keyFrequency(int key, int octave) {
    return KeyFrequency(key, octave);
}

} // namespace tw
