// The file operations whose calls differ between POSIX and Windows, behind one
// small interface (platform_posix.cpp, platform_windows.cpp). Only file_io
// includes it; nothing else in the tools knows which platform it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "file_io.h"

namespace tapejoin::platform {

// An open file of the platform's own kind (a descriptor or a handle).
struct FileHandle {
    std::intptr_t value = -1;
};

struct FileFacts {
    std::uint64_t size = 0;
    bool regular = false;  // a plain file on a disk, which may be cut back; not a device
};

// --- Signals -----------------------------------------------------------------

void guard_output_signals();

// Holds interrupt, terminate, hang-up and quit in the calling thread until the
// matching release; holds nest, and the outermost release lets held ones in.
void hold_signals();
void release_signals();

// --- Appending ---------------------------------------------------------------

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

// --- Reading -----------------------------------------------------------------

// Opens for binary reading; refuses a folder. `reason` says why on failure.
std::optional<FileHandle> open_for_reading(const std::string& path, std::string& reason);

// Reads up to `into.size()` bytes: how many arrived, 0 at the end, nothing on an error.
std::optional<std::size_t> read_some(FileHandle file, std::span<std::uint8_t> into, std::string& reason);

enum class SeekFrom { start, current, end };

// Moves the read position; the new position, or nothing where the file cannot seek.
std::optional<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from, std::string& reason);

std::optional<FileIdentity> identify(FileHandle file);

// The identity of the file `path` leads to, when it exists and can be known.
std::optional<FileIdentity> identify_name(const std::string& path);

// The identity of what the process's standard output writes to, when it can be known.
std::optional<FileIdentity> identify_standard_output();

enum class LockAttempt {
    locked,       // a shared lock is held until the file is closed
    busy,         // another holds an exclusive lock: an append is under way
    not_lockable  // a pipe or device, or a file system without locks: read as it is
};

// Tries once for a shared lock on the whole file, without waiting.
LockAttempt try_lock_shared(FileHandle file);

// --- Writing a new or replacement file -----------------------------------------

struct OutputPlace {
    FileHandle file;
    bool in_place = false;      // an existing device or FIFO, written through
    std::intptr_t folder = -1;  // where the names below are, when the platform works in a folder
    std::string written_name;   // the temporary, or the new file
    std::string final_name;     // a replacement's target, renamed over at the end
    int cleanup_slot = -1;      // the signal handler's note of `written_name`
};

// Opens the output that `kind` describes at `path` (see OutputKind).
OutputStatus open_output(const std::string& path, OutputKind kind, const std::optional<FileIdentity>& input,
                         OutputPlace& place, std::string& reason);

// Writes every byte at the current position.
bool write_all(FileHandle file, std::span<const std::uint8_t> bytes, std::string& reason);

// Makes the written file last, closes it and, for a replacement, renames it over its target.
bool finish_output(OutputPlace& place, OutputKind kind, std::string& reason);

// Closes and removes what was written; an output written in place is only closed.
void abandon_output(OutputPlace& place);

}  // namespace tapejoin::platform
