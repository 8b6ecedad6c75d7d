#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace tapejoin::platform {
namespace {

int descriptor(FileHandle file) {
    return static_cast<int>(file.value);
}

// Retries a call that a signal interrupted.
template <typename Call>
auto retrying(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

std::FILE* stream_for(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        ::close(fd);
    }
    return stream;
}

}  // namespace

std::optional<FileHandle> open_for_append(const std::string& path) {
    const int fd =
        retrying([&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0) {
        return std::nullopt;
    }
    return FileHandle{fd};
}

bool lock_exclusive(FileHandle file) {
    return retrying([&] { return ::flock(descriptor(file), LOCK_EX); }) == 0;
}

std::optional<FileFacts> query(FileHandle file) {
    struct stat facts {};
    if (::fstat(descriptor(file), &facts) != 0) {
        return std::nullopt;
    }
    return FileFacts{static_cast<std::uint64_t>(facts.st_size), S_ISREG(facts.st_mode)};
}

bool write_at_end(FileHandle file, std::span<const std::uint8_t> bytes) {
    // O_APPEND puts every write at the end; a short write is taken up where it stopped.
    while (!bytes.empty()) {
        const ssize_t written =
            retrying([&] { return ::write(descriptor(file), bytes.data(), bytes.size()); });
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool flush(FileHandle file) {
    // Network file systems report deferred write errors when a descriptor is
    // closed; closing a duplicate brings them out while the file stays open.
    const int duplicate = ::dup(descriptor(file));
    return duplicate >= 0 && ::close(duplicate) == 0;
}

bool cut_back(FileHandle file, std::uint64_t size) {
    return retrying([&] { return ::ftruncate(descriptor(file), static_cast<off_t>(size)); }) == 0;
}

bool close(FileHandle file) {
    return ::close(descriptor(file)) == 0;
}

std::FILE* create_new_file(const std::string& path) {
    return stream_for(
        retrying([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
}

std::FILE* create_temporary_beside(const std::string& target, std::string& temporary_path) {
    std::string pattern = target + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return nullptr;
    }
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    static_cast<void>(::fchmod(fd, 0666 & ~mask));
    temporary_path = pattern;
    return stream_for(fd);
}

}  // namespace tapejoin::platform
