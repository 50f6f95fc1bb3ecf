#pragma once

// UserDefaults: the program's settings store, a dictionary of Values kept in a
// property-list file.
//
// Lookups answer the stored value, else the registered default, else the
// neutral value for the asked type (a wrongly typed value also answers the
// neutral value). Every change made with set() is written to disk at once,
// atomically; a change made with setWithoutSaving() waits for the next save,
// which saveSnapshot() can make on a worker thread. A file
// that cannot be parsed is moved aside (never overwritten) and the store
// starts empty. Thread-safe: every member may be called from any thread
// except the audio callbacks.

#include "platform/Value.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw {

class UserDefaults {
public:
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

private:
    Value lookup(std::string_view key) const;
    bool saveLocked(std::string* error);
    // Stores or (a null value) removes one key under the held lock; false when
    // removing a key that was not there, which changes nothing.
    bool storeLocked(std::string_view key, Value value);
    // Writes `values` (generation `generation`) unless a newer one is on disk.
    // Called with writeMutex_ held.
    bool writeLocked(const Value::Dictionary& values, std::uint64_t generation, std::string* error);
    // Reads file_ into stored_. On failure fills warning (to be logged once the
    // lock is released) and moves the unreadable file aside.
    bool loadLocked(std::string& warning);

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
};

} // namespace tw
