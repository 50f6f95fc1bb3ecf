#pragma once

// The event log's record store: the part of the system log that syslog cannot
// give back. Every record the event log writes is kept here as a set of
// named text fields, the same names the reader looks for:
//   "Time" (whole seconds since 1970), "TimeNanoSec", "Level" (syslog
//   priority), "Message", "Facility", "Sender", and the event log's own
//   "func", "stck", "lvl" and "qyfirst".
//
// EventLogFileStore keeps them in a file of one line per record, bounded in
// size: past kEventLogFileMaxBytes the file becomes the single older
// generation ("<name>.old", replacing the previous one) and a new file starts.
//
// Thread-safe: append and read may be called from any thread; each store's
// mutex serialises them within the process. Between processes each record is
// one append-mode write, so records of two running copies do not interleave.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

using EventLogRecord = std::map<std::string, std::string, std::less<>>;

class EventLogStore {
public:
    virtual ~EventLogStore() = default;
    // Returns false when the record could not be kept (the caller carries on).
    virtual bool append(const EventLogRecord& record) = 0;
    // Records whose "Facility" equals facility, oldest first.
    virtual std::vector<EventLogRecord> read(std::string_view facility) const = 0;
};

class EventLogMemoryStore : public EventLogStore {
public:
    bool append(const EventLogRecord& record) override;
    std::vector<EventLogRecord> read(std::string_view facility) const override;

private:
    mutable std::mutex mutex_;
    std::vector<EventLogRecord> records_;
};

inline constexpr std::size_t kEventLogFileMaxBytes = 512 * 1024;

class EventLogFileStore : public EventLogStore {
public:
    // The folder is created (mode 0700) on the first append.
    explicit EventLogFileStore(std::filesystem::path file);
    ~EventLogFileStore() override;
    EventLogFileStore(const EventLogFileStore&) = delete;
    EventLogFileStore& operator=(const EventLogFileStore&) = delete;

    bool append(const EventLogRecord& record) override;
    std::vector<EventLogRecord> read(std::string_view facility) const override;

    const std::filesystem::path& file() const { return file_; }
    std::filesystem::path olderFile() const;

private:
    bool openLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    int fd_ = -1;
};

// One record as one line: tab-separated key=value fields, with backslash,
// tab, line feed and carriage return escaped. Exposed for tests.
std::string encodeEventLogRecord(const EventLogRecord& record);
// Fields that do not parse are dropped; an empty line gives an empty record.
EventLogRecord decodeEventLogRecord(std::string_view line);

} // namespace tw
