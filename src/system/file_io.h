// Every file the tools read or write goes through here. Writing is always all
// or nothing: an image is appended to whole or cut back, a new file is removed
// again unless it was finished, a replaced file is written beside its target
// and renamed over it only once whole. The platform's calls (platform.h) live
// behind this one interface, in a POSIX and a Windows implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

namespace tapejoin {

// Sets the process up so that no output is left half made: a write past the
// file-size limit fails (instead of the system ending the process), and an
// interrupt, terminate, hang-up or quit signal first removes any file still
// being written, then ends the process as it would have. Signals the process
// was started with ignored stay ignored. Every opening function below calls
// it; a main calls it first so that standard output is covered as well.
// Calling it again does nothing.
void guard_output_signals();

// Which file an open name leads to: the same through every name, hard link or
// symbolic link (a device and inode number, or on Windows a volume and file index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether `path` leads to the file the process's standard output writes to
// (/dev/stdout, or the file or pipe it was sent to by any of its names).
bool leads_to_standard_output(const std::string& path);

enum class AppendResult {
    appended,      // every byte reached the image
    open_failed,   // the image could be neither opened nor created; nothing written
    write_failed,  // a write, the flush or the close failed; a regular image was cut back
    same_as_input  // the name leads to a file the bytes were made from; nothing written
};

// Opens `path` for appending (creating a missing image), holds an exclusive
// lock on it while it notes the image's size, writes `bytes` at the end and,
// should anything fail, cuts a regular file back to the size it had. Devices
// are never truncated. The image's earlier contents are never read. Interrupt,
// terminate, hang-up and quit signals are held from the moment the size is
// noted until the image is whole again (the new file in full, or the old
// size), and take effect then. `inputs`, the files the bytes were made from
// (every file the run read), are never appended to, whatever name or link
// leads to them.
AppendResult append_whole(const std::string& path, std::span<const std::uint8_t> bytes,
                          std::span<const FileIdentity> inputs = {});

// How long a reader waits for an append under way to finish. An append holds
// its lock for one write, a moment; a lock held far longer is a writer that
// is stuck, and the reader says so rather than wait for ever.
inline constexpr std::chrono::milliseconds LOCK_PATIENCE{10'000};

// A file opened for binary reading, read through `stream()`. A folder is
// refused. A regular file is read under a shared lock, held until it is
// closed, so that it is seen before or after an append (append_whole), never
// inside one; the file is refused when the lock is not granted within
// `patience`. A failed read sets the stream's badbit and leaves its reason.
// Regular files can seek (seekg, tellg); pipes and devices read once.
class InputFile {
public:
    explicit InputFile(const std::string& path, std::chrono::milliseconds patience = LOCK_PATIENCE);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&&) = delete;
    InputFile& operator=(InputFile&&) = delete;

    [[nodiscard]] bool is_open() const;
    // Why the file could not be opened, or why the last read failed ("No such
    // file or directory", "Is a directory", "Input/output error").
    [[nodiscard]] const std::string& reason() const;
    std::istream& stream() { return stream_; }
    // The open file's identity; nothing when it is not open.
    [[nodiscard]] std::optional<FileIdentity> identity() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::istream stream_;
};

enum class OutputKind {
    // A new file: refused when anything of that name exists (a dangling symbolic
    // link counts, and is never followed); removed again unless committed.
    new_file,
    // A file put in place of `path` once whole: written to a temporary beside it,
    // then renamed over it. A symbolic link is followed and its target replaced;
    // an existing file keeps its permission bits, and one the user may not
    // write is refused; an existing device or FIFO (/dev/null) is written
    // through in place, and so is the descriptor a name like /dev/stdout or
    // /dev/fd/3 stands for, wherever it leads (a redirect's file is appended
    // to or written where it stands, never replaced).
    replacement,
};

enum class OutputStatus {
    open,           // ready for writing
    exists,         // new_file: the name is taken
    same_as_input,  // replacement: the name leads to the file given as the input
    failed,         // could not be opened or made; reason() says why
};

// One output file being written. Until commit() succeeds, nothing stands at
// the name but what stood there before: the destructor, a failed write or
// commit, and the signals named above remove the temporary or the new file.
class OutputFile {
public:
    // `input`: a file that must not be replaced (the one the output is made from).
    OutputFile(const std::string& path, OutputKind kind,
               const std::optional<FileIdentity>& input = std::nullopt);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;

    [[nodiscard]] OutputStatus status() const { return status_; }
    [[nodiscard]] bool is_open() const { return status_ == OutputStatus::open; }
    // Why opening, a write or the commit failed ("Permission denied", "No space left on device").
    [[nodiscard]] const std::string& reason() const { return reason_; }
    // A device or FIFO written through: what went out cannot be read back by its name.
    [[nodiscard]] bool written_in_place() const { return written_in_place_; }

    // Writes every byte, in order; false once any write has failed.
    bool write(std::span<const std::uint8_t> bytes);
    // Finishes the file and puts it in place; false (and nothing put in place)
    // when anything failed.
    bool commit();

private:
    struct Pending;
    bool flush_buffer();
    void fail(std::string why);

    OutputKind kind_;
    OutputStatus status_ = OutputStatus::failed;
    std::string reason_;
    std::unique_ptr<Pending> pending_;
    std::vector<std::uint8_t> buffer_;
    bool write_failed_ = false;
    bool written_in_place_ = false;
};

}  // namespace tapejoin
