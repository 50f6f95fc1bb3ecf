/*
 * Keeps what is known of each audio file (beat times, cue points, length, tempo) by path, in
 * memory and in a property-list file. Loading parses that file or, when it is damaged, salvages
 * entries from it and from a backup. The setters and the reads of beat and cue times compare the
 * audio file's modification time with the recorded one; after a change only set cue points stay,
 * to be tested against the audio when next read. Saves run in order under saveMutex_, copy the
 * entries under lock_ and write the copy with lock_ released.
 */
#include "model/TrackInfoCache.h"

#include "model/CommonData.h"
#include "model/ReadFile.h"
#include "model/UserDialogs.h"
#include "engine/api/AudioFileFacts.h"
#include "platform/Clock.h"
#include "platform/DamagedFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListSalvage.h"
#include "platform/UserNotice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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
    // stat follows symbolic links, so the time read is that of the target, not of the link.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::int64_t(st.st_mtim.tv_sec) - std::int64_t(kReferenceDateUnixSeconds);
}

// Integers pass at once, since only a real can hold infinity or NaN.
bool isFiniteNumber(const Value& v) {
    return v.isInteger() || (v.isReal() && std::isfinite(v.toDouble()));
}

// The array as floats when it holds at most maxCount finite numbers (in
// ascending order when asked) that stay finite as floats; else nullopt.
std::optional<std::vector<float>> floatArray(const Value& v, std::size_t maxCount, bool ascending) {
    // The size is tested before anything is reserved, so an oversized array costs no memory.
    if (!v.isArray() || v.size() > maxCount) {
        return std::nullopt;
    }
    std::vector<float> out;
    out.reserve(v.size());
    for (const Value& item : v.asArray()) {
        if (!isFiniteNumber(item)) {
            return std::nullopt;
        }
        // A double can be finite and still too large for a float: 1e39 lies above the float
        // maximum of about 3.4e38, hence the second test after the conversion. Order is compared
        // after rounding, so equal neighbours pass, while 2.0 followed by 1.5 refuses the whole
        // array.
        const auto f = float(item.toDouble());
        if (!std::isfinite(f) || (ascending && !out.empty() && f < out.back())) {
            return std::nullopt;
        }
        out.push_back(f);
    }
    return out;
}

// Zero is accepted. A negative number, one that is not finite or one that overflows a float gives
// nullopt, which entryFrom counts as a dropped field.
std::optional<float> nonNegativeFloat(const Value& v) {
    if (!isFiniteNumber(v) || v.toDouble() < 0.0 || !std::isfinite(float(v.toDouble()))) {
        return std::nullopt;
    }
    return float(v.toDouble());
}

Value arrayValue(const std::vector<float>& values) {
    return Value(Value::Array(values.begin(), values.end()));
}

void logDropped(std::size_t entries, std::size_t fields, const fs::path& file) {
    if (entries || fields) {
        platformLog(LogLevel::Warning, "Track info cache " + file.string() + ": dropped " +
                                           std::to_string(entries) + " malformed entries and " +
                                           std::to_string(fields) + " malformed fields");
    }
}

// True when the entry records a modification date older than the file's:
// the file has been replaced or changed since the entry was learned.
bool isStale(const std::optional<double>& recorded, std::optional<std::int64_t> fileSeconds) {
    // The recorded time is cut to whole seconds like the file's: 700.9 against a file at 700 is
    // not stale, against a file at 701 it is. When either time is missing, nothing can be compared
    // and the entry passes as current.
    return fileSeconds && recorded && std::floor(*recorded) < double(*fileSeconds);
}

// A cue point is set when its time is above 0 (unset ones are stored as -1).
bool isSetCue(float seconds) {
    return seconds > 0.0f;
}

bool hasSetCue(const std::shared_ptr<const std::vector<float>>& cues) {
    return cues && std::any_of(cues->begin(), cues->end(), isSetCue);
}

// True when a set cue point lies at or past `lengthSeconds`.
bool cueAtOrPast(const std::shared_ptr<const std::vector<float>>& cues, float lengthSeconds) {
    // The end itself counts as past: a cue point at 180.0 in a file of 180.0 seconds gives true.
    // Unset ones at -1 are passed over whatever the length, and a null array gives false.
    return cues && std::any_of(cues->begin(), cues->end(),
                               [&](float t) { return isSetCue(t) && t >= lengthSeconds; });
}

// What decoding says of the cue points of a file.
struct CueCheck {
    std::vector<bool> pastTheAudio;     // per cue point: the file holds no audio there
    std::optional<float> lengthSeconds; // the file's length, when the decoder states one
};

// Decodes at each set cue point of the file at `path`: a cue point where no
// audio comes is past its end. The test reads the audio itself, so a length
// estimated from the bit rate never removes a cue point. nullopt when the
// file cannot be decoded.
std::optional<CueCheck> checkCuesAgainstAudio(const std::string& path, const std::vector<float>& cues) {
    // Only set cue points are decoded at. The answers are then read by position, one per time
    // handed over and in the same order.
    std::vector<float> setCues;
    std::copy_if(cues.begin(), cues.end(), std::back_inserter(setCues), isSetCue);
    const std::optional<AudioAtTimes> found = checkAudioAtTimes(path, setCues);
    if (!found) {
        return std::nullopt;
    }
    CueCheck check;
    if (found->lengthSeconds) {
        check.lengthSeconds = float(*found->lengthSeconds);
    }
    std::size_t next = 0;
    for (const float cue : cues) {
        // `next` moves on only for a set cue point, because && skips the right side otherwise. Cue
        // points {-1, 12, -1, 300} ask about {12, 300}; the answers {false, true} become {false,
        // false, false, true}, one flag per original position.
        check.pastTheAudio.push_back(isSetCue(cue) && found->pastTheAudio[next++]);
    }
    return check;
}

// "3:07.5"
std::string minutesAndSeconds(float seconds) {
    char text[32];
    // Everything is cut, not rounded, so the seconds never show as 60: 187.5 gives 187, then 3
    // minutes, 07 seconds and 5 tenths, and 59.97 gives "0:59.9".
    const int whole = int(seconds);
    std::snprintf(text, sizeof text, "%d:%02d.%d", whole / 60, whole % 60, int((seconds - float(whole)) * 10.0f));
    return text;
}

enum class RootCheck { Ok, NotATrackCache };

// Finds the entries of a parsed cache file; NotATrackCache when the root is
// not a track cache or its paths are not a dictionary.
RootCheck takeEntries(const Value& root, const Value::Dictionary*& paths) {
    // The pointer handed back leads into `root`, which must outlive its use. It stays null on
    // refusal, and also for a valid root without entries, which entriesFrom reads as an empty
    // cache.
    paths = nullptr;
    // Only the presence of the info key is tested, not its value.
    if (!root.isDictionary() || !root.contains(TrackCache_CacheInfoKey)) {
        return RootCheck::NotATrackCache;
    }
    const Value* found = root.find(TrackCache_CacheKey);
    if (found && !found->isDictionary()) {
        return RootCheck::NotATrackCache;
    }
    paths = found ? &found->asDictionary() : nullptr;
    return RootCheck::Ok;
}

} // namespace

// Returns nullopt only when the value is not a dictionary. A malformed or unknown field is counted
// and left out while the other fields are kept, so one bad field does not cost the track its cue
// points.
std::optional<TrackInfoCache::Entry> TrackInfoCache::entryFrom(const Value& value,
                                                               std::size_t& droppedFields) {
    if (!value.isDictionary()) {
        return std::nullopt;
    }
    Entry entry;
    // The fields come in the dictionary's own order, so cuesUnchecked, which depends on both the
    // cue times and the length, can only be worked out after the loop.
    for (const auto& [key, field] : value.asDictionary()) {
        bool ok = false;
        if (key == kBeatTimesKey) {
            // Beat times have no size limit but must ascend; a single bad number drops the whole
            // field.
            if (auto beats = floatArray(field, std::numeric_limits<std::size_t>::max(), true)) {
                entry.beatTimes = std::make_shared<const std::vector<float>>(std::move(*beats));
                ok = true;
            }
        } else if (key == kCueTimesKey) {
            // Cue points may stand in any order, since each is known by its position. An array
            // longer than kCueCount is dropped whole, not shortened.
            if (auto cues = floatArray(field, kCueCount, false)) {
                entry.cueTimes = std::make_shared<const std::vector<float>>(std::move(*cues));
                ok = true;
            }
        } else if (key == kTimeLengthKey) {
            entry.timeLength = nonNegativeFloat(field);
            ok = entry.timeLength.has_value();
        } else if (key == kBPMKey) {
            entry.bpm = nonNegativeFloat(field);
            ok = entry.bpm.has_value();
        } else if (key == kFileModDateKey && field.isDate() && std::isfinite(field.toDateSeconds())) {
            entry.fileModDate = field.toDateSeconds();
            ok = true;
        }
        if (!ok) {
            ++droppedFields;
        }
    }
    // Nothing shows cue points without a length, or past it, to lie within the audio.
    entry.cuesUnchecked =
        hasSetCue(entry.cueTimes) && (!entry.timeLength || cueAtOrPast(entry.cueTimes, *entry.timeLength));
    return entry;
}

// Strips a stale entry down to its cue points and returns whether at least one of them is set. On
// false nothing worth keeping is left, and the callers erase or reset the entry.
bool TrackInfoCache::keepOnlyCues(Entry& entry, std::int64_t fileSeconds) {
    entry.beatTimes.reset();
    entry.timeLength.reset();
    entry.bpm.reset();
    // Takes over the file's new time, so that the entry no longer counts as stale and is not
    // stripped again at the next access.
    entry.fileModDate = double(fileSeconds);
    entry.cuesUnchecked = hasSetCue(entry.cueTimes);
    return entry.cuesUnchecked;
}

TrackInfoCache::Entries TrackInfoCache::entriesFrom(const Value::Dictionary* paths, const fs::path& file) {
    Entries entries;
    std::size_t droppedEntries = 0;
    std::size_t droppedFields = 0;
    if (paths) {
        for (const auto& [path, value] : *paths) {
            if (auto entry = entryFrom(value, droppedFields)) {
                // The hint only saves search time when the paths arrive sorted; the result is the
                // same in any order.
                entries.emplace_hint(entries.end(), path, std::move(*entry));
            } else {
                ++droppedEntries;
            }
        }
    }
    logDropped(droppedEntries, droppedFields, file);
    return entries;
}

// Fields that are not known are left out rather than written as zero, so a reload finds the same
// gaps. cuesUnchecked is not written either: entryFrom works it out again from the cue times and
// the length.
Value TrackInfoCache::rootFor(const Entries& entries) {
    Value::Dictionary paths;
    for (const auto& [path, e] : entries) {
        Value v = Value::dictionary();
        if (e.beatTimes) {
            v.set(kBeatTimesKey, arrayValue(*e.beatTimes));
        }
        if (e.cueTimes) {
            v.set(kCueTimesKey, arrayValue(*e.cueTimes));
        }
        if (e.timeLength) {
            v.set(kTimeLengthKey, *e.timeLength);
        }
        if (e.bpm) {
            v.set(kBPMKey, *e.bpm);
        }
        if (e.fileModDate) {
            v.set(kFileModDateKey, Value::date(*e.fileModDate));
        }
        paths.emplace_hint(paths.end(), path, std::move(v));
    }
    Value root = Value::dictionary();
    // takeEntries looks for this key; without it the next load would treat the file as damaged.
    root.set(TrackCache_CacheInfoKey, TrackCache_CacheInfoValue);
    root.set(TrackCache_CacheKey, Value(std::move(paths)));
    return root;
}

TrackInfoCache& TrackInfoCache::cache() {
    // Made once even when several threads ask together; never destroyed, so a
    // late caller during process exit still finds it.
    static TrackInfoCache* const instance = new TrackInfoCache(Paths::appDataDir() / kCacheFolderName);
    return *instance;
}

TrackInfoCache::TrackInfoCache(fs::path cacheFolder) : folder_(std::move(cacheFolder)) {
    // Before this cache writes anything: what writes killed mid-way left.
    plist::StaleTemporaries stale = plist::removeStaleTemporaries(folder_ / kCacheFileName);
    std::error_code ec;
    const fs::path backupTemporary = folder_ / (std::string(kBackupFileName) + ".new");
    // The size is read before the removal, as it is gone afterwards. The file is counted only when
    // both steps succeed.
    if (const std::uintmax_t size = fs::file_size(backupTemporary, ec); !ec && fs::remove(backupTemporary, ec)) {
        ++stale.files;
        stale.bytes += size;
    }
    if (stale.files > 0) {
        platformLog(LogLevel::Info, "Track info cache: removed " + std::to_string(stale.files) +
                                        " temporary files (" + std::to_string(stale.bytes) +
                                        " bytes) left by interrupted saves in " + folder_.string());
    }
    lock_.performBlock([&] {
        // An exception while loading is logged and does not stop the construction; the cache then
        // goes on with whatever entries_ holds.
        try {
            loadFileLocked();
        } catch (const std::exception& e) {
            logError(std::string("init - caught exception: ") + e.what());
        }
        // Start-up counts as a save, so the throttle of the Periodic save runs from here instead
        // of being over at once.
        lastSaveDate_ = now();
    });
    // Posted after the block above has released lock_, so an observer may call back into this
    // object.
    if (const std::optional<DamageReport> report = damageReport()) {
        Value info = Value::dictionary();
        info.set("message", report->message());
        info.set("detail", report->detail());
        NotificationCenter::defaultCenter().post(TrackInfoCacheRecoveredNotification, this, std::move(info));
    }
    // Registered last, so that the handler can only meet a cache whose loading is finished.
    terminateToken_ = NotificationCenter::defaultCenter().addObserver(
        ApplicationWillTerminateNotification, [this](const Notification&) { appWillTerminate(); });
}

TrackInfoCache::~TrackInfoCache() {
    // The handler holds `this`, so the observation ends before the members are destroyed.
    terminateToken_.reset();
}

// Expects lock_ to be held. A missing file is the normal first start and leaves the cache empty.
// With a file that cannot be used, the recovered entries take its place and damageReport_ is set.
void TrackInfoCache::loadFileLocked() {
    const fs::path file = folder_ / kCacheFileName;
    std::error_code ec;
    // symlink_status does not follow links, so a link to nowhere counts as present and ends up as
    // an unreadable file, not as a first start.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        return;
    }
    std::string problem;
    std::string bytes;
    std::string error;
    // Declared out here because `paths` points into its value and is still read by entriesFrom
    // after the if chain.
    plist::ParseResult parsed;
    const Value::Dictionary* paths = nullptr;
    if (!readWholeFile(file, bytes, error)) {
        logError("Error loading track info cache file. Error: " + error);
        problem = "could not be read (" + error + ")";
    } else if (parsed = plist::parse(bytes); !parsed) {
        logError("Error parsing cache property list. Error: " + parsed.error);
        problem = "is not a property list (" + parsed.error + ")";
    } else if (takeEntries(*parsed.value, paths) != RootCheck::Ok) {
        problem = "is not a track info cache";
    }
    if (!problem.empty()) {
        DamageReport report;
        report.problem = problem;
        // Works from the bytes already in memory and from the backup, so it does not matter that
        // the file is moved away afterwards.
        Entries recovered = recoverLocked(bytes, report);
        std::string why;
        const fs::path aside = moveDamagedFileAside(file, why);
        const std::string counts = std::to_string(report.fromDamagedFile) + " entries recovered from it and " +
                                   std::to_string(report.fromBackup) + " from " + kBackupFileName;
        // The damaged file still stands under the cache's own name. A save would replace it and
        // lose what could not be recovered, so saving stays off for this run.
        if (aside.empty()) {
            saveBlocked_ = true;
            logError("Track info cache " + file.string() + " " + problem + " and could not be moved aside (" +
                     why + "); " + counts + "; not saving in this run");
        } else {
            report.keptAs = aside;
            logError("Track info cache " + file.string() + " " + problem + "; kept as " + aside.string() + "; " +
                     counts);
        }
        entries_ = std::move(recovered);
        // With nothing recovered no change is marked, so recovery alone does not lead to an empty
        // file being written.
        if (!entries_.empty()) {
            // A whole file with what was recovered, soon.
            markChangedLocked();
            // Starts the cue delay, so that the Periodic save may run after kCueSaveDelaySeconds
            // without waiting for the throttle.
            cueChangePendingSince_ = now();
        }
        damageReport_ = std::move(report);
        return;
    }
    // The raw text is not needed any more; letting it go here keeps it from lying in memory beside
    // the parsed values and the new entries.
    bytes = std::string();
    Entries entries = entriesFrom(paths, file);
    // What this check strips or erases is not marked as changed, so it does not cause a write by
    // itself; it reaches the file with the next save.
    validateEntries(entries, false, UnreadableFiles::Keep);
    entries_ = std::move(entries);
}

// Collects the entries of the damaged file first and fills the gaps from the backup. The report
// receives both counts, which also appear in the log and in the words for the user.
TrackInfoCache::Entries TrackInfoCache::recoverLocked(const std::string& damagedBytes, DamageReport& report) {
    const fs::path file = folder_ / kCacheFileName;
    Entries fromFile;
    if (auto salvaged = plist::salvageXmlRecords(damagedBytes, TrackCache_CacheKey)) {
        fromFile = entriesFrom(&salvaged->entries, file);
        if (salvaged->damagedPlaces) {
            logError("Track info cache " + file.string() + ": damaged stretches passed over: " +
                     std::to_string(salvaged->damagedPlaces));
        }
    }
    validateEntries(fromFile, false, UnreadableFiles::Keep);
    // Counted after validation and before the backup's entries join, so the number covers just the
    // usable entries of the damaged file.
    report.fromDamagedFile = fromFile.size();

    // The copy of the save before: whole, or as far as it can be read.
    const fs::path backup = folder_ / kBackupFileName;
    std::string bytes;
    std::string error;
    std::error_code ec;
    Entries fromBackup;
    if (fs::exists(fs::symlink_status(backup, ec)) && readWholeFile(backup, bytes, error)) {
        const plist::ParseResult parsed = plist::parse(bytes);
        const Value::Dictionary* paths = nullptr;
        // Salvage is only the second choice, for a backup that does not parse or whose root is
        // refused. `paths` points into `parsed`, so the entries are built before this block ends.
        if (parsed && takeEntries(*parsed.value, paths) == RootCheck::Ok) {
            fromBackup = entriesFrom(paths, backup);
        } else if (auto salvaged = plist::salvageXmlRecords(bytes, TrackCache_CacheKey)) {
            fromBackup = entriesFrom(&salvaged->entries, backup);
        }
    }
    validateEntries(fromBackup, false, UnreadableFiles::Keep);
    // The damaged file is the newer: its entries win.
    for (auto& [path, entry] : fromBackup) {
        // try_emplace leaves an existing entry alone and reports true only for a real insertion.
        // If the damaged file gave tracks a and b and the backup holds b and c, then b keeps its
        // newer entry, c is added and fromBackup becomes 1.
        if (fromFile.try_emplace(path, std::move(entry)).second) {
            ++report.fromBackup;
        }
    }
    return fromFile;
}

// At start-up and at the periodic save an entry whose file cannot be read
// right now is kept as it is: the file may live on a drive that is not mounted
// yet, and its cue points belong to the DJ. An import asks for the entries of
// files that are there, and drops the others.
void TrackInfoCache::validateEntries(Entries& entries, bool stamp, UnreadableFiles unreadable) {
    // The loop has no step of its own: erase returns the following position, so each branch must
    // move `it` on itself.
    for (auto it = entries.begin(); it != entries.end();) {
        const std::optional<std::int64_t> seconds = fileModSeconds(it->first);
        if (!seconds) {
            it = unreadable == UnreadableFiles::Drop ? entries.erase(it) : std::next(it);
            continue;
        }
        if (isStale(it->second.fileModDate, seconds)) {
            // No stamp is needed on this path, since keepOnlyCues has already taken over the
            // file's time.
            it = keepOnlyCues(it->second, *seconds) ? std::next(it) : entries.erase(it);
            continue;
        }
        // Dates entries that had no date, and lowers a date newer than the file's. Recorded 900
        // with a file at 800 becomes 800, so a later change of the file to 850 is noticed; with
        // 900 left in place it would not be.
        if (stamp) {
            it->second.fileModDate = double(*seconds);
        }
        ++it;
    }
}

// Counts instead of setting a flag: the cache has unsaved changes while changeCount_ differs from
// savedChangeCount_, so a change made during a write is not taken for saved.
void TrackInfoCache::markChangedLocked() {
    lastChangeDate_ = now();
    ++changeCount_;
}

// Keeps the time of the first unsaved cue change. Changes at 100 and 103 both count from 100, so
// steady editing cannot put the save off again and again.
void TrackInfoCache::markCuesChangedLocked() {
    if (!cueChangePendingSince_) {
        cueChangePendingSince_ = now();
    }
}

// Finds or creates the entry that a setter is about to fill, and first clears it of data from an
// earlier state of the file. The reference points into entries_, so it may be used only while
// lock_ is held.
TrackInfoCache::Entry& TrackInfoCache::entryForWriteLocked(std::string_view path,
                                                           std::optional<std::int64_t> fileSeconds) {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(path), Entry{}).first;
    } else if (isStale(it->second.fileModDate, fileSeconds) && !keepOnlyCues(it->second, *fileSeconds)) {
        // What was learned belongs to the file that was there before.
        it->second = Entry{};
    }
    // Only a missing date is filled in. An entry whose file cannot be read stays undated, and
    // isStale does not apply to it until a date is recorded.
    if (fileSeconds && !it->second.fileModDate) {
        it->second.fileModDate = double(*fileSeconds);
    }
    return it->second;
}

std::optional<std::vector<float>> TrackInfoCache::timesForPath(std::string_view path, TimesField field) {
    // The file is looked at before lock_ is taken, so a slow drive does not hold up other threads.
    const auto seconds = fileModSeconds(std::string(path));
    bool check = false;
    auto times = lock_.performBlock([&]() -> std::shared_ptr<const std::vector<float>> {
        auto it = entries_.find(path);
        if (it == entries_.end()) {
            return nullptr;
        }
        if (isStale(it->second.fileModDate, seconds)) {
            // Marked in either case, because the stale entry is about to be stripped or erased.
            markChangedLocked();
            if (!keepOnlyCues(it->second, *seconds)) {
                entries_.erase(it);
                return nullptr;
            }
        }
        // A file that is not there now cannot be checked.
        check = field == &Entry::cueTimes && it->second.cuesUnchecked && seconds;
        // Hands out the shared array, which is const, so the copying at the end of the method
        // needs no lock. For beat times this is null once a stale entry has been stripped.
        return it->second.*field;
    });
    if (check) {
        // Decoding can take long and runs without lock_, so the entry may change in the meantime;
        // checkCues looks for that before it stores its result.
        times = checkCues(path, std::move(times));
    }
    return times ? std::optional(*times) : std::nullopt;
}

// `cues` must not be null. That holds because cuesUnchecked is raised only for entries with at
// least one set cue point.
std::shared_ptr<const std::vector<float>> TrackInfoCache::checkCues(std::string_view path,
                                                                    std::shared_ptr<const std::vector<float>> cues) {
    const std::optional<CueCheck> check = checkCuesAgainstAudio(std::string(path), *cues);
    if (!check) {
        return cues; // unchecked still; tried again at the next read
    }
    std::vector<float> removed;
    // The shared array is const and may be in use by other readers, so the changes go into a copy.
    std::vector<float> kept = *cues;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (check->pastTheAudio[i]) {
            removed.push_back(kept[i]);
            // Unset, not erased, so that the other cue points keep their positions: {12, 300, 40}
            // with no audio at 300 becomes {12, -1, 40}.
            kept[i] = -1.0f;
        }
    }
    auto result = lock_.performBlock([&]() -> std::shared_ptr<const std::vector<float>> {
        auto it = entries_.find(path);
        // Compares the pointers, not the times. Writers install a new array each time, and `cues`
        // keeps the old one alive so that its address cannot be reused; a different pointer
        // therefore means a write during the decoding.
        if (it == entries_.end() || it->second.cueTimes != cues) {
            // Changed meanwhile: the newer state stands.
            removed.clear();
            return it == entries_.end() ? nullptr : it->second.cueTimes;
        }
        Entry& entry = it->second;
        entry.cuesUnchecked = false;
        // Fills a missing length only; a known one is not overwritten. Once saved, the length also
        // spares the next run a new decoding, as entryFrom flags set cue points that have no
        // length.
        if (!entry.timeLength && check->lengthSeconds) {
            entry.timeLength = check->lengthSeconds;
            markChangedLocked();
        }
        if (!removed.empty()) {
            entry.cueTimes = std::make_shared<const std::vector<float>>(std::move(kept));
            markChangedLocked();
            markCuesChangedLocked();
        }
        return entry.cueTimes;
    });
    // Outside lock_, since the notice leaves this class. `removed` was emptied if the entry
    // changed meanwhile, so nothing is announced that was not done.
    if (!removed.empty()) {
        std::string times;
        for (const float t : removed) {
            times += (times.empty() ? "" : ", ") + minutesAndSeconds(t);
        }
        const std::string name = fs::path(path).filename().string();
        const bool one = removed.size() == 1;
        logError("Track info cache: " + std::string(path) + " changed; removed the cue points past its audio at " +
                 times);
        postUserNotice(this,
                       std::string(one ? "A cue point of “" : "Cue points of “") + name +
                           (one ? "” was removed." : "” were removed."),
                       "The file " + std::string(path) + " has changed since its cue points were set, and its audio "
                       "now ends before " + (one ? "the cue point at " : "the cue points at ") + times +
                           ". The other cue points were kept.");
    }
    return result;
}

std::optional<std::vector<float>> TrackInfoCache::beatTimesForPath(std::string_view path) {
    return timesForPath(path, &Entry::beatTimes);
}

// May decode the file, and so take a while, when its cue points are unchecked; reading beat times
// does not.
std::optional<std::vector<float>> TrackInfoCache::cueTimesForPath(std::string_view path) {
    return timesForPath(path, &Entry::cueTimes);
}

// Reads memory only and does not look at the file. 0 stands both for a track without an entry and
// for an entry without a length.
float TrackInfoCache::timeLengthForPath(std::string_view path) {
    return lock_.performBlock([&] {
        auto it = entries_.find(path);
        return it == entries_.end() ? 0.0f : it->second.timeLength.value_or(0.0f);
    });
}

float TrackInfoCache::bpmForPath(std::string_view path) {
    return lock_.performBlock([&] {
        auto it = entries_.find(path);
        return it == entries_.end() ? 0.0f : it->second.bpm.value_or(0.0f);
    });
}

// True for an entry of whatever content, even one that holds nothing but a length.
bool TrackInfoCache::doesCacheExistForPath(std::string_view path) {
    return lock_.performBlock([&] { return entries_.find(path) != entries_.end(); });
}

void TrackInfoCache::setBeatTimes(std::span<const float> beatTimes, std::string_view path) {
    std::vector<float> beats;
    beats.reserve(beatTimes.size());
    // NaN must go before the sort, because it breaks the ordering std::sort relies on. Finite,
    // ascending times are also what floatArray demands at the next load; otherwise the whole field
    // would be dropped.
    std::copy_if(beatTimes.begin(), beatTimes.end(), std::back_inserter(beats),
                 [](float t) { return std::isfinite(t); });
    std::sort(beats.begin(), beats.end());
    auto shared = std::make_shared<const std::vector<float>>(std::move(beats));
    const auto seconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        entryForWriteLocked(path, seconds).beatTimes = std::move(shared);
        markChangedLocked();
    });
}

void TrackInfoCache::setCueTimes(std::span<const float> cueTimes, std::string_view path) {
    std::vector<float> cues;
    // Times beyond kCueCount are ignored, as entryFrom would refuse a longer array when the file
    // is read again.
    for (std::size_t i = 0; i < cueTimes.size() && i < kCueCount; ++i) {
        // A time that is not finite becomes an unset cue point instead of being skipped, so later
        // ones keep their places: {5, NaN, 9} is stored as {5, -1, 9}.
        cues.push_back(std::isfinite(cueTimes[i]) ? cueTimes[i] : -1.0f);
    }
    auto shared = std::make_shared<const std::vector<float>>(std::move(cues));
    const auto seconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        Entry& entry = entryForWriteLocked(path, seconds);
        // Compares the times themselves, before `shared` is moved away. Setting equal cue points
        // again still counts as a change to save, but does not start the cue delay.
        const bool changed = !entry.cueTimes || *entry.cueTimes != *shared;
        entry.cueTimes = std::move(shared);
        // Set on the audio that plays now.
        entry.cuesUnchecked = false;
        markChangedLocked();
        if (changed && !cueChangePendingSince_) {
            cueChangePendingSince_ = now();
        }
    });
}

void TrackInfoCache::setTimeLength(float seconds, std::string_view path) {
    // Infinity or NaN would not survive a reload, because nonNegativeFloat refuses them.
    if (!std::isfinite(seconds)) {
        return;
    }
    const auto fileSeconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        Entry& entry = entryForWriteLocked(path, fileSeconds);
        entry.timeLength = seconds;
        // The flag can only be raised here. A cue point at 200 with a new length of 180 raises it,
        // and a later length of 240 does not lower it; that takes a check of the audio or newly
        // set cue points.
        entry.cuesUnchecked = entry.cuesUnchecked || cueAtOrPast(entry.cueTimes, seconds);
        markChangedLocked();
    });
}

void TrackInfoCache::setBPM(float bpm, std::string_view path) {
    if (!std::isfinite(bpm)) {
        return;
    }
    const auto fileSeconds = fileModSeconds(std::string(path));
    lock_.performBlock([&] {
        entryForWriteLocked(path, fileSeconds).bpm = bpm;
        markChangedLocked();
    });
}

void TrackInfoCache::clearCache() {
    lock_.performBlock([&] {
        // Only memory is emptied here. The file keeps the old entries until the next save, which
        // first turns that file into the backup.
        entries_.clear();
        markChangedLocked();
        // The DJ's cue points go with it: written as soon as a cue change would be.
        if (!cueChangePendingSince_) {
            cueChangePendingSince_ = now();
        }
    });
}

bool TrackInfoCache::save(const char* caller, SaveKind kind) {
    std::string failure;
    bool written = false;
    {
        // Held from the snapshot to the end of the write, so that an older snapshot cannot land on
        // top of a newer one. lock_ is taken inside it, so code that holds lock_ must not call
        // save.
        std::lock_guard order(saveMutex_);
        written = saveOrdered(caller, kind, failure);
    }
    // Told after saveMutex_ has been released, so the notice does not hold up another save.
    if (!failure.empty()) {
        postUserNotice(this, "Your cue points and track info could not be saved.", failure);
    }
    return written;
}

bool TrackInfoCache::saveOrdered(const char* caller, SaveKind kind, std::string& failure) {
    const fs::path file = folder_ / kCacheFileName;
    // Words for the DJ on the first failure of a run; under lock_.
    auto tellFailure = [&](const std::string& why) {
        // After one notice further failures go only to the log, until a successful write resets
        // the flag.
        if (!failureTold_) {
            failureTold_ = true;
            failure = "Writing " + file.string() + " failed: " + causeOfFileError(why) +
                      ". The changes are kept while Tarnwave runs and saving is tried again every " +
                      std::to_string(int(kSaveThrottleSeconds)) +
                      " seconds; make room on the disk so that they are not lost when Tarnwave quits.";
        }
    };
    Entries snapshot;
    std::uint64_t snapshotCount = 0;
    bool folderMissing = false;
    std::optional<double> cuesPendingSince;
    const bool proceed = lock_.performBlock([&] {
        if (saveBlocked_) {
            return false;
        }
        const bool changed = changeCount_ != savedChangeCount_;
        const double t = now();
        bool throttleOver = false;
        switch (kind) {
        case SaveKind::Periodic: {
            // Two ways lead to a Periodic write: the throttle since the last save is over, or a
            // cue change has waited kCueSaveDelaySeconds. Both need an unsaved change, and neither
            // gets past retryNotBefore_ after a failure. IfChanged and Forced ignore all these
            // times.
            throttleOver = lastSaveDate_ && t - *lastSaveDate_ >= kSaveThrottleSeconds;
            const bool cuesDue = cueChangePendingSince_ && t - *cueChangePendingSince_ >= kCueSaveDelaySeconds;
            if (!changed || (!throttleOver && !cuesDue) || t < retryNotBefore_) {
                return false;
            }
            break;
        }
        case SaveKind::IfChanged:
            if (!changed) {
                return false;
            }
            break;
        case SaveKind::Forced:
            break;
        }
        if (!Paths::ensureDir(folder_)) {
            folderMissing = true;
            // Returns before the pending cue time is touched, so the cue change stays due for the
            // next try.
            retryNotBefore_ = t + kSaveThrottleSeconds;
            tellFailure("cannot create the folder " + folder_.string());
            return false;
        }
        // Checking every file waits for the throttle: a save for cue points
        // only writes.
        if (kind == SaveKind::Periodic && throttleOver) {
            // Runs before the snapshot, so what it strips or stamps is part of this very write and
            // needs no change mark of its own.
            validateEntries(entries_, true, UnreadableFiles::Keep);
        }
        snapshot = entries_; // cheap: the arrays are shared
        // Taken together with the snapshot under one lock, so the number describes exactly the
        // entries about to be written.
        snapshotCount = changeCount_;
        cuesPendingSince = cueChangePendingSince_;
        // Cleared now and not after the write, so that a cue change made while the file is being
        // written starts a delay of its own.
        cueChangePendingSince_.reset();
        return true;
    });
    if (folderMissing) {
        logError(std::string(caller) + " - error encountered setting up cache. Error: cannot create folder " +
                 folder_.string());
    }
    if (!proceed) {
        return false;
    }
    std::string error;
    // Must come before the write, while the file still holds the previous save.
    keepBackup();
    const bool written = plist::writeFile(file, rootFor(snapshot), plist::Format::Xml, &error);
    lock_.performBlock([&] {
        if (written) {
            lastSaveDate_ = now();
            // Records the number of the snapshot, not the current one. If the snapshot had 5 and a
            // setter made it 6 during the write, 5 is stored and the cache still counts as
            // changed.
            savedChangeCount_ = snapshotCount;
            failureTold_ = false;
        } else {
            retryNotBefore_ = now() + kSaveThrottleSeconds;
            // Gives back the waiting time taken with the snapshot, unless a cue change during the
            // write has set a new one.
            if (!cueChangePendingSince_) {
                cueChangePendingSince_ = cuesPendingSince;
            }
            tellFailure(error);
        }
    });
    if (!written) {
        logError(std::string(caller) + " - could not write the track info cache. Error: " + error);
    }
    return written;
}

void TrackInfoCache::keepBackup() {
    const fs::path file = folder_ / kCacheFileName;
    const fs::path backup = folder_ / kBackupFileName;
    const fs::path temporary = folder_ / (std::string(kBackupFileName) + ".new");
    std::error_code ec;
    // After a damaged file was moved aside there is nothing to keep, and the earlier backup stays
    // as it is. A symbolic link is not backed up either.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
        return;
    }
    // A second name for the current file (a copy where links are not
    // possible), then put in place at once: the backup is always whole.
    fs::remove(temporary, ec);
    // link fails when the target name exists, which is why a leftover temporary is removed first.
    // Both names share the same data, so the backup holds the earlier save only as long as
    // plist::writeFile puts a new file in place instead of writing into the old one.
    if (::link(file.c_str(), temporary.c_str()) != 0) {
        fs::copy_file(file, temporary, ec);
        if (ec) {
            platformLog(LogLevel::Warning, "Track info cache: no backup kept: " + ec.message());
            // A copy that broke off must not stay behind; the existing backup has not been
            // touched.
            fs::remove(temporary, ec);
            return;
        }
    }
    // rename replaces the old backup in one step. If both names already lead to the same file, as
    // after a write that failed, POSIX rename reports success and changes nothing; the temporary
    // name is then removed at the next save or start.
    if (std::rename(temporary.c_str(), backup.c_str()) != 0) {
        platformLog(LogLevel::Warning, std::string("Track info cache: no backup kept: ") + std::strerror(errno));
        fs::remove(temporary, ec);
    }
}

// The result can be ignored: a save that is refused or fails leaves the changes marked, so a later
// call takes them up.
void TrackInfoCache::process() {
    save("process", SaveKind::Periodic);
}

// Even without `force` neither the throttle nor the wait after a failure applies. False means that
// nothing was written, be it for lack of changes or because of an error.
bool TrackInfoCache::saveCacheNowForce(bool force) {
    return save("saveCacheNowForce:", force ? SaveKind::Forced : SaveKind::IfChanged);
}

// Makes sure that the folder exists, but says nothing of the file, which may not have been written
// yet.
std::optional<fs::path> TrackInfoCache::cachePath() {
    if (!Paths::ensureDir(folder_)) {
        logError("cachePath - error encountered setting up cache. Error: cannot create folder " +
                 folder_.string());
        return std::nullopt;
    }
    return folder_ / kCacheFileName;
}

bool TrackInfoCache::exportCacheTo(const fs::path& destination, std::string* error) {
    saveCacheNowForce(true);
    // The export is written from memory, so it holds the current state even
    // when the cache's own file cannot be written.
    const Entries snapshot = lock_.performBlock([&] { return entries_; });
    std::string why;
    if (!plist::writeFile(destination, rootFor(snapshot), plist::Format::Xml, &why)) {
        if (error) {
            *error = "The track info could not be exported to " + destination.string() + ": " + why;
        }
        return false;
    }
    return true;
}

// Replaces the whole cache instead of merging into it, and touches it only once the file has been
// read and accepted. `error` is filled in for Unreadable alone; for NotATrackCache the caller
// needs words of its own.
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
    const Value::Dictionary* paths = nullptr;
    if (takeEntries(*parsed.value, paths) != RootCheck::Ok) {
        return ImportResult::NotATrackCache;
    }
    Entries entries = entriesFrom(paths, file);
    // Checking the files needs nothing of the cache, so it happens outside the lock.
    validateEntries(entries, false, UnreadableFiles::Drop);
    lock_.performBlock([&] {
        entries_ = std::move(entries);
        // Together with the cleared retry time and the change mark, this lets the next Periodic
        // save through at once. As the throttle then counts as over, that save also stamps the
        // imported entries with their files' dates.
        lastSaveDate_ = kDistantPastSeconds;
        retryNotBefore_ = 0.0;
        markChangedLocked();
    });
    return ImportResult::Imported;
}

void TrackInfoCache::runExportCacheDialog() {
    const auto destination = UserDialogs::savePanel({.title = "Export saved cue times",
                                                     .prompt = "Export",
                                                     .allowedFileTypes = {"plist"},
                                                     .allowedFileTypesName = "",
                                                     .allowsOtherFileTypes = false,
                                                     .canCreateDirectories = true,
                                                     .chooseDirectories = false,
                                                     .startDirectory = {}});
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
                                              .allowedFileTypesName = "",
                                              .allowsOtherFileTypes = false,
                                              .canCreateDirectories = true,
                                              .chooseDirectories = false,
                                              .startDirectory = {}});
    std::error_code ec;
    // A file that has vanished since it was chosen is treated like a cancelled dialog. The
    // error_code form keeps exists from throwing.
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

// Returns a copy made under lock_, so the caller can read it freely. It is empty when loading
// found no damage.
std::optional<TrackInfoCache::DamageReport> TrackInfoCache::damageReport() {
    return lock_.performBlock([&] { return damageReport_; });
}

std::string TrackInfoCache::DamageReport::message() const {
    return "The saved track info (cue points, beats and lengths) was damaged.";
}

std::string TrackInfoCache::DamageReport::detail() const {
    std::string text;
    const std::size_t n = recovered();
    if (n == 0) {
        text = "Nothing could be recovered from it.";
    } else {
        text = "The saved info of " + std::to_string(n) + (n == 1 ? " track was" : " tracks was") + " recovered";
        // The split is named only when the backup added something: 5 and 2 give "(5 from the
        // damaged file, 2 from the copy of the save before)".
        if (fromBackup > 0) {
            text += " (" + std::to_string(fromDamagedFile) + " from the damaged file, " +
                    std::to_string(fromBackup) + " from the copy of the save before)";
        }
        text += ".";
    }
    // An empty keptAs goes with saveBlocked_, which loadFileLocked sets in the same case, hence
    // the sentence about not saving.
    if (keptAs.empty()) {
        text += " The damaged file could not be moved aside, so the track info will not be saved until "
                "Tarnwave starts again.";
    } else {
        text += " The damaged file was kept as " + keptAs.string() + ".";
    }
    return text;
}

} // namespace tw
