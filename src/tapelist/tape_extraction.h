// Takes cassette files back out of an image: machine-language files as BIN
// files in the Disk Extended Color BASIC layout, every other file as its raw
// data, under names made safe from the tape names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cassette_reader.h"

namespace tapejoin {

// A file name from a tape name: letters, digits, '-' and '_' kept, every other
// byte (path separators, dots, control bytes) turned into '_', never empty,
// with an extension for the file type.
std::string safe_file_name(const NameBytes& name, std::uint8_t file_type);

struct ExtractionOptions {
    std::filesystem::path folder;
    bool force = false;  // extract files that have faults too
};

// Names handed out in one extraction, compared without case, so that no two
// files collide on any file system.
class NameRegistry {
public:
    // `wanted`, or `stem-2.ext`, `stem-3.ext`, … when it is taken.
    std::string claim(const std::string& wanted);

private:
    std::set<std::string> taken_;
};

struct ExtractionTally {
    std::size_t extracted = 0;
    std::size_t skipped = 0;  // exists already, has faults, or too long for a BIN file
    std::size_t write_errors = 0;
};

// Reads the image from `in` and extracts its files into `options.folder`.
// Reports each file on `out` and each skip or error on `err`. Never
// overwrites a file. Returns false when the image could not be read.
bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   std::vector<Fault>& faults, ExtractionTally& tally, std::ostream& out, std::ostream& err);

}  // namespace tapejoin
