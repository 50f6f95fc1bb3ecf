/*
 * Keeps log records in memory or in a file of one line each, and gives back those of one facility.
 * Appending to the file encodes the record, writes the line and, past the size limit, moves the
 * file aside; reading decodes the older file before the current one, so older records come first.
 * The format rests on escaping: no raw tab or line feed from a field reaches the file, which
 * leaves both free to act as separators.
 */
#include "QYCrashAndUpdate/QYEventLogStore.h"

#include "QYCrashAndUpdate/QYWriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// Works in one pass from left to right, so an escaped backslash followed by a 't' stays a
// backslash and a 't' and does not become a tab. An unknown escape gives its second character, and
// a lone backslash at the end is kept.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// A record without a "Facility" field matches nothing, not even an empty facility.
bool matchesFacility(const EventLogRecord& record, std::string_view facility) {
    auto it = record.find("Facility");
    return it != record.end() && it->second == facility;
}

void readFileInto(const std::filesystem::path& file, std::string_view facility,
                  std::vector<EventLogRecord>& out) {
    // A missing file adds nothing, which is normal for the older generation until the first
    // changeover. O_NOFOLLOW refuses a link as the last part of the path.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop; what was read so far is still decoded.
        if (n <= 0) {
            break;
        }
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // A last line without its line feed is decoded too.
        if (end == std::string::npos) {
            end = content.size();
        }
        EventLogRecord record = decodeEventLogRecord(std::string_view(content).substr(start, end - start));
        if (matchesFacility(record, facility)) {
            out.push_back(std::move(record));
        }
        start = end + 1;
    }
}

} // namespace

// The record is a sorted map, so fields come out in key order whatever the order they were set in.
std::string encodeEventLogRecord(const EventLogRecord& record) {
    std::string line;
    bool first = true;
    for (const auto& [key, value] : record) {
        if (!first) {
            line += '\t';
        }
        first = false;
        appendEscaped(line, key);
        line += '=';
        appendEscaped(line, value);
    }
    return line;
}

EventLogRecord decodeEventLogRecord(std::string_view line) {
    EventLogRecord record;
    while (!line.empty()) {
        std::size_t tab = line.find('\t');
        std::string_view field = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        // Keys never hold '=', so the first one ends the key.
        std::size_t eq = field.find('=');
        // Only this field is dropped; the rest of the line is still read.
        if (eq == std::string_view::npos || eq == 0) {
            continue;
        }
        // Unescaping comes after the split, as a tab restored earlier would look like a separator.
        // A repeated key keeps its last value.
        record[unescape(field.substr(0, eq))] = unescape(field.substr(eq + 1));
    }
    return record;
}

bool EventLogMemoryStore::append(const EventLogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return true;
}

std::vector<EventLogRecord> EventLogMemoryStore::read(std::string_view facility) const {
    std::lock_guard lock(mutex_);
    std::vector<EventLogRecord> out;
    for (const auto& record : records_) {
        if (matchesFacility(record, facility)) {
            out.push_back(record);
        }
    }
    return out;
}

EventLogFileStore::EventLogFileStore(std::filesystem::path file) : file_(std::move(file)) {
}

EventLogFileStore::~EventLogFileStore() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::filesystem::path EventLogFileStore::olderFile() const {
    std::filesystem::path older = file_;
    older += ".old";
    return older;
}

// The caller must hold mutex_. Opens on the first append and again after a full file was closed.
bool EventLogFileStore::openLocked() {
    if (fd_ >= 0) {
        return true;
    }
    std::error_code ec;
    // A failure here is not checked, since the open below then fails and reports it.
    std::filesystem::create_directories(file_.parent_path(), ec);
    ::chmod(file_.parent_path().c_str(), kPrivateFolderMode);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    return fd_ >= 0;
}

bool EventLogFileStore::append(const EventLogRecord& record) {
    std::string line = encodeEventLogRecord(record);
    // Joined before the write, so record and line feed go out from one buffer.
    line += '\n';
    std::lock_guard lock(mutex_);
    if (!openLocked()) {
        return false;
    }
    bool written = QYWriteAll(fd_, line);
    struct stat info {};
    // Checked after the write, so the file can pass the limit by its last record.
    if (::fstat(fd_, &info) == 0 && std::size_t(info.st_size) > kEventLogFileMaxBytes) {
        // The current generation becomes the older one; the oldest is dropped.
        ::rename(file_.c_str(), olderFile().c_str());
        ::close(fd_);
        // Makes the next append open a new file under the original name.
        fd_ = -1;
    }
    return written;
}

// Uses its own descriptors and leaves fd_ alone. The lock spans both files: an append that moved
// the current file between the two reads would hide its records from this call.
std::vector<EventLogRecord> EventLogFileStore::read(std::string_view facility) const {
    std::lock_guard lock(mutex_);
    std::vector<EventLogRecord> out;
    readFileInto(olderFile(), facility, out);
    readFileInto(file_, facility, out);
    return out;
}

} // namespace tw
