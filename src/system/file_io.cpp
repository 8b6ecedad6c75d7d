#include "file_io.h"

#include <algorithm>
#include <thread>

#include "platform.h"

namespace tapejoin {

void guard_output_signals() {
    platform::guard_output_signals();
}

AppendResult append_whole(const std::string& path, std::span<const std::uint8_t> bytes,
                          std::span<const FileIdentity> inputs) {
    guard_output_signals();
    const auto file = platform::open_for_append(path);
    if (!file) {
        return AppendResult::open_failed;
    }
    const auto image = platform::identify(*file);
    if (image && std::find(inputs.begin(), inputs.end(), *image) != inputs.end()) {
        static_cast<void>(platform::close(*file));
        return AppendResult::same_as_input;
    }
    // The lock is held from before the size is noted until after any cut-back,
    // so parallel runs neither interleave nor cut back each other's files.
    // Waiting for it may take long, so a signal may still end the run then;
    // from the moment the size is noted the image is not whole until the write
    // or the cut-back is done, and signals wait for that.
    const bool locked = platform::lock_exclusive(*file);
    platform::hold_signals();
    const auto before = locked ? platform::query(*file) : std::nullopt;
    bool saved = before && platform::write_at_end(*file, bytes) && platform::flush(*file);
    if (!saved && before && before->regular) {
        platform::cut_back(*file, before->size);
    }
    // Closing releases the lock, so it comes last.
    saved = platform::close(*file) && saved;
    platform::release_signals();
    return saved ? AppendResult::appended : AppendResult::write_failed;
}

// --- Reading ---------------------------------------------------------------------

namespace {

std::string shown_duration(std::chrono::milliseconds duration) {
    constexpr long long MS_PER_SECOND = 1000;
    const long long ms = duration.count();
    return ms % MS_PER_SECOND == 0 ? std::to_string(ms / MS_PER_SECOND) + " s" : std::to_string(ms) + " ms";
}

// Waits, up to `patience`, while another holds an exclusive lock; true once
// the file may be read (locked, or a file that takes no lock).
bool wait_for_shared_lock(platform::FileHandle file, std::chrono::milliseconds patience) {
    constexpr std::chrono::milliseconds POLL{5};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (platform::try_lock_shared(file) != platform::LockAttempt::busy) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
}

}  // namespace

// The stream buffer over an open file: reads in large pieces, hands large
// reads straight through, seeks where the file can.
class InputFile::Buffer : public std::streambuf {
public:
    Buffer(const std::string& path, std::chrono::milliseconds patience)
        : file_(platform::open_for_reading(path, reason_)) {
        if (file_ && !wait_for_shared_lock(*file_, patience)) {
            reason_ = "another program has been writing it for over " + shown_duration(patience);
            static_cast<void>(platform::close(*file_));
            file_.reset();
        }
    }
    ~Buffer() override {
        if (file_) {
            static_cast<void>(platform::close(*file_));
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&&) = delete;
    Buffer& operator=(Buffer&&) = delete;

    [[nodiscard]] bool is_open() const { return file_.has_value(); }
    [[nodiscard]] const std::string& reason() const { return reason_; }
    [[nodiscard]] std::optional<FileIdentity> identity() const {
        return file_ ? platform::identify(*file_) : std::nullopt;
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (!piece_) {
            piece_ = std::make_unique<std::uint8_t[]>(PIECE_SIZE);
        }
        const std::size_t got = read_into(std::span(piece_.get(), PIECE_SIZE));
        auto* start = reinterpret_cast<char*>(piece_.get());
        setg(start, start, start + got);
        return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* into, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            const std::streamsize held = egptr() - gptr();
            if (held > 0) {
                const std::streamsize taken = std::min(held, count - done);
                std::copy_n(gptr(), taken, into + done);
                gbump(static_cast<int>(taken));
                done += taken;
            } else if (count - done >= static_cast<std::streamsize>(DIRECT_READ)) {
                // Large reads skip the piece, so that a reader's own buffer is filled in one step.
                const std::size_t got = read_into(std::span(reinterpret_cast<std::uint8_t*>(into + done),
                                                            static_cast<std::size_t>(count - done)));
                if (got == 0) {
                    break;
                }
                done += static_cast<std::streamsize>(got);
            } else if (underflow() == traits_type::eof()) {
                break;
            }
        }
        return done;
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode /*which*/) override {
        if (!file_) {
            return {off_type(-1)};
        }
        auto from = platform::SeekFrom::start;
        if (way == std::ios_base::cur) {
            // The file stands past what is held but not yet taken.
            offset -= egptr() - gptr();
            from = platform::SeekFrom::current;
        } else if (way == std::ios_base::end) {
            from = platform::SeekFrom::end;
        }
        const auto position = platform::seek(*file_, offset, from, reason_);
        if (!position) {
            return {off_type(-1)};
        }
        setg(nullptr, nullptr, nullptr);
        return {static_cast<off_type>(*position)};
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    // Bytes read, 0 at the end. A failed read throws, which the stream turns into badbit.
    std::size_t read_into(std::span<std::uint8_t> into) {
        if (!file_) {
            return 0;
        }
        const auto got = platform::read_some(*file_, into, reason_);
        if (!got) {
            throw std::ios_base::failure(reason_);
        }
        return *got;
    }

    static constexpr std::size_t PIECE_SIZE = std::size_t{64} * 1024;
    static constexpr std::size_t DIRECT_READ = std::size_t{4} * 1024;
    std::string reason_;
    std::optional<platform::FileHandle> file_;
    std::unique_ptr<std::uint8_t[]> piece_;  // made at the first small read
};

InputFile::InputFile(const std::string& path, std::chrono::milliseconds patience)
    : buffer_(std::make_unique<Buffer>(path, patience)), stream_(buffer_.get()) {
    if (!buffer_->is_open()) {
        stream_.setstate(std::ios_base::failbit);
    }
}

InputFile::~InputFile() = default;

bool InputFile::is_open() const {
    return buffer_->is_open();
}

const std::string& InputFile::reason() const {
    return buffer_->reason();
}

std::optional<FileIdentity> InputFile::identity() const {
    return buffer_->identity();
}

// --- Writing a new or replacement file -------------------------------------------

bool leads_to_standard_output(const std::string& path) {
    const auto named = platform::identify_name(path);
    const auto standard_output = platform::identify_standard_output();
    return named && standard_output && *named == *standard_output;
}

namespace {
// Small writes are gathered into pieces of this size before they reach the file.
constexpr std::size_t OUTPUT_PIECE = std::size_t{256} * 1024;
}  // namespace

struct OutputFile::Pending {
    platform::OutputPlace place;
};

OutputFile::OutputFile(const std::string& path, OutputKind kind, const std::optional<FileIdentity>& input)
    : kind_(kind), pending_(std::make_unique<Pending>()) {
    status_ = platform::open_output(path, kind, input, pending_->place, reason_);
    if (status_ != OutputStatus::open) {
        pending_.reset();
    } else {
        written_in_place_ = pending_->place.in_place;
        buffer_.reserve(OUTPUT_PIECE);
    }
}

OutputFile::~OutputFile() {
    if (pending_) {
        platform::abandon_output(pending_->place);
    }
}

void OutputFile::fail(std::string why) {
    if (!write_failed_) {
        reason_ = std::move(why);
    }
    write_failed_ = true;
}

bool OutputFile::flush_buffer() {
    if (buffer_.empty() || write_failed_) {
        return !write_failed_;
    }
    std::string why;
    if (!platform::write_all(pending_->place.file, buffer_, why)) {
        fail(std::move(why));
    }
    buffer_.clear();
    return !write_failed_;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (!pending_ || write_failed_) {
        return false;
    }
    if (buffer_.size() + bytes.size() > OUTPUT_PIECE && !flush_buffer()) {
        return false;
    }
    if (bytes.size() >= OUTPUT_PIECE) {
        std::string why;
        if (!platform::write_all(pending_->place.file, bytes, why)) {
            fail(std::move(why));
        }
        return !write_failed_;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
}

bool OutputFile::commit() {
    if (!pending_) {
        return false;
    }
    bool done = flush_buffer();
    if (done) {
        std::string why;
        done = platform::finish_output(pending_->place, kind_, why);
        if (!done) {
            fail(std::move(why));
        }
    } else {
        platform::abandon_output(pending_->place);
    }
    pending_.reset();
    return done;
}

}  // namespace tapejoin
