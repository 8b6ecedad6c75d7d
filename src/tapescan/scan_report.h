// What tapescan says: the listing tapelist prints for the new image, each
// fault with its place in the input, and on request one line per block.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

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

// Lists the new image `image` as tapelist does, each fault line led by its
// place in the input, then with `each_block` the table of blocks.
ListingSummary print_scan_report(const HeardTape& tape, std::istream& image, std::uint64_t image_size,
                                 InputKind kind, bool each_block, std::ostream& out);

}  // namespace tapejoin
