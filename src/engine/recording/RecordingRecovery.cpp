#include "engine/recording/RecordingRecovery.h"

#include "engine/recording/RecordingNames.h"
#include "engine/recording/RecordingTempPart.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

constexpr std::size_t kCopyBytes = 131072;

// The leftovers of one take, found by name.
struct TakeFiles {
    std::map<unsigned, std::string> parts;
    std::vector<std::string> unfinished;
};

// A file opened and locked here without waiting. `held` is set when
// another open file holds the lock (a living recorder, or another
// recovery); fd is -1 then, or when the file is gone or is no longer the
// one under that name.
struct LockedFile {
    int fd = -1;
    bool held = false;
    bool writable = true;
};

LockedFile lockUnheld(const std::string& path) {
    LockedFile file;
    file.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        file.writable = false;
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (file.fd < 0) {
        return file;
    }
    struct stat opened {};
    struct stat named {};
    // A file system without locks (flock failing otherwise) cannot tell:
    // the take is taken for left over, as it most likely is.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        file.held = true;
    } else if (::fstat(file.fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
               opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
        return file;
    }
    ::close(file.fd);
    file.fd = -1;
    return file;
}

std::uint64_t fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
}

// Appends the `srcBytes` sample bytes of part `src` to the part `dest`,
// which holds `destBytes`, and makes dest's header state the sum. On a
// failure dest is cut back to what it held (errno set).
bool appendPart(int dest, std::uint64_t destBytes, int src, std::uint64_t srcBytes, std::vector<char>& buffer) {
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < srcBytes;) {
        const std::size_t piece = std::min<std::uint64_t>(buffer.size(), srcBytes - done);
        ok = ::pread(src, buffer.data(), piece, off_t(kTempPartHeaderBytes + done)) == ssize_t(piece);
        for (std::size_t written = 0; ok && written < piece;) {
            const ssize_t n = ::pwrite(dest, buffer.data() + written, piece - written,
                                       off_t(kTempPartHeaderBytes + destBytes + done + written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                errno = n == 0 ? ENOSPC : errno;
                ok = false;
                break;
            }
            written += std::size_t(n);
        }
        done += piece;
    }
    ok = ok && WriteTempPartSizes(dest, std::uint32_t(destBytes + srcBytes));
    if (!ok) {
        const int error = errno;
        if (::ftruncate(dest, off_t(kTempPartHeaderBytes + destBytes)) != 0 ||
            !WriteTempPartSizes(dest, std::uint32_t(destBytes))) {
            engineLog("RecordingRecovery - ERROR cannot cut a joined part back (%s)", std::strerror(errno));
        }
        errno = error;
    }
    return ok;
}

// One file the take becomes: a part, with the parts joined to it.
struct Output {
    std::string path;
    int fd = -1;
    std::uint64_t bytes = 0;
    // Its header could be brought up to date (false: kept as it was).
    bool repaired = true;
};

// The seconds a part's header states as of its last refresh (0 when it
// cannot be read).
double statedSeconds(const std::string& path) {
    double seconds = 0.0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t size[4] = {};
    if (fd >= 0 && ::pread(fd, size, 4, off_t(kTempPartDataSizeOffset)) == 4) {
        seconds = double(std::uint32_t(size[0]) | std::uint32_t(size[1]) << 8 | std::uint32_t(size[2]) << 16 |
                         std::uint32_t(size[3]) << 24) /
                  kRecordingBytesPerSecond;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return seconds;
}

// The take's parts, each repaired and joined to the one before it while the
// joined file stays within a part's size; answers the files they became.
// Parts of another program, or with nothing recorded, are left out.
std::vector<Output> joinParts(const TakeFiles& take, const LockedFile& lowest, const std::string& lowestPath) {
    std::vector<Output> outputs;
    std::vector<char> buffer(kCopyBytes);
    for (const auto& [number, path] : take.parts) {
        const bool isLowest = path == lowestPath;
        LockedFile part = isLowest ? lowest : lockUnheld(path);
        if (part.fd < 0) {
            continue;
        }
        const std::int64_t held = part.writable ? RepairTempPartFd(part.fd) : -1;
        if (held < 0 && part.writable && fileSize(part.fd) >= kTempPartHeaderBytes) {
            // No part of ours: left as it is.
            engineLog("RecordingRecovery - %s is no recording part; left alone", path.c_str());
            if (!isLowest) {
                ::close(part.fd);
            }
            continue;
        }
        if (held < 0 && !part.writable) {
            // A folder that cannot be written: the part stays as it is and
            // holds what its header states.
            outputs.push_back(Output{path, -1, 0, false});
            if (!isLowest) {
                ::close(part.fd);
            }
            continue;
        }
        if (held <= 0) {
            // Nothing recorded in it (a take killed as it began).
            ::unlink(path.c_str());
            if (!isLowest) {
                ::close(part.fd);
            }
            continue;
        }
        const auto bytes = std::uint64_t(held);
        Output* into = outputs.empty() || !outputs.back().repaired ? nullptr : &outputs.back();
        if (into != nullptr && into->bytes + bytes <= kMaxTempPartDataBytes &&
            appendPart(into->fd, into->bytes, part.fd, bytes, buffer)) {
            into->bytes += bytes;
            ::unlink(path.c_str());
            if (!isLowest) {
                ::close(part.fd);
            }
            continue;
        }
        if (into != nullptr && into->bytes + bytes <= kMaxTempPartDataBytes) {
            engineLog("RecordingRecovery - cannot join %s to the part before it (%s); kept on its own",
                      path.c_str(), std::strerror(errno));
        }
        outputs.push_back(Output{path, part.fd, bytes, true});
    }

    return outputs;
}

RecoveredRecording recoverTake(const std::string& base, const TakeFiles& take) {
    RecoveredRecording recovered;
    recovered.base = base;
    const std::string lowestPath = take.parts.begin()->second;
    LockedFile lowest = lockUnheld(lowestPath);
    if (lowest.fd < 0) {
        // A living recorder holds it, or another recovery has taken it.
        return recovered;
    }
    std::vector<Output> outputs = joinParts(take, lowest, lowestPath);

    // Unfinished final files of the take: the parts hold all of it.
    for (const std::string& path : take.unfinished) {
        if (::unlink(path.c_str()) == 0) {
            recovered.unfinishedRemoved = true;
        }
    }

    // The files get their names, the lowest part last: it holds the take
    // against another recovery until everything else is done.
    const std::string keptBase = base + " (recovered)";
    const auto count = unsigned(outputs.size());
    recovered.files.resize(outputs.size());
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path != lowestPath) {
            order.push_back(i);
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path == lowestPath) {
            order.push_back(i);
        }
    }
    for (const std::size_t i : order) {
        Output& output = outputs[i];
        std::string kept = output.path;
        for (unsigned attempt = 0; output.repaired && attempt < 100; ++attempt) {
            const std::string candidate = KeptRecordingPartPath(keptBase, unsigned(i + 1), count, attempt);
            if (RenameNoReplace(output.path, candidate)) {
                kept = candidate;
                break;
            }
            if (errno != EEXIST) {
                break; // the folder cannot be written: the part stays as it is
            }
        }
        const double seconds =
            output.repaired ? double(output.bytes) / kRecordingBytesPerSecond : statedSeconds(output.path);
        recovered.files[i] = RecoveredFile{kept, seconds};
        if (output.fd >= 0 && output.fd != lowest.fd) {
            ::close(output.fd);
        }
    }
    ::close(lowest.fd);
    return recovered;
}

} // namespace

std::vector<RecoveredRecording> RecoverLeftoverRecordings(const std::string& folder) {
    // Each take's files under its name and id (parts of earlier versions
    // carry no id: one take per name).
    std::map<std::pair<std::string, std::string>, TakeFiles> takes;
    std::map<std::string, std::vector<std::string>> unfinishedByTake;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        if (const auto part = ParseRecordingTempPartPath(path)) {
            takes[{part->base, part->take}].parts[part->number] = path;
        } else if (const auto take = ParseRecordingUnfinishedTake(path)) {
            unfinishedByTake[*take].push_back(path);
        }
    }
    std::vector<RecoveredRecording> recovered;
    for (auto& [key, take] : takes) {
        if (!key.second.empty()) {
            if (const auto found = unfinishedByTake.find(key.second); found != unfinishedByTake.end()) {
                take.unfinished = found->second;
            }
        }
        RecoveredRecording one = recoverTake(key.first, take);
        one.files.erase(std::remove_if(one.files.begin(), one.files.end(),
                                       [](const RecoveredFile& file) { return file.path.empty(); }),
                        one.files.end());
        if (!one.files.empty() || one.unfinishedRemoved) {
            recovered.push_back(std::move(one));
        }
    }
    return recovered;
}

// The engine's interface to the recovery (engine/api/RecordingFiles.h).
std::vector<RecoveredRecording> recoverLeftoverRecordings(const std::string& folder) {
    return RecoverLeftoverRecordings(folder);
}

} // namespace tw
