/*
 * Turns stored records back into readable log text and writes that text to a file.
 * buildEventLogText walks the records once, drops those that are incomplete or outside levels 0-3,
 * formats the rest with formatEventLogLine and joins them below a header line. It touches neither
 * files nor shared state; writeEventLogFile then puts the finished text into a folder such as the
 * one eventLogFolder names. The run start and the crash date must be in seconds since 1970, like
 * the records' own times.
 */
#include "QYCrashAndUpdate/QYEventLogReader.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYWriteAll.h"
#include "platform/Paths.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

// Must equal the offset the writer adds, or stored priorities would map to the wrong levels.
constexpr int kSyslogPriorityOffset = 3;
constexpr int kSyslogDebugPriority = 7;
constexpr mode_t kPrivateFolderMode = 0700;

// The pointer refers into the record, so it is valid only while that field stays in place.
const std::string* field(const EventLogRecord& record, std::string_view key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &it->second;
}

// The leading decimal value of text (like C's atoi), 0 when there is none.
long long leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    long long value = 0;
    // from_chars leaves value untouched when it finds no digits or the number does not fit, so
    // both give 0; "12ab" gives 12.
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return value;
}

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Creates path (and its parents) and makes sure it is a folder of ours,
// not a link, that only we can enter.
bool makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error is dropped because the check below decides. lstat looks at the name itself, so a
    // link to a folder fails S_ISDIR.
    std::filesystem::create_directories(folder, ec);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    if ((info.st_mode & 0777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
        return false;
    }
    return true;
}

} // namespace

// Depth is shown as a counter plus markers for the remainder: 65 gives "[02]" and five '>', since
// 65 / 30 is 2 and 65 % 30 is 5.
std::string formatEventLogLine(double unixSeconds, int depth, int level, std::string_view caller,
                               std::string_view message) {
    double whole = std::floor(unixSeconds);
    int millis = int((unixSeconds - whole) * 1000.0);
    if (millis > 999) {
        millis = 999;
    }
    std::time_t t = std::time_t(whole);
    std::tm local{};
    localtime_r(&t, &local);
    // A negative remainder would turn into a huge length when cast to size_t below.
    if (depth < 0) {
        depth = 0;
    }
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d [%.2i] ", local.tm_hour, local.tm_min,
                  local.tm_sec, millis, depth / kEventLogDepthPerCounter);
    std::string line(prefix);
    line.append(std::size_t(depth % kEventLogDepthPerCounter), '>');
    char levelText[16];
    std::snprintf(levelText, sizeof levelText, " %.2i ", level);
    line += levelText;
    line += caller;
    line += " - ";
    line += message;
    if (message.empty() || message.back() != '\n') {
        line += '\n';
    }
    return line;
}

std::string buildEventLogText(const std::vector<EventLogRecord>& records, double firstLogThisRunUnix,
                              std::optional<double> crashDateUnix) {
    constexpr int kLevels = 4;
    std::string header = kNoLogHeaderText;
    std::list<std::string> merged;
    // Each queue holds, oldest first, iterators into merged for one level. List iterators survive
    // the insertion and removal of other entries, so a level's oldest line can be taken from the
    // middle of merged without a search.
    std::deque<std::list<std::string>::iterator> perLevel[kLevels];

    for (const EventLogRecord& record : records) {
        const std::string* message = field(record, "Message");
        const std::string* time = field(record, "Time");
        const std::string* nanos = field(record, "TimeNanoSec");
        if (!message || !time || !nanos) {
            continue;
        }
        const std::string* systemLevel = field(record, "Level");
        if (systemLevel && leadingInteger(*systemLevel) >= kSyslogDebugPriority) {
            continue; // debug records are not part of the event log
        }
        const std::string* func = field(record, "func");
        const std::string* lvl = field(record, "lvl");
        const std::string* stck = field(record, "stck");
        // The event log's own lvl wins over the system priority; with neither, 6 gives level 3. A
        // header's lvl of 5 gives level 2, and priorities 0-2 turn negative and are skipped.
        std::string_view levelText = lvl           ? std::string_view(*lvl)
                                     : systemLevel ? std::string_view(*systemLevel)
                                                   : "6";
        long long level = leadingInteger(levelText) - kSyslogPriorityOffset;
        if (level < 0 || level >= kLevels) {
            continue;
        }
        double when = double(leadingInteger(*time)) + double(leadingInteger(*nanos)) * 1e-9;
        // Stops instead of skipping, which relies on the records being in time order.
        if (when >= firstLogThisRunUnix || (crashDateUnix && when >= *crashDateUnix)) {
            break;
        }
        bool first = record.count("qyfirst") != 0;
        // Each header before the crash drops the lines gathered so far, leaving those of the last
        // run begun before it. Both containers are cleared together, or the queues would keep
        // dangling iterators. Without a crash date, lines of earlier runs stay and only the header
        // line is replaced.
        if (crashDateUnix && first) {
            merged.clear();
            for (auto& list : perLevel) {
                list.clear();
            }
        }
        int depth = stck ? int(leadingInteger(*stck)) : 0;
        std::string line =
            formatEventLogLine(when, depth, int(level), func ? *func : kNotFromQYLogCaller, *message);
        if (first) {
            header = std::move(line);
            continue;
        }
        auto& list = perLevel[level];
        // The limit is per level, so a flood of info lines cannot push out errors.
        if (int(list.size()) >= QYLogEvent_MaxLogs) {
            merged.erase(list.front());
            list.pop_front();
        }
        list.push_back(merged.insert(merged.end(), std::move(line)));
    }

    std::string text = header;
    text += "\n\n\n";
    for (const auto& line : merged) {
        text += line;
    }
    return text;
}

std::filesystem::path eventLogFolder(std::string_view appIdentity) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value counts as unset.
    std::filesystem::path base = runtime && *runtime && std::filesystem::path(runtime).is_absolute()
                                     ? std::filesystem::path(runtime)
                                     : Paths::cacheHome();
    return base / std::string(appIdentity);
}

std::optional<std::filesystem::path> writeEventLogFile(const std::filesystem::path& folder,
                                                       std::string_view text) {
    if (!makePrivateFolder(folder)) {
        printLine("Error trying to create temp folder for log file");
        return std::nullopt;
    }
    std::filesystem::path target = folder / kEventLogFileName;
    // Made in the target's folder because rename works only within one file system. mkostemp fills
    // in the X's in place, so temporary then holds the real name.
    std::string temporary = (folder / (std::string(kEventLogFileName) + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        printLine("Error trying to write log file");
        return std::nullopt;
    }
    bool written = QYWriteAll(fd, text);
    // close stands first so that it runs even after a failed write; its own failure counts too.
    written = ::close(fd) == 0 && written;
    // rename replaces whatever name is there, a link included, without following it.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        printLine("Error trying to write log file");
        return std::nullopt;
    }
    return target;
}

} // namespace tw
