#include "model/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string& error) {
    // Opening without blocking, so that a named pipe at the path cannot hold
    // the reader until someone writes to it; only a regular file is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    // One allocation of the size the file has now, then reads straight into
    // it; a file that grows meanwhile is read to its end all the same.
    constexpr std::size_t kMinimumGrowthBytes = 64 * 1024;
    bytes.clear();
    bytes.resize(std::size_t(st.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            bytes.resize(bytes.size() + std::max(kMinimumGrowthBytes, bytes.size() / 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        filled += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(filled);
    return true;
}

} // namespace tw
