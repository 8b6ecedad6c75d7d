// The program lines a listing shows after a BASIC file's row: the file's
// bytes are held as they are read (a program never passes the 64 KiB a
// machine addresses, so no more is held) and listed once the file ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basic_program.h"
#include "cassette_reader.h"

namespace tapejoin {

// Whether a listing shows BASIC programs, and in which dialect.
struct ProgramChoice {
    bool basic = false;
    BasicDialect dialect = BasicDialect::coco;
};

// The most of a BASIC file that is held for its listing.
inline constexpr std::size_t MAX_LISTED_PROGRAM = std::size_t{64} * 1024;

// "fault in the program at byte 12 (file 1): ..."
std::string program_fault_line(std::size_t file_number, const ProgramFault& fault);

class ProgramRows {
public:
    using LineSink = std::function<void(std::string_view line)>;

    explicit ProgramRows(const ProgramChoice& choice) : choice_(choice) {}

    void file_started(const FileSummary& file);
    void data_read(const FileSummary& file, std::span<const std::uint8_t> data);
    // Gives `line` the file's program lines and fault lines, when it is a
    // BASIC file and programs are listed; returns how many faults it found.
    std::size_t file_ended(const FileSummary& file, const LineSink& line);

private:
    [[nodiscard]] bool listed(const FileSummary& file) const;

    ProgramChoice choice_;
    std::vector<std::uint8_t> held_;
    bool past_memory_ = false;
};

}  // namespace tapejoin
