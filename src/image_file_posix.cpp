#include "image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace tapejoin {
namespace {

bool lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes every byte; a short write is retried from where it stopped, and any
// error ends the attempt.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Network file systems report deferred write errors when a descriptor is
// closed. Closing a duplicate brings them out while the lock is still held and
// the image can still be cut back.
bool flush_by_closing_duplicate(int fd) {
    const int duplicate = ::dup(fd);
    return duplicate >= 0 && ::close(duplicate) == 0;
}

bool cut_back(int fd, off_t size) {
    while (::ftruncate(fd, size) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

AppendResult append_whole(const std::string& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return AppendResult::open_failed;
    }
    struct stat before {};
    bool saved = lock_exclusive(fd) && ::fstat(fd, &before) == 0;
    const bool regular = saved && S_ISREG(before.st_mode);
    saved = saved && write_all(fd, bytes) && flush_by_closing_duplicate(fd);
    if (!saved && regular) {
        cut_back(fd, before.st_size);
    }
    // Closing releases the lock, so it comes after any cut-back.
    saved = ::close(fd) == 0 && saved;
    return saved ? AppendResult::appended : AppendResult::write_failed;
}

}  // namespace tapejoin
