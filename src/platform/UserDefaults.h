#pragma once

// UserDefaults: the program's settings store, a dictionary of Values kept in a
// property-list file.
//
// Lookups answer the stored value, else the registered default, else the
// neutral value for the asked type (a wrongly typed value also answers the
// neutral value). Every change made with set() is written to disk at once,
// atomically; a change made with setWithoutSaving() waits for the next save,
// which saveSnapshot() can make on a worker thread. Thread-safe: every member
// may be called from any thread except the audio callbacks.
//
// Nothing the DJ set is lost without a word:
// - A file that cannot be parsed is moved aside (never overwritten); the
//   store starts with every entry that can still be read from it (the others
//   answer their defaults), and damageReport() holds the words for the window.
// - A write that fails (a full disk, a folder that cannot be made) posts a
//   UserNoticeNotification once, saying what was not saved and why; the
//   changes stay in memory and the write is tried again every
//   kSaveRetrySeconds on the main thread until it succeeds. After a success
//   the next failure is told again.
// - Temporary files left by writes killed mid-way are removed when the store
//   is made.

#include "platform/MainThread.h"
#include "platform/Value.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class UserDefaults {
public:
    // A failed write is tried again this long after it.
    static constexpr double kSaveRetrySeconds = 10.0;

    // What loading found when the file was damaged.
    struct DamageReport {
        std::filesystem::path file;
        std::filesystem::path keptAs; // the damaged file, moved aside (empty: left in place)
        std::string problem;          // what is wrong with it
        std::size_t recovered = 0;    // settings read from it all the same
        std::size_t damagedPlaces = 0;
        // The words for the DJ.
        std::string message() const;
        std::string detail() const;
    };

    // An empty path keeps the store in memory only.
    explicit UserDefaults(std::filesystem::path file = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide store, in Paths::appConfigDir()/"Preferences.plist".
    static UserDefaults& standard();
    // Tests point the process-wide store elsewhere (an empty path: in memory).
    static void resetStandard(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Registered defaults answer lookups of keys that hold no stored value;
    // they are never written to disk. Later registrations override earlier ones.
    void registerDefaults(const Value::Dictionary& defaults);

    Value object(std::string_view key) const;  // null when absent
    bool contains(std::string_view key) const; // stored or registered
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const { return float(doubleForKey(key)); }
    std::string stringForKey(std::string_view key) const;
    Value::Array arrayForKey(std::string_view key) const;
    Value::Dictionary dictionaryForKey(std::string_view key) const;
    Value::Data dataForKey(std::string_view key) const;

    // Stores a value (a null Value removes the key) and saves.
    void set(std::string_view key, Value value);
    void remove(std::string_view key);
    // Stores a value (null removes the key) without writing the file: for
    // controls that change many times a second; a later save writes it.
    void setWithoutSaving(std::string_view key, Value value);
    // True while a change has not reached the file.
    bool hasUnsavedChanges() const;

    // Writes the stored values now. Returns false (and fills error) on failure.
    bool save(std::string* error = nullptr);
    // The same for a worker thread: the values are copied under the lock and
    // written outside it, so readers and writers on other threads never wait
    // for the disk. A copy older than one already written is not written.
    bool saveSnapshot(std::string* error = nullptr);
    // Re-reads the file, dropping unsaved changes. A missing file reads as empty.
    // Returns false when the file existed but was unreadable (it is then moved aside).
    bool reload();

    // Set when the file was damaged at the last load; nullopt otherwise.
    std::optional<DamageReport> damageReport() const;

private:
    Value lookup(std::string_view key) const;
    // Stores or (a null value) removes one key under the held lock; false when
    // removing a key that was not there, which changes nothing.
    bool storeLocked(std::string_view key, Value value);
    // Writes `values` (generation `generation`) unless a newer one is on disk.
    // Called with writeMutex_ held. A failure sets `failure` (when given) to
    // be handed to afterFailedWrite once the locks are released.
    struct WriteFailure {
        std::string error;
        bool first = false; // the first of a run of failures: tell the DJ
        bool retry = false; // a retry is to be scheduled
    };
    bool writeLocked(const Value::Dictionary& values, std::uint64_t generation, std::string* error,
                     WriteFailure* failure);
    // Tells the DJ of the first failure of a run and schedules the retry;
    // called with no lock held.
    void afterFailedWrite(const WriteFailure& failure);
    void retrySave();
    // Reads file_ into stored_. On failure fills warning (to be logged once the
    // lock is released) and moves the unreadable file aside.
    bool loadLocked(std::string& warning);
    // Reads the entries of a damaged file that can still be read.
    std::size_t salvageLocked(std::size_t& damagedPlaces);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    // Serialises writes of the file; taken after mutex_ when both are held.
    mutable std::mutex writeMutex_;
    Value::Dictionary stored_;
    // Counts changes of stored_ (under mutex_); writtenGeneration_ is the
    // change the file holds (under writeMutex_, read under both).
    std::uint64_t generation_ = 0;
    std::uint64_t writtenGeneration_ = 0;
    Value::Dictionary registered_;
    // Set when an unreadable file could not be moved aside: saving would
    // overwrite it, so saves fail until a reload succeeds. Under both locks.
    bool saveBlocked_ = false;
    // Set when the DJ has been told of the current run of failed writes;
    // cleared by a successful write. Under writeMutex_.
    bool failureTold_ = false;
    // Set while a retry is scheduled. Under writeMutex_.
    bool retryScheduled_ = false;
    // Under mutex_.
    std::optional<DamageReport> damageReport_;
    // Retries run only while the store lives.
    Lifeline lifeline_;
};

} // namespace tw
