// What tapelist shows of a cassette image: one row per cassette file, then the
// faults, each at the byte offset where it starts.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cassette_reader.h"

namespace tapejoin {

// The stored name, trailing spaces dropped, bytes outside printable ASCII as \xHH.
std::string shown_name(const NameBytes& name);

// BASIC, DATA, ML, or the value in hex.
std::string file_type_text(std::uint8_t file_type);

std::string listing_header();
std::string listing_row(const FileSummary& file);
std::string fault_line(const Fault& fault);

// Everything one image held, as tapelist lists it.
struct ImageListing {
    std::vector<FileSummary> files;
    std::vector<Fault> faults;
    bool read_failed = false;
};

// Reads the image from `in` and collects its files and faults.
ImageListing list_image(std::istream& in);

// Writes the header row, the rows and the fault lines.
void print_listing(const ImageListing& listing, std::ostream& out);

}  // namespace tapejoin
