// Takes cassette files back out of an image: machine-language files as BIN
// files in the Disk Extended Color BASIC layout, every other file as its raw
// data, under names made safe from the tape names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cassette_reader.h"

namespace tapejoin {

// A file name from a tape name: letters, digits, '-' and '_' kept, every other
// byte (path separators, dots, control bytes) turned into '_', never empty,
// never a name Windows keeps for a device (CON, NUL, COM1, ... get a '_'
// after them, on every system, so an image extracts to the same names
// everywhere), with an extension for the file type.
std::string safe_file_name(const NameBytes& name, std::uint8_t file_type);

struct ExtractionOptions {
    std::filesystem::path folder;
    bool force = false;  // extract files that have faults too
};

// Names handed out in one extraction, compared without case, so that no two
// files collide on any file system. Each claim takes constant time on
// average, however many files share a name.
class NameRegistry {
public:
    // `wanted`, or `stem-2.ext`, `stem-3.ext`, … when it is taken.
    std::string claim(const std::string& wanted);

private:
    std::unordered_set<std::string> taken_;                     // lowered
    std::unordered_map<std::string, std::size_t> next_number_;  // lowered wanted name -> first number to try
};

enum class ExtractionOutcome {
    extracted,
    has_faults,    // not extracted: it has faults and force was not given
    too_long,      // not extracted: longer than a BIN file or than is held
    write_failed,  // not extracted: the file could not be written (and was removed)
};

// What became of one cassette file.
struct FileExtraction {
    const FileSummary& file;
    ExtractionOutcome outcome;
    std::filesystem::path path;  // where it went or would have gone; empty before a name is chosen
    std::string reason;          // for write_failed: why, in the system's words
};

// Told what extraction finds and does, in image order.
class ExtractionReport {
public:
    ExtractionReport() = default;
    ExtractionReport(const ExtractionReport&) = delete;
    ExtractionReport(ExtractionReport&&) = delete;
    ExtractionReport& operator=(const ExtractionReport&) = delete;
    ExtractionReport& operator=(ExtractionReport&&) = delete;
    virtual ~ExtractionReport() = default;
    virtual void file_done(const FileExtraction& done) = 0;
    virtual void fault_found(const Fault& fault) = 0;
};

// Reads the image from `in` and extracts its files into `options.folder`,
// telling `report` about each file as it ends and each fault as it is found.
// Never overwrites or follows anything already in the folder: a name taken
// there is numbered like a name taken in the same run. Returns false
// when the image could not be read.
bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   ExtractionReport& report);

}  // namespace tapejoin
