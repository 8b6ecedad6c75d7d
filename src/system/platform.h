// The few file operations whose calls differ between POSIX and Windows, behind
// one small interface (platform_posix.cpp, platform_windows.cpp). Nothing else
// in the tools knows which platform it runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace tapejoin::platform {

// An open file of the platform's own kind (a descriptor or a handle).
struct FileHandle {
    std::intptr_t value = -1;
};

struct FileFacts {
    std::uint64_t size = 0;
    bool regular = false;  // a plain file on a disk, which may be cut back; not a device
};

// Opens for writing at the end, creating a missing file; never truncates.
std::optional<FileHandle> open_for_append(const std::string& path);

// Waits for an exclusive lock on the whole file; closing the file releases it.
bool lock_exclusive(FileHandle file);

std::optional<FileFacts> query(FileHandle file);

// Writes every byte at the file's end; false on any error or a write that makes no progress.
bool write_at_end(FileHandle file, std::span<const std::uint8_t> bytes);

// Brings out write errors that the platform reports late, while the file is still open.
bool flush(FileHandle file);

// Cuts the file back to `size` bytes.
bool cut_back(FileHandle file, std::uint64_t size);

bool close(FileHandle file);

// A new file for binary writing; nothing when a file of that name exists or it cannot be made.
std::FILE* create_new_file(const std::string& path);

// A new file with a unique name beside `target`, for binary writing, with the
// permissions an ordinary new file gets; `temporary_path` receives its name.
std::FILE* create_temporary_beside(const std::string& target, std::string& temporary_path);

}  // namespace tapejoin::platform
