#include "cassette_reader.h"

#include <istream>
#include <vector>

namespace tapejoin {
namespace {

// The image in pieces of a fixed size, with the offset of every byte.
class ImageBytes {
public:
    explicit ImageBytes(std::istream& in) : in_(in) {}

    // The next byte, or nothing at the image's end or on a read error.
    std::optional<std::uint8_t> peek() {
        if (next_ == filled_ && !refill()) {
            return std::nullopt;
        }
        return piece_[next_];
    }

    std::optional<std::uint8_t> take() {
        auto byte = peek();
        if (byte) {
            ++next_;
            ++offset_;
        }
        return byte;
    }

    [[nodiscard]] std::uint64_t offset() const { return offset_; }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    bool refill() {
        if (failed_ || !in_) {
            return false;
        }
        in_.read(reinterpret_cast<char*>(piece_.data()), static_cast<std::streamsize>(piece_.size()));
        filled_ = static_cast<std::size_t>(in_.gcount());
        next_ = 0;
        if (in_.bad()) {
            failed_ = true;
        }
        return filled_ != 0;
    }

    static constexpr std::size_t PIECE_SIZE = std::size_t{64} * 1024;
    std::istream& in_;
    std::array<std::uint8_t, PIECE_SIZE> piece_{};
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t offset_ = 0;
    bool failed_ = false;
};

struct RawBlock {
    std::uint64_t offset = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
    bool checksum_matches = false;
};

class Reader {
public:
    Reader(std::istream& in, TapeVisitor& visitor) : bytes_(in), visitor_(visitor) {}

    ReadOutcome run() {
        bool block_may_start = true;  // at the image's start, after leader, or after a block
        bool in_stray_bytes = false;  // one fault for each stretch of bytes between blocks
        std::uint64_t leader_start = 0;
        bool in_leader = false;
        while (const auto byte = bytes_.peek()) {
            if (*byte == LEADER_BYTE) {
                if (!in_leader) {
                    leader_start = bytes_.offset();
                    in_leader = true;
                }
                bytes_.take();
                block_may_start = true;
                continue;
            }
            const std::uint64_t here = bytes_.offset();
            if (*byte == SYNC_BYTE && block_may_start) {
                if (!read_block(in_leader ? leader_start : here)) {
                    break;
                }
                in_stray_bytes = false;
            } else {
                if (!in_stray_bytes) {
                    report(FaultKind::not_a_block, here, open_file());
                    in_stray_bytes = true;
                }
                bytes_.take();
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

    void report(FaultKind kind, std::uint64_t offset, std::optional<std::size_t> file_number) {
        if (file_ && file_number == file_->number) {
            ++file_->faults;
        }
        visitor_.fault_found(Fault{kind, offset, file_number});
    }

    // Reads one block from its sync byte; false when the image ends inside it.
    bool read_block(std::uint64_t leader_start) {
        RawBlock block;
        block.offset = bytes_.offset();
        bytes_.take();
        const auto type = bytes_.take();
        const auto length = bytes_.take();
        if (!type || !length) {
            report(FaultKind::cut_short, block.offset, open_file());
            return false;
        }
        block.type = *type;
        block.data.reserve(*length);
        for (unsigned i = 0; i < *length; ++i) {
            const auto byte = bytes_.take();
            if (!byte) {
                report(FaultKind::cut_short, block.offset, open_file());
                return false;
            }
            block.data.push_back(*byte);
        }
        const auto checksum = bytes_.take();
        if (!checksum) {
            report(FaultKind::cut_short, block.offset, open_file());
            return false;
        }
        block.checksum_matches = *checksum == block_checksum(block.type, block.data);
        file_block(block, BlockInfo{leader_start,
                                    block.offset,
                                    bytes_.offset(),
                                    block.type,
                                    block.data,
                                    block.checksum_matches,
                                    {}});
        return true;
    }

    // Puts a whole block into the file it belongs to.
    void file_block(const RawBlock& block, BlockInfo where) {
        if (block.type == BLOCK_NAMEFILE) {
            if (file_) {
                end_file(false);
            }
            file_ = FileSummary{};
            file_->number = ++files_seen_;
            file_->offset = block.offset;
            file_->info = decode_namefile(block.data);
        }
        where.file_number = open_file();
        visitor_.block_read(where, file_ ? &*file_ : nullptr);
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

}  // namespace

std::string describe(FaultKind kind) {
    switch (kind) {
        case FaultKind::bad_checksum: return "block checksum does not match";
        case FaultKind::namefile_length: return "namefile block is not 15 bytes";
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
