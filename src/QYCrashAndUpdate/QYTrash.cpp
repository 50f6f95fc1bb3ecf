/*
 * Moves one file into the trash by claiming a name with an exclusively created record, then
 * renaming the file to that name under files. QYMoveToTrash drives the sequence: it makes the
 * folders, tries candidate names in turn, writes the record, and falls back to copy and delete
 * when the rename crosses file systems. The record has to exist before the move, because its
 * creation is what reserves the name. A failed move takes its record away again, and errors come
 * back as errno values.
 */
#include "QYCrashAndUpdate/QYTrash.h"

#include "QYCrashAndUpdate/QYWriteAll.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

constexpr mode_t kTrashFolderMode = 0700;
constexpr int kMaxNameAttempts = 10000;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '/';
}

// Attempt 1 keeps the name; later attempts put the number before the last dot, so "a.tar.gz" at
// attempt 2 gives "a.tar 2.gz". A leading dot does not start an extension: ".profile" becomes
// ".profile 2".
std::string candidateName(const std::string& name, int attempt) {
    if (attempt == 1) {
        return name;
    }
    std::string::size_type dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    return stem + " " + std::to_string(attempt) + extension;
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Copies a regular file's bytes when a rename cannot cross file systems.
int copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return errno;
    }
    // O_EXCL makes the copy fail rather than overwrite something that appeared at the target
    // meanwhile.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!QYWriteAll(out, std::string_view(buffer, std::size_t(n)))) {
            error = errno ? errno : EIO;
            break;
        }
    }
    // A delayed write error may surface at close. It must count as a failure, since the caller
    // deletes the original once this returns 0.
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    ::close(in);
    if (error != 0) {
        ::unlink(to.c_str());
    }
    return error;
}

} // namespace

std::string QYTrashEncodePath(const std::string& absolutePath) {
    std::string out;
    // Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9". The
    // unsigned type keeps bytes above 127 from turning negative in the format call. Slashes stay
    // as they are.
    for (unsigned char c : absolutePath) {
        if (isUnreserved(c)) {
            out += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

int QYMoveToTrash(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) {
        return ec.value();
    }
    // Runs before any folder or record is made, so a missing file leaves no trace. lstat describes
    // a link itself, and the type found here later decides whether a copy is allowed.
    struct stat info {};
    if (::lstat(absolute.c_str(), &info) != 0) {
        return errno;
    }
    std::filesystem::path trash = Paths::dataHome() / "Trash";
    std::filesystem::path filesDir = trash / "files";
    std::filesystem::path infoDir = trash / "info";
    // The parent comes first in the list because mkdir makes a single level. If the data folder
    // itself is missing, mkdir fails and create_directories builds the whole chain.
    for (const auto& dir : {trash, filesDir, infoDir}) {
        if (::mkdir(dir.c_str(), kTrashFolderMode) != 0 && errno != EEXIST) {
            std::filesystem::create_directories(dir, ec);
            if (ec) {
                return ec.value();
            }
        }
    }

    std::string name = absolute.filename().string();
    std::string record = "[Trash Info]\nPath=" + QYTrashEncodePath(absolute.string()) +
                         "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        std::string candidate = candidateName(name, attempt);
        std::filesystem::path infoFile = infoDir / (candidate + ".trashinfo");
        std::filesystem::path target = filesDir / candidate;
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        bool written = QYWriteAll(fd, record);
        // close stands first in the expression so that the descriptor is closed even when the
        // write failed.
        written = ::close(fd) == 0 && written;
        if (!written) {
            int error = errno ? errno : EIO;
            ::unlink(infoFile.c_str());
            return error;
        }
        // rename would silently replace an existing file, so the target must be free.
        // symlink_status does not follow links, so a dangling link also counts as taken.
        if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) {
            // A left-over file without its record: keep it, try the next name.
            ::unlink(infoFile.c_str());
            continue;
        }
        int error = 0;
        if (::rename(absolute.c_str(), target.c_str()) != 0) {
            error = errno;
            // Just regular files are copied across file systems; a folder or link gets EXDEV back
            // and stays where it was.
            if (error == EXDEV && S_ISREG(info.st_mode)) {
                error = copyFile(absolute, target);
                if (error == 0 && ::unlink(absolute.c_str()) != 0) {
                    error = errno;
                    ::unlink(target.c_str());
                }
            }
        }
        if (error != 0) {
            ::unlink(infoFile.c_str());
        }
        return error;
    }
    return EEXIST;
}

} // namespace tw
