#include "model/TrackInfoCache.h"

#include "model/CommonData.h"
#include "model/ReadFile.h"
#include "model/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sys/stat.h>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Marks a cache "last saved long ago", so that the next pass may write at once.
constexpr double kDistantPastSeconds = -std::numeric_limits<double>::max();

double now() {
    return Clock::current().secondsSinceReferenceDate();
}

void logError(const std::string& line) {
    platformLog(LogLevel::Error, line);
}

// The file's modification time in whole seconds since the reference date;
// nullopt when its attributes cannot be read. Property-list dates keep whole
// seconds only, so every comparison happens at that resolution.
std::optional<std::int64_t> fileModSeconds(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::int64_t(st.st_mtim.tv_sec) - std::int64_t(kReferenceDateUnixSeconds);
}

// True when the entry records a modification date older than the file's:
// the file has been replaced or changed since the entry was learned.
bool isStale(const Value& entry, std::optional<std::int64_t> fileSeconds) {
    const Value* date = entry.find(TrackInfoCache::kFileModDateKey);
    return fileSeconds && date && date->isDate() && std::floor(date->toDateSeconds()) < double(*fileSeconds);
}

bool isFiniteNumber(const Value& v) {
    return v.isInteger() || (v.isReal() && std::isfinite(v.toDouble()));
}

bool isNumberArray(const Value& v, std::size_t maxCount, bool ascending) {
    if (!v.isArray() || v.size() > maxCount) {
        return false;
    }
    const Value::Array& items = v.asArray();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!isFiniteNumber(items[i])) {
            return false;
        }
        if (ascending && i > 0 && items[i].toDouble() < items[i - 1].toDouble()) {
            return false;
        }
    }
    return true;
}

struct SanitizeCounts {
    std::size_t droppedEntries = 0;
    std::size_t droppedFields = 0;
};

// The entry with its well-formed fields only; nullopt when it is no dictionary.
std::optional<Value> sanitizeEntry(const Value& entry, SanitizeCounts& counts) {
    if (!entry.isDictionary()) {
        ++counts.droppedEntries;
        return std::nullopt;
    }
    Value clean = Value::dictionary();
    for (const auto& [key, field] : entry.asDictionary()) {
        bool ok = false;
        if (key == TrackInfoCache::kBeatTimesKey) {
            ok = isNumberArray(field, std::numeric_limits<std::size_t>::max(), true);
        } else if (key == TrackInfoCache::kCueTimesKey) {
            ok = isNumberArray(field, TrackInfoCache::kCueCount, false);
        } else if (key == TrackInfoCache::kTimeLengthKey || key == TrackInfoCache::kBPMKey) {
            ok = isFiniteNumber(field) && field.toDouble() >= 0.0;
        } else if (key == TrackInfoCache::kFileModDateKey) {
            ok = field.isDate() && std::isfinite(field.toDateSeconds());
        }
        if (ok) {
            clean.set(key, field);
        } else {
            ++counts.droppedFields;
        }
    }
    return clean;
}

enum class RootCheck { Ok, NotATrackCache };

// Takes the entries of a parsed cache file, keeping well-formed fields only.
RootCheck takeEntries(const Value& root, Value::Dictionary& entries, SanitizeCounts& counts) {
    if (!root.isDictionary() || !root.contains(TrackCache_CacheInfoKey)) {
        return RootCheck::NotATrackCache;
    }
    const Value* paths = root.find(TrackCache_CacheKey);
    if (paths && !paths->isDictionary()) {
        return RootCheck::NotATrackCache;
    }
    entries.clear();
    if (!paths) {
        return RootCheck::Ok;
    }
    for (const auto& [path, entry] : paths->asDictionary()) {
        if (auto clean = sanitizeEntry(entry, counts)) {
            entries.emplace(path, std::move(*clean));
        }
    }
    return RootCheck::Ok;
}

void logDropped(const SanitizeCounts& counts, const fs::path& file) {
    if (counts.droppedEntries || counts.droppedFields) {
        platformLog(LogLevel::Warning, "Track info cache " + file.string() + ": dropped " +
                                           std::to_string(counts.droppedEntries) + " malformed entries and " +
                                           std::to_string(counts.droppedFields) + " malformed fields");
    }
}

// Renames a damaged cache file to "<name>.corrupt-<unix seconds>" (then "-2",
// "-3", ...). Returns the new path, or an empty path when it could not be moved.
fs::path moveAside(const fs::path& file, std::string& why) {
    const auto unixSeconds = std::int64_t(std::floor(now() + kReferenceDateUnixSeconds));
    const std::string base = file.filename().string() + ".corrupt-" + std::to_string(unixSeconds);
    for (int n = 1; n < 1000; ++n) {
        const fs::path aside = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(aside, ec))) {
            continue;
        }
        if (std::rename(file.c_str(), aside.c_str()) == 0) {
            return aside;
        }
        why = std::strerror(errno);
        return {};
    }
    why = "too many damaged files kept already";
    return {};
}

std::vector<float> toFloats(const Value& array) {
    std::vector<float> out;
    out.reserve(array.size());
    for (const Value& v : array.asArray()) {
        out.push_back(float(v.toDouble()));
    }
    return out;
}

} // namespace

TrackInfoCache& TrackInfoCache::cache() {
    // Made once even when several threads ask together; never destroyed, so a
    // late caller during process exit still finds it.
    static TrackInfoCache* const instance = new TrackInfoCache(Paths::appDataDir() / kCacheFolderName);
    return *instance;
}

TrackInfoCache::TrackInfoCache(fs::path cacheFolder) : folder_(std::move(cacheFolder)) {
    lock_.performBlock([&] {
        try {
            loadFileLocked();
        } catch (const std::exception& e) {
            logError(std::string("init - caught exception: ") + e.what());
        }
        lastSaveDate_ = now();
    });
    terminateToken_ = NotificationCenter::defaultCenter().addObserver(
        ApplicationWillTerminateNotification, [this](const Notification&) { appWillTerminate(); });
}

TrackInfoCache::~TrackInfoCache() {
    terminateToken_.reset();
}

void TrackInfoCache::loadFileLocked() {
    const fs::path file = folder_ / kCacheFileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        return;
    }
    std::string problem;
    std::string bytes;
    std::string error;
    Value::Dictionary entries;
    SanitizeCounts counts;
    if (!readWholeFile(file, bytes, error)) {
        logError("Error loading track info cache file. Error: " + error);
        problem = "could not be read (" + error + ")";
    } else if (auto parsed = plist::parse(bytes); !parsed) {
        logError("Error parsing cache property list. Error: " + parsed.error);
        problem = "is not a property list (" + parsed.error + ")";
    } else if (takeEntries(*parsed.value, entries, counts) != RootCheck::Ok) {
        problem = "is not a track info cache";
    }
    if (!problem.empty()) {
        std::string why;
        const fs::path aside = moveAside(file, why);
        if (aside.empty()) {
            saveBlocked_ = true;
            logError("Track info cache " + file.string() + " " + problem + " and could not be moved aside (" +
                     why + "); starting empty and not saving in this run");
        } else {
            logError("Track info cache " + file.string() + " " + problem + "; kept as " + aside.string() +
                     ", starting empty");
        }
        return;
    }
    logDropped(counts, file);
    validateEntries(entries, false);
    entries_ = std::move(entries);
}

void TrackInfoCache::validateEntries(Value::Dictionary& entries, bool stamp) {
    for (auto it = entries.begin(); it != entries.end();) {
        const std::optional<std::int64_t> seconds = fileModSeconds(it->first);
        if (!seconds || isStale(it->second, seconds)) {
            it = entries.erase(it);
            continue;
        }
        if (stamp) {
            it->second.set(kFileModDateKey, Value::date(double(*seconds)));
        }
        ++it;
    }
}

void TrackInfoCache::markChangedLocked() {
    lastChangeDate_ = now();
    ++changeCount_;
}

bool TrackInfoCache::changedSinceSaveLocked() const {
    return changeCount_ != savedChangeCount_;
}

Value TrackInfoCache::rootLocked() const {
    Value root = Value::dictionary();
    root.set(TrackCache_CacheInfoKey, TrackCache_CacheInfoValue);
    root.set(TrackCache_CacheKey, Value(entries_));
    return root;
}

Value::Dictionary* TrackInfoCache::entryForWriteLocked(std::string_view path,
                                                       std::optional<std::int64_t> fileSeconds) {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(path), Value::dictionary()).first;
    } else if (isStale(it->second, fileSeconds)) {
        // What was learned belongs to the file that was there before.
        it->second = Value::dictionary();
    }
    if (fileSeconds && !it->second.contains(kFileModDateKey)) {
        it->second.set(kFileModDateKey, Value::date(double(*fileSeconds)));
    }
    return &it->second.mutableDictionary();
}

std::optional<std::vector<float>> TrackInfoCache::beatTimesForPath(std::string_view path) {
    const auto seconds = fileModSeconds(std::string(path));
    return lock_.performBlock([&]() -> std::optional<std::vector<float>> {
        auto it = entries_.find(path);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        if (isStale(it->second, seconds)) {
            entries_.erase(it);
            markChangedLocked();
            return std::nullopt;
        }
        const Value* beats = it->second.find(kBeatTimesKey);
        return beats ? std::optional(toFloats(*beats)) : std::nullopt;
    });
}

std::optional<std::vector<float>> TrackInfoCache::cueTimesForPath(std::string_view path) {
    const auto seconds = fileModSeconds(std::string(path));
    return lock_.performBlock([&]() -> std::optional<std::vector<float>> {
        auto it = entries_.find(path);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        if (isStale(it->second, seconds)) {
            entries_.erase(it);
            markChangedLocked();
            return std::nullopt;
        }
        const Value* cues = it->second.find(kCueTimesKey);
        return cues ? std::optional(toFloats(*cues)) : std::nullopt;
    });
}

float TrackInfoCache::timeLengthForPath(std::string_view path) {
    return lock_.performBlock([&] {
        auto it = entries_.find(path);
        return it == entries_.end() ? 0.0f : float(it->second[kTimeLengthKey].toDouble());
    });
}

float TrackInfoCache::bpmForPath(std::string_view path) {
    return lock_.performBlock([&] {
        auto it = entries_.find(path);
        return it == entries_.end() ? 0.0f : float(it->second[kBPMKey].toDouble());
    });
}

bool TrackInfoCache::doesCacheExistForPath(std::string_view path) {
    return lock_.performBlock([&] { return entries_.find(path) != entries_.end(); });
}

void TrackInfoCache::setBeatTimes(std::span<const float> beatTimes, std::string_view path) {
    std::vector<float> beats;
    beats.reserve(beatTimes.size());
    std::copy_if(beatTimes.begin(), beatTimes.end(), std::back_inserter(beats),
                 [](float t) { return std::isfinite(t); });
    std::sort(beats.begin(), beats.end());
    Value::Array array(beats.begin(), beats.end());
    const auto seconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        (*entryForWriteLocked(path, seconds))[kBeatTimesKey] = Value(std::move(array));
        markChangedLocked();
    });
}

void TrackInfoCache::setCueTimes(std::span<const float> cueTimes, std::string_view path) {
    Value::Array array;
    for (std::size_t i = 0; i < cueTimes.size() && i < kCueCount; ++i) {
        array.emplace_back(std::isfinite(cueTimes[i]) ? cueTimes[i] : -1.0f);
    }
    const auto seconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        (*entryForWriteLocked(path, seconds))[kCueTimesKey] = Value(std::move(array));
        markChangedLocked();
    });
}

void TrackInfoCache::setTimeLength(float seconds, std::string_view path) {
    if (!std::isfinite(seconds)) {
        return;
    }
    const auto fileSeconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        (*entryForWriteLocked(path, fileSeconds))[kTimeLengthKey] = Value(seconds);
        markChangedLocked();
    });
}

void TrackInfoCache::setBPM(float bpm, std::string_view path) {
    if (!std::isfinite(bpm)) {
        return;
    }
    const auto fileSeconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        (*entryForWriteLocked(path, fileSeconds))[kBPMKey] = Value(bpm);
        markChangedLocked();
    });
}

void TrackInfoCache::clearCache() {
    lock_.performBlock([&] {
        entries_.clear();
        markChangedLocked();
    });
}

bool TrackInfoCache::writeLocked(const char* caller, bool refresh) {
    if (saveBlocked_) {
        return false;
    }
    if (!Paths::ensureDir(folder_)) {
        logError(std::string(caller) + " - error encountered setting up cache. Error: cannot create folder " +
                 folder_.string());
        retryNotBefore_ = now() + kSaveThrottleSeconds;
        return false;
    }
    if (refresh) {
        validateEntries(entries_, true);
    }
    std::string error;
    if (!plist::writeFile(folder_ / kCacheFileName, rootLocked(), plist::Format::Xml, &error)) {
        logError(std::string(caller) + " - could not write the track info cache. Error: " + error);
        retryNotBefore_ = now() + kSaveThrottleSeconds;
        return false;
    }
    lastSaveDate_ = now();
    savedChangeCount_ = changeCount_;
    return true;
}

void TrackInfoCache::process() {
    lock_.performBlock([&] {
        if (!changedSinceSaveLocked() || !lastSaveDate_) {
            return;
        }
        const double t = now();
        if (t - *lastSaveDate_ < kSaveThrottleSeconds || t < retryNotBefore_) {
            return;
        }
        writeLocked("process", true);
    });
}

bool TrackInfoCache::saveCacheNowForce(bool force) {
    return lock_.performBlock([&] {
        if (!force && !changedSinceSaveLocked()) {
            return false;
        }
        return writeLocked("saveCacheNowForce:", false);
    });
}

std::optional<fs::path> TrackInfoCache::cachePath() {
    if (!Paths::ensureDir(folder_)) {
        logError("cachePath - error encountered setting up cache. Error: cannot create folder " +
                 folder_.string());
        return std::nullopt;
    }
    return folder_ / kCacheFileName;
}

bool TrackInfoCache::exportCacheTo(const fs::path& destination, std::string* error) {
    // The export is written from memory, so it holds the current state even
    // when the cache's own file cannot be written.
    const Value root = lock_.performBlock([&] {
        writeLocked("saveCacheNowForce:", false);
        return rootLocked();
    });
    std::string why;
    if (!plist::writeFile(destination, root, plist::Format::Xml, &why)) {
        if (error) {
            *error = "The track info could not be exported to " + destination.string() + ": " + why;
        }
        return false;
    }
    return true;
}

TrackInfoCache::ImportResult TrackInfoCache::importCacheFrom(const fs::path& file, std::string* error) {
    std::string bytes;
    std::string why;
    if (!readWholeFile(file, bytes, why)) {
        logError("Error loading track info cache file. Error: " + why);
        if (error) {
            *error = "The file " + file.string() + " could not be read: " + why;
        }
        return ImportResult::Unreadable;
    }
    const plist::ParseResult parsed = plist::parse(bytes);
    if (!parsed) {
        logError("Error parsing cache property list. Error: " + parsed.error);
        if (error) {
            *error = "The file " + file.string() + " is not a property list: " + parsed.error;
        }
        return ImportResult::Unreadable;
    }
    Value::Dictionary entries;
    SanitizeCounts counts;
    if (takeEntries(*parsed.value, entries, counts) != RootCheck::Ok) {
        return ImportResult::NotATrackCache;
    }
    logDropped(counts, file);
    // Checking the files needs nothing of the cache, so it happens outside the lock.
    validateEntries(entries, false);
    lock_.performBlock([&] {
        entries_ = std::move(entries);
        lastSaveDate_ = kDistantPastSeconds;
        markChangedLocked();
    });
    return ImportResult::Imported;
}

void TrackInfoCache::runExportCacheDialog() {
    const auto destination = UserDialogs::savePanel({.title = "Export saved cue times",
                                                     .prompt = "Export",
                                                     .allowedFileTypes = {"plist"},
                                                     .canCreateDirectories = true});
    if (!destination) {
        return;
    }
    std::string error;
    if (!exportCacheTo(*destination, &error)) {
        UserDialogs::alert({.messageText = error, .informativeText = "", .defaultButton = "OK"});
    }
}

void TrackInfoCache::runImportCacheDialog() {
    const auto file = UserDialogs::openPanel({.title = "Import saved track cue times",
                                              .prompt = "Import",
                                              .allowedFileTypes = {"plist"},
                                              .canCreateDirectories = true});
    std::error_code ec;
    if (!file || !fs::exists(*file, ec)) {
        return;
    }
    std::string error;
    switch (importCacheFrom(*file, &error)) {
    case ImportResult::Imported:
        break;
    case ImportResult::Unreadable:
        UserDialogs::alert({.messageText = error, .informativeText = "", .defaultButton = "OK"});
        break;
    case ImportResult::NotATrackCache:
        UserDialogs::alert({.messageText = "This is not a valid Tarnwave track info file.",
                            .informativeText = "",
                            .defaultButton = "Okay"});
        break;
    }
}

std::size_t TrackInfoCache::entryCount() {
    return lock_.performBlock([&] { return entries_.size(); });
}

} // namespace tw
