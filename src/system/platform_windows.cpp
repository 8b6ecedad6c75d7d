#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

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

std::string trimmed_message(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

// The common failures in the same words as on POSIX systems, so that messages
// read alike everywhere; any other in the system's own words.
std::string reason_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "No such file or directory";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "Permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "No space left on device";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "File exists";
        case ERROR_DIRECTORY: return "Is a directory";
        case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
        case ERROR_WRITE_PROTECT: return "Read-only file system";
        default: return trimmed_message(error);
    }
}

std::string last_reason() {
    return reason_for(::GetLastError());
}

HANDLE create_new(const std::string& path) {
    // Others may remove it while it is open: the console handler below does.
    return ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE open_existing(const std::string& path, DWORD access) {
    return ::CreateFileW(wide_path(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool is_folder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A short name beside `target`, so that the temporary fits wherever its target does.
std::string temporary_beside(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return folder + ".part-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
}

}  // namespace

std::optional<FileHandle> open_for_append(const std::string& path) {
    // Reading its attributes tells its size and which file it is (identify).
    const HANDLE handle = ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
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

// --- Reading ---------------------------------------------------------------------

std::optional<FileHandle> open_for_reading(const std::string& path, std::string& reason) {
    if (is_folder(path)) {
        reason = reason_for(ERROR_DIRECTORY);
        return std::nullopt;
    }
    const HANDLE handle = open_existing(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = last_reason();
        return std::nullopt;
    }
    return FileHandle{reinterpret_cast<std::intptr_t>(handle)};
}

std::optional<std::size_t> read_some(FileHandle file, std::span<std::uint8_t> into, std::string& reason) {
    constexpr std::size_t MAX_READ = std::size_t{1} << 30;
    const auto wanted = static_cast<DWORD>(into.size() < MAX_READ ? into.size() : MAX_READ);
    DWORD got = 0;
    if (::ReadFile(native(file), into.data(), wanted, &got, nullptr) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;  // the writer of a pipe has finished
        }
        reason = reason_for(error);
        return std::nullopt;
    }
    return static_cast<std::size_t>(got);
}

std::optional<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from, std::string& reason) {
    if (!is_disk_file(file)) {
        reason = "Illegal seek";
        return std::nullopt;
    }
    const DWORD method = from == SeekFrom::start     ? FILE_BEGIN
                         : from == SeekFrom::current ? FILE_CURRENT
                                                     : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (::SetFilePointerEx(native(file), distance, &position, method) == 0) {
        reason = last_reason();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

std::optional<FileIdentity> identify(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!is_disk_file(file) || ::GetFileInformationByHandle(native(file), &facts) == 0) {
        return std::nullopt;
    }
    return FileIdentity{facts.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow};
}

std::optional<FileIdentity> identify_name(const std::string& path) {
    const HANDLE existing = open_existing(path, FILE_READ_ATTRIBUTES);
    if (existing == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto identity = identify(FileHandle{reinterpret_cast<std::intptr_t>(existing)});
    ::CloseHandle(existing);
    return identity;
}

std::optional<FileIdentity> identify_standard_output() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return identify(FileHandle{reinterpret_cast<std::intptr_t>(out)});
}

LockAttempt try_lock_shared(FileHandle file) {
    if (!is_disk_file(file)) {
        return LockAttempt::not_lockable;
    }
    OVERLAPPED whole_file{};
    if (::LockFileEx(native(file), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file) != 0) {
        return LockAttempt::locked;
    }
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::busy : LockAttempt::not_lockable;
}

// --- Writing a new or replacement file -------------------------------------------

// A console's Ctrl+C, Ctrl+Break or closing ends the process from a thread of
// its own. That thread waits here while an image is being written, removes
// every output not yet finished, and lets the event end the process as it
// would have.
namespace {

struct ConsoleGuard {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE released = CONDITION_VARIABLE_INIT;
    int holds = 0;
    int next_slot = 0;
    std::vector<std::pair<int, std::wstring>> unfinished;
};

ConsoleGuard& console_guard() {
    static ConsoleGuard guard;
    return guard;
}

BOOL WINAPI on_console_event(DWORD /*event*/) {
    ConsoleGuard& guard = console_guard();
    ::AcquireSRWLockExclusive(&guard.lock);
    while (guard.holds > 0) {
        ::SleepConditionVariableSRW(&guard.released, &guard.lock, INFINITE, 0);
    }
    for (const auto& [slot, name] : guard.unfinished) {
        ::DeleteFileW(name.c_str());
    }
    ::ReleaseSRWLockExclusive(&guard.lock);
    return FALSE;  // on to the default handler, which ends the process
}

int arm_cleanup(const std::string& name) {
    ConsoleGuard& guard = console_guard();
    ::AcquireSRWLockExclusive(&guard.lock);
    const int slot = guard.next_slot++;
    guard.unfinished.emplace_back(slot, wide_path(name));
    ::ReleaseSRWLockExclusive(&guard.lock);
    return slot;
}

void disarm_cleanup(int& slot) {
    if (slot < 0) {
        return;
    }
    ConsoleGuard& guard = console_guard();
    ::AcquireSRWLockExclusive(&guard.lock);
    std::erase_if(guard.unfinished, [slot](const auto& entry) { return entry.first == slot; });
    ::ReleaseSRWLockExclusive(&guard.lock);
    slot = -1;
}

}  // namespace

void guard_output_signals() {
    static const bool guarded = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    static_cast<void>(guarded);
}

void hold_signals() {
    ConsoleGuard& guard = console_guard();
    ::AcquireSRWLockExclusive(&guard.lock);
    ++guard.holds;
    ::ReleaseSRWLockExclusive(&guard.lock);
}

void release_signals() {
    ConsoleGuard& guard = console_guard();
    ::AcquireSRWLockExclusive(&guard.lock);
    --guard.holds;
    ::ReleaseSRWLockExclusive(&guard.lock);
    ::WakeAllConditionVariable(&guard.released);
}

namespace {

OutputStatus open_new_file(const std::string& path, OutputPlace& place, std::string& reason) {
    const HANDLE handle = create_new(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        reason = reason_for(error);
        // A folder of that name refuses the create as access denied; it is taken all the same.
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                           (error == ERROR_ACCESS_DENIED && is_folder(path));
        return taken ? OutputStatus::exists : OutputStatus::failed;
    }
    place.file = FileHandle{reinterpret_cast<std::intptr_t>(handle)};
    place.written_name = path;
    place.cleanup_slot = arm_cleanup(path);
    return OutputStatus::open;
}

// A device such as NUL or CON: written through.
OutputStatus open_device(const std::string& path, OutputPlace& place, std::string& reason) {
    const HANDLE device = open_existing(path, GENERIC_WRITE);
    if (device == INVALID_HANDLE_VALUE) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    place.file = FileHandle{reinterpret_cast<std::intptr_t>(device)};
    place.in_place = true;
    return OutputStatus::open;
}

// What stands at the name: nothing (the replacement is new), the input itself,
// a read-only file (refused, as copy refuses it), a device, or a file to replace.
std::optional<OutputStatus> existing_output(const std::string& path, const std::optional<FileIdentity>& input,
                                            OutputPlace& place, std::string& reason) {
    const HANDLE existing = open_existing(path, FILE_READ_ATTRIBUTES);
    if (existing == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const FileHandle probe{reinterpret_cast<std::intptr_t>(existing)};
    const bool disk = is_disk_file(probe);
    const auto identity = identify(probe);
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool read_only = disk && ::GetFileInformationByHandle(existing, &facts) != 0 &&
                           (facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    ::CloseHandle(existing);
    if (input && identity && *input == *identity) {
        return OutputStatus::same_as_input;
    }
    if (read_only) {
        reason = reason_for(ERROR_ACCESS_DENIED);
        return OutputStatus::failed;
    }
    return disk ? std::nullopt : std::optional(open_device(path, place, reason));
}

OutputStatus open_temporary_beside(const std::string& path, OutputPlace& place, std::string& reason) {
    constexpr unsigned MAX_ATTEMPTS = 100;
    for (unsigned attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        const std::string temporary = temporary_beside(path, attempt);
        const HANDLE handle = create_new(temporary);
        if (handle != INVALID_HANDLE_VALUE) {
            place.file = FileHandle{reinterpret_cast<std::intptr_t>(handle)};
            place.written_name = temporary;
            place.final_name = path;
            place.cleanup_slot = arm_cleanup(temporary);
            return OutputStatus::open;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            reason = reason_for(error);
            return OutputStatus::failed;
        }
    }
    reason = reason_for(ERROR_FILE_EXISTS);
    return OutputStatus::failed;
}

}  // namespace

OutputStatus open_output(const std::string& path, OutputKind kind, const std::optional<FileIdentity>& input,
                         OutputPlace& place, std::string& reason) {
    guard_output_signals();
    if (kind == OutputKind::new_file) {
        return open_new_file(path, place, reason);
    }
    if (is_folder(path)) {
        reason = reason_for(ERROR_DIRECTORY);
        return OutputStatus::failed;
    }
    if (const auto status = existing_output(path, input, place, reason)) {
        return *status;
    }
    return open_temporary_beside(path, place, reason);
}

bool write_all(FileHandle file, std::span<const std::uint8_t> bytes, std::string& reason) {
    constexpr std::size_t MAX_WRITE = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const auto wanted = static_cast<DWORD>(bytes.size() < MAX_WRITE ? bytes.size() : MAX_WRITE);
        DWORD written = 0;
        if (::WriteFile(native(file), bytes.data(), wanted, &written, nullptr) == 0) {
            reason = last_reason();
            return false;
        }
        if (written == 0) {
            reason = "Input/output error";
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

bool finish_output(OutputPlace& place, OutputKind kind, std::string& reason) {
    const bool replacing = kind == OutputKind::replacement && !place.in_place;
    // A replacement reaches the disk before its name does.
    if (replacing && ::FlushFileBuffers(native(place.file)) == 0) {
        reason = last_reason();
        abandon_output(place);
        return false;
    }
    const HANDLE handle = native(place.file);
    place.file = FileHandle{};
    if (::CloseHandle(handle) == 0) {
        reason = last_reason();
        abandon_output(place);
        return false;
    }
    if (replacing && ::MoveFileExW(wide_path(place.written_name).c_str(), wide_path(place.final_name).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        reason = last_reason();
        abandon_output(place);
        return false;
    }
    disarm_cleanup(place.cleanup_slot);
    place.written_name.clear();
    return true;
}

void abandon_output(OutputPlace& place) {
    if (place.file.value != -1) {
        ::CloseHandle(native(place.file));
        place.file = FileHandle{};
    }
    if (!place.in_place && !place.written_name.empty()) {
        ::DeleteFileW(wide_path(place.written_name).c_str());
        place.written_name.clear();
    }
    disarm_cleanup(place.cleanup_slot);
}

}  // namespace tapejoin::platform
