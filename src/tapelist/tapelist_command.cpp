#include "tapelist_command.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "bit_shift_probe.h"
#include "file_io.h"
#include "line_buffer.h"
#include "shown_text.h"
#include "tape_extraction.h"
#include "tape_listing.h"
#include "tool_options.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE =
    "Usage: tapelist [--basic] [--dialect coco|dragon] [--extract DIR [--force] [--raw]] IMAGE.cas...\n"
    "Lists the cassette files an image holds and the faults found in it.\n"
    "\n"
    "  --basic        after each BASIC file's row, its program as LIST shows it\n"
    "  --dialect D    the BASIC whose tokens the programs hold: coco (the default)\n"
    "                 or dragon; for --basic and for the programs --extract writes\n"
    "  --extract DIR  write each file into DIR: machine-language files as BIN files,\n"
    "                 BASIC programs as text (NAME.bas, LF line ends), others as\n"
    "                 their raw data; a name already taken gets a number\n"
    "                 (SAME-2.bin), so nothing is overwritten\n"
    "  --force        with --extract, extract files that have faults too\n"
    "  --raw          with --extract, every file as its bytes on tape: machine-language\n"
    "                 files as they are, BASIC as NAME.tok (tokenized) or NAME.asc\n"
    "  --             end of the options: a name after it may begin with '-'\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 every block sound, 1 a fault found or a file not extracted,\n"
    "2 a usage error or an image that cannot be read.\n";

constexpr ToolText TOOL{"tapelist", USAGE};

struct Request {
    StandardOptions standard;
    std::optional<std::string> extract_folder;
    bool force = false;
    bool raw = false;
    ProgramChoice programs;
    bool dialect_given = false;
    std::vector<std::string> images;
};

// Reads the arguments; an error message when they make no request.
std::optional<std::string> parse(std::span<const std::string> arguments, Request& request) {
    return walk_arguments(
        arguments, request.standard, request.images,
        [&request](const std::string& option, OptionValues& values) {
            if (option == "--force") {
                request.force = true;
                return OptionReply{};
            }
            if (option == "--raw") {
                request.raw = true;
                return OptionReply{};
            }
            if (option == "--basic") {
                request.programs.basic = true;
                return OptionReply{};
            }
            if (option == "--dialect") {
                request.dialect_given = true;
                return take_dialect(values, request.programs.dialect);
            }
            if (option == "--extract") {
                request.extract_folder = values.take();
                return request.extract_folder ? OptionReply{} : OptionReply{true, "--extract needs a folder"};
            }
            return UNKNOWN_OPTION;
        },
        [&request]() -> std::optional<std::string> {
            if (request.force && !request.extract_folder) {
                return "--force goes with --extract";
            }
            if (request.raw && !request.extract_folder) {
                return "--raw goes with --extract";
            }
            if (request.programs.basic && request.extract_folder) {
                return "--basic lists the programs; --extract writes them as text instead";
            }
            if (request.dialect_given && !request.programs.basic && !request.extract_folder) {
                return "--dialect goes with --basic or --extract";
            }
            if (request.images.empty()) {
                return "no cassette image named";
            }
            return std::nullopt;
        });
}

// The size of a regular file; nothing for a pipe or a device, whose length is known only at its end.
std::optional<std::uint64_t> regular_file_size(const std::string& name) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(name, error);
    return error ? std::nullopt : std::optional<std::uint64_t>(size);
}

// What an extraction came to, for the exit status.
struct ExtractionCounts {
    std::size_t skipped = 0;  // has faults
    std::size_t write_errors = 0;
    std::size_t faults = 0;
};

// Prints what extraction did, as it does it, and keeps the count that decides
// the exit status. Lines go out a few KiB at a time, the two streams in step.
class ExtractionPrinter : public ExtractionReport {
public:
    ExtractionPrinter(std::ostream& out, std::ostream& err) : output_(out, PIECE), errors_(err, output_) {}

    void file_done(const FileExtraction& done) override {
        file_ = "file ";
        file_.append(std::to_string(done.file.number)).append(" (").append(shown_name(done.file.info.name)) +=
            ')';
        const std::string path = shown_text(done.path.generic_string());
        switch (done.outcome) {
            case ExtractionOutcome::extracted:
                output_.line().append("extracted ").append(file_).append(" to ").append(path);
                output_.line().append(done.file.faults != 0 ? " despite its faults" : "");
                output_.line().append(note_text(done.note));
                output_.end_line();
                return;
            case ExtractionOutcome::has_faults:
                error_line({file_, " has faults; not extracted (--force extracts it)"});
                break;
            case ExtractionOutcome::write_failed:
                error_line({"cannot write ", path, ": ", done.reason});
                ++counts_.write_errors;
                return;
        }
        ++counts_.skipped;
    }

    void fault_found(const Fault& fault) override {
        output_.line().append(fault_line(fault));
        output_.end_line();
        ++counts_.faults;
    }

    void program_fault_found(const FileSummary& file, const ProgramFault& fault) override {
        output_.line().append(program_fault_line(file.number, fault));
        output_.end_line();
        ++counts_.faults;
    }

    // Writes what is held: the output first, so the two streams keep roughly in step.
    void flush() { errors_.flush(); }

    [[nodiscard]] const ExtractionCounts& counts() const { return counts_; }

private:
    static constexpr std::size_t PIECE = 4096;

    static std::string_view note_text(ExtractionNote note) {
        switch (note) {
            case ExtractionNote::none: return "";
            case ExtractionNote::needs_raw:
                return "; as a BIN file it is too long for tapejoin: put it back with tapelist --raw and "
                       "tapejoin -nh";
            case ExtractionNote::beyond_memory:
                return "; it is longer than the machine's 64 KiB, so tapejoin cannot put it back";
        }
        return "";
    }

    void error_line(std::initializer_list<std::string_view> pieces) {
        errors_.line().append("tapelist: ");
        for (const std::string_view piece : pieces) {
            errors_.line().append(piece);
        }
        errors_.end_line();
    }

    LineBuffer output_;
    LineBuffer errors_;  // in step with output_; gone first, writing both in order
    std::string file_;   // "file N (NAME)", kept to spare an allocation a file
    ExtractionCounts counts_;
};

// Makes the folder extraction writes into; false (and the message) when it cannot.
bool prepare_extraction(const Request& request, ExtractionOptions& extraction, std::ostream& err) {
    extraction.folder = *request.extract_folder;
    extraction.force = request.force;
    extraction.raw = request.raw;
    extraction.dialect = request.programs.dialect;
    std::error_code error;
    std::filesystem::create_directories(extraction.folder, error);
    if (error || !std::filesystem::is_directory(extraction.folder)) {
        const std::string why = error ? error.message() : "a file of that name is in the way";
        err << "tapelist: cannot make folder " << shown_text(*request.extract_folder) << ": " << why << "\n";
        return false;
    }
    return true;
}

// What reading one image came to.
struct ImageOutcome {
    bool read_whole = false;
    int status = TAPELIST_SOUND;  // from what was found in it
};

ImageOutcome extract_from(std::istream& in, const ExtractionOptions& extraction, NameRegistry& names,
                          std::ostream& out, std::ostream& err) {
    ExtractionPrinter printer(out, err);
    ImageOutcome outcome;
    outcome.read_whole = extract_image(in, extraction, names, printer);
    printer.flush();
    const ExtractionCounts& counts = printer.counts();
    if (counts.faults != 0 || counts.skipped != 0) {
        outcome.status = TAPELIST_FAULTS;
    }
    if (counts.write_errors != 0) {
        outcome.status = TAPELIST_TROUBLE;
    }
    return outcome;
}

// Lists the image, and says so when its bytes are a recording or sit at no byte boundary.
ImageOutcome list_from(std::istream& in, const std::string& image_path, const std::string& image_name,
                       const ProgramChoice& programs, std::ostream& out) {
    BitShiftProbe probe;
    ProbedStream probed(in, probe);
    const ListingSummary listing =
        list_image(probed, out, layout_for(regular_file_size(image_path)), {}, programs);
    if (probe.heard_recording()) {
        out << "note: this is a WAV recording, not a cassette image; read it with: tapescan " << image_name
            << " OUT.cas\n";
    } else if (listing.files == 0 && probe.shifted_blocks() != 0) {
        out << "note: this image's blocks sit at no byte boundary; realign it with: tapescan " << image_name
            << " OUT.cas\n";
    }
    return {!listing.read_failed && !probed.failed(), listing.faults != 0 ? TAPELIST_FAULTS : TAPELIST_SOUND};
}

}  // namespace

int run_tapelist(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPELIST_TROUBLE)) {
        return *status;
    }
    ExtractionOptions extraction;
    if (request.extract_folder && !prepare_extraction(request, extraction, err)) {
        return TAPELIST_TROUBLE;
    }
    int status = TAPELIST_SOUND;
    NameRegistry names;
    for (std::size_t i = 0; i < request.images.size(); ++i) {
        // The name as typed opens the file; messages show it escaped.
        const std::string& image_path = request.images[i];
        const std::string image_name = shown_text(image_path);
        InputFile image(image_path);
        if (!image.is_open()) {
            err << "tapelist: cannot read " << image_name << ": " << image.reason() << "\n";
            status = TAPELIST_TROUBLE;
            continue;
        }
        if (request.images.size() > 1) {
            out << (i == 0 ? "" : "\n") << image_name << ":\n";
        }
        const ImageOutcome outcome =
            request.extract_folder ? extract_from(image.stream(), extraction, names, out, err)
                                   : list_from(image.stream(), image_path, image_name, request.programs, out);
        status = std::max(status, outcome.status);
        if (!outcome.read_whole) {
            err << "tapelist: error while reading " << image_name << ": " << image.reason() << "\n";
            status = TAPELIST_TROUBLE;
        }
    }
    return status;
}

}  // namespace tapejoin
