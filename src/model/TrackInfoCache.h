#pragma once

// TrackInfoCache: what the program has learned about each audio file — beat
// times, the four cue points, length and BPM — kept in memory and in the
// property list "TrackInfoCache.plist", keyed by the file's full path exactly
// as given.
//
// Threads: every member may be called from any thread except the audio
// callbacks. `lock_` guards the entries, the save dates and counters; every
// operation runs inside it and no operation calls another under it. File
// attributes are read outside the lock where a single path is concerned;
// loading and validating the whole cache happen under it. A save copies the
// entries under the lock and serialises and writes them outside it, under
// `saveMutex_` (taken first), so lookups never wait for the disk. The
// background loading thread calls process(); the main thread runs the dialogs
// and the save at quit.
//
// Sound behaviour beyond the plain store:
// - A cache file that cannot be read or parsed, or that is not a track cache,
//   is moved aside (never overwritten). The cache starts with what can still
//   be read: the entries of the damaged file up to its damage, and for the
//   other paths those of the copy kept from the save before the last one.
//   The load's report says so, and TrackInfoCacheRecoveredNotification is
//   posted (on the loading thread) for the window to tell the DJ. When the
//   damaged file cannot be moved aside, nothing is saved in this run.
// - Each write first keeps the file it replaces as kBackupFileName.
// - Cue points are what the DJ made by hand: a change of cues reaches the
//   file at the first periodic pass kCueSaveDelaySeconds after it (several
//   changes in that time make one write), without the throttle that holds
//   back the analysis's beats, lengths and BPMs.
// - Entries read from a file or an import are checked field by field;
//   malformed fields are dropped, so the engine never gets garbage beats, and
//   no NaN or infinity is ever written.
// - Modification dates are compared in whole seconds. An entry remembers the
//   modification date of its file from its first write. Once the file
//   changes (new audio, or only new tags or a new date), what was learned from
//   the audio — beats, length, BPM — is dropped, to be learned again (at the
//   next save, start, beat or cue read, or write), but the cue points stay:
//   they are the DJ's own work. Cue points that nothing shows to lie within
//   the audio (after such a change, or a length shorter than a cue) are
//   checked when they are next read: a cue where the file holds no more audio
//   is removed, and the DJ is told once (a UserNoticeNotification). Entries of
//   files that cannot be read (a drive not mounted) are kept as they are.
// - A write that fails (a full disk) is told to the DJ once, with what was
//   not saved and why (a UserNoticeNotification, posted on the saving thread
//   with no lock held); the periodic pass tries again every
//   kSaveThrottleSeconds until it succeeds, and after a success the next
//   failure is told again.
// - Temporary files of writes killed before their rename are removed when
//   the cache is made (see plist::removeStaleTemporaries).

#include "model/QYSimpleLock.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Root keys and the version of the file.
inline constexpr const char* TrackCache_CacheInfoKey = "tarnwave_track_cache_version";
inline constexpr const char* TrackCache_CacheInfoValue = "1.0";
inline constexpr const char* TrackCache_CacheKey = "tarnwave_cache_paths";

// Posted once, on the thread that loads the cache, when its file was damaged;
// the info is a dictionary: "message" and "detail", the words for the DJ.
inline constexpr const char* TrackInfoCacheRecoveredNotification = "TWTrackInfoCacheRecoveredNotification";

class TrackInfoCache {
public:
    static constexpr const char* kCacheFileName = "TrackInfoCache.plist";
    static constexpr const char* kCacheFolderName = "Cache";
    // The file as it was before the last write.
    static constexpr const char* kBackupFileName = "TrackInfoCache.backup.plist";
    // Entry keys.
    static constexpr const char* kBeatTimesKey = "BeatTimes";
    static constexpr const char* kCueTimesKey = "CueTimes";
    static constexpr const char* kTimeLengthKey = "TimeLength";
    static constexpr const char* kBPMKey = "BPM";
    static constexpr const char* kFileModDateKey = "FileModDate";
    static constexpr std::size_t kCueCount = 4;
    // At most one periodic write per this many seconds, however often entries change.
    static constexpr double kSaveThrottleSeconds = 20.0;
    // A change of cue points is written this long after it; a crash loses at
    // most this much (plus one pass of the loading thread) of the DJ's cues.
    static constexpr double kCueSaveDelaySeconds = 1.0;

    // What loading the file found when it was damaged.
    struct DamageReport {
        std::filesystem::path keptAs;      // the damaged file, moved aside (empty: left in place)
        std::string problem;               // what is wrong with it
        std::size_t fromDamagedFile = 0;   // entries read from the damaged file
        std::size_t fromBackup = 0;        // further entries taken from the backup
        std::size_t recovered() const { return fromDamagedFile + fromBackup; }
        // The words for the DJ.
        std::string message() const;
        std::string detail() const;
    };

    // The process-wide cache in Paths::appDataDir()/"Cache", made and loaded on first use.
    static TrackInfoCache& cache();

    // A cache whose file lies in `cacheFolder` (created when first saved);
    // loads the file when it exists and observes the application's quit notice.
    explicit TrackInfoCache(std::filesystem::path cacheFolder);
    ~TrackInfoCache();
    TrackInfoCache(const TrackInfoCache&) = delete;
    TrackInfoCache& operator=(const TrackInfoCache&) = delete;

    // Readers; nullopt or 0 when nothing is known for the path.
    std::optional<std::vector<float>> beatTimesForPath(std::string_view path);
    std::optional<std::vector<float>> cueTimesForPath(std::string_view path);
    float timeLengthForPath(std::string_view path);
    float bpmForPath(std::string_view path);
    bool doesCacheExistForPath(std::string_view path);

    // Writers: store the value in the path's entry (made when missing) and mark
    // the cache changed; nothing is written to disk here. Non-finite beat times
    // are left out and the beats sorted; a non-finite cue is stored as -1 (not
    // set); only the first four cues are kept; a non-finite length or BPM is not stored.
    void setBeatTimes(std::span<const float> beatTimes, std::string_view path);
    void setCueTimes(std::span<const float> cueTimes, std::string_view path);
    void setTimeLength(float seconds, std::string_view path);
    void setBPM(float bpm, std::string_view path);

    // Removes every entry; the empty state reaches the file at the next save.
    void clearCache();

    // The periodic save: writes when something changed since the last write and
    // at least kSaveThrottleSeconds have passed since it, dropping entries whose
    // files are gone or changed and recording the others' modification dates.
    void process();
    // Writes now: when something changed since the last write, or always when
    // forced. Answers true when the file was written.
    bool saveCacheNow() { return saveCacheNowForce(false); }
    bool saveCacheNowForce(bool force);
    void appWillTerminate() { saveCacheNow(); }

    // The cache file's path, creating its folder; nullopt when the folder cannot be made.
    std::optional<std::filesystem::path> cachePath();

    // Export: saves now, then writes the cache to `destination` atomically
    // (replacing a file there). False with error filled on failure.
    bool exportCacheTo(const std::filesystem::path& destination, std::string* error = nullptr);

    enum class ImportResult { Imported, Unreadable, NotATrackCache };
    // Import: the file's entries replace every current one (entries of missing or
    // changed files left out); counts as a change, written at the next pass.
    // Unreadable: error holds why. NotATrackCache: the cache is unchanged.
    ImportResult importCacheFrom(const std::filesystem::path& file, std::string* error = nullptr);

    // The dialogs of the application menu, through UserDialogs (main thread).
    void runExportCacheDialog();
    void runImportCacheDialog();

    std::size_t entryCount();
    // Set when the file was damaged at load; nullopt otherwise.
    std::optional<DamageReport> damageReport();

private:
    // One path's entry; an empty field has not been learned. The arrays are
    // shared immutable copies, so that a snapshot for saving costs little.
    struct Entry {
        std::shared_ptr<const std::vector<float>> beatTimes;
        std::shared_ptr<const std::vector<float>> cueTimes;
        std::optional<float> timeLength;
        std::optional<float> bpm;
        std::optional<double> fileModDate; // seconds since the reference date
        // Set while nothing shows that the cue points lie within the file's
        // audio; kept in memory only (read back from the fields, see entryFrom).
        bool cuesUnchecked = false;
    };
    using Entries = std::map<std::string, Entry, std::less<>>;
    enum class SaveKind { Periodic, IfChanged, Forced };

    // What validateEntries does with an entry whose file cannot be read.
    enum class UnreadableFiles { Keep, Drop };
    // Removes entries of files changed after their recorded date, and with
    // UnreadableFiles::Drop those of files that cannot be read; with `stamp`
    // records the current date on the rest.
    static void validateEntries(Entries& entries, bool stamp, UnreadableFiles unreadable);
    // After the entry's file changed (now dated `fileSeconds`): drops what was
    // learned from the audio and keeps the cue points, unchecked. False when
    // no cue point is set, so that nothing is worth keeping.
    static bool keepOnlyCues(Entry& entry, std::int64_t fileSeconds);
    static Value rootFor(const Entries& entries);
    static std::optional<Entry> entryFrom(const Value& value, std::size_t& droppedFields);
    // The entries of a file's path dictionary (none for null), malformed
    // ones left out and their count logged against `file`.
    static Entries entriesFrom(const Value::Dictionary* paths, const std::filesystem::path& file);

    void loadFileLocked();
    // The entries of a damaged file that can be read, merged with those of
    // the backup for the other paths.
    Entries recoverLocked(const std::string& damagedBytes, DamageReport& report);
    // Keeps the current file as the backup before it is replaced.
    void keepBackup();
    // Writes the file when `kind` says so. The entries are copied under the
    // lock and written outside it; saveMutex_ keeps saves in order.
    bool save(const char* caller, SaveKind kind);
    Entry& entryForWriteLocked(std::string_view path, std::optional<std::int64_t> fileModSeconds);
    // The beat or cue list of the path's entry; an entry whose file changed
    // after its recorded date is dropped and answers nothing.
    using TimesField = std::shared_ptr<const std::vector<float>> Entry::*;
    std::optional<std::vector<float>> timesForPath(std::string_view path, TimesField field);
    // For an entry whose cue points are unchecked: finds the cues past the end
    // of the file's audio (decoding outside the lock), removes them and tells
    // the DJ. Answers the cue points as they stand afterwards.
    std::shared_ptr<const std::vector<float>> checkCues(std::string_view path,
                                                        std::shared_ptr<const std::vector<float>> cues);
    void markChangedLocked();
    // Marks a change of cue points to be written within kCueSaveDelaySeconds.
    void markCuesChangedLocked();
    // The writing part of save(), under saveMutex_; fills `failure` with the
    // words for the DJ when a failed write is the first of a run.
    bool saveOrdered(const char* caller, SaveKind kind, std::string& failure);

    const std::filesystem::path folder_;
    std::mutex saveMutex_; // taken before lock_, held for a whole save
    QYSimpleLock lock_;
    Entries entries_;
    std::optional<double> lastChangeDate_;
    std::optional<double> lastSaveDate_;
    // Every change counts up; the file holds the state of savedChangeCount_.
    // (Counting rather than comparing dates: a change in the same clock tick as
    // a save must still reach the file.)
    std::uint64_t changeCount_ = 0;
    std::uint64_t savedChangeCount_ = 0;
    // A failed write is retried no sooner than this (seconds since the reference date).
    double retryNotBefore_ = 0.0;
    // Set when an unreadable cache file could not be moved aside: saving would destroy it.
    bool saveBlocked_ = false;
    // Set when the DJ has been told of the current run of failed writes.
    bool failureTold_ = false;
    // When the oldest cue change not yet written was made; nullopt when none waits.
    std::optional<double> cueChangePendingSince_;
    std::optional<DamageReport> damageReport_;
    NotificationCenter::Token terminateToken_; // last: released first
};

} // namespace tw
