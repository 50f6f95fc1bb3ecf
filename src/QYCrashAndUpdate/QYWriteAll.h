#pragma once

// QYWriteAll: writes the whole of `data` to a file descriptor, carrying on
// after short writes and interrupted calls. False when the descriptor
// refuses more (the caller reports or drops what it was writing). Used only
// inside the framework; any thread.

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

namespace tw {

inline bool QYWriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace tw
