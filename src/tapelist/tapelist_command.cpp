#include "tapelist_command.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "file_io.h"
#include "tape_extraction.h"
#include "tape_listing.h"
#include "tool_options.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE =
    "Usage: tapelist [--extract DIR [--force]] IMAGE.cas...\n"
    "Lists the cassette files an image holds and the faults found in it.\n"
    "\n"
    "  --extract DIR  write each file into DIR: machine-language files as BIN files,\n"
    "                 others as their raw data; existing files are never overwritten\n"
    "  --force        with --extract, extract files that have faults too\n"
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
    std::vector<std::string> images;
};

// Reads the arguments; an error message when they make no request.
std::optional<std::string> parse(std::span<const std::string> arguments, Request& request) {
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
            request.images.push_back(argument);
        } else if (argument == "--") {
            options_end = true;
        } else if (take_standard_option(argument, request.standard)) {
            // --help, -h or --version, noted in request.standard
        } else if (argument == "--force") {
            request.force = true;
        } else if (argument == "--extract") {
            if (i + 1 == arguments.size()) {
                return "--extract needs a folder";
            }
            request.extract_folder = arguments[++i];
        } else {
            return "unknown option " + argument;
        }
    }
    if (request.standard.any()) {
        return std::nullopt;
    }
    if (request.force && !request.extract_folder) {
        return "--force goes with --extract";
    }
    if (request.images.empty()) {
        return "no cassette image named";
    }
    return std::nullopt;
}

}  // namespace

int run_tapelist(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPELIST_TROUBLE)) {
        return *status;
    }

    ExtractionOptions extraction;
    if (request.extract_folder) {
        extraction.folder = *request.extract_folder;
        extraction.force = request.force;
        std::error_code error;
        std::filesystem::create_directories(extraction.folder, error);
        if (error || !std::filesystem::is_directory(extraction.folder)) {
            err << "tapelist: cannot make folder " << *request.extract_folder << "\n";
            return TAPELIST_TROUBLE;
        }
    }

    int status = TAPELIST_SOUND;
    const auto worsen = [&status](int to) { status = std::max(status, to); };
    NameRegistry names;
    const bool several = request.images.size() > 1;
    for (std::size_t i = 0; i < request.images.size(); ++i) {
        const std::string& image_name = request.images[i];
        InputFile image(image_name);
        std::istream& in = image.stream();
        if (!image.is_open()) {
            err << "tapelist: cannot read " << image_name << ": " << image.reason() << "\n";
            worsen(TAPELIST_TROUBLE);
            continue;
        }
        if (several) {
            out << (i == 0 ? "" : "\n") << image_name << ":\n";
        }
        bool read_whole = false;
        std::vector<Fault> faults;
        if (request.extract_folder) {
            ExtractionTally tally;
            read_whole = extract_image(in, extraction, names, faults, tally, out, err);
            for (const Fault& fault : faults) {
                out << fault_line(fault) << '\n';
            }
            if (tally.skipped != 0) {
                worsen(TAPELIST_FAULTS);
            }
            if (tally.write_errors != 0) {
                worsen(TAPELIST_TROUBLE);
            }
        } else {
            const ImageListing listing = list_image(in);
            print_listing(listing, out);
            read_whole = !listing.read_failed;
            faults = listing.faults;
        }
        if (!faults.empty()) {
            worsen(TAPELIST_FAULTS);
        }
        if (!read_whole) {
            err << "tapelist: error while reading " << image_name << ": " << image.reason() << "\n";
            worsen(TAPELIST_TROUBLE);
        }
    }
    return status;
}

}  // namespace tapejoin
