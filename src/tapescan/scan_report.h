// What tapescan says: the table of files tapelist prints for the new image,
// each fault with its place in the input, and on request one line per block.
#pragma once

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

// The listing of the new image, its faults placed in the input, and with
// `each_block` the table of blocks.
void print_scan_report(const HeardTape& tape, const ImageListing& listing, InputKind kind, bool each_block,
                       std::ostream& out);

}  // namespace tapejoin
