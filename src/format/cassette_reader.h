// Reads a cassette image as a stream of blocks (leader runs, sync byte, type,
// length, data, checksum) and groups them into cassette files. The image is
// read in pieces, so memory stays flat whatever its size, and no length or
// count from the image is trusted beyond the bytes that are there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cassette_format.h"

namespace tapejoin {

// One cassette file as far as it has been read.
struct FileSummary {
    std::size_t number = 0;    // 1 for the image's first file
    std::uint64_t offset = 0;  // of its namefile block's sync byte
    NamefileInfo info;
    std::uint64_t data_length = 0;
    std::uint64_t data_blocks = 0;
    bool has_end = false;    // its end-of-file block was read
    std::size_t faults = 0;  // faults found inside it
};

enum class FaultKind {
    bad_checksum,
    namefile_length,
    block_outside_file,
    file_without_end,
    cut_short,
    not_a_block,
    unknown_block_type,
};

struct Fault {
    FaultKind kind = FaultKind::not_a_block;
    std::uint64_t offset = 0;                // where it starts; for a block, its sync byte
    std::optional<std::size_t> file_number;  // the file it lies in, if any
};

std::string_view describe(FaultKind kind);

// Where one block stands in the image.
struct BlockInfo {
    std::uint64_t leader_start = 0;  // first byte of the leader run before it (= offset when none)
    std::uint64_t offset = 0;        // its sync byte
    std::uint64_t end = 0;           // one past its checksum
    std::uint8_t type = 0;
    std::span<const std::uint8_t> data;  // valid only during the call that hands it over
    bool checksum_matches = false;
    std::optional<std::size_t> file_number;
};

// Told about everything the reader finds, in image order.
class TapeVisitor {
public:
    TapeVisitor() = default;
    TapeVisitor(const TapeVisitor&) = delete;
    TapeVisitor(TapeVisitor&&) = delete;
    TapeVisitor& operator=(const TapeVisitor&) = delete;
    TapeVisitor& operator=(TapeVisitor&&) = delete;
    virtual ~TapeVisitor() = default;
    virtual void block_read(const BlockInfo& /*block*/, const FileSummary* /*file*/) {}
    virtual void file_started(const FileSummary& /*file*/) {}
    virtual void data_read(const FileSummary& /*file*/, std::span<const std::uint8_t> /*data*/) {}
    virtual void file_ended(const FileSummary& /*file*/) {}
    virtual void fault_found(const Fault& /*fault*/) {}
    // Every byte of the image, in order, once: runs of leader (`leader`, all
    // LEADER_BYTE), stretches of other bytes between blocks, each whole block
    // after the calls about it, and what is left after a block cut short.
    virtual void bytes_passed(std::span<const std::uint8_t> /*bytes*/, bool /*leader*/) {}
};

enum class ReadOutcome { read_whole, read_failed };

// Reads the whole image from `in` (opened in binary mode).
ReadOutcome read_cassette(std::istream& in, TapeVisitor& visitor);

}  // namespace tapejoin
