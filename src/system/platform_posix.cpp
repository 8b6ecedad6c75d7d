#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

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

std::string reason_for(int error) {
    return std::strerror(error);
}

std::string last_reason() {
    return reason_for(errno);
}

// --- Signals ---------------------------------------------------------------------

// The signals that end a run early and that a file still being written must not outlive.
constexpr std::array<int, 4> ENDING_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The names the signal handler removes: one slot per output being written.
// A handler may read nothing but lock-free atomics and data they guard.
constexpr std::size_t CLEANUP_SLOTS = 16;
constexpr std::size_t CLEANUP_NAME_SIZE = NAME_MAX + 1;
enum SlotState : int { FREE = 0, FILLING = 1, ARMED = 2 };
struct CleanupSlot {
    std::atomic<int> state{FREE};
    int folder = -1;
    std::array<char, CLEANUP_NAME_SIZE> name{};
};
static_assert(std::atomic<int>::is_always_lock_free);
std::array<CleanupSlot, CLEANUP_SLOTS> cleanup_slots;

extern "C" void remove_unfinished_outputs(int signal_number) {
    const int saved_errno = errno;
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.state.load() == ARMED) {
            static_cast<void>(::unlinkat(slot.folder, slot.name.data(), 0));
        }
    }
    // The default action again, then the same signal: it ends the process as
    // it would have, once this handler returns and the signal is let in.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    static_cast<void>(::sigaction(signal_number, &fallback, nullptr));
    static_cast<void>(::raise(signal_number));
    errno = saved_errno;
}

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : ENDING_SIGNALS) {
        sigaddset(&set, signal_number);
    }
    return set;
}

thread_local int hold_depth = 0;
thread_local sigset_t mask_before_hold;

// Notes `name` in `folder` for the handler; -1 when every slot is taken or the
// name does not fit (a name that long could not be made anyway).
int arm_cleanup(int folder, const std::string& name) {
    if (name.size() >= CLEANUP_NAME_SIZE) {
        return -1;
    }
    for (std::size_t i = 0; i < cleanup_slots.size(); ++i) {
        int expected = FREE;
        if (cleanup_slots[i].state.compare_exchange_strong(expected, FILLING)) {
            CleanupSlot& slot = cleanup_slots[i];
            slot.folder = folder;
            std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);
            slot.state.store(ARMED);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void disarm_cleanup(int& slot) {
    if (slot >= 0) {
        cleanup_slots[static_cast<std::size_t>(slot)].state.store(FREE);
        slot = -1;
    }
}

// Holds the ending signals for one scope.
class SignalHold {
public:
    SignalHold() { hold_signals(); }
    ~SignalHold() { release_signals(); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    SignalHold(SignalHold&&) = delete;
    SignalHold& operator=(SignalHold&&) = delete;
};

// --- Names -----------------------------------------------------------------------

struct SplitName {
    std::string folder;
    std::string name;
};

SplitName split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where a chain of symbolic links starting at `path` ends: the first name that
// is no link, or does not exist (a dangling link's target is made there).
std::optional<std::string> follow_links(std::string path, std::string& reason) {
    constexpr int MAX_HOPS = 40;
    for (int hop = 0; hop < MAX_HOPS; ++hop) {
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            reason = last_reason();
            return std::nullopt;
        }
        if (!S_ISLNK(facts.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            reason = length < 0 ? last_reason() : reason_for(ENAMETOOLONG);
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            path = std::move(target);
        } else {
            path = split(path).folder;
            path.append("/").append(target);
        }
    }
    reason = reason_for(ELOOP);
    return std::nullopt;
}

int open_folder(const std::string& folder) {
#ifdef O_PATH
    constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    return retrying([&] { return ::open(folder.c_str(), FOLDER_FLAGS); });
}

// A short name, so that the temporary fits wherever its target does.
std::string temporary_name(unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const unsigned serial = counter.fetch_add(1);
    std::array<char, 48> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), ".part-%lx-%x-%x",
                                    static_cast<unsigned long>(::getpid()), serial, attempt));
    return text.data();
}

// Creates `name` in `folder` with O_EXCL and notes it for the signal handler.
// The signals are held in between, so no file is made that the handler misses.
// On failure errno says why, as open's does.
int create_noted(OutputPlace& place, const std::string& name, mode_t mode) {
    int fd = -1;
    int error = 0;
    {
        const SignalHold hold;
        fd = retrying([&] {
            return ::openat(static_cast<int>(place.folder), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        });
        error = errno;
        if (fd >= 0) {
            place.written_name = name;
            place.cleanup_slot = arm_cleanup(static_cast<int>(place.folder), name);
        }
    }
    errno = error;
    return fd;
}

// Opens the folder `path` names a file in, for the calls that work there;
// the file's own name within it, or nothing (with the reason) on failure.
std::optional<std::string> enter_folder(const std::string& path, OutputPlace& place, std::string& reason) {
    SplitName where = split(path);
    if (where.name.empty()) {
        reason = reason_for(EISDIR);
        return std::nullopt;
    }
    place.folder = open_folder(where.folder);
    if (place.folder < 0) {
        reason = last_reason();
        return std::nullopt;
    }
    return std::move(where.name);
}

OutputStatus open_new_file(const std::string& path, OutputPlace& place, std::string& reason) {
    const auto name = enter_folder(path, place, reason);
    if (!name) {
        return OutputStatus::failed;
    }
    const int fd = create_noted(place, *name, 0666);
    if (fd < 0) {
        const int error = errno;
        reason = reason_for(error);
        return error == EEXIST ? OutputStatus::exists : OutputStatus::failed;
    }
    place.file = FileHandle{fd};
    return OutputStatus::open;
}

OutputStatus open_in_place(const std::string& path, OutputPlace& place, std::string& reason,
                           int extra_flags) {
    const int fd =
        retrying([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | extra_flags); });
    if (fd < 0) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    place.file = FileHandle{fd};
    place.in_place = true;
    return OutputStatus::open;
}

FileIdentity identity_of(const struct stat& facts) {
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

// The descriptor a name stands for when it names one of this process's own
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N). Following such a
// name as a link would reach the file behind a shell's redirect and replace
// it; the descriptor is written instead, where it stands.
std::optional<int> descriptor_named(const std::string& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string_view number = std::string_view(path).substr(std::min(path.size(), folder.size()));
        constexpr std::size_t MAX_DIGITS = 9;
        if (path.starts_with(folder) && !number.empty() && number.size() <= MAX_DIGITS &&
            number.find_first_not_of("0123456789") == std::string_view::npos) {
            return std::stoi(std::string(number));
        }
    }
    return std::nullopt;
}

OutputStatus open_descriptor(int fd, const std::optional<FileIdentity>& input, OutputPlace& place,
                             std::string& reason) {
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    if (input && *input == identity_of(facts)) {
        return OutputStatus::same_as_input;
    }
    // A copy of it, so that finishing the output leaves the process's own open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    place.file = FileHandle{copy};
    place.in_place = true;
    return OutputStatus::open;
}

// What stands at an existing name may refuse being replaced: the input
// itself, a folder, or a file this user may not write, which cp refuses too.
std::optional<OutputStatus> refusal(const std::string& path, const struct stat& facts,
                                    const std::optional<FileIdentity>& input, std::string& reason) {
    if (input && *input == identity_of(facts)) {
        return OutputStatus::same_as_input;
    }
    if (S_ISDIR(facts.st_mode)) {
        reason = reason_for(EISDIR);
        return OutputStatus::failed;
    }
    if (S_ISREG(facts.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    return std::nullopt;
}

// The file it replaces keeps its owner where the system lets us give it away
// (EPERM otherwise), and its permission bits.
bool keep_owner_and_mode(int fd, const struct stat& facts, std::string& reason) {
    const bool other_owner = facts.st_uid != ::geteuid() || facts.st_gid != ::getegid();
    if ((other_owner && ::fchown(fd, facts.st_uid, facts.st_gid) != 0 && errno != EPERM) ||
        ::fchmod(fd, facts.st_mode & 0777) != 0) {
        reason = last_reason();
        return false;
    }
    return true;
}

// A temporary beside `target`, to be renamed over it; `replaced` is the file
// standing there, whose owner and mode it takes, or nothing for a new one.
OutputStatus open_temporary_beside(const std::string& target, const struct stat* replaced, OutputPlace& place,
                                   std::string& reason) {
    auto name = enter_folder(target, place, reason);
    if (!name) {
        return OutputStatus::failed;
    }
    place.final_name = std::move(*name);
    constexpr unsigned MAX_ATTEMPTS = 100;
    for (unsigned attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        const int fd = create_noted(place, temporary_name(attempt), 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            reason = last_reason();
            return OutputStatus::failed;
        }
        place.file = FileHandle{fd};
        if (replaced != nullptr && !keep_owner_and_mode(fd, *replaced, reason)) {
            abandon_output(place);
            return OutputStatus::failed;
        }
        return OutputStatus::open;
    }
    reason = reason_for(EEXIST);
    return OutputStatus::failed;
}

OutputStatus open_replacement(const std::string& path, const std::optional<FileIdentity>& input,
                              OutputPlace& place, std::string& reason) {
    if (const auto fd = descriptor_named(path)) {
        return open_descriptor(*fd, input, place, reason);
    }
    // What the name leads to, as the system follows it.
    struct stat facts {};
    const bool exists = ::stat(path.c_str(), &facts) == 0;
    if (!exists && errno != ENOENT) {
        reason = last_reason();
        return OutputStatus::failed;
    }
    if (exists) {
        if (const auto refused = refusal(path, facts, input, reason)) {
            return *refused;
        }
        if (!S_ISREG(facts.st_mode)) {
            return open_in_place(path, place, reason, 0);  // a device or FIFO
        }
    }
    const auto target = follow_links(path, reason);
    if (!target) {
        return OutputStatus::failed;
    }
    // A name the links lead to that is not this file (a link the system
    // resolves by itself, to a file since removed): the file is written over.
    struct stat found {};
    if (exists && (::lstat(target->c_str(), &found) != 0 || identity_of(found) != identity_of(facts))) {
        return open_in_place(path, place, reason, O_TRUNC);
    }
    return open_temporary_beside(*target, exists ? &facts : nullptr, place, reason);
}

}  // namespace

// --- Signals -------------------------------------------------------------------

void guard_output_signals() {
    static const bool guarded = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        static_cast<void>(::sigaction(SIGXFSZ, &ignore, nullptr));
        for (const int signal_number : ENDING_SIGNALS) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
                continue;  // ignored by whoever started us, or handled already: left so
            }
            struct sigaction cleanup {};
            cleanup.sa_handler = remove_unfinished_outputs;
            cleanup.sa_mask = ending_signal_set();
            static_cast<void>(::sigaction(signal_number, &cleanup, nullptr));
        }
        return true;
    }();
    static_cast<void>(guarded);
}

void hold_signals() {
    if (hold_depth++ == 0) {
        const sigset_t ending = ending_signal_set();
        static_cast<void>(::pthread_sigmask(SIG_BLOCK, &ending, &mask_before_hold));
    }
}

void release_signals() {
    if (--hold_depth == 0) {
        static_cast<void>(::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr));
    }
}

// --- Appending -------------------------------------------------------------------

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
    // O_APPEND puts every write at the end.
    std::string ignored;
    return write_all(file, bytes, ignored);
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

// --- Reading ---------------------------------------------------------------------

std::optional<FileHandle> open_for_reading(const std::string& path, std::string& reason) {
    const int fd = retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) {
        reason = last_reason();
        return std::nullopt;
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || S_ISDIR(facts.st_mode)) {
        reason = S_ISDIR(facts.st_mode) ? reason_for(EISDIR) : last_reason();
        ::close(fd);
        return std::nullopt;
    }
    return FileHandle{fd};
}

std::optional<std::size_t> read_some(FileHandle file, std::span<std::uint8_t> into, std::string& reason) {
    const ssize_t got = retrying([&] { return ::read(descriptor(file), into.data(), into.size()); });
    if (got < 0) {
        reason = last_reason();
        return std::nullopt;
    }
    return static_cast<std::size_t>(got);
}

std::optional<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from, std::string& reason) {
    const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(descriptor(file), static_cast<off_t>(offset), whence);
    if (position < 0) {
        reason = last_reason();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(position);
}

std::optional<FileIdentity> identify(FileHandle file) {
    struct stat facts {};
    if (::fstat(descriptor(file), &facts) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

std::optional<FileIdentity> identify_name(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

std::optional<FileIdentity> identify_standard_output() {
    return identify(FileHandle{STDOUT_FILENO});
}

LockAttempt try_lock_shared(FileHandle file) {
    struct stat facts {};
    if (::fstat(descriptor(file), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return LockAttempt::not_lockable;
    }
    if (retrying([&] { return ::flock(descriptor(file), LOCK_SH | LOCK_NB); }) == 0) {
        return LockAttempt::locked;
    }
    return errno == EWOULDBLOCK ? LockAttempt::busy : LockAttempt::not_lockable;
}

// --- Writing a new or replacement file -------------------------------------------

OutputStatus open_output(const std::string& path, OutputKind kind, const std::optional<FileIdentity>& input,
                         OutputPlace& place, std::string& reason) {
    guard_output_signals();
    const OutputStatus status = kind == OutputKind::new_file ? open_new_file(path, place, reason)
                                                             : open_replacement(path, input, place, reason);
    if (status != OutputStatus::open && place.folder >= 0) {
        ::close(static_cast<int>(place.folder));
        place.folder = -1;
    }
    return status;
}

bool write_all(FileHandle file, std::span<const std::uint8_t> bytes, std::string& reason) {
    // A short write is taken up where it stopped.
    while (!bytes.empty()) {
        const ssize_t written =
            retrying([&] { return ::write(descriptor(file), bytes.data(), bytes.size()); });
        if (written < 0) {
            reason = last_reason();
            return false;
        }
        if (written == 0) {
            reason = reason_for(EIO);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool finish_output(OutputPlace& place, OutputKind kind, std::string& reason) {
    const int fd = descriptor(place.file);
    // A replacement reaches the disk before its name does, so that a crash
    // leaves the old file or the new one, never an empty one.
    const bool replacing = kind == OutputKind::replacement && !place.in_place;
    if (replacing && ::fsync(fd) != 0 && errno != EINVAL) {
        reason = last_reason();
        abandon_output(place);
        return false;
    }
    place.file = FileHandle{};
    if (::close(fd) != 0) {
        reason = last_reason();
        abandon_output(place);
        return false;
    }
    if (place.in_place) {
        return true;
    }
    bool placed = true;
    {
        const SignalHold hold;
        if (replacing) {
            const int folder = static_cast<int>(place.folder);
            placed = ::renameat(folder, place.written_name.c_str(), folder, place.final_name.c_str()) == 0;
            if (!placed) {
                reason = last_reason();
                static_cast<void>(::unlinkat(folder, place.written_name.c_str(), 0));
            }
        }
        disarm_cleanup(place.cleanup_slot);
    }
    ::close(static_cast<int>(place.folder));
    place.folder = -1;
    return placed;
}

void abandon_output(OutputPlace& place) {
    if (place.file.value >= 0) {
        ::close(descriptor(place.file));
        place.file = FileHandle{};
    }
    if (place.in_place || place.folder < 0) {
        return;
    }
    {
        const SignalHold hold;
        static_cast<void>(::unlinkat(static_cast<int>(place.folder), place.written_name.c_str(), 0));
        disarm_cleanup(place.cleanup_slot);
    }
    ::close(static_cast<int>(place.folder));
    place.folder = -1;
}

}  // namespace tapejoin::platform
