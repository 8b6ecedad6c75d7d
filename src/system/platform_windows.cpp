#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform.h"

namespace tapejoin::platform {
namespace {

// The name as typed, in the form the wide calls take. A name too long for the
// classic limit of 260 characters is made absolute and given the \\?\ prefix,
// under which the limit does not apply.
std::wstring wide_path(const std::string& path) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    }
    wide.resize(wide.size() - 1);
    constexpr std::size_t CLASSIC_LIMIT = MAX_PATH - 12;
    if (wide.size() < CLASSIC_LIMIT) {
        return wide;
    }
    const DWORD full_length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full_length == 0) {
        return wide;
    }
    std::wstring full(full_length, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr);
    full.resize(written);
    return L"\\\\?\\" + full;
}

HANDLE native(FileHandle file) {
    return reinterpret_cast<HANDLE>(file.value);
}

bool is_disk_file(FileHandle file) {
    return ::GetFileType(native(file)) == FILE_TYPE_DISK;
}

std::FILE* stream_for(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (stream == nullptr) {
        ::_close(fd);
    }
    return stream;
}

HANDLE create_new(const std::string& path) {
    return ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<FileHandle> open_for_append(const std::string& path) {
    const HANDLE handle = ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(handle)};
}

bool lock_exclusive(FileHandle file) {
    // Devices cannot be locked, and hold no tape that another run could interleave with.
    if (!is_disk_file(file)) {
        return true;
    }
    OVERLAPPED whole_file{};
    return ::LockFileEx(native(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file) != 0;
}

std::optional<FileFacts> query(FileHandle file) {
    if (!is_disk_file(file)) {
        return FileFacts{0, false};
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(native(file), &size) == 0) {
        return std::nullopt;
    }
    return FileFacts{static_cast<std::uint64_t>(size.QuadPart), true};
}

bool write_at_end(FileHandle file, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t MAX_WRITE = std::size_t{1} << 30;
    while (!bytes.empty()) {
        // An offset of all ones writes at the file's end, as appending does.
        OVERLAPPED at_end{};
        at_end.Offset = MAXDWORD;
        at_end.OffsetHigh = MAXDWORD;
        const auto wanted = static_cast<DWORD>(bytes.size() < MAX_WRITE ? bytes.size() : MAX_WRITE);
        DWORD written = 0;
        if (::WriteFile(native(file), bytes.data(), wanted, &written, &at_end) == 0 || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

// Windows reports write errors when they happen, not at a later close.
bool flush(FileHandle /*file*/) {
    return true;
}

bool cut_back(FileHandle file, std::uint64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(native(file), position, nullptr, FILE_BEGIN) != 0 &&
           ::SetEndOfFile(native(file)) != 0;
}

bool close(FileHandle file) {
    if (is_disk_file(file)) {
        OVERLAPPED whole_file{};
        static_cast<void>(::UnlockFileEx(native(file), 0, MAXDWORD, MAXDWORD, &whole_file));
    }
    return ::CloseHandle(native(file)) != 0;
}

std::FILE* create_new_file(const std::string& path) {
    return stream_for(create_new(path));
}

std::FILE* create_temporary_beside(const std::string& target, std::string& temporary_path) {
    const std::string stem = target + "." + std::to_string(::GetCurrentProcessId()) + ".";
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        const HANDLE handle = create_new(candidate);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary_path = candidate;
            return stream_for(handle);
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace tapejoin::platform
