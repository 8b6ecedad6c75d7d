// What tapelist shows of a cassette image: one row per cassette file and a
// line for each fault, at the byte offset where it starts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "basic_listing.h"
#include "cassette_reader.h"

namespace tapejoin {

// The stored name, trailing spaces dropped, bytes outside printable ASCII as \xHH.
std::string shown_name(const NameBytes& name);

// BASIC, DATA, ML, or the value in hex.
std::string file_type_text(std::uint8_t file_type);

// How wide the number columns are. Rows are written before the image's end is
// seen, so the widths come from the most an image of its size can hold (a
// file takes at least a four-byte block); the name, whose escapes may make it
// up to 32 characters, stands last, where its width moves nothing.
struct ListingLayout {
    std::size_t number = 5;
    std::size_t length = 8;
    std::size_t blocks = 8;
    std::size_t offset = 12;
};

// The layout for an image of `image_size` bytes; the usual one when the size is unknown (a pipe).
ListingLayout layout_for(std::optional<std::uint64_t> image_size);

std::string listing_header(const ListingLayout& layout = {});
std::string listing_row(const FileSummary& file, const ListingLayout& layout = {});
std::string fault_line(const Fault& fault);

// What a listing found, beyond the lines it wrote.
struct ListingSummary {
    std::size_t files = 0;
    std::size_t faults = 0;
    bool read_failed = false;
};

// Puts where a fault stands in what the image was made from ahead of its line.
using FaultPlace = std::function<void(std::string& line, const Fault& fault)>;
// Names a fault otherwise, for a caller that knows more of it than the image
// shows; nothing keeps the usual description.
using FaultName = std::function<std::optional<std::string_view>(const Fault& fault)>;

// Reads the image from `in` and writes its listing to `out` as it goes: the
// header row, then each fault as it is found (led by `place` and named by `name`, when given) and
// each file's row as the file ends, so a file's faults stand just above its
// row; with `programs.basic`, a BASIC file's program after its row. Nothing
// but a BASIC file being listed is held back, so memory stays flat whatever
// the image holds. A program's faults count among the listing's faults.
ListingSummary list_image(std::istream& in, std::ostream& out, const ListingLayout& layout = {},
                          const FaultPlace& place = {}, const ProgramChoice& programs = {},
                          const FaultName& name = {});

}  // namespace tapejoin
