#include "cassette_reader.h"

#include <cstring>
#include <istream>
#include <string>

namespace tapejoin {
namespace {

// The image in pieces of a fixed size, with the offset of every byte. The
// reader looks at the unread part of the piece as a span and moves on in
// strides, so a run of leader or a whole block costs one step, not one per byte.
class ImageBytes {
public:
    explicit ImageBytes(std::istream& in) : in_(in) {}

    // The unread bytes of the piece, refilled when it is used up; empty at the
    // image's end or on a read error.
    std::span<const std::uint8_t> unread() {
        if (next_ == filled_) {
            refill();
        }
        return {piece_.data() + next_, filled_ - next_};
    }

    // At least `count` unread bytes in one span (count is at most a block's
    // size); false when the image ends first.
    bool ensure(std::size_t count) {
        while (filled_ - next_ < count) {
            if (!refill()) {
                return false;
            }
        }
        return true;
    }

    void skip(std::size_t count) { next_ += count; }

    [[nodiscard]] std::uint64_t offset() const { return base_ + next_; }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    // Keeps the unread tail at the front and reads behind it; false when nothing more came.
    bool refill() {
        if (failed_ || !in_) {
            return false;
        }
        const std::size_t kept = filled_ - next_;
        std::memmove(piece_.data(), piece_.data() + next_, kept);
        base_ += next_;
        next_ = 0;
        in_.read(reinterpret_cast<char*>(piece_.data() + kept),
                 static_cast<std::streamsize>(piece_.size() - kept));
        const auto got = static_cast<std::size_t>(in_.gcount());
        filled_ = kept + got;
        if (in_.bad()) {
            failed_ = true;
        }
        return got != 0;
    }

    static constexpr std::size_t PIECE_SIZE = std::size_t{64} * 1024;
    std::istream& in_;
    std::array<std::uint8_t, PIECE_SIZE> piece_{};
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t base_ = 0;  // offset of the piece's first byte
    bool failed_ = false;
};

// How many bytes at the start of `bytes` are leader, eight at a time while it lasts.
std::size_t leader_run(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t ALL_LEADER = 0x0101010101010101ULL * LEADER_BYTE;
    std::size_t run = 0;
    for (; run + sizeof(ALL_LEADER) <= bytes.size(); run += sizeof(ALL_LEADER)) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + run,
                    sizeof(word));  // every byte compared alike: order does not matter
        if (word != ALL_LEADER) {
            break;
        }
    }
    while (run < bytes.size() && bytes[run] == LEADER_BYTE) {
        ++run;
    }
    return run;
}

// How many bytes at the start of `bytes` come before the next leader byte.
std::size_t stray_run(std::span<const std::uint8_t> bytes) {
    const void* leader = std::memchr(bytes.data(), LEADER_BYTE, bytes.size());
    return leader == nullptr
               ? bytes.size()
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(leader) - bytes.data());
}

class Reader {
public:
    Reader(std::istream& in, TapeVisitor& visitor) : bytes_(in), visitor_(visitor) {}

    ReadOutcome run() {
        bool block_may_start = true;  // at the image's start, after leader, or after a block
        bool in_stray_bytes = false;  // one fault for each stretch of bytes between blocks
        std::uint64_t leader_start = 0;
        bool in_leader = false;
        for (auto bytes = bytes_.unread(); !bytes.empty(); bytes = bytes_.unread()) {
            const std::uint64_t here = bytes_.offset();
            if (bytes.front() == LEADER_BYTE) {
                if (!in_leader) {
                    leader_start = here;
                    in_leader = true;
                }
                pass(bytes.first(leader_run(bytes)), true);
                block_may_start = true;
                continue;
            }
            if (bytes.front() == SYNC_BYTE && block_may_start) {
                if (!read_block(in_leader ? leader_start : here)) {
                    // The rest is a block cut short: its bytes are the image's all the same.
                    for (bytes = bytes_.unread(); !bytes.empty(); bytes = bytes_.unread()) {
                        pass(bytes, false);
                    }
                    break;
                }
                in_stray_bytes = false;
            } else {
                if (!in_stray_bytes) {
                    report(FaultKind::not_a_block, here, open_file());
                    in_stray_bytes = true;
                }
                pass(bytes.first(stray_run(bytes)), false);
                block_may_start = false;
            }
            in_leader = false;
        }
        if (file_) {
            end_file(false);
        }
        return bytes_.failed() ? ReadOutcome::read_failed : ReadOutcome::read_whole;
    }

private:
    [[nodiscard]] std::optional<std::size_t> open_file() const {
        return file_ ? std::optional<std::size_t>(file_->number) : std::nullopt;
    }

    // Hands over bytes the reader has dealt with and moves past them.
    void pass(std::span<const std::uint8_t> bytes, bool leader) {
        visitor_.bytes_passed(bytes, leader);
        bytes_.skip(bytes.size());
    }

    void report(FaultKind kind, std::uint64_t offset, std::optional<std::size_t> file_number) {
        if (file_ && file_number == file_->number) {
            ++file_->faults;
        }
        visitor_.fault_found(Fault{kind, offset, file_number});
    }

    // Reads one block from its sync byte; false when the image ends inside it.
    bool read_block(std::uint64_t leader_start) {
        const std::uint64_t offset = bytes_.offset();
        if (!bytes_.ensure(BLOCK_HEADER_SIZE) || !bytes_.ensure(BLOCK_HEADER_SIZE + bytes_.unread()[2] + 1)) {
            report(FaultKind::cut_short, offset, open_file());
            return false;
        }
        const auto bytes = bytes_.unread();
        const std::uint8_t length = bytes[2];
        BlockInfo block;
        block.leader_start = leader_start;
        block.offset = offset;
        block.end = offset + BLOCK_HEADER_SIZE + length + 1;
        block.type = bytes[1];
        block.data = bytes.subspan(BLOCK_HEADER_SIZE, length);
        block.checksum_matches = bytes[BLOCK_HEADER_SIZE + length] == block_checksum(block.type, block.data);
        file_block(block);
        pass(bytes.first(BLOCK_HEADER_SIZE + length + 1), false);
        return true;
    }

    // Puts a whole block into the file it belongs to.
    void file_block(BlockInfo& block) {
        if (block.type == BLOCK_NAMEFILE) {
            if (file_) {
                end_file(false);
            }
            file_ = FileSummary{};
            file_->number = ++files_seen_;
            file_->offset = block.offset;
            file_->info = decode_namefile(block.data);
        }
        block.file_number = open_file();
        visitor_.block_read(block, file_ ? &*file_ : nullptr);
        if (!block.checksum_matches) {
            report(FaultKind::bad_checksum, block.offset, open_file());
        }
        switch (block.type) {
            case BLOCK_NAMEFILE:
                if (block.data.size() != NAMEFILE_DATA_SIZE) {
                    report(FaultKind::namefile_length, block.offset, open_file());
                }
                visitor_.file_started(*file_);
                break;
            case BLOCK_DATA:
                if (!file_) {
                    report(FaultKind::block_outside_file, block.offset, std::nullopt);
                    break;
                }
                file_->data_length += block.data.size();
                ++file_->data_blocks;
                visitor_.data_read(*file_, block.data);
                break;
            case BLOCK_EOF:
                if (!file_) {
                    report(FaultKind::block_outside_file, block.offset, std::nullopt);
                    break;
                }
                end_file(true);
                break;
            default: report(FaultKind::unknown_block_type, block.offset, open_file()); break;
        }
    }

    void end_file(bool has_end) {
        file_->has_end = has_end;
        if (!has_end) {
            report(FaultKind::file_without_end, file_->offset, file_->number);
        }
        visitor_.file_ended(*file_);
        file_.reset();
    }

    ImageBytes bytes_;
    TapeVisitor& visitor_;
    std::optional<FileSummary> file_;
    std::size_t files_seen_ = 0;
};

// Built once from the length it names; describe hands out views of it.
std::string_view namefile_length_text() {
    static const std::string text = "namefile block is not " + std::to_string(NAMEFILE_DATA_SIZE) + " bytes";
    return text;
}

}  // namespace

std::string_view describe(FaultKind kind) {
    switch (kind) {
        case FaultKind::bad_checksum: return "block checksum does not match";
        case FaultKind::namefile_length: return namefile_length_text();
        case FaultKind::block_outside_file: return "block outside a file";
        case FaultKind::file_without_end: return "file has no end-of-file block";
        case FaultKind::cut_short: return "block cut short by the end of the image";
        case FaultKind::not_a_block: return "bytes that are neither leader nor a block";
        case FaultKind::unknown_block_type: return "block of unknown type";
    }
    return "unknown fault";
}

ReadOutcome read_cassette(std::istream& in, TapeVisitor& visitor) {
    Reader reader(in, visitor);
    return reader.run();
}

}  // namespace tapejoin
