#include "model/DJAudioRefAdditions.h"

#include "model/CommonData.h"
#include "model/TrackInfoCache.h"
#include "engine/api/BeatGridSearch.h"

#include <mutex>
#include <typeinfo>

namespace tw {
namespace {

// What a handle's public-data slot points at between setup and tearDown.
struct LoiCell {
    std::mutex mutex;
    std::weak_ptr<TWLibraryOutlineItem> item; // mutex
};

LoiCell* cellOf(const DJAudioRef& handle) {
    return static_cast<LoiCell*>(handle.publicData());
}

// The handle as the notifications carry it; null while it is being destroyed.
std::shared_ptr<DJAudioRef> shared(DJAudioRef& handle) {
    return handle.weak_from_this().lock();
}

std::mutex& installMutex() {
    static std::mutex m;
    return m;
}

} // namespace

void DJAudioRefAdditions::install() {
    std::lock_guard lock(installMutex());
    DJAudioRef::setHooks(std::make_shared<DJAudioRefAdditions>());
}

void DJAudioRefAdditions::ensureInstalled() {
    std::lock_guard lock(installMutex());
    const std::shared_ptr<DJAudioRefHooks> current = DJAudioRef::hooks();
    // The engine answers a plain DJAudioRefHooks (all no-ops) until someone installs hooks.
    const DJAudioRefHooks& installed = *current;
    if (typeid(installed) == typeid(DJAudioRefHooks)) {
        DJAudioRef::setHooks(std::make_shared<DJAudioRefAdditions>());
    }
}

std::shared_ptr<TWLibraryOutlineItem> DJAudioRefAdditions::loi(const DJAudioRef& handle) {
    LoiCell* cell = cellOf(handle);
    if (cell == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(cell->mutex);
    return cell->item.lock();
}

void DJAudioRefAdditions::setLoi(DJAudioRef& handle, const std::shared_ptr<TWLibraryOutlineItem>& item) {
    LoiCell* cell = cellOf(handle);
    if (cell == nullptr) {
        return;
    }
    std::lock_guard lock(cell->mutex);
    cell->item = item;
}

std::shared_ptr<DJAudioRef>
DJAudioRefAdditions::initWithFile(const std::string& path, const std::shared_ptr<TWLibraryOutlineItem>& item,
                                  bool isTT, float timeLengthHint) {
    std::shared_ptr<DJAudioRef> handle = DJAudioRef::initWithFile(path, isTT, timeLengthHint);
    if (handle) {
        setLoi(*handle, item);
    }
    return handle;
}

void DJAudioRefAdditions::setup(DJAudioRef& handle) {
    handle.setPublicData(new LoiCell);
}

void DJAudioRefAdditions::tearDown(DJAudioRef& handle) {
    LoiCell* cell = cellOf(handle);
    handle.setPublicData(nullptr);
    delete cell;
}

std::shared_ptr<const BeatList> DJAudioRefAdditions::cachedBeatTimesForPath(DJAudioRef&,
                                                                            const std::string& path) {
    std::optional<std::vector<float>> beats = TrackInfoCache::cache().beatTimesForPath(path);
    // Beats stored by an earlier version (none, or a grid that wanders) are
    // not taken: the track is analysed again, and the new grid replaces them
    // in the entry, which keeps its cue points.
    if (!beats || !isSteadyBeatGrid(*beats)) {
        return nullptr;
    }
    return std::make_shared<const BeatList>(std::move(*beats));
}

std::optional<std::vector<float>> DJAudioRefAdditions::cachedCueTimesForPath(DJAudioRef&,
                                                                             const std::string& path) {
    return TrackInfoCache::cache().cueTimesForPath(path);
}

void DJAudioRefAdditions::saveCueTimes(DJAudioRef& handle) {
    const DJAudioRef::CueTimes cues = handle.cueTimes();
    TrackInfoCache::cache().setCueTimes(cues, handle.filePath());
}

void DJAudioRefAdditions::saveBeatTimes(DJAudioRef& handle, const BeatList& beats) {
    TrackInfoCache::cache().setBeatTimes(beats, handle.filePath());
}

void DJAudioRefAdditions::notifyPlaycountChanged(DJAudioRef&) {
    CommonData::data().notifyPlaycountChanged();
}

void DJAudioRefAdditions::notifyDataChanged(DJAudioRef& handle) {
    CommonData::data().notifyAudioDataChanged(&handle, shared(handle));
}

void DJAudioRefAdditions::notifySpeedChanged(DJAudioRef& handle) {
    CommonData::data().notifySpeedChanged(&handle, shared(handle));
}

} // namespace tw
