// Takes cassette files back out of an image: machine-language files as BIN
// files in the Disk Extended Color BASIC layout, every other file as its raw
// data, under names made safe from the tape names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "basic_program.h"
#include "cassette_reader.h"

namespace tapejoin {

// A file name from a tape name: letters, digits, '-' and '_' kept, every other
// byte (path separators, dots, control bytes) turned into '_', never empty,
// never a name Windows keeps for a device (CON, NUL, COM1, ... get a '_'
// after them, on every system, so an image extracts to the same names
// everywhere), with an extension for the file type.
std::string safe_file_name(const NameBytes& name, std::uint8_t file_type);

// The name a file is extracted under: safe_file_name's, except that with
// `raw` a BASIC file's bytes, not being its text, are NAME.tok (tokenized)
// or NAME.asc (ASCII, CR line ends), so that no editor takes them for a program's text.
std::string extracted_file_name(const NamefileInfo& info, bool raw);

struct ExtractionOptions {
    std::filesystem::path folder;
    bool force = false;  // extract files that have faults too
    bool raw = false;    // every file as its bytes on tape: no BIN file, no BASIC program as text
    BasicDialect dialect = BasicDialect::coco;  // the tokens a BASIC program's text is spelled from
};

// Names handed out in one extraction, compared without case, so that no two
// files collide on any file system. Each claim takes constant time on
// average, however many files share a name.
class NameRegistry {
public:
    // `wanted`, or `stem-2.ext`, `stem-3.ext`, … when it is taken.
    std::string claim(const std::string& wanted);
    // Gives back the name the last claim handed out, for a file that was not
    // written after all: the next claim of the same name gets it again.
    void release_last();

private:
    struct Claim {
        std::string key;         // the name handed out, lowered
        std::string wanted_key;  // the name wanted, lowered
        std::size_t number = 0;  // the number it took; 0 for none
    };
    std::unordered_set<std::string> taken_;                     // lowered
    std::unordered_map<std::string, std::size_t> next_number_;  // lowered wanted name -> first number to try
    std::optional<Claim> last_;
};

enum class ExtractionOutcome {
    extracted,
    has_faults,    // not extracted: it has faults and force was not given
    write_failed,  // not extracted: the file could not be written (and was removed)
};

// What a user should know about putting an extracted program back on tape.
enum class ExtractionNote {
    none,
    needs_raw,      // a BIN file this long is more than tapejoin loads; its bytes go back with -nh
    beyond_memory,  // longer than the machine's 64 KiB: no tapejoin run puts it back
};

// What became of one cassette file.
struct FileExtraction {
    const FileSummary& file;
    ExtractionOutcome outcome;
    std::filesystem::path path;  // where it went or would have gone; empty before a name is chosen
    std::string reason;          // for write_failed: why, in the system's words
    ExtractionNote note = ExtractionNote::none;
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
    // A fault in a BASIC program written as text (the file is written all the same).
    virtual void program_fault_found(const FileSummary& file, const ProgramFault& fault) = 0;
};

// Reads the image from `in` and extracts its files into `options.folder`,
// telling `report` about each file as it ends and each fault as it is found.
// Each file is written as it is read, so a file of any length extracts in
// the same memory; one found to have a fault is removed again unless
// `options.force`. Never overwrites or follows anything already in the
// folder: a name taken there is numbered like a name taken in the same run.
// Returns false when the image could not be read.
bool extract_image(std::istream& in, const ExtractionOptions& options, NameRegistry& names,
                   ExtractionReport& report);

}  // namespace tapejoin
