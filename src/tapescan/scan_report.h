// What tapescan says: on request one line per block as it is heard, then the
// listing tapelist prints for the new image, each fault with its place in the input.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "machine_reader.h"
#include "tape_hearing.h"
#include "tape_listing.h"

namespace tapejoin {

enum class InputKind {
    recording,  // places are seconds into it
    image       // places are bit positions in it
};

// "at 12.345 s" or "at input bit 8196".
std::string place_text(InputKind kind, double at);

// One block as heard: place, type, length, checksum, the two tones.
std::string block_header(InputKind kind);
std::string block_row(InputKind kind, const HeardBlock& block);

// One block as the machine read it: place, type, length, checksum, the
// narrowest margin of its bits in counts, its offset in the new image.
std::string machine_block_header();
std::string machine_block_row(const MachineBlock& block, std::uint64_t offset);

// Prints each block as it is heard, under a header before the first.
class BlockRows : public BlockWatcher {
public:
    BlockRows(InputKind kind, std::ostream& out) : kind_(kind), out_(out) {}
    void block_heard(const HeardBlock& block) override;
    // A blank line after the table, when there is one.
    void finish();

private:
    InputKind kind_;
    std::ostream& out_;
    bool started_ = false;
};

// Every note on a recording (signal in which no block was heard, doubtful
// blocks) as the listing's lines, for a recording in which no block was heard.
std::string note_lines(const HeardTape& tape, InputKind kind);

// Lists the new image `image` as tapelist does, each fault line led by its
// place in the input, and with `programs.basic` each BASIC file's program.
ListingSummary print_scan_report(const HeardTape& tape, std::istream& image, std::uint64_t image_size,
                                 InputKind kind, const ProgramChoice& programs, std::ostream& out);

}  // namespace tapejoin
